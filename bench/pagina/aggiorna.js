// Script time of one refresh of the page with the large status reply (300 activity lines,
// 50 waiting items, 200 plan entries) in headless Chromium, measured with the Performance API.
// Run: tests/pagina/esegui once (it installs playwright-core), then node bench/pagina/aggiorna.js
'use strict';

const s = require('../../tests/pagina/supporto');
const { statoGrande } = require('../../tests/pagina/grande');

const RISCALDAMENTO = 10;
const GIRI = 100;
const OBIETTIVO_MS = 16;

async function main() {
  const server = await s.avviaServer();
  const browser = await s.avviaBrowser();
  try {
    const { pagina, errori } = await s.apriPagina(browser, server, { stato: statoGrande(), orologio: false });
    const tempi = await pagina.evaluate(
      async ([riscaldamento, giri]) => {
        // The reply as the shell hands it over: already parsed, so only the page's own work is
        // timed. The page's continuation is the first reaction on the promise, so a reaction
        // added after it runs right when the refresh has rebuilt everything.
        const risposta = window.__ponte.stato;
        const invoca = window.invoke;
        let promessa;
        window.invoke = (comando, argomenti) =>
          comando === 'stato_app' ? (promessa = Promise.resolve(risposta)) : invoca(comando, argomenti);
        const script = [];
        const conLayout = [];
        for (let i = 0; i < riscaldamento + giri; i++) {
          const t0 = performance.now();
          window.__ponte.emetti('kdp-aggiornato');
          const t1 = await promessa.then(() => performance.now());
          void document.body.offsetHeight; // style and layout of what the refresh rebuilt
          const t2 = performance.now();
          if (i >= riscaldamento) {
            script.push(t1 - t0);
            conLayout.push(t2 - t0);
          }
          await new Promise((ok) => requestAnimationFrame(() => ok()));
        }
        return { script, conLayout };
      },
      [RISCALDAMENTO, GIRI]
    );
    if (errori.length) throw errori[0];
    const righe = await pagina.evaluate(() => [
      document.querySelectorAll('#elenco-attivita .voce').length,
      document.querySelectorAll('#elenco-attesa .riga').length,
      document.querySelectorAll('#elenco-pubblicazioni .libro').length,
    ]);
    const riassunto = (xs) => {
      const o = [...xs].sort((a, b) => a - b);
      const q = (p) => o[Math.min(o.length - 1, Math.floor(p * o.length))];
      return `median ${q(0.5).toFixed(2)} ms, p95 ${q(0.95).toFixed(2)} ms, max ${o[o.length - 1].toFixed(2)} ms`;
    };
    console.log(`rendered: ${righe[0]} activity lines, ${righe[1]} waiting items, ${righe[2]} plan entries`);
    console.log(`one refresh, script:          ${riassunto(tempi.script)} (${GIRI} runs; target < ${OBIETTIVO_MS} ms)`);
    console.log(`one refresh, script + layout: ${riassunto(tempi.conLayout)}`);
  } finally {
    await browser.close();
    await server.chiudi();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
