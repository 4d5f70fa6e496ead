"""The bench the GUI tests and the launch benchmark stand on: a private X display with a
tray host and a notification daemon, a test mail server, the program itself, and a few
xdotool and screenshot helpers. Every process is started here and stopped here, by pid."""

import http.server
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse


class ServerPosta:
    """The mail-forwarding server, in memory, on 127.0.0.1 (port chosen by the system)."""

    def __init__(self, chiave, attesa_s=1.0):
        self.chiave = chiave
        self.attesa_s = attesa_s  # how long a poll with nothing new is held (None: forever)
        self.mail = []            # full records; the poll sends them without "testo"
        self.richieste = []       # (method, path, body)
        self.stati = {}           # id -> last POSTed body
        self.nuove = threading.Condition()
        server = self

        class Gestore(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def rispondi(self, codice, valore):
                corpo = json.dumps(valore).encode()
                self.send_response(codice)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(corpo)))
                try:
                    self.end_headers()
                    self.wfile.write(corpo)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the program was killed or stopped during a held long poll

            def corpo(self):
                n = int(self.headers.get("Content-Length") or 0)
                return self.rfile.read(n).decode() if n else ""

            def autorizzato(self):
                if self.headers.get("Authorization") == "Bearer " + server.chiave:
                    return True
                self.rispondi(401, {"errore": "chiave"})
                return False

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                server.registra("GET", self.path, "")
                if not self.autorizzato():
                    return
                if url.path == "/mail":
                    dopo = int(urllib.parse.parse_qs(url.query).get("after", ["0"])[0])
                    self.rispondi(200, server.attendi_nuove(dopo))
                elif m := re.fullmatch(r"/mail/(\d+)", url.path):
                    trovate = [x for x in server.mail if x["id"] == int(m.group(1))]
                    self.rispondi(200 if trovate else 404, trovate[0] if trovate else {})
                elif url.path == "/libri":
                    self.rispondi(200, [])
                else:
                    self.rispondi(404, {})

            def do_POST(self):
                corpo = self.corpo()
                server.registra("POST", self.path, corpo)
                if not self.autorizzato():
                    return
                if m := re.fullmatch(r"/mail/(\d+)", self.path):
                    server.stati[int(m.group(1))] = json.loads(corpo or "null")
                    self.rispondi(200, {"ok": True})
                elif self.path == "/libri":
                    self.rispondi(200, {"esiti": []})
                else:
                    self.rispondi(404, {})

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                # A program killed or stopped mid-request is part of the tests, not an error.
                if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
                    super().handle_error(request, client_address)

        self.http = Server(("127.0.0.1", 0), Gestore)
        self.http.daemon_threads = True
        self.indirizzo = "http://127.0.0.1:%d" % self.http.server_address[1]
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    def registra(self, metodo, percorso, corpo):
        with self.nuove:
            self.richieste.append((metodo, percorso, corpo))

    def attendi_nuove(self, dopo):
        fine = None if self.attesa_s is None else time.monotonic() + self.attesa_s
        with self.nuove:
            while True:
                nuove = [{k: v for k, v in x.items() if k != "testo"} for x in self.mail if x["id"] > dopo]
                if nuove:
                    return nuove
                resto = None if fine is None else fine - time.monotonic()
                if resto is not None and resto <= 0:
                    return []
                self.nuove.wait(resto)

    def aggiungi(self, record):
        with self.nuove:
            self.mail.append(record)
            self.nuove.notify_all()

    def chiudi(self):
        self.http.shutdown()
        self.http.server_close()


class Banco:
    def __init__(self, cartella=None):
        self.cartella = cartella or tempfile.mkdtemp(prefix="velarco-gui-")
        self.processi = []
        self.env = dict(os.environ)
        self.env["NO_AT_BRIDGE"] = "1"
        self.env.pop("VELARCO_DATI", None)

    # ---- processes -------------------------------------------------------------------

    def avvia(self, argv, env=None, **kw):
        registro = open(os.path.join(self.cartella, os.path.basename(argv[0]) + "-%d.log" % len(self.processi)), "wb")
        p = subprocess.Popen(argv, env=env or self.env, stdout=registro, stderr=subprocess.STDOUT, **kw)
        p.registro = registro.name
        self.processi.append(p)
        return p

    def ferma(self, p, segnale=signal.SIGTERM, attesa=5):
        if p.poll() is None:
            p.send_signal(segnale)
            try:
                p.wait(attesa)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        return p.returncode

    def ferma_tutti(self):
        for p in reversed(self.processi):
            self.ferma(p)

    def schermo(self, vassoio=True):
        """Xvfb, then the tray host (before any icon, or it embeds at 1x1), then dunst.
        Without vassoio only Xvfb (wine's virtual desktop has its own tray)."""
        lettura, scrittura = os.pipe()
        self.avvia(["Xvfb", "-displayfd", str(scrittura), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                   pass_fds=(scrittura,))
        os.close(scrittura)
        numero = b""
        while not numero.endswith(b"\n"):
            pezzo = os.read(lettura, 16)
            if not pezzo:
                raise RuntimeError("Xvfb did not start")
            numero += pezzo
        os.close(lettura)
        self.env["DISPLAY"] = ":" + numero.decode().strip()
        if not vassoio:
            return
        self.avvia(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                    "--transparent", "false", "--SetDockType", "true"])
        self.attendi(lambda: self.finestre("--class", "trayer"), 10, "trayer")
        self.avvia(["dunst"])
        # Asked without D-Bus activation, which would start a second dunst off the display.
        self.attendi(lambda: "true" in self.comando(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"], controlla=False).stdout,
            10, "dunst")

    # ---- X helpers -------------------------------------------------------------------

    def comando(self, argv, controlla=True):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, check=controlla)

    def finestre(self, *criteri):
        r = self.comando(["xdotool", "search", "--onlyvisible", *criteri], controlla=False)
        return [int(x) for x in r.stdout.split()]

    def geometria(self, finestra):
        r = self.comando(["xdotool", "getwindowgeometry", "--shell", str(finestra)])
        v = dict(riga.split("=", 1) for riga in r.stdout.split())
        return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])

    def clic(self, finestra, tasto=1):
        x, y, w, h = self.geometria(finestra)
        self.comando(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", str(tasto)])

    def schermata(self, nome):
        percorso = os.path.join(self.cartella, nome + ".png")
        self.comando(["import", "-window", "root", percorso])
        return percorso

    def pixel(self, x, y, w, h):
        """The colours (r, g, b) of a screen rectangle."""
        r = self.comando(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                          "-depth", "8", "txt:-"])
        colori = []
        for riga in r.stdout.splitlines()[1:]:
            m = re.search(r"\((\d+),(\d+),(\d+)", riga)
            if m:
                colori.append(tuple(int(c) for c in m.groups()))
        return colori

    @staticmethod
    def attendi(condizione, secondi, cosa):
        fine = time.monotonic() + secondi
        while time.monotonic() < fine:
            valore = condizione()
            if valore:
                return valore
            time.sleep(0.1)
        raise AssertionError("not within %gs: %s" % (secondi, cosa))


class Verifiche:
    """Named checks run one after another on a bench: a failure is reported with its
    screenshot and the next check still runs; the processes a check started are stopped
    after it. rapporto() prints the summary and gives the exit code."""

    def __init__(self, banco, dopo=None):
        self.banco = banco
        self.dopo = dopo  # run after each check's processes are stopped
        self.esiti = []

    def verifica(self, nome, passo):
        print("--- " + nome, flush=True)
        primi = len(self.banco.processi)  # the display and its helpers stay
        try:
            passo()
            self.esiti.append((nome, None))
            print("    ok", flush=True)
        except Exception as e:  # noqa: BLE001 (every failure is reported, then the next check runs)
            self.esiti.append((nome, e))
            traceback.print_exc()
            try:
                self.banco.schermata("errore-" + re.sub(r"[^\w-]+", "-", nome))
            except Exception:
                pass
        for p in reversed(self.banco.processi[primi:]):
            self.banco.ferma(p)
        if self.dopo:
            self.dopo()

    def rapporto(self):
        print("\nscreenshots and logs: " + self.banco.cartella)
        for n, e in self.esiti:
            print(("FAIL " if e else "ok   ") + n + (": %s" % e if e else ""))
        falliti = sum(1 for _, e in self.esiti if e is not None)
        print("%d passed, %d failed" % (len(self.esiti) - falliti, falliti))
        return 1 if falliti else 0


class BancoWine(Banco):
    """The Windows program under wine on a private Xvfb display, in wine's virtual desktop
    (which holds the tray), with a fresh wine prefix of its own."""

    LATO = (1024, 768)

    def __init__(self, programma, cartella=None):
        super().__init__(cartella)
        self.programma = programma
        # A home of its own: the new prefix links its Desktop and Documents into it.
        os.makedirs(os.path.join(self.cartella, "casa"), exist_ok=True)
        self.env.update(HOME=os.path.join(self.cartella, "casa"),
                        WINEPREFIX=os.path.join(self.cartella, "wine"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")  # no Mono, no Gecko (and no asking)

    def prepara(self):
        self.schermo(vassoio=False)
        self.comando(["wine", "wineboot", "-i"])
        self.comando(["wine", "reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/d", "Default", "/f"])
        self.comando(["wine", "reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", "Default",
                      "/d", "%dx%d" % self.LATO, "/f"])
        self.comando(["wineserver", "-w"])  # the next program opens a desktop of that size

    def chiudi(self):
        self.ferma_tutti()
        self.comando(["wineserver", "-k"], controlla=False)

    def percorso_windows(self, percorso):
        return "Z:" + os.path.abspath(percorso).replace("/", "\\")

    def avvia_exe(self, *argomenti, env=None):
        return self.avvia(["wine", self.programma, *argomenti], env=env or self.env)

    def wine(self, *argomenti, env=None):
        return subprocess.run(["wine", *argomenti], env=env or self.env, capture_output=True, text=True)

    def valore_run(self):
        """The Run value "Velarco" of the current user, or None."""
        r = self.wine("reg", "query", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run", "/v", "Velarco")
        for riga in r.stdout.splitlines():
            parti = riga.strip().split(None, 2)
            if len(parti) == 3 and parti[0] == "Velarco":
                return parti[2]
        return None

    def finestre_velarco(self):
        """The program's windows on screen (the window, a message box): (id, geometry)."""
        trovate = []
        for w in self.finestre("--name", "^Velarco$"):
            try:
                trovate.append((w, self.geometria(w)))
            except Exception:
                pass
        return trovate

    def finestra(self):
        grandi = [w for w, g in self.finestre_velarco() if g[2] >= 400]
        return grandi[0] if grandi else None

    def casella(self):
        """A message box of the program, when one is on screen."""
        piccole = [w for w, g in self.finestre_velarco() if g[2] < 400]
        return piccole[0] if piccole else None

    def icona(self):
        """The centre of the program's icon in the tray (right end of the taskbar), or None."""
        w, h = self.LATO
        striscia = self.pixel(w - 40, h - 20, 40, 20)
        scuri = [(i % 40, i // 40) for i, c in enumerate(striscia) if sum(c) < 150]
        # The taskbar is light grey; the badge is a dark disc of about 12 x 12 pixels.
        if len(scuri) < 20 or len(scuri) > 400:
            return None
        xs, ys = [x for x, _ in scuri], [y for _, y in scuri]
        return w - 40 + (min(xs) + max(xs)) // 2, h - 20 + (min(ys) + max(ys)) // 2

    def clic_icona(self, tasto=1):
        x, y = self.attendi(self.icona, 15, "the tray icon")
        self.comando(["xdotool", "mousemove", str(x), str(y), "click", str(tasto)])
        return x, y


def chiudi_finestra(display, finestra):
    """Asks a window to close, as a window manager's close button does: WM_DELETE_WINDOW.
    (There is no window manager on this display, and xdotool only destroys or kills.)"""
    import ctypes

    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class Messaggio(ctypes.Structure):  # XClientMessageEvent, padded to the size of XEvent
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("riempimento", ctypes.c_long * 12)]

    d = x.XOpenDisplay(display.encode())
    if not d:
        raise RuntimeError("cannot open " + display)
    m = Messaggio()
    m.type = 33  # ClientMessage
    m.window = finestra
    m.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    m.format = 32
    m.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    m.data[1] = 0  # CurrentTime
    x.XSendEvent(d, finestra, 0, 0, ctypes.byref(m))
    x.XFlush(d)
    x.XCloseDisplay(d)
