// Shared by the page tests and the page benchmark: a static server for ui/ with the page's
// security policy, headless Chromium through Playwright, and a recording stub bridge.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const RADICE = path.resolve(__dirname, '..', '..');
const UI = path.join(RADICE, 'ui');
const ARTEFATTI = path.join(RADICE, 'build', 'pagina');
const { chromium } = require(path.join(ARTEFATTI, 'node_modules', 'playwright-core'));

const TIPI = {
  'index.html': 'text/html; charset=utf-8',
  'app.js': 'text/javascript; charset=utf-8',
  'stile.css': 'text/css; charset=utf-8',
  'icona.png': 'image/png',
};

function hashScript() {
  return crypto.createHash('sha256').update(fs.readFileSync(path.join(UI, 'app.js'))).digest('base64');
}

function politica(hash) {
  return (
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
    `script-src 'self' 'sha256-${hash}'`
  );
}

// Serves only the page's four files. The marker in index.html is filled as the program's build
// fills it; the header is sent too unless `intestazione` is false (then the meta tag alone holds).
async function avviaServer({ intestazione = true } = {}) {
  const hash = hashScript();
  const server = http.createServer((req, res) => {
    const nome = new URL(req.url, 'http://x').pathname.replace(/^\/+/, '') || 'index.html';
    if (req.method !== 'GET' || !Object.hasOwn(TIPI, nome)) {
      res.writeHead(404).end();
      return;
    }
    let corpo = fs.readFileSync(path.join(UI, nome));
    if (nome === 'index.html') corpo = Buffer.from(corpo.toString('utf8').replaceAll('@CSP_HASH@', hash));
    const intestazioni = { 'Content-Type': TIPI[nome], 'Cache-Control': 'no-store' };
    if (intestazione) intestazioni['Content-Security-Policy'] = politica(hash);
    res.writeHead(200, intestazioni).end(corpo);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const indirizzo = `http://127.0.0.1:${server.address().port}/`;
  return { indirizzo, hash, chiudi: () => new Promise((ok) => server.close(ok)) };
}

async function avviaBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-quic',
    ],
  });
}

function fixture(nome) {
  return JSON.parse(fs.readFileSync(path.join(__dirname, 'fixture', nome + '.json'), 'utf8'));
}

// Runs in the page before app.js. Every call is recorded with its arguments; a command answers
// with the reply configured for it (`ok` value or `errore` text), stato_app with `window.__ponte.stato`.
function ponteFinto(config) {
  const ponte = {
    stato: config.stato,
    risposte: config.risposte || {},
    chiamate: [],
    ascoltatori: {},
    violazioni: [],
  };
  window.__ponte = ponte;
  document.addEventListener('securitypolicyviolation', (e) => {
    ponte.violazioni.push({ direttiva: e.violatedDirective, origine: e.blockedURI, campione: e.sample });
  });
  window.invoke = (comando, argomenti) => {
    ponte.chiamate.push({ comando, argomenti: argomenti === undefined ? null : JSON.parse(JSON.stringify(argomenti)) });
    if (comando === 'stato_app') {
      if (ponte.stato === null) return Promise.reject('stato non disponibile');
      return Promise.resolve(JSON.parse(JSON.stringify(ponte.stato)));
    }
    const r = ponte.risposte[comando];
    if (r && 'errore' in r) return Promise.reject(r.errore);
    return Promise.resolve(r ? r.ok : null);
  };
  window.listen = (evento, callback) => {
    (ponte.ascoltatori[evento] ||= []).push(callback);
    return Promise.resolve(() => {});
  };
  // What the shell does when the program emits an event.
  ponte.emetti = (evento) => {
    for (const cb of ponte.ascoltatori[evento] || []) cb({ event: evento, payload: null });
  };
}

// The web views' own user agents: Edge WebView2 on Windows, WebKitGTK on Linux. The page names
// the system it runs on from it.
const AGENTI = {
  Windows:
    'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 ' +
    'Safari/537.36 Edg/131.0.0.0',
  Linux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15',
};

// A fresh context and page with the stub bridge, a fixed clock and Italian settings, loaded and
// rendered; the web view is Windows' unless `sistema` says 'Linux'. `adesso` is an instant with its offset; the page's time zone is Europe/Rome.
// Without the clock (`orologio` false) time and timers are real, as a benchmark needs them.
async function apriPagina(
  browser,
  server,
  { stato, risposte, adesso = '2026-12-26T22:00:00+01:00', viewport, schema, orologio = true, sistema = 'Windows' } = {}
) {
  const contesto = await browser.newContext({
    userAgent: AGENTI[sistema],
    locale: 'it-IT',
    timezoneId: 'Europe/Rome',
    viewport: viewport || { width: 620, height: 460 },
    colorScheme: schema || 'light',
    reducedMotion: 'reduce',
  });
  const pagina = await contesto.newPage();
  const errori = [];
  pagina.on('pageerror', (e) => errori.push(e));
  if (orologio) await pagina.clock.install({ time: new Date(adesso) });
  await pagina.addInitScript(ponteFinto, { stato: stato === undefined ? null : stato, risposte });
  await pagina.goto(server.indirizzo);
  if (stato) await pagina.locator('#principale:not(.nascosto)').waitFor();
  // From here on time moves only when a test moves it; the page loaded well within these 3 s.
  if (orologio) await pagina.clock.pauseAt(new Date(Date.parse(adesso) + 3000));
  return { contesto, pagina, errori };
}

const chiamate = (pagina, comando) =>
  pagina.evaluate((c) => window.__ponte.chiamate.filter((x) => !c || x.comando === c), comando);

const impostaStato = (pagina, stato) => pagina.evaluate((s) => { window.__ponte.stato = s; }, stato);

// Sets a new status and lets the program's refresh event redraw the page.
async function aggiornaCon(pagina, stato) {
  const prima = (await chiamate(pagina, 'stato_app')).length;
  await impostaStato(pagina, stato);
  await pagina.evaluate(() => window.__ponte.emetti('kdp-aggiornato'));
  await attendiChiamate(pagina, 'stato_app', prima + 1);
  await pagina.evaluate(() => Promise.resolve()); // the reply is rendered in a microtask
}

async function attendiChiamate(pagina, comando, n) {
  await pagina.waitForFunction(
    ([c, n]) => window.__ponte.chiamate.filter((x) => x.comando === c).length >= n,
    [comando, n]
  );
}

const testi = (pagina, selettore) => pagina.locator(selettore).allTextContents();

// One server and one browser for a test file, and `conPagina`: opens a page, runs `corpo` and
// checks that the page threw nothing and broke no policy.
function banco() {
  const { after, before } = require('node:test');
  const assert = require('node:assert/strict');
  const b = {};
  before(async () => {
    b.server = await avviaServer();
    b.browser = await avviaBrowser();
  });
  after(async () => {
    await b.browser?.close();
    await b.server?.chiudi();
  });
  b.conPagina = async (opzioni, corpo) => {
    const { contesto, pagina, errori } = await apriPagina(b.browser, b.server, opzioni);
    try {
      await corpo(pagina);
      assert.deepEqual(errori, []);
      assert.deepEqual(await pagina.evaluate(() => window.__ponte.violazioni), []);
    } finally {
      await contesto.close();
    }
  };
  return b;
}

module.exports = {
  ARTEFATTI,
  aggiornaCon,
  apriPagina,
  attendiChiamate,
  avviaBrowser,
  avviaServer,
  banco,
  chiamate,
  fixture,
  impostaStato,
  politica,
  testi,
};
