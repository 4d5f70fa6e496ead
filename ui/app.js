// The window's page: asks the program for its whole status and redraws every list from it.
// It reaches the program only through the shell's window.invoke and window.listen; every text
// that comes from the program goes in as text content, never as markup.
'use strict';

(function () {
  const INTERVALLO_MS = 10000;
  const RIGHE_ATTIVITA = 120;

  // Built once: a formatter is costly to make and a refresh formats hundreds of dates.
  const formatoOra = new Intl.DateTimeFormat('it-IT', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  const formatoGiornoMese = new Intl.DateTimeFormat('it-IT', { day: '2-digit', month: '2-digit' });
  const formatoData = new Intl.DateTimeFormat('it-IT', { weekday: 'long', day: 'numeric', month: 'long' });
  const formatoDataAnno = new Intl.DateTimeFormat('it-IT', { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });

  const ETICHETTE = {
    in_corso: ['in pubblicazione', 'ok'],
    non_partita: ['non partita', 'errore'],
    pronta: ['pronto', 'ok'],
    in_produzione: ['in produzione', 'tenue'],
    approvata: ['da produrre', 'tenue'],
  };
  const PUNTI = { ok: 'ok', attesa: 'attesa', errore: 'errore' };
  // The system the program runs on, from the web view's own agent: WebKitGTK on Linux, Edge
  // WebView2 on Windows.
  const SISTEMA = /Linux/.test(navigator.userAgent) ? 'Linux' : 'Windows';

  const $ = (id) => document.getElementById(id);

  // Page state: nothing else survives between refreshes.
  let moduloCompilato = false;
  let richieste = 0;
  let ultimaMostrata = 0;

  function elemento(tag, classe, testo) {
    const e = document.createElement(tag);
    if (classe) e.className = classe;
    if (testo !== undefined && testo !== null) e.textContent = String(testo);
    return e;
  }

  function mostraSe(e, visibile) {
    e.classList.toggle('nascosto', !visibile);
  }

  function elencoDi(valore) {
    return Array.isArray(valore) ? valore : [];
  }

  function testoErrore(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function stessoGiorno(a, b) {
    return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  }

  // "oggi 09:05" for today, else "05/03 09:05".
  function quando(ms) {
    const d = new Date(Number(ms));
    if (Number.isNaN(d.getTime())) return '';
    const ora = formatoOra.format(d);
    return stessoGiorno(d, new Date()) ? 'oggi ' + ora : formatoGiornoMese.format(d) + ' ' + ora;
  }

  // A "%Y-%m-%d" date read as a local date: "Oggi, domenica 14 giugno", "Domani, …",
  // else the long date capitalised, with its year only when it is not this year.
  function intestazioneGiorno(giorno) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(giorno);
    if (!m) return String(giorno);
    const data = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    const oggi = new Date();
    const domani = new Date(oggi.getFullYear(), oggi.getMonth(), oggi.getDate() + 1);
    const testo = (data.getFullYear() === oggi.getFullYear() ? formatoData : formatoDataAnno).format(data);
    if (stessoGiorno(data, oggi)) return 'Oggi, ' + testo;
    if (stessoGiorno(data, domani)) return 'Domani, ' + testo;
    return testo.charAt(0).toUpperCase() + testo.slice(1);
  }

  // Flex and grid items are divs, never spans: WebKitGTK leaves a span that is one out of
  // the accessibility tree, text and all, so a screen reader would not read it.
  function etichetta(testo, tono) {
    return elemento('div', 'etichetta' + (tono ? ' ' + tono : ''), testo);
  }

  function vuoto(testo) {
    return elemento('p', 'vuoto', testo);
  }

  function invocaSilenzioso(comando, argomenti) {
    window.invoke(comando, argomenti || {}).catch(() => {});
  }

  function mostraTestata(s) {
    const attese = elencoDi(s.inAttesa).length;
    const problema = s.problemaPosta != null;
    const inCorso = s.inCorso != null;

    $('versione').textContent = s.versione == null ? '' : String(s.versione);
    $('pallino').classList.toggle('att', attese > 0 || problema);
    $('stato-breve').textContent =
      attese > 0 ? 'serve la tua risposta (' + attese + ')' : inCorso ? 'Claude al lavoro' : 'in ascolto';
    $('n-attesa').textContent = String(attese);
    mostraSe($('n-attesa'), attese > 0);

    const avviso = $('avviso-posta');
    avviso.textContent = problema ? 'Server della posta: ' + s.problemaPosta + '. Riprovo da solo.' : '';
    mostraSe(avviso, problema);
    $('testo-in-corso').textContent = inCorso ? 'Claude sta lavorando: ' + s.inCorso : '';
    mostraSe($('in-corso'), inCorso);
  }

  function rispondi(id) {
    window.invoke('rispondi', { id: id }).catch((e) => {
      // Shown until the next refresh redraws the bar.
      const avviso = $('avviso-posta');
      avviso.textContent = testoErrore(e);
      mostraSe(avviso, true);
    });
  }

  function rigaAttesa(a) {
    const riga = elemento('div', 'riga');
    const testo = elemento('div', 'riga-testo');
    testo.append(elemento('div', 'titolo', a.titolo), elemento('div', 'tempo', quando(a.quandoMs)));
    const azioni = elemento('div', 'riga-azioni');
    const bRispondi = elemento('button', 'primario piccolo', 'Rispondi');
    bRispondi.type = 'button';
    bRispondi.addEventListener('click', () => rispondi(a.id));
    const bFatta = elemento('button', 'piccolo', 'Fatta');
    bFatta.type = 'button';
    bFatta.title = "Togli dall'elenco";
    // The program's refresh event redraws the list; a failure shows nothing.
    bFatta.addEventListener('click', () => invocaSilenzioso('segna_fatta', { id: a.id }));
    azioni.append(bRispondi, bFatta);
    riga.append(testo, azioni);
    return riga;
  }

  // A list rebuilt whole: one row per item, or its empty text.
  function riempi(id, voci, testoVuoto, riga) {
    const elenco = $(id);
    if (voci.length === 0) elenco.replaceChildren(vuoto(testoVuoto));
    else elenco.replaceChildren(...voci.map(riga));
  }

  function mostraAttese(s) {
    riempi('elenco-attesa', elencoDi(s.inAttesa), 'Niente da approvare. Ti avviso appena serve un tuo sì.', rigaAttesa);
  }

  function rigaVoce(v) {
    const riga = elemento('div', 'voce');
    const punto = PUNTI[v.tipo];
    riga.append(
      elemento('div', 'tempo', quando(v.quandoMs)),
      elemento('div', punto ? 'punto ' + punto : 'punto'),
      elemento('div', 'voce-testo', v.testo)
    );
    return riga;
  }

  function mostraAttivita(s) {
    riempi('elenco-attivita', elencoDi(s.attivita).slice(0, RIGHE_ATTIVITA), 'Ancora nessuna attività.', rigaVoce);
  }

  function rigaLibro(l) {
    const riga = elemento('div', 'libro');
    if (l.formato) riga.title = String(l.formato);
    const testo = elemento('div', 'libro-testo');
    const marchio = l.marchio ?? '';
    const azienda = l.azienda ?? '';
    const riga2 = marchio === azienda ? 'Marchio e azienda ' + marchio : marchio + ' · ' + azienda;
    testo.append(elemento('div', 'titolo', l.titolo), elemento('div', 'marchio', riga2));
    riga.append(testo);
    const e = ETICHETTE[l.stato];
    if (e) riga.append(etichetta(e[0], e[1]));
    return riga;
  }

  function gruppo(titolo, spiegazione, libri) {
    const g = elemento('div', 'gruppo');
    g.append(elemento('h3', null, titolo), elemento('p', 'spiegazione', spiegazione));
    let precedente;
    libri.forEach((l, i) => {
      const giorno = l.giorno == null ? null : String(l.giorno);
      if (i === 0 || giorno !== precedente) {
        const testo = giorno === null ? 'Data da fissare' : intestazioneGiorno(giorno) + (l.ora ? ' · ore ' + l.ora : '');
        g.append(elemento('h4', 'giorno', testo));
      }
      precedente = giorno;
      g.append(rigaLibro(l));
    });
    return g;
  }

  function mostraPubblicazioni(s) {
    const p = s.pubblicazioni || {};
    const parti = [];
    const mancanti = elencoDi(p.mancanti);
    if (mancanti.length > 0) {
      parti.push(elemento('p', 'incompleto', 'Elenco incompleto, non riesco a leggere: ' + mancanti.join(', ') + '.'));
    }
    const confermate = elencoDi(p.confermate);
    if (confermate.length > 0) {
      parti.push(gruppo('Confermate', 'Hai già dato il sì: partono da sole.', confermate));
    } else {
      const oraSabato = s.impostazioni ? s.impostazioni.oraSabato : '';
      parti.push(vuoto('Nessuna pubblicazione confermata. Il sabato alle ' + oraSabato + ' Claude ti chiede il sì.'));
    }
    const preparazione = elencoDi(p.preparazione);
    if (preparazione.length > 0) {
      parti.push(gruppo('In preparazione', 'Escono solo dopo il tuo sì del sabato. Il giorno è quello previsto.', preparazione));
    }
    const idee = elencoDi(p.idee);
    if (idee.length > 0) {
      parti.push(gruppo('Nel piano, ancora da approvare', 'Idee per le prossime settimane: possono cambiare.', idee));
    }
    $('elenco-pubblicazioni').replaceChildren(...parti);
  }

  function mostraCalendario(s) {
    const righe = elencoDi(s.prossimi).map((p) => {
      const riga = elemento('div', 'riga-calendario');
      const cosa = elemento('div', 'cosa', p.cosa);
      if (p.si === true) cosa.append(' ', etichetta('serve il tuo sì'));
      riga.append(elemento('div', 'quando', p.quando), cosa);
      return riga;
    });
    $('elenco-calendario').replaceChildren(...righe);
  }

  // Only once, so that a refresh never overwrites what the publisher is typing.
  function mostraImpostazioni(s) {
    if (moduloCompilato) return;
    const i = s.impostazioni || {};
    $('cartella').value = i.cartella == null ? '' : String(i.cartella);
    $('ora-giornaliera').value = i.oraGiornaliera == null ? '' : String(i.oraGiornaliera);
    $('ora-sabato').value = i.oraSabato == null ? '' : String(i.oraSabato);
    $('avvio-automatico').checked = i.avvioAutomatico === true;
    moduloCompilato = true;
  }

  function mostra(s) {
    $('principale').classList.remove('nascosto');
    mostraTestata(s);
    mostraAttese(s);
    mostraAttivita(s);
    mostraPubblicazioni(s);
    mostraCalendario(s);
    mostraImpostazioni(s);
    $('stato-chiave').textContent = s.chiave === true ? '· salvata, protetta da ' + SISTEMA : '· manca';
  }

  // Timer, event and forms can overlap; a reply older than the one shown is dropped.
  async function aggiorna() {
    const numero = ++richieste;
    let s;
    try {
      s = await window.invoke('stato_app', {});
    } catch (e) {
      return; // the page stays as it was; the next tick or event tries again
    }
    if (numero < ultimaMostrata || s === null || typeof s !== 'object') return;
    ultimaMostrata = numero;
    mostra(s);
  }

  function apriScheda(sezione) {
    for (const b of document.querySelectorAll('.scheda')) b.classList.toggle('attivo', b.dataset.sezione === sezione);
    for (const s of document.querySelectorAll('.sezione')) s.classList.toggle('attivo', s.id === sezione);
  }

  function esito(id, testo, riuscito) {
    const e = $(id);
    e.textContent = testo;
    e.classList.toggle('ok', riuscito);
    e.classList.toggle('errore', !riuscito);
  }

  async function salvaImpostazioni(ev) {
    ev.preventDefault();
    const impostazioni = {
      cartella: $('cartella').value.trim(),
      oraGiornaliera: $('ora-giornaliera').value,
      oraSabato: $('ora-sabato').value,
      avvioAutomatico: $('avvio-automatico').checked,
    };
    try {
      await window.invoke('imposta', { impostazioni: impostazioni });
      esito('esito-modulo', 'Salvato.', true);
    } catch (e) {
      esito('esito-modulo', testoErrore(e), false);
    }
    aggiorna();
  }

  async function salvaChiave(ev) {
    ev.preventDefault();
    const campo = $('chiave');
    try {
      await window.invoke('imposta_chiave', { chiave: campo.value });
      campo.value = '';
      esito('esito-chiave', 'Salvata.', true);
    } catch (e) {
      esito('esito-chiave', testoErrore(e), false);
    }
    aggiorna();
  }

  for (const e of document.querySelectorAll('.sistema')) e.textContent = SISTEMA;
  for (const b of document.querySelectorAll('.scheda')) {
    b.addEventListener('click', () => apriScheda(b.dataset.sezione));
  }
  $('modulo').addEventListener('submit', salvaImpostazioni);
  $('modulo-chiave').addEventListener('submit', salvaChiave);
  $('controllo-ora').addEventListener('click', () => invocaSilenzioso('controllo_ora'));
  $('apri-cartella-dati').addEventListener('click', () => invocaSilenzioso('apri_cartella_dati'));
  $('apri-orlide').addEventListener('click', () => invocaSilenzioso('apri', { cosa: 'kdp' }));
  $('apri-posta').addEventListener('click', () => invocaSilenzioso('apri', { cosa: 'posta' }));

  window.listen('kdp-aggiornato', () => {
    aggiorna();
  });
  window.invoke('info', {}).then(
    (testo) => {
      $('info').textContent = testo == null ? '' : String(testo);
    },
    () => {}
  );
  aggiorna();
  setInterval(aggiorna, INTERVALLO_MS);
})();
