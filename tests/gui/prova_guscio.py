#!/usr/bin/python3
"""The Linux shell at the edges of its life: the system's signals to end, a stale
single-instance lock, an upgrade while it runs. The real program outside test mode (the
guard on, start-at-login registered), each run with a throwaway home, on a private X
display with a tray host. Run it inside scripts/con-portachiavi:

    scripts/con-portachiavi /usr/bin/python3 tests/gui/prova_guscio.py VELARCO

Every process it starts it stops itself, by pid. Screenshots and logs stay in the folder it
prints."""

import datetime
import getpass
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accessibile  # noqa: E402
from banco import Banco, Verifiche  # noqa: E402


class ProvaGuscio:
    def __init__(self, programma):
        self.banco = Banco()
        self.cartella = self.banco.cartella
        # A copy, with the page engine's module beside it, so that the upgrade check may
        # replace both.
        self.programma = os.path.join(self.cartella, "bin", "velarco")
        self.modulo = os.path.join(self.cartella, "bin", "velarco-pagina.so")
        os.makedirs(os.path.dirname(self.programma))
        shutil.copy2(programma, self.programma)
        shutil.copy2(os.path.join(os.path.dirname(programma), "velarco-pagina.so"), self.modulo)
        self.verifiche = Verifiche(self.banco)

    def casa(self):
        """A fresh home, with today's calendar jobs done (nothing runs Claude)."""
        casa = tempfile.mkdtemp(prefix="casa-", dir=self.cartella)
        env = dict(self.banco.env, HOME=casa, XDG_DATA_HOME=os.path.join(casa, ".local/share"),
                   XDG_CONFIG_HOME=os.path.join(casa, ".config"), XDG_RUNTIME_DIR=casa)
        for v in ("VELARCO_DATI", "VELARCO_SERVER", "VELARCO_CLAUDE"):
            env.pop(v, None)
        dati = os.path.join(casa, ".local/share/Ferrodin/Velarco")
        os.makedirs(dati)
        oggi = datetime.date.today()
        with open(os.path.join(dati, "velarco.json"), "w") as f:
            json.dump({"ultimoGiornaliero": oggi.isoformat(), "ultimoSabato": oggi.isoformat(),
                       "ultimaPubblicazione": (oggi - datetime.timedelta(days=1)).isoformat()}, f)
        os.makedirs(os.path.join(casa, "Documents", "New project"))
        return casa, env

    def icona(self):
        for w in self.banco.finestre("--class", "velarco"):
            try:
                if self.banco.geometria(w)[2] <= 64:
                    return w
            except Exception:
                pass
        return None

    def finestra(self):
        for w in self.banco.finestre("--class", "velarco"):
            try:
                if self.banco.geometria(w)[2] >= 300:
                    return w
            except Exception:
                pass
        return None

    # ---- the checks --------------------------------------------------------------------

    def segnali_di_fine(self):
        for segnale in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            casa, env = self.casa()
            p = self.banco.avvia([self.programma, "--nascosto"], env=env)
            self.banco.attendi(self.icona, 15, "the tray icon")
            time.sleep(1)
            p.send_signal(segnale)
            try:
                codice = p.wait(10)
            except subprocess.TimeoutExpired:
                raise AssertionError("%s did not end the program" % segnale.name)
            assert codice == 0, "%s: exit code %r" % (segnale.name, codice)
            # As after "Esci": the guard's lock is gone, so the next start is a first one.
            assert not os.path.exists(os.path.join(casa, ".velarco-istanza-" + getpass.getuser())), \
                "%s left the lock file" % segnale.name
            self.banco.attendi(lambda: self.icona() is None, 5, "the tray icon gone")

    def lock_con_pid_estraneo(self):
        # A lock left by a killed instance, whose pid now belongs to another live process.
        casa, env = self.casa()
        estraneo = self.banco.avvia(["sleep", "120"])
        blocco = os.path.join(casa, ".velarco-istanza-" + getpass.getuser())
        with open(blocco, "w") as f:
            f.write("%d\0" % estraneo.pid)
        os.chmod(blocco, 0o600)
        p = self.banco.avvia([self.programma, "--nascosto"], env=env)
        self.banco.attendi(lambda: self.icona() or p.poll() is not None, 20, "the tray icon or the end")
        assert p.poll() is None, "the start stopped at the stale lock (exit code %r)" % p.returncode
        self.banco.schermata("lock-ripreso")
        with open(blocco) as f:
            assert f.read().strip("\0\n") == str(p.pid), "the lock does not name the new instance"
        # The guard taken over works: a second launch hands over and ends.
        seconda = self.banco.avvia([self.programma, "--nascosto"], env=env)
        assert seconda.wait(15) == 0
        self.banco.attendi(self.finestra, 10, "the window after the hand-over")

    def aggiornamento_mentre_gira(self):
        casa, env = self.casa()
        env.pop("NO_AT_BRIDGE", None)  # the page is read through the accessibility tree
        p = self.banco.avvia([self.programma, "--nascosto"], env=env)
        self.banco.attendi(self.icona, 15, "the tray icon")
        voce = os.path.join(casa, ".config", "autostart", "velarco.desktop")
        self.banco.attendi(lambda: os.path.exists(voce), 10, "the start-at-login entry")
        # An upgrade puts new files in the program's place, as a package manager does.
        for file in (self.programma, self.modulo):
            nuovo = file + ".nuovo"
            shutil.copy2(file, nuovo)
            os.rename(nuovo, file)
        os.remove(voce)
        self.banco.clic(self.icona(), 1)
        self.banco.attendi(self.finestra, 10, "the window")

        def documento():
            app = accessibile.applicazione("velarco")
            for n in accessibile.nodi(app) if app else []:
                if accessibile.ruolo(n) == "document web":
                    return n
            return None

        def premi(ruolo, nome):
            nodo = self.banco.attendi(lambda: documento() and accessibile.trova(documento(), ruolo, nome), 15,
                                      "%s %r in the page" % (ruolo, nome))
            accessibile.premi(nodo)

        premi("push button", "Impostazioni")
        premi("push button", "Salva")
        self.banco.attendi(lambda: os.path.exists(voce), 10, "the start-at-login entry written again")
        self.banco.schermata("salvato-dopo-aggiornamento")
        with open(voce) as f:
            exec_ = [r for r in f.read().splitlines() if r.startswith("Exec=")]
        assert exec_ == ['Exec="%s" --nascosto' % self.programma], exec_
        assert p.poll() is None

    def errore_e_fine(self, p, atteso):
        """The start-up error: on stderr, then in a message box; Return ends the program with 1."""
        self.banco.attendi(lambda: atteso in open(p.registro, errors="replace").read() or p.poll() is not None,
                           20, "the error on stderr")
        testo = open(p.registro, errors="replace").read()
        assert atteso in testo, testo
        casella = self.banco.attendi(lambda: self.banco.finestre("--name", "^Velarco$"), 10, "the message box")[0]
        self.banco.schermata("errore-motore")
        self.banco.comando(["xdotool", "windowfocus", "--sync", str(casella), "key", "Return"])
        assert p.wait(10) == 1, "exit code %r" % p.returncode

    def modulo_assente_o_guasto(self):
        # Without its module the program does not start, as without a page engine.
        cartella = tempfile.mkdtemp(prefix="senza-modulo-", dir=self.cartella)
        programma = os.path.join(cartella, "velarco")
        shutil.copy2(self.programma, programma)
        casa, env = self.casa()
        p = self.banco.avvia([programma, "--nascosto"], env=env)
        self.errore_e_fine(p, "avvio di Velarco: manca il motore della pagina (%s/velarco-pagina.so non c'è)"
                           % cartella)
        assert self.icona() is None, "a tray icon without a page engine"
        # A module that does not load: the same error, at the first show.
        with open(os.path.join(cartella, "velarco-pagina.so"), "w") as f:
            f.write("not a module\n")
        casa, env = self.casa()
        p = self.banco.avvia([programma, "--nascosto"], env=env)
        self.banco.attendi(self.icona, 15, "the tray icon")
        self.banco.clic(self.icona(), 1)
        self.errore_e_fine(p, "avvio di Velarco: manca il motore della pagina (%s/velarco-pagina.so: " % cartella)

    def esegui(self):
        try:
            self.banco.schermo()
            self.verifiche.verifica("SIGTERM, SIGINT and SIGHUP end the program as Esci does", self.segnali_di_fine)
            self.verifiche.verifica("a stale lock with a live foreign pid does not stop the start", self.lock_con_pid_estraneo)
            self.verifiche.verifica("after an upgrade, Salva writes the program's real path", self.aggiornamento_mentre_gira)
            self.verifiche.verifica("a missing or broken page module is the start-up error", self.modulo_assente_o_guasto)
        finally:
            self.banco.ferma_tutti()
        return self.verifiche.rapporto()

if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(ProvaGuscio(os.path.abspath(sys.argv[1])).esegui())
