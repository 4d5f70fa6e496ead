#!/usr/bin/python3
"""The real program as its user meets it: in test mode on a private X display with a tray
host, a notification daemon, a test mail server and the fake Claude, driven from outside
with xdotool and the accessibility tree, checked through screenshots and the files it
writes. Run it inside scripts/con-portachiavi (a D-Bus session with a Secret Service and a
throwaway HOME):

    scripts/con-portachiavi /usr/bin/python3 tests/gui/prova_gui.py VELARCO FINTO_CLAUDE

Every process it starts it stops itself, by pid. Screenshots and logs stay in the folder it
prints."""

import datetime
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accessibile  # noqa: E402
import lettura  # noqa: E402
from banco import Banco, ServerPosta, chiudi_finestra  # noqa: E402

CHIAVE = "chiave-della-prova-gui-0123456789abcdef"
VERDE_INTESTAZIONE = (47, 93, 85)  # the page's header, #2f5d55


class Prova:
    def __init__(self, programma, finto_claude):
        self.programma = programma
        self.banco = Banco()
        self.cartella = self.banco.cartella
        self.server = ServerPosta(CHIAVE)
        self.dati = os.path.join(self.cartella, "dati")
        self.scenario = os.path.join(self.cartella, "scenario.json")
        self.registro_claude = os.path.join(self.cartella, "claude.jsonl")
        self.env = dict(self.banco.env)
        self.env.pop("NO_AT_BRIDGE", None)  # the page is read through the accessibility tree
        self.env.update(VELARCO_DATI=self.dati, VELARCO_SERVER=self.server.indirizzo,
                        VELARCO_CLAUDE=finto_claude, VELARCO_FINTO_SCENARIO=self.scenario,
                        VELARCO_FINTO_REGISTRO=self.registro_claude)
        self.scrivi_scenario({})
        self.esiti = []
        self.larghezza_in_ascolto = 10**6
        self.processo = None

    # ---- helpers ---------------------------------------------------------------------

    def scrivi_scenario(self, scenario):
        with open(self.scenario, "w") as f:
            json.dump(scenario, f)

    def stato(self):
        try:
            with open(os.path.join(self.dati, "velarco.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def corse_claude(self):
        """Each fake Claude run: (label, pid)."""
        corse = []
        try:
            with open(self.registro_claude) as f:
                for riga in f:
                    r = json.loads(riga)
                    a = r["argomenti"]
                    etichetta = a[a.index("-n") + 1].split("·", 1)[-1].strip() if "-n" in a else ""
                    corse.append((etichetta, r.get("pid")))
        except OSError:
            pass
        return corse

    def avvia(self, *argomenti, env=None):
        env = dict(env or self.env, DISPLAY=self.banco.env["DISPLAY"])
        return self.banco.avvia([self.programma, *argomenti], env=env)

    def figli(self):
        """The names of the program's child processes."""
        nomi = []
        for pid in self.banco.comando(["pgrep", "-P", str(self.processo.pid)], controlla=False).stdout.split():
            try:
                with open("/proc/%s/comm" % pid) as f:
                    nomi.append(f.read().strip())
            except OSError:
                pass
        return nomi

    def finestre_velarco(self):
        trovate = []
        for w in self.banco.finestre("--class", "velarco"):
            try:
                trovate.append((w, self.banco.geometria(w)))
            except Exception:
                pass
        return trovate

    def icona(self):
        icone = [w for w, g in self.finestre_velarco() if g[2] <= 64 and g[3] <= 64]
        return icone[0] if icone else None

    def finestra(self):
        """The window "principale" when it is on screen."""
        grandi = [w for w, g in self.finestre_velarco() if g[2] >= 300 and g[3] >= 200]
        return grandi[0] if grandi else None

    def documento(self):
        app = accessibile.applicazione("velarco")
        if app is None:
            return None
        for n in accessibile.nodi(app):
            if accessibile.ruolo(n) == "document web":
                return n
        return None

    def testo_pagina(self):
        d = self.documento()
        return accessibile.testo(d) if d is not None else ""

    def premi(self, ruolo, nome, secondi=10):
        nodo = self.banco.attendi(lambda: self.documento() and accessibile.trova(self.documento(), ruolo, nome),
                                  secondi, "%s %r in the page" % (ruolo, nome))
        accessibile.premi(nodo)

    def ambra_nell_icona(self):
        x, y, w, h = self.banco.geometria(self.icona())
        return any(r > 170 and 90 < g < 210 and b < 90 for r, g, b in self.banco.pixel(x + w // 2, y + h // 2, w // 2, h // 2))

    def esci_dal_menu(self, processo):
        icona = self.icona()
        prima = {w for w, _ in self.finestre_velarco()}
        self.banco.clic(icona, 3)
        visibile = self.finestra() is not None
        menu = self.banco.attendi(lambda: [w for w, g in self.finestre_velarco() if w not in prima and g[3] > 60],
                                  10, "the tray menu")[0]
        if not visibile:
            time.sleep(0.5)
            assert self.finestra() is None, "the right click showed the window"
        self.banco.schermata("menu")
        x, y, w, h = self.banco.geometria(menu)
        self.banco.comando(["xdotool", "mousemove", str(x + 40), str(y + h - 14), "click", "1"])
        try:
            return processo.wait(15)
        except Exception:
            raise AssertionError("Esci did not end the program")

    def verifica(self, nome, passo):
        print("--- " + nome, flush=True)
        try:
            passo()
            self.esiti.append((nome, None))
            print("    ok", flush=True)
        except Exception as e:  # noqa: BLE001 (every failure is reported, then the next check runs)
            self.esiti.append((nome, e))
            traceback.print_exc()
            try:
                self.banco.schermata("errore-" + nome.replace(" ", "-"))
            except Exception:
                pass

    # ---- the checks --------------------------------------------------------------------

    def senza_schermo(self):
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        r = subprocess.run([self.programma], env=env, capture_output=True, text=True, timeout=30)
        assert r.returncode == 1, "exit code %r" % r.returncode
        assert r.stderr.startswith("avvio di Velarco: "), r.stderr

    def avvio_nascosto(self):
        scrivania = os.path.join(os.environ["HOME"], "Desktop", "App")
        os.makedirs(scrivania, exist_ok=True)
        with open(os.path.join(scrivania, "token velarco-mail.txt"), "w") as f:
            f.write("  " + CHIAVE + "\n")
        # Today's calendar jobs count as done, so that only this test's own actions run Claude.
        oggi = datetime.date.today()
        os.makedirs(self.dati, exist_ok=True)
        with open(os.path.join(self.dati, "velarco.json"), "w") as f:
            json.dump({"ultimoGiornaliero": oggi.isoformat(), "ultimoSabato": oggi.isoformat(),
                       "ultimaPubblicazione": (oggi - datetime.timedelta(days=1)).isoformat()}, f)
        # The default projects folder, which the settings form requires to exist.
        os.makedirs(os.path.join(os.environ["HOME"], "Documents", "New project"), exist_ok=True)
        self.processo = self.avvia("--nascosto")
        self.banco.attendi(self.icona, 15, "the tray icon")
        time.sleep(1.5)
        self.larghezza_in_ascolto = self.suggerimento("1-nascosto")[2]
        assert self.finestra() is None, "the window shows although started hidden"
        assert self.processo.poll() is None, "the program ended"
        # Never opened, it holds no page: no web view, so no web processes.
        assert self.figli() == [], self.figli()
        # The key came from the Desktop, the file stays, and the poller uses it.
        assert os.path.exists(os.path.join(self.dati, "token.dat")), "the Desktop key was not imported"
        assert os.path.exists(os.path.join(scrivania, "token velarco-mail.txt"))
        self.banco.attendi(lambda: any(m == "GET" and p.startswith("/mail?") for m, p, _ in self.server.richieste),
                           15, "the first poll")

    def clic_mostra(self):
        self.banco.clic(self.icona(), 1)
        finestra = self.banco.attendi(self.finestra, 10, "the window after a left click")
        x, y, w, h = self.banco.geometria(finestra)
        assert (w, h) == (620, 460), "window size %dx%d" % (w, h)
        assert abs((x + w / 2) - 512) <= 2 and abs((y + h / 2) - 384) <= 2, "window not centred: %r" % ((x, y),)
        self.banco.attendi(lambda: VERDE_INTESTAZIONE in self.banco.pixel(x, y, w, 60), 15, "the page's header")
        # The lists exist only once a status reply has been rendered.
        self.banco.attendi(lambda: "Niente da approvare" in self.testo_pagina(), 15, "the status in the page")
        assert any(n.startswith("WebKit") for n in self.figli()), self.figli()
        self.banco.schermata("2-finestra")

    def mail_da_ruvello(self):
        assert not self.ambra_nell_icona(), "attention icon before anything waits"
        nota = "Serve il tuo sì per il prezzo del libro"
        self.scrivi_scenario({"esito": {"stato": "da_ruvello", "nota": nota}})
        self.server.aggiungi({"id": 101, "tipo": "azione", "stato": "nuova", "account": "Ferrodin",
                              "mittente": "kdp@amazon.com", "oggetto": "Prezzo da confermare",
                              "testo": "Conferma il nuovo prezzo."})
        self.banco.attendi(lambda: any(a.get("id") == "mail-101" for a in self.stato().get("inAttesa", [])),
                           60, "the waiting item of e-mail 101")
        self.banco.attendi(lambda: (self.server.stati.get(101) or {}).get("stato") == "da_ruvello", 15,
                           "da_ruvello reported to the server")
        assert [e for e, _ in self.corse_claude()] == ["mail-101"], self.corse_claude()
        self.banco.attendi(lambda: nota in self.testo_pagina(), 15, "the item in the waiting list")
        self.banco.attendi(self.ambra_nell_icona, 10, "the attention tray icon")
        # The tooltip, as the pointer resting on the icon shows it. Its text is not in the
        # accessibility tree, so the screenshot shows it, and its width tells the longer
        # "Velarco: serve la tua risposta (1)" from "Velarco: in ascolto".
        larghezza = self.suggerimento("3-suggerimento")[2]
        assert larghezza > self.larghezza_in_ascolto + 40, (larghezza, self.larghezza_in_ascolto)

    def leggibile(self):
        """Every text the header and each list show is in the accessibility tree, as a screen
        reader reads it; the six tabs, counter included, sit on one row of the 620 px window."""
        schede = ["In attesa di te", "Attività", "Pubblicazioni", "Calendario", "Impostazioni", "Informazioni"]
        assert lettura.righe_dei_pulsanti(self.documento(), schede) == 1, "the tabs wrap"

        def attese():
            attese = self.stato().get("inAttesa", [])
            testi = ["Velarco", "0.4.7", "serve la tua risposta (%d)" % len(attese),
                     "Qui arrivano le cose per cui Claude ha bisogno del tuo sì. «Rispondi» apre la sessione "
                     "di Claude: il sì si dà lì, in chat."]
            for a in attese:
                testi += [a["titolo"], lettura.quando(a["quandoMs"])]
            return testi
        lettura.attendi_letti(self.documento, attese, 15, "header and waiting list")

        self.premi("push button", "Attività")
        righe = lambda: [t for v in self.stato().get("attivita", [])[:120]  # noqa: E731
                         for t in (lettura.quando(v["quandoMs"]), v["testo"])]
        assert righe(), "no activity line to read"
        lettura.attendi_letti(self.documento, righe, 15, "activity list")

        self.premi("push button", "Pubblicazioni")
        ora_sabato = self.stato().get("impostazioni", {}).get("oraSabato", "21:00")
        lettura.attendi_letti(self.documento, lambda: [
            "Nessuna pubblicazione confermata. Il sabato alle %s Claude ti chiede il sì." % ora_sabato],
            10, "publications")

        self.premi("push button", "Calendario")
        lettura.attendi_letti(self.documento, lambda: [
            "Controllo di vendite e spesa Ads, Orlide aggiornato",
            "Claude ti chiede il sì sui libri pronti serve il tuo sì", "serve il tuo sì",
            "Pubblicazione dei libri approvati il sabato (elenco in Pubblicazioni)",
            "Ogni email Amazon: Claude la legge e fa ciò che non richiede il tuo sì", "appena arriva",
            "Fai ora il controllo di vendite e Ads"], 10, "calendar")
        self.banco.schermata("3-calendario-letto")

    def suggerimento(self, schermata=None):
        """Rests the pointer on the tray icon; the geometry of the tooltip that appears."""
        x, y, w, h = self.banco.geometria(self.icona())
        self.banco.comando(["xdotool", "mousemove", "10", "700"])
        time.sleep(0.3)
        self.banco.comando(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
        self.banco.comando(["xdotool", "mousemove_relative", "1", "1"])
        fuori = {self.icona(), self.finestra()}
        suggerimento = self.banco.attendi(
            lambda: [g for w, g in self.finestre_velarco() if w not in fuori and g[3] < 80 and g[1] < 120],
            10, "the tray tooltip")[0]
        if schermata:
            time.sleep(0.3)
            self.banco.schermata(schermata)
        self.banco.comando(["xdotool", "mousemove", "10", "700"])
        return suggerimento

    def controllo_ora(self):
        prima = len(self.corse_claude())
        self.scrivi_scenario({})
        self.premi("push button", "Calendario")
        self.premi("push button", "Fai ora il controllo di vendite e Ads")
        self.banco.attendi(lambda: any("giornaliero" in e for e, _ in self.corse_claude()[prima:]), 30,
                           "a daily-check run of Claude")
        self.banco.schermata("4-calendario")

    def salva_impostazioni(self):
        assert self.stato().get("impostazioni", {}).get("avvioAutomatico", True) is True
        self.premi("push button", "Impostazioni")
        # On Linux the texts name the system it runs on.
        self.premi("check box", "Avvia all'accesso a Linux")
        testo = self.testo_pagina()
        assert "· salvata, protetta da Linux" in testo and "Windows" not in testo, testo
        self.premi("push button", "Salva")
        self.banco.attendi(lambda: self.stato().get("impostazioni", {}).get("avvioAutomatico") is False, 10,
                           "avvioAutomatico false in the state file")
        self.banco.schermata("5-impostazioni")

    def chiudi_nasconde(self):
        chiudi_finestra(self.banco.env["DISPLAY"], self.banco.attendi(self.finestra, 5, "the window"))
        self.banco.attendi(lambda: self.finestra() is None, 10, "the window hidden after closing it")
        time.sleep(1)
        assert self.processo.poll() is None, "closing the window ended the program"
        assert self.icona() is not None, "the tray icon went with the window"
        self.banco.clic(self.icona(), 1)
        self.banco.attendi(self.finestra, 10, "the window shown again")

    def esci(self):
        codice = self.esci_dal_menu(self.processo)
        assert codice == 0, "exit code %r" % codice

    def ripresa_dopo_sigkill(self):
        self.scrivi_scenario({"etichette": {"mail-201": {"attesa_ms": 6000,
                                                         "esito": {"stato": "gestita", "nota": "Fatto."}}}})
        self.processo = self.avvia("--nascosto")
        self.server.aggiungi({"id": 201, "tipo": "info", "stato": "nuova", "oggetto": "Royalties", "testo": "x"})
        claude = self.banco.attendi(lambda: [pid for e, pid in self.corse_claude() if e == "mail-201"], 60,
                                    "Claude started for e-mail 201")[0]
        self.banco.attendi(lambda: any(m["mail"]["id"] == 201 and m.get("processo")
                                       for m in self.stato().get("codaMail", [])), 10, "the run recorded")
        self.processo.send_signal(signal.SIGKILL)
        self.processo.wait()
        self.processo = self.avvia("--nascosto")
        try:
            self.banco.attendi(lambda: (self.server.stati.get(201) or {}).get("stato") == "gestita", 60,
                               "e-mail 201 finished after the restart")
            self.banco.attendi(lambda: not any(m["mail"]["id"] == 201 for m in self.stato().get("codaMail", [])),
                               10, "e-mail 201 out of the queue")
            assert [e for e, _ in self.corse_claude()].count("mail-201") == 1, "Claude was started again"
            testi = [v.get("testo", "") for v in self.stato().get("attivita", [])]
            assert any("201" in t and "riprendo" in t.lower() for t in testi), testi[:5]
        finally:
            try:
                os.kill(claude, signal.SIGKILL)  # the fake Claude this check made, if still there
            except (ProcessLookupError, TypeError):
                pass
        codice = self.esci_dal_menu(self.processo)
        assert codice == 0, "exit code %r" % codice

    def seconda_istanza(self):
        # Outside test mode, with a throwaway HOME: the guard is on.
        casa = tempfile.mkdtemp(prefix="casa-", dir=self.cartella)
        env = dict(self.env, HOME=casa, XDG_DATA_HOME=os.path.join(casa, ".local/share"),
                   XDG_CONFIG_HOME=os.path.join(casa, ".config"), XDG_RUNTIME_DIR=casa)
        for v in ("VELARCO_DATI", "VELARCO_SERVER", "VELARCO_CLAUDE"):
            env.pop(v, None)
        # In test mode start-at-login was left alone; here the setting (on by default) registers it.
        assert not os.path.exists(os.path.join(os.environ["HOME"], ".config", "autostart", "velarco.desktop"))
        prima = self.avvia("--nascosto", env=env)
        self.banco.attendi(self.icona, 15, "the first instance's tray icon")
        time.sleep(1)
        assert self.finestra() is None
        with open(os.path.join(casa, ".config", "autostart", "velarco.desktop")) as f:
            voce = f.read()
        assert "--nascosto" in voce and self.programma in voce, voce
        seconda = self.avvia("--nascosto", env=env)
        try:
            codice = seconda.wait(15)
        except Exception:
            raise AssertionError("the second launch did not end")
        assert codice == 0, "second launch exit code %r" % codice
        finestra = self.banco.attendi(self.finestra, 10, "the first instance's window")
        x, y, w, h = self.banco.geometria(finestra)
        self.banco.attendi(lambda: VERDE_INTESTAZIONE in self.banco.pixel(x, y, w, 60), 15, "its page")
        assert len([w for w, g in self.finestre_velarco() if g[2] <= 64 and g[3] <= 64]) == 1, "a second tray icon"
        assert prima.poll() is None
        self.banco.schermata("6-seconda-istanza")
        codice = self.esci_dal_menu(prima)
        assert codice == 0, "exit code %r" % codice

    def esegui(self):
        try:
            self.banco.schermo()
            self.verifica("no display: the start-up error", self.senza_schermo)
            self.verifica("starts hidden with the tray icon", self.avvio_nascosto)
            self.verifica("left click shows the window and the status", self.clic_mostra)
            self.verifica("an e-mail becomes a da_ruvello waiting item", self.mail_da_ruvello)
            self.verifica("the header and every list reach the accessibility tree", self.leggibile)
            self.verifica("the daily check on demand", self.controllo_ora)
            self.verifica("saving the settings", self.salva_impostazioni)
            self.verifica("closing hides the window", self.chiudi_nasconde)
            self.verifica("Esci ends with 0", self.esci)
            if self.processo is not None and self.processo.poll() is None:
                self.banco.ferma(self.processo)
            self.verifica("an e-mail run survives SIGKILL", self.ripresa_dopo_sigkill)
            if self.processo is not None and self.processo.poll() is None:
                self.banco.ferma(self.processo)
            self.verifica("a second launch shows the first window", self.seconda_istanza)
        finally:
            self.banco.ferma_tutti()
            self.server.chiudi()
        falliti = [n for n, e in self.esiti if e is not None]
        print("\nscreenshots and logs: " + self.cartella)
        for n, e in self.esiti:
            print(("FAIL " if e else "ok   ") + n + (": %s" % e if e else ""))
        return 1 if falliti else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(Prova(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])).esegui())
