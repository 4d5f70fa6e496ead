// The page's behaviour: refreshes, tabs, header and bars, waiting items, activity, calendar,
// the two forms and the buttons, driven through the stub bridge.
'use strict';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const s = require('./supporto');
const { statoGrande } = require('./grande');

const banco = s.banco();
const conPagina = (opzioni, corpo) => banco.conPagina(opzioni, corpo);

const classi = (pagina, selettore) =>
  pagina.locator(selettore).evaluateAll((es) => es.map((e) => e.className));
const visibile = (pagina, id) => pagina.evaluate((id) => !document.getElementById(id).classList.contains('nascosto'), id);

describe('load and refresh', () => {
  test('the page shows its structure once the first status has been rendered', async () => {
    await conPagina({ stato: null, risposte: { info: { ok: 'Velarco 0.4.7\nriga due\nriga tre' } } }, async (p) => {
      assert.equal(await p.title(), 'Velarco');
      assert.equal(await p.getAttribute('html', 'lang'), 'it');
      assert.equal(await p.getAttribute('header img', 'alt'), '');
      // A failed status leaves the main block hidden; the next tick tries again.
      assert.equal(await visibile(p, 'principale'), false);
      await s.impostaStato(p, s.fixture('ricco'));
      await p.clock.runFor(10000);
      await p.locator('#principale:not(.nascosto)').waitFor();
      assert.deepEqual(await s.testi(p, '.scheda'), [
        'In attesa di te 2',
        'Attività',
        'Pubblicazioni',
        'Calendario',
        'Impostazioni',
        'Informazioni',
      ]);
      assert.equal(await p.textContent('#versione'), '0.4.7');
      assert.equal(await p.textContent('#info'), 'Velarco 0.4.7\nriga due\nriga tre');
      assert.equal(await p.textContent('#stato-chiave'), '· salvata, protetta da Windows');
      assert.deepEqual(
        (await s.chiamate(p)).map((c) => [c.comando, c.argomenti]),
        [['info', {}], ['stato_app', {}], ['stato_app', {}]]
      );
    });
  });

  test('refreshes every 10,000 ms and on each refresh event, and a failed refresh keeps the page', async () => {
    await conPagina({ stato: s.fixture('ricco') }, async (p) => {
      const n = async () => (await s.chiamate(p, 'stato_app')).length;
      assert.equal(await n(), 1);
      await p.clock.runFor(6500);
      assert.equal(await n(), 1);
      await p.clock.runFor(3500);
      assert.equal(await n(), 2);
      await p.clock.runFor(20000);
      assert.equal(await n(), 4);
      await p.evaluate(() => window.__ponte.emetti('kdp-aggiornato'));
      assert.equal(await n(), 5);

      await s.aggiornaCon(p, null);
      assert.equal(await p.locator('#elenco-attesa .riga').count(), 2);
      assert.equal(await p.textContent('#stato-breve'), 'serve la tua risposta (2)');
    });
  });

  test('the open tab survives refreshes', async () => {
    await conPagina({ stato: s.fixture('ricco') }, async (p) => {
      assert.deepEqual(await classi(p, '.sezione.attivo'), ['sezione attivo']);
      assert.equal(await p.getAttribute('.sezione.attivo', 'id'), 'attesa');
      await p.click('.scheda[data-sezione="calendario"]');
      await s.aggiornaCon(p, s.fixture('vuoto'));
      await p.clock.runFor(10000);
      assert.deepEqual(await p.locator('.scheda.attivo').allTextContents(), ['Calendario']);
      assert.deepEqual(await p.locator('.sezione.attivo').evaluateAll((es) => es.map((e) => e.id)), ['calendario']);
      assert.equal(await p.locator('#calendario').isVisible(), true);
      assert.equal(await p.locator('#attesa').isVisible(), false);
    });
  });
});

describe('header and bars', () => {
  const casi = [
    {
      nome: 'waiting items',
      cambia: (x) => x,
      breve: 'serve la tua risposta (2)',
      att: true,
      contatore: true,
    },
    {
      nome: 'a job running, a mail problem',
      cambia: (x) => ({ ...x, inAttesa: [], problemaPosta: 'risposta 502 Bad Gateway' }),
      breve: 'Claude al lavoro',
      att: true,
      contatore: false,
    },
    {
      nome: 'listening',
      cambia: (x) => ({ ...x, inAttesa: [], inCorso: null }),
      breve: 'in ascolto',
      att: false,
      contatore: false,
    },
    {
      nome: 'listening with a mail problem',
      cambia: (x) => ({ ...x, inAttesa: [], inCorso: null, problemaPosta: 'operation timed out' }),
      breve: 'in ascolto',
      att: true,
      contatore: false,
    },
  ];
  test('the dot, the short status, the counter and the two bars follow the status', async () => {
    await conPagina({ stato: s.fixture('vuoto') }, async (p) => {
      for (const c of casi) {
        const stato = c.cambia(s.fixture('ricco'));
        await s.aggiornaCon(p, stato);
        const caso = c.nome;
        assert.equal(await p.textContent('#stato-breve'), c.breve, caso);
        assert.equal(await p.evaluate(() => document.getElementById('pallino').classList.contains('att')), c.att, caso);
        assert.equal(await visibile(p, 'n-attesa'), c.contatore, caso);
        if (c.contatore) assert.equal(await p.textContent('#n-attesa'), '2', caso);
        assert.equal(await visibile(p, 'avviso-posta'), stato.problemaPosta != null, caso);
        if (stato.problemaPosta != null) {
          assert.equal(
            await p.textContent('#avviso-posta'),
            'Server della posta: ' + stato.problemaPosta + '. Riprovo da solo.',
            caso
          );
        }
        assert.equal(await visibile(p, 'in-corso'), stato.inCorso != null, caso);
        if (stato.inCorso != null) {
          assert.equal(await p.textContent('#testo-in-corso'), 'Claude sta lavorando: ' + stato.inCorso, caso);
        }
      }
    });
  });
});

describe('waiting items', () => {
  test('rows with title, time, "Rispondi" and "Fatta"; a failing "Rispondi" shows its error', async () => {
    await conPagina({ stato: s.fixture('ricco') }, async (p) => {
      const righe = p.locator('#elenco-attesa .riga');
      assert.deepEqual(await righe.locator('.titolo').allTextContents(), [
        'Rimborso chiesto per «Il faro» di Lumbrosa: lo concedo?',
        'Sabato 19/12: tre libri aspettano il tuo sì',
      ]);
      assert.deepEqual(await righe.locator('.tempo').allTextContents(), ['oggi 09:05', '19/12 21:10']);
      assert.equal(await righe.nth(1).locator('button', { hasText: 'Fatta' }).getAttribute('title'), "Togli dall'elenco");

      await righe.nth(1).getByRole('button', { name: 'Rispondi' }).click();
      await righe.nth(0).getByRole('button', { name: 'Fatta' }).click();
      assert.deepEqual(
        (await s.chiamate(p)).filter((c) => c.comando === 'rispondi' || c.comando === 'segna_fatta'),
        [
          { comando: 'rispondi', argomenti: { id: 'sabato-2026-12-19' } },
          { comando: 'segna_fatta', argomenti: { id: 'mail-42' } },
        ]
      );
      // "Fatta" changes nothing by itself: the program's refresh event redraws the list.
      assert.equal(await righe.count(), 2);
      assert.equal(await visibile(p, 'avviso-posta'), false);

      await p.evaluate(() => { window.__ponte.risposte.rispondi = { errore: 'sessione non valida' }; });
      await righe.nth(0).getByRole('button', { name: 'Rispondi' }).click();
      await p.locator('#avviso-posta:not(.nascosto)').waitFor();
      assert.equal(await p.textContent('#avviso-posta'), 'sessione non valida');
      await s.aggiornaCon(p, s.fixture('ricco'));
      assert.equal(await visibile(p, 'avviso-posta'), false);
    });
  });

  test('the empty lists say so', async () => {
    await conPagina({ stato: s.fixture('vuoto') }, async (p) => {
      assert.equal(await p.textContent('#elenco-attesa'), 'Niente da approvare. Ti avviso appena serve un tuo sì.');
      assert.equal(await p.textContent('#elenco-attivita'), 'Ancora nessuna attività.');
      assert.equal(await p.textContent('#stato-chiave'), '· manca');
      assert.equal(await visibile(p, 'n-attesa'), false);
    });
  });
});

describe('activity', () => {
  test('shows the 120 newest of 300 lines, newest first', async () => {
    const stato = statoGrande();
    await conPagina({ stato }, async (p) => {
      const voci = await s.testi(p, '#elenco-attivita .voce-testo');
      assert.equal(voci.length, 120);
      assert.deepEqual(voci, stato.attivita.slice(0, 120).map((v) => v.testo));
    });
  });

  test('each line has its time and a dot coloured by kind', async () => {
    await conPagina({ stato: s.fixture('ricco') }, async (p) => {
      await p.click('.scheda[data-sezione="attivita"]');
      const voci = p.locator('#elenco-attivita .voce');
      assert.deepEqual(await voci.locator('.tempo').allTextContents(), [
        'oggi 21:40',
        'oggi 16:12',
        'oggi 11:00',
        '25/12 23:59',
        '05/03 09:05',
      ]);
      const colori = await voci.locator('.punto').evaluateAll((es) => es.map((e) => getComputedStyle(e).backgroundColor));
      // attesa, ok, info, errore, an unknown kind
      assert.deepEqual(colori, [
        'rgb(196, 127, 23)',
        'rgb(30, 122, 82)',
        'rgb(98, 107, 103)',
        'rgb(192, 57, 43)',
        'rgb(98, 107, 103)',
      ]);
    });
  });
});

test('calendar rows: time in bold, what happens, and "serve il tuo sì" where the yes is needed', async () => {
  await conPagina({ stato: s.fixture('ricco') }, async (p) => {
    const righe = p.locator('#elenco-calendario .riga-calendario');
    assert.deepEqual(await righe.locator('.quando').allTextContents(), [
      '27/12 alle 11:00',
      'domenica 27/12 alle 01:30',
      'sabato 02/01 alle 21:00',
      'appena arriva',
    ]);
    assert.deepEqual(await righe.evaluateAll((es) => es.map((e) => e.querySelectorAll('.etichetta').length)), [0, 0, 1, 0]);
    assert.equal(await righe.nth(2).textContent(), 'sabato 02/01 alle 21:00Claude ti chiede il sì sui libri pronti serve il tuo sì');
    assert.equal(await righe.nth(0).locator('.quando').evaluate((e) => getComputedStyle(e).fontWeight), '600');

    await p.click('.scheda[data-sezione="calendario"]');
    await p.click('text=Fai ora il controllo di vendite e Ads');
    assert.deepEqual(await s.chiamate(p, 'controllo_ora'), [{ comando: 'controllo_ora', argomenti: {} }]);
  });
});

test('texts from the program holding markup are shown as written', async () => {
  const marcato = '<img src=x id=iniettato> & <b>grassetto</b> &amp;';
  const stato = s.fixture('ricco');
  stato.inAttesa[0].titolo = marcato;
  stato.attivita[0].testo = marcato;
  stato.inCorso = marcato;
  stato.problemaPosta = marcato;
  stato.prossimi[0].cosa = marcato;
  stato.pubblicazioni.confermate[0].titolo = marcato;
  stato.pubblicazioni.confermate[0].marchio = marcato;
  await conPagina({ stato, risposte: { info: { ok: marcato } } }, async (p) => {
    assert.equal(await p.textContent('#elenco-attesa .titolo'), marcato);
    assert.equal(await p.textContent('#elenco-attivita .voce-testo'), marcato);
    assert.equal(await p.textContent('#testo-in-corso'), 'Claude sta lavorando: ' + marcato);
    assert.equal(await p.textContent('#avviso-posta'), 'Server della posta: ' + marcato + '. Riprovo da solo.');
    assert.equal(await p.textContent('#elenco-calendario .cosa'), marcato);
    assert.equal(await p.textContent('#elenco-pubblicazioni .libro .titolo'), marcato);
    assert.equal(await p.textContent('#info'), marcato);
    assert.equal(await p.locator('#iniettato, #principale b, #info *').count(), 0);
  });
});

describe('settings form', () => {
  test('filled at the first refresh only, kept while typing, submitted with the typed values', async () => {
    await conPagina({ stato: s.fixture('ricco') }, async (p) => {
      const valori = () =>
        p.evaluate(() => [
          document.getElementById('cartella').value,
          document.getElementById('ora-giornaliera').value,
          document.getElementById('ora-sabato').value,
          document.getElementById('avvio-automatico').checked,
        ]);
      assert.deepEqual(await valori(), ['/home/editore/Documenti/New project', '11:00', '21:00', true]);

      await p.click('.scheda[data-sezione="impostazioni"]');
      await p.fill('#cartella', '  /home/editore/Libri  ');
      await p.fill('#ora-giornaliera', '09:30');
      const altro = s.fixture('ricco');
      altro.impostazioni = { avvioAutomatico: true, cartella: '/altrove', oraGiornaliera: '12:00', oraSabato: '20:00' };
      await s.aggiornaCon(p, altro);
      await p.fill('#ora-sabato', '20:15');
      await p.uncheck('#avvio-automatico');
      await p.clock.runFor(10000);
      assert.deepEqual(await valori(), ['  /home/editore/Libri  ', '09:30', '20:15', false]);

      const prima = (await s.chiamate(p, 'stato_app')).length;
      await p.click('#modulo button[type="submit"]');
      await p.locator('#esito-modulo', { hasText: 'Salvato.' }).waitFor();
      assert.deepEqual(await s.chiamate(p, 'imposta'), [
        {
          comando: 'imposta',
          argomenti: {
            impostazioni: {
              cartella: '/home/editore/Libri',
              oraGiornaliera: '09:30',
              oraSabato: '20:15',
              avvioAutomatico: false,
            },
          },
        },
      ]);
      await s.attendiChiamate(p, 'stato_app', prima + 1);
      assert.deepEqual(await valori(), ['  /home/editore/Libri  ', '09:30', '20:15', false]);
      assert.equal(p.url(), banco.server.indirizzo); // no reload
    });
  });

  test('an error of the program is shown, and empty required fields send nothing', async () => {
    await conPagina(
      { stato: s.fixture('ricco'), risposte: { imposta: { errore: 'la cartella dei progetti non esiste' } } },
      async (p) => {
        await p.click('.scheda[data-sezione="impostazioni"]');
        await p.click('#modulo button[type="submit"]');
        await p.locator('#esito-modulo', { hasText: 'la cartella dei progetti non esiste' }).waitFor();

        await p.fill('#cartella', '');
        await p.click('#modulo button[type="submit"]');
        await p.fill('#cartella', 'x');
        await p.fill('#ora-sabato', '');
        await p.click('#modulo button[type="submit"]');
        assert.equal((await s.chiamate(p, 'imposta')).length, 1);
      }
    );
  });
});

describe('the system it runs on', () => {
  for (const c of [
    { sistema: 'Windows', nome: 'Windows' },
    { sistema: 'Linux', nome: 'Linux' },
  ]) {
    test(`the start-at-login box and the key's note name ${c.nome} in its web view`, async () => {
      const stato = s.fixture('ricco');
      await conPagina({ stato, sistema: c.sistema }, async (p) => {
        await p.click('.scheda[data-sezione="impostazioni"]');
        assert.equal(await p.textContent('label.spunta'), ` Avvia all'accesso a ${c.nome}`);
        assert.equal(await p.getByRole('checkbox', { name: `Avvia all'accesso a ${c.nome}` }).count(), 1);
        assert.equal(await p.textContent('#stato-chiave'), `· salvata, protetta da ${c.nome}`);
        assert.equal((await p.textContent('body')).includes(c.nome === 'Linux' ? 'Windows' : 'Linux'), false);
      });
    });
  }
});

describe('key form', () => {
  test('a rejected key stays in the field; a saved one clears it', async () => {
    const chiave = '  Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z ';
    await conPagina({ stato: s.fixture('vuoto'), risposte: { imposta_chiave: { errore: 'chiave non valida' } } }, async (p) => {
      await p.click('.scheda[data-sezione="impostazioni"]');
      assert.equal(await p.getAttribute('#chiave', 'type'), 'password');
      assert.equal(await p.getAttribute('#chiave', 'autocomplete'), 'off');
      assert.equal(await p.getAttribute('#chiave', 'placeholder'), 'Incolla qui solo se te la chiede');
      await p.fill('#chiave', 'corta');
      await p.click('text=Salva la chiave');
      await p.locator('#esito-chiave', { hasText: 'chiave non valida' }).waitFor();
      assert.equal(await p.inputValue('#chiave'), 'corta');

      await p.evaluate(() => { delete window.__ponte.risposte.imposta_chiave; });
      const salvata = s.fixture('vuoto');
      salvata.chiave = true;
      await s.impostaStato(p, salvata);
      const prima = (await s.chiamate(p, 'stato_app')).length;
      await p.fill('#chiave', chiave);
      await p.press('#chiave', 'Enter');
      await p.locator('#esito-chiave', { hasText: 'Salvata.' }).waitFor();
      assert.equal(await p.inputValue('#chiave'), '');
      await s.attendiChiamate(p, 'stato_app', prima + 1);
      await p.locator('#stato-chiave', { hasText: '· salvata, protetta da Windows' }).waitFor();
      assert.deepEqual(
        (await s.chiamate(p, 'imposta_chiave')).map((c) => c.argomenti),
        [{ chiave: 'corta' }, { chiave }]
      );
    });
  });
});

test('the other buttons call their commands, and their failures show nothing', async () => {
  const fallisce = { errore: 'non riuscito' };
  const risposte = { apri: fallisce, apri_cartella_dati: fallisce, controllo_ora: fallisce };
  await conPagina({ stato: s.fixture('vuoto'), risposte }, async (p) => {
    await p.click('.scheda[data-sezione="impostazioni"]');
    await p.click('text=Apri la cartella dei dati');
    await p.click('.scheda[data-sezione="informazioni"]');
    await p.click('text=Apri Orlide');
    await p.click('text=Apri Posta Amazon');
    await p.click('.scheda[data-sezione="calendario"]');
    await p.click('text=Fai ora il controllo di vendite e Ads');
    assert.deepEqual(
      (await s.chiamate(p)).filter((c) => c.comando !== 'stato_app' && c.comando !== 'info'),
      [
        { comando: 'apri_cartella_dati', argomenti: {} },
        { comando: 'apri', argomenti: { cosa: 'kdp' } },
        { comando: 'apri', argomenti: { cosa: 'posta' } },
        { comando: 'controllo_ora', argomenti: {} },
      ]
    );
    assert.equal(await visibile(p, 'avviso-posta'), false);
    assert.equal(await p.textContent('#esito-chiave'), '');
  });
});
