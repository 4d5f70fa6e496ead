// The page under its security policy, its two palettes, its fit in the window's sizes, and a
// screenshot of every tab in both schemes (kept in build/pagina/schermate).
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test } = require('node:test');
const s = require('./supporto');

const SCHEDE = ['attesa', 'attivita', 'pubblicazioni', 'calendario', 'impostazioni', 'informazioni'];
const INFO = [
  'Velarco 0.4.7',
  "Il velarco della casa editrice KDP di Ferrodin: sveglia Claude quando arriva un'email Amazon e tiene il calendario.",
  'Costruito con wxWidgets (wxWindows Library Licence), libcurl (curl), nlohmann/json (MIT), libuuid (BSD), ' +
    'il runtime Microsoft WebView2 e Claude Code di Anthropic.',
].join('\n');

const banco = s.banco();

// Everything at once: both bars, a long unbroken title, the full plan.
function statoPieno() {
  const stato = s.fixture('ricco');
  stato.problemaPosta = 'risposta 503 Service Unavailable';
  stato.inAttesa.push({
    id: 'pubblica-2026-12-19-lumbrosa',
    quandoMs: Date.parse('2026-12-20T08:02:00+01:00'),
    sessione: '',
    titolo: 'Pubblicazione non riuscita: ' + 'Lumbrosa'.repeat(12),
  });
  return stato;
}

describe('content-security policy', () => {
  const casi = [
    { nome: 'sent as a header and in the meta tag', intestazione: true },
    { nome: 'in the meta tag alone, as the program serves it', intestazione: false },
  ];
  for (const c of casi) {
    test(`the page runs and injected script is refused: ${c.nome}`, async () => {
      const srv = await s.avviaServer({ intestazione: c.intestazione });
      const { contesto, pagina, errori } = await s.apriPagina(banco.browser, srv, { stato: s.fixture('ricco') });
      try {
        const meta = await pagina.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
        assert.equal(meta, s.politica(srv.hash));
        const risposta = await pagina.request.get(srv.indirizzo);
        assert.equal(risposta.headers()['content-security-policy'], c.intestazione ? s.politica(srv.hash) : undefined);
        assert.equal(await pagina.textContent('#versione'), '0.4.7');
        assert.deepEqual(await pagina.evaluate(() => window.__ponte.violazioni), []);

        // With the header and the meta tag the browser enforces two policies, each reporting.
        const esito = await pagina.evaluate(async () => {
          const rifiuto = (direttiva) =>
            new Promise((ok) => {
              const ascolta = (e) => {
                if (e.violatedDirective !== direttiva) return;
                document.removeEventListener('securitypolicyviolation', ascolta);
                ok(true);
              };
              document.addEventListener('securitypolicyviolation', ascolta);
            });
          let v = rifiuto('script-src-elem');
          const script = document.createElement('script');
          script.textContent = 'window.__iniettato = true;';
          document.body.append(script);
          const inline = await v;
          v = rifiuto('script-src-attr');
          const pulsante = document.querySelector('.scheda');
          pulsante.setAttribute('onclick', 'window.__iniettato = true;');
          pulsante.click();
          const gestore = await v;
          let valutato = 'eseguito';
          try {
            eval('1');
          } catch (e) {
            valutato = e.name;
          }
          return { inline, gestore, valutato, iniettato: window.__iniettato === true };
        });
        assert.deepEqual(esito, { inline: true, gestore: true, valutato: 'EvalError', iniettato: false });
        assert.deepEqual(errori, []);
      } finally {
        await contesto.close();
        await srv.chiudi();
      }
    });
  }
});

describe('look', () => {
  test('the dark palette applies when the system prefers it; the header keeps its green', async () => {
    const { contesto, pagina } = await s.apriPagina(banco.browser, banco.server, { stato: statoPieno() });
    try {
      const colori = () =>
        pagina.evaluate(() => {
          const c = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
          return {
            sfondo: c('body', 'backgroundColor'),
            testo: c('body', 'color'),
            testata: c('.testata', 'backgroundColor'),
            primario: c('#elenco-attesa button.primario', 'backgroundColor'),
            campo: c('#cartella', 'backgroundColor'),
          };
        });
      assert.deepEqual(await colori(), {
        sfondo: 'rgb(255, 255, 255)',
        testo: 'rgb(28, 35, 33)',
        testata: 'rgb(47, 93, 85)',
        primario: 'rgb(47, 93, 85)',
        campo: 'rgb(244, 243, 239)',
      });
      await pagina.emulateMedia({ colorScheme: 'dark' });
      assert.deepEqual(await colori(), {
        sfondo: 'rgb(27, 32, 30)',
        testo: 'rgb(231, 235, 233)',
        testata: 'rgb(47, 93, 85)',
        primario: 'rgb(134, 195, 181)',
        campo: 'rgb(18, 22, 21)',
      });
    } finally {
      await contesto.close();
    }
  });

  test('the spinner turns once a second, and stands still under reduced motion', async () => {
    const { contesto, pagina } = await s.apriPagina(banco.browser, banco.server, { stato: statoPieno() });
    try {
      const animazione = () =>
        pagina.evaluate(() => {
          const st = getComputedStyle(document.querySelector('.spinner'));
          return [st.animationName, st.animationDuration];
        });
      assert.equal((await animazione())[0], 'none');
      await pagina.emulateMedia({ reducedMotion: 'no-preference' });
      assert.deepEqual(await animazione(), ['giro', '1s']);
    } finally {
      await contesto.close();
    }
  });

  for (const dimensioni of [
    { width: 480, height: 360 },
    { width: 620, height: 460 },
  ]) {
    test(`no tab scrolls sideways at ${dimensioni.width} x ${dimensioni.height}; only the body under the tabs scrolls`, async () => {
      const { contesto, pagina } = await s.apriPagina(banco.browser, banco.server, {
        stato: statoPieno(),
        viewport: dimensioni,
        risposte: { info: { ok: INFO } },
      });
      try {
        for (const scheda of SCHEDE) {
          await pagina.click(`.scheda[data-sezione="${scheda}"]`);
          const misure = await pagina.evaluate(() => {
            const corpo = document.querySelector('.corpo');
            const pagina = document.scrollingElement;
            return {
              pagina: pagina.scrollWidth - pagina.clientWidth,
              corpo: corpo.scrollWidth - corpo.clientWidth,
              altezza: pagina.scrollHeight - pagina.clientHeight,
            };
          });
          assert.deepEqual(misure, { pagina: 0, corpo: 0, altezza: 0 }, scheda);
        }
      } finally {
        await contesto.close();
      }
    });
  }

  test('at 620 px the six tabs and a two-figure counter fit one row, whichever tab is open', async () => {
    const stato = statoPieno();
    stato.inAttesa = Array.from({ length: 12 }, (_, i) => ({ ...stato.inAttesa[0], id: 'mail-' + i }));
    await banco.conPagina({ stato, viewport: { width: 620, height: 460 } }, async (pagina) => {
      assert.equal(await pagina.textContent('#n-attesa'), '12');
      assert.ok(await pagina.isVisible('#n-attesa'));
      for (const scheda of SCHEDE) {
        await pagina.click(`.scheda[data-sezione="${scheda}"]`);
        const righe = await pagina.evaluate(() => new Set([...document.querySelectorAll('.scheda')].map((b) => b.offsetTop)).size);
        assert.equal(righe, 1, scheda);
      }
    });
  });

  // WebKitGTK leaves a span that is a flex or grid item out of the accessibility tree, text
  // and all: a screen reader there would not read it.
  test('no text sits in a span that is a flex or grid item, in any tab', async () => {
    await banco.conPagina({ stato: statoPieno(), risposte: { info: { ok: INFO } } }, async (pagina) => {
      for (const scheda of SCHEDE) {
        await pagina.click(`.scheda[data-sezione="${scheda}"]`);
        const nascosti = await pagina.evaluate(() =>
          [...document.querySelectorAll('span')]
            .filter((e) => e.textContent.trim() !== '' && e.getClientRects().length > 0)
            .filter((e) => /^(inline-)?(flex|grid)$/.test(getComputedStyle(e.parentElement).display))
            .filter((e) => !e.hasAttribute('role'))
            .map((e) => e.textContent.trim())
        );
        assert.deepEqual(nascosti, [], scheda);
      }
    });
  });

  test('a screenshot of every tab in both schemes', async () => {
    const cartella = path.join(s.ARTEFATTI, 'schermate');
    fs.mkdirSync(cartella, { recursive: true });
    for (const schema of ['light', 'dark']) {
      const { contesto, pagina } = await s.apriPagina(banco.browser, banco.server, {
        stato: statoPieno(),
        schema,
        risposte: { info: { ok: INFO } },
      });
      try {
        for (const scheda of SCHEDE) {
          await pagina.click(`.scheda[data-sezione="${scheda}"]`);
          const file = path.join(cartella, `${schema === 'light' ? 'chiaro' : 'scuro'}-${scheda}.png`);
          await pagina.screenshot({ path: file });
          assert.ok(fs.statSync(file).size > 0);
        }
      } finally {
        await contesto.close();
      }
    }
  });
});
