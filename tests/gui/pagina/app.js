// Stand-in page for the shell's tests until the real page is on this branch: shows the
// status reply (or its error) and counts the refresh events.
'use strict';
let eventi = 0;
function aggiorna() {
  window.invoke('stato_app', {}).then(
    (s) => { document.getElementById('stato-breve').textContent = 'pronto'; document.getElementById('stato').textContent = JSON.stringify(s, null, 1); },
    (e) => { document.getElementById('stato-breve').textContent = 'errore'; document.getElementById('stato').textContent = String(e); });
}
window.listen('kdp-aggiornato', () => { eventi += 1; document.getElementById('eventi').textContent = 'eventi: ' + eventi; aggiorna(); });
aggiorna();
