// The large status reply: 300 activity lines (the log's limit), 50 waiting items and
// 200 plan entries spread over the three groups. Deterministic, built on the small fixture.
'use strict';

const { fixture } = require('./supporto');

const TIPI = ['info', 'ok', 'attesa', 'errore'];
const STATI_PREPARAZIONE = ['pronta', 'in_produzione', 'approvata'];
const MINUTO = 60 * 1000;

function domenica(i) {
  const d = new Date(Date.UTC(2027, 0, 3 + 7 * i));
  return d.toISOString().slice(0, 10);
}

function libro(i, giorno, stato) {
  const marchio = ['Lumbrosa', 'Cucina Serena', 'Mare Piccolo', 'Enigmi'][i % 4];
  return {
    azienda: i % 3 === 0 ? marchio : 'Ferrodin',
    codice: 'LB-' + String(i).padStart(3, '0'),
    formato: i % 2 ? 'tascabile 13x20' : '',
    giorno,
    marchio,
    ora: giorno ? '01:30' : null,
    stato,
    titolo: `Libro numero ${i}: quaderno di esercizi per la settimana`,
  };
}

function statoGrande() {
  const s = fixture('ricco');
  const adesso = Date.parse('2026-12-26T22:00:00+01:00');
  s.attivita = Array.from({ length: 300 }, (_, i) => ({
    quandoMs: adesso - i * 17 * MINUTO,
    testo: `Riga ${i}: controllo dell'account ${i % 5} completato con esito registrato`,
    tipo: TIPI[i % TIPI.length],
  }));
  s.inAttesa = Array.from({ length: 50 }, (_, i) => ({
    id: 'mail-' + (1000 - i),
    quandoMs: adesso - i * 45 * MINUTO,
    sessione: '3f2a9c1e-8b7d-4e2f-a1c3-' + String(i).padStart(12, '0'),
    titolo: `Email ${1000 - i}: Amazon chiede una conferma sul libro ${i}`,
  }));
  const confermate = [];
  const preparazione = [];
  const idee = [];
  for (let i = 0; i < 200; i++) {
    if (i < 40) confermate.push(libro(i, '2026-12-27', 'confermata'));
    else if (i < 160) preparazione.push(libro(i, i < 150 ? domenica(Math.floor((i - 40) / 10)) : null, STATI_PREPARAZIONE[i % 3]));
    else idee.push(libro(i, domenica(Math.floor((i - 160) / 10)), 'idea'));
  }
  s.pubblicazioni = { confermate, idee, mancanti: [], preparazione };
  return s;
}

module.exports = { statoGrande };
