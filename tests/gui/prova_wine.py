#!/usr/bin/python3
"""The Windows program (the MinGW test build) as its user meets it, under wine on a private
X display in wine's virtual desktop, with a test mail server: driven from outside with
xdotool and wine's own tools, checked through screenshots, the registry and the files it
writes. wine has no page engine, so the window holds no page (VELARCO_MOTORE_PAGINA=nessuno)
except in the check that makes the page engine fail.

    /usr/bin/python3 tests/gui/prova_wine.py build/windows-cross/velarco.exe

Every process it starts it stops itself, by pid. Screenshots and logs stay in the folder it
prints."""

import datetime
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from banco import BancoWine, ServerPosta, Verifiche  # noqa: E402

CHIAVE = "chiave-della-prova-wine-0123456789abcdef"


class ProvaWine:
    def __init__(self, programma):
        self.banco = BancoWine(programma)
        self.cartella = self.banco.cartella
        self.server = ServerPosta(CHIAVE)
        self.dati = os.path.join(self.cartella, "dati")
        self.verifiche = Verifiche(self.banco, dopo=lambda: self.banco.comando(["wineserver", "-w"], controlla=False))
        self.processo = None

    # ---- helpers ---------------------------------------------------------------------

    def scrivi_stato(self):
        """Today's calendar jobs count as done; the file the checks find intact at the end."""
        oggi = datetime.date.today()
        os.makedirs(self.dati, exist_ok=True)
        stato = {"ultimoGiornaliero": oggi.isoformat(), "ultimoSabato": oggi.isoformat(),
                 "ultimaPubblicazione": (oggi - datetime.timedelta(days=1)).isoformat(),
                 "inAttesa": [{"id": "sabato-2026-01-03", "titolo": "Approva i libri", "sessione": "",
                               "quandoMs": 1767400000000}]}
        with open(os.path.join(self.dati, "velarco.json"), "w") as f:
            json.dump(stato, f)

    def stato_intatto(self):
        with open(os.path.join(self.dati, "velarco.json")) as f:
            stato = json.load(f)  # a half-written file fails here
        assert [a["id"] for a in stato.get("inAttesa", [])] == ["sabato-2026-01-03"], stato

    def avvia_in_prova(self, *argomenti, env=None):
        self.processo = self.banco.avvia_exe(*argomenti, env=env or self.prova)
        return self.processo

    def attendi_fine(self, processo, secondi, cosa):
        try:
            return processo.wait(secondi)
        except Exception:
            raise AssertionError(cosa + " did not end the program")

    def registro(self, processo):
        with open(processo.registro, errors="replace") as f:
            return f.read()

    def nessun_crollo(self, processo):
        testo = self.registro(processo)
        for segno in ("Unhandled exception", "wine: Unhandled", "Assertion failed", "page fault"):
            assert segno not in testo, "crash signs in the log: " + testo[-800:]

    def menu(self, processo):
        """Right click on the tray icon: the menu's rows, as (top, bottom) screen lines of
        text, with the separator's line; the window must not show."""
        prima = self.banco.finestra()
        x, y = self.banco.clic_icona(3)
        time.sleep(1)
        self.banco.schermata("menu")
        assert (self.banco.finestra() is None) == (prima is None), "the right click changed the window"
        # The menu stands above the taskbar at the screen's right edge: white, its text
        # black, its separator a grey line across it, like its border.
        w, h = self.banco.LATO
        alto, largo = 500, 100
        pixel = self.banco.pixel(w - 20 - largo, alto, largo, h - alto)
        righe, inizio, separatori = [], None, []
        for i in range(h - alto):
            riga = pixel[i * largo:(i + 1) * largo]
            inchiostro = sum(1 for c in riga if sum(c) < 450)
            bianchi = sum(1 for c in riga if c == (255, 255, 255))
            grigi = sum(1 for c in riga if 140 <= min(c) and max(c) <= 190 and max(c) - min(c) < 10)
            testo = inchiostro >= 1 and bianchi >= largo // 2 and grigi < largo - 2
            if testo and inizio is None:
                inizio = i
            elif not testo and inizio is not None:
                righe.append((alto + inizio, alto + i))
                inizio = None
            if grigi >= largo - 2:
                separatori.append(alto + i)
        unite = []  # a line of text with a gap in the strip read (p, y) is still one line
        for r in righe:
            if unite and r[0] - unite[-1][1] <= 3:
                unite[-1] = (unite[-1][0], r[1])
            else:
                unite.append(r)
        return unite, separatori

    # ---- the checks --------------------------------------------------------------------

    def nascosto_clic_menu_esci(self):
        self.scrivi_stato()
        p = self.avvia_in_prova("--nascosto")
        self.banco.attendi(self.banco.icona, 30, "the tray icon")
        time.sleep(2)
        assert self.banco.finestra() is None, "the window shows although started hidden"
        assert p.poll() is None, "the program ended"
        self.banco.schermata("1-nascosto")
        # The left click shows the window, at its size.
        self.banco.clic_icona(1)
        finestra = self.banco.attendi(self.banco.finestra, 10, "the window after a left click")
        _, _, larghezza, altezza = self.banco.geometria(finestra)
        assert (larghezza, altezza) == (620, 460), "window size %dx%d" % (larghezza, altezza)
        self.banco.schermata("2-finestra")
        # Closing it (its title bar's close box, a close that can be refused) hides it; the
        # program stays. The window is centred, so its close box is near the top right.
        w, h = self.banco.LATO
        self.banco.comando(["xdotool", "mousemove", str(w // 2 + 310 - 14), str(h // 2 - 230 + 12), "click", "1"])
        self.banco.attendi(lambda: self.banco.finestra() is None, 10, "the window hidden after closing it")
        time.sleep(1)
        assert p.poll() is None, "closing the window ended the program"
        assert self.banco.icona() is not None, "the tray icon went with the window"
        # The menu: three items, the separator, one item; the first shows the window, the
        # last ends the program with 0.
        righe, separatori = self.menu(p)
        assert len(righe) == 4, "menu rows %r" % righe
        assert any(righe[2][1] <= s <= righe[3][0] for s in separatori), (righe, separatori)
        x = self.banco.LATO[0] - 100
        self.banco.comando(["xdotool", "mousemove", str(x), str(sum(righe[0]) // 2), "click", "1"])
        self.banco.attendi(self.banco.finestra, 10, "the window from \"Apri Velarco\"")
        righe, _ = self.menu(p)
        self.banco.comando(["xdotool", "mousemove", str(x), str(sum(righe[3]) // 2), "click", "1"])
        codice = self.attendi_fine(p, 20, "Esci")
        assert codice == 0, "exit code %r" % codice
        self.nessun_crollo(p)
        self.stato_intatto()

    def fine_sessione(self):
        self.scrivi_stato()
        p = self.avvia_in_prova()
        self.banco.attendi(self.banco.finestra, 30, "the window")
        self.banco.attendi(self.banco.icona, 10, "the tray icon")
        r = self.banco.wine("wineboot", "--end-session")
        assert r.returncode == 0, "the end of the session was refused (wineboot %d)" % r.returncode
        codice = self.attendi_fine(p, 20, "the end of the session")
        assert codice == 0, "exit code %r" % codice
        self.nessun_crollo(p)
        self.stato_intatto()

    def motore_che_fallisce(self):
        # The IE backend without wine's Gecko: the web view is made, its page cannot load.
        self.scrivi_stato()
        p = self.avvia_in_prova(env={k: v for k, v in self.prova.items() if k != "VELARCO_MOTORE_PAGINA"})
        self.banco.attendi(self.banco.casella, 30, "a message box with the start-up error")
        self.banco.schermata("3-errore-avvio")
        assert p.poll() is None, "the program ended before the message was read"
        # It stands in the middle of the screen: a click there, then Enter for its OK.
        w, h = self.banco.LATO
        self.banco.comando(["xdotool", "mousemove", str(w // 2), str(h // 2), "click", "1"])
        time.sleep(0.5)
        self.banco.comando(["xdotool", "key", "Return"])
        codice = self.attendi_fine(p, 20, "closing the message box")
        assert codice == 1, "exit code %r" % codice
        assert "avvio di Velarco: " in self.registro(p), self.registro(p)[-500:]
        self.nessun_crollo(p)

    def seconda_istanza_e_avvio(self):
        # Outside test mode: the guard is on and start-at-login is registered. Local time is
        # set inside the daily check's hours, so the check runs (and, without Claude, fails):
        # its notification comes as the tray icon's balloon.
        ore = (14 - datetime.datetime.utcnow().hour) % 24
        env = dict(self.env, TZ="VEL%+d" % -ore if ore <= 12 else "VEL%+d" % (24 - ore))
        prima = self.banco.avvia_exe("--nascosto", env=env)
        self.processo = prima
        self.banco.attendi(self.banco.icona, 30, "the first instance's tray icon")
        valore = self.banco.attendi(self.banco.valore_run, 15, "the Run value \"Velarco\"")
        programma = self.banco.percorso_windows(self.banco.programma)
        assert valore.lower() == ('"%s" --nascosto' % programma).lower(), valore
        w, h = self.banco.LATO
        vuoto = self.banco.pixel(w - 320, h - 140, 320, 118)
        self.banco.attendi(lambda: sum(1 for a, b in zip(vuoto, self.banco.pixel(w - 320, h - 140, 320, 118))
                                       if a != b) > 2000, 60, "the notification balloon above the tray")
        self.banco.schermata("4-avviso")
        assert self.banco.finestra() is None
        # The second launch grants the foreground before it hands over, and exits 0.
        self.banco.wine("reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude",
                        "/d", "user32.AllowSetForegroundWindow;user32.DdeConnect", "/f", env=env)
        seconda = self.banco.avvia_exe("--nascosto", env=dict(env, WINEDEBUG="+relay"))
        codice = self.attendi_fine(seconda, 30, "the hand-over")
        assert codice == 0, "second launch exit code %r" % codice
        self.banco.attendi(self.banco.finestra, 10, "the first instance's window")
        self.banco.schermata("5-seconda-istanza")
        chiamate = [r for r in self.registro(seconda).splitlines() if "Call user32." in r]
        nomi = [("cede" if "AllowSetForegroundWindow" in r else "dde") for r in chiamate]
        assert "cede" in nomi and "dde" in nomi and nomi.index("cede") < nomi.index("dde"), chiamate[:6]
        assert prima.poll() is None
        self.banco.wine("reg", "delete", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/f", env=env)

    def esegui(self):
        try:
            self.banco.prepara()  # the display's name is in the bench's environment from here
            self.env = dict(self.banco.env, VELARCO_MOTORE_PAGINA="nessuno")
            self.prova = dict(self.env, VELARCO_DATI=self.banco.percorso_windows(self.dati),
                              VELARCO_SERVER=self.server.indirizzo)
            self.verifiche.verifica("hidden start, left click, closing hides, the menu, Esci", self.nascosto_clic_menu_esci)
            self.verifiche.verifica("the end of the session is accepted", self.fine_sessione)
            self.verifiche.verifica("a failing page engine shows the start-up error", self.motore_che_fallisce)
            self.verifiche.verifica("Run value, balloon, second launch", self.seconda_istanza_e_avvio)
        finally:
            self.banco.chiudi()
            self.server.chiudi()
        return self.verifiche.rapporto()

if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(ProvaWine(os.path.abspath(sys.argv[1])).esegui())
