// The publication plan's tab: groups, day headings, brand lines, state labels and notices.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const s = require('./supporto');

const banco = s.banco();

const conPubblicazioni = (opzioni, corpo) =>
  banco.conPagina(opzioni, async (pagina) => {
    await pagina.click('.scheda[data-sezione="pubblicazioni"]');
    await corpo(pagina, pagina.locator('#elenco-pubblicazioni'));
  });

// The section as lines of text, one per heading, explanation, book row and notice.
const righe = (elenco) =>
  elenco.evaluate((e) =>
    Array.from(e.querySelectorAll('h3, .spiegazione, .giorno, .libro, .vuoto, .incompleto'), (x) => {
      if (!x.classList.contains('libro')) return x.textContent;
      const etichetta = x.querySelector('.etichetta');
      return [
        x.querySelector('.titolo').textContent,
        x.querySelector('.marchio').textContent,
        etichetta ? etichetta.textContent : '',
        x.title,
      ].join(' | ');
    })
  );

test('groups with shared day headings, brand lines, labels and tooltips (on a Saturday evening)', async () => {
  await conPubblicazioni({ stato: s.fixture('ricco') }, async (p, elenco) => {
    assert.deepEqual(await righe(elenco), [
      'Confermate',
      'Hai già dato il sì: partono da sole.',
      'Domani, domenica 27 dicembre · ore 01:30',
      'Il faro sulla scogliera | Marchio e azienda Lumbrosa |  | tascabile 13x20',
      'Quaderno di ricette di casa | Cucina Serena · Ferrodin |  | quaderno 21x28',
      'In preparazione',
      'Escono solo dopo il tuo sì del sabato. Il giorno è quello previsto.',
      'Domenica 3 gennaio 2027 · ore 01:30',
      'Atlante dei fari del Mediterraneo | Marchio e azienda Lumbrosa | pronto | ',
      'Diario di bordo per piccoli velisti | Mare Piccolo · Ferrodin | in produzione | diario 15x21',
      'Domenica 10 gennaio 2027 · ore 01:30',
      "Parole crociate per l'estate | Enigmi · Ferrodin | da produrre | ",
      'Data da fissare',
      "Colorare i borghi d'Italia | Matite · Lumbrosa | da produrre | album 21x21",
      'Nel piano, ancora da approvare',
      'Idee per le prossime settimane: possono cambiare.',
      'Domenica 17 gennaio 2027 · ore 01:30',
      'Agenda del giardiniere 2027 | Orto Chiaro · da decidere |  | agenda A5',
    ]);
    const margini = await elenco.locator('.gruppo').evaluateAll((es) => es.map((e) => getComputedStyle(e).marginTop));
    assert.deepEqual(margini, ['0px', '20px', '20px']);
  });
});

test('today\'s Sunday is "Oggi, "; a date of this year carries no year', async () => {
  const stato = s.fixture('ricco');
  stato.pubblicazioni.preparazione[0].giorno = '2026-12-31';
  await conPubblicazioni({ stato, adesso: '2026-12-27T00:40:00+01:00' }, async (p, elenco) => {
    assert.deepEqual((await s.testi(p, '#elenco-pubblicazioni .giorno')).slice(0, 2), [
      'Oggi, domenica 27 dicembre · ore 01:30',
      'Giovedì 31 dicembre · ore 01:30',
    ]);
  });
});

test('state labels of the confirmed books and their colours', async () => {
  const stato = s.fixture('ricco');
  const [a, b] = stato.pubblicazioni.confermate;
  stato.pubblicazioni.confermate = [
    { ...a, stato: 'in_corso' },
    { ...b, stato: 'non_partita' },
    { ...b, codice: 'LB-203', stato: 'confermata' },
  ];
  stato.pubblicazioni.preparazione[1].stato = 'in_produzione';
  await conPubblicazioni({ stato }, async (p, elenco) => {
    const etichette = await elenco.locator('.etichetta').evaluateAll((es) =>
      es.map((e) => [e.textContent, getComputedStyle(e).color, getComputedStyle(e).fontSize])
    );
    assert.deepEqual(etichette, [
      ['in pubblicazione', 'rgb(30, 122, 82)', '10.5px'],
      ['non partita', 'rgb(192, 57, 43)', '10.5px'],
      ['pronto', 'rgb(30, 122, 82)', '10.5px'],
      ['in produzione', 'rgb(98, 107, 103)', '10.5px'],
      ['da produrre', 'rgb(98, 107, 103)', '10.5px'],
      ['da produrre', 'rgb(98, 107, 103)', '10.5px'],
    ]);
    // The calendar's label is amber.
    const si = await p.locator('#elenco-calendario .etichetta').evaluate((e) => getComputedStyle(e).color);
    assert.equal(si, 'rgb(196, 127, 23)');
  });
});

test('unreadable sources are named; no confirmed books names the Saturday time', async () => {
  const stato = s.fixture('ricco');
  stato.impostazioni.oraSabato = '21:00';
  stato.pubblicazioni = {
    confermate: [],
    idee: [],
    mancanti: ['elenco dei libri del server', 'piano delle pubblicazioni'],
    preparazione: [stato.pubblicazioni.preparazione[3]],
  };
  await conPubblicazioni({ stato }, async (p, elenco) => {
    assert.deepEqual(await righe(elenco), [
      'Elenco incompleto, non riesco a leggere: elenco dei libri del server, piano delle pubblicazioni.',
      'Nessuna pubblicazione confermata. Il sabato alle 21:00 Claude ti chiede il sì.',
      'In preparazione',
      'Escono solo dopo il tuo sì del sabato. Il giorno è quello previsto.',
      'Data da fissare',
      "Colorare i borghi d'Italia | Matite · Lumbrosa | da produrre | album 21x21",
    ]);
    assert.equal(await elenco.locator('.gruppo').evaluate((e) => getComputedStyle(e).marginTop), '20px');

    const altro = s.fixture('vuoto');
    altro.impostazioni.oraSabato = '19:45';
    await s.aggiornaCon(p, altro);
    assert.deepEqual(await righe(elenco), ['Nessuna pubblicazione confermata. Il sabato alle 19:45 Claude ti chiede il sì.']);
  });
});
