#!/usr/bin/python3
"""Launch, first-show, idle and memory figures of the release program under Xvfb, next to two
floors built with the same toolkit and measured in the same run (a benchmark: it measures, it
never fails on a figure). Run inside scripts/con-portachiavi:

    scripts/con-portachiavi /usr/bin/python3 bench/avvio/misura.py build/linux-release [--secondi 300]

Four programs, each with a throwaway HOME and XDG folders of its own (nothing of the user is
touched), a key on its Desktop and a state in which nothing is due today:
- Velarco out of test mode: no VELARCO_DATI, so its mail server is the built-in address. The
  benchmark builds it into build/bench-avvio with -DVELARCO_SERVER_PREDEFINITO=
  http://127.0.0.1:47613, where it serves a mail server whose long poll never answers
  (--fuori takes a program built that way elsewhere);
- Velarco in test mode (VELARCO_DATI, VELARCO_SERVER pointing at the same server): the calendar
  and the book-states sender pass every 3 s there;
- the floors bench/vassoio_vista (a tray icon and a hidden web view with a tiny page) and
  bench/vassoio_nudo (a bare tray icon).

0. One launch of the bare floor warms the display: GTK probes OpenGL once per X display and
   keeps the answer on the root window, and the first program would pay Mesa for all.
1. Launch to the first rendered status (started visible) and first show after a hidden start
   (the tray icon clicked once the program has settled, to the status rendered), read through
   the accessibility tree; the programs take turns, --giri rounds. Goal: first show <= 0.6 s.
   Before the click, the private memory of the whole process tree (web processes included)
   while the program runs hidden and alone, since a library page that another running program
   maps too counts as shared (goal: <= 1.3x the bare floor).
2. At rest, hidden, all four at once over --secondi, without the accessibility bridge (a screen
   reader's traffic is not the program's cost): wake-ups per second of the main process (context
   switches of all its threads; goal <= 1) and its CPU time as a share of the wall time (goal
   <= 2x the web-view floor).

It runs about 3 minutes for the build the first time, 3 to 4 minutes for the launches, then the
idle period (--secondi, 300 by default); --wine build/windows-cross/velarco.exe then measures
the Windows program under wine (bench/avvio/wine.py)."""

import argparse
import datetime
import http.server
import json
import os
import socketserver
import subprocess
import sys
import threading
import time

QUI = os.path.dirname(os.path.abspath(__file__))
RADICE = os.path.normpath(os.path.join(QUI, "..", ".."))
sys.path.insert(0, os.path.join(RADICE, "tests", "gui"))
import accessibile  # noqa: E402
from banco import Banco  # noqa: E402

PORTA = 47613
CHIAVE = "chiave-del-banco-di-misura-0123456789"
STATI = ("Niente da approvare", "In attesa di te")  # shown once a status reply is rendered
PRONTO_PAVIMENTO = "Pavimento pronto"


class ServerMuto(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """The mail server on 127.0.0.1:PORTA: the long poll never answers, everything else does."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        self.sondaggi = 0
        self.fine = threading.Event()
        server = self

        class Gestore(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def rispondi(self, corpo):
                corpo = json.dumps(corpo).encode()
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(corpo)))
                    self.end_headers()
                    self.wfile.write(corpo)
                except OSError:
                    pass

            def do_GET(self):
                if self.path.startswith("/mail?"):
                    server.sondaggi += 1
                    server.fine.wait()
                    return
                self.rispondi([])

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self.rispondi({"esiti": []} if self.path == "/libri" else {"ok": True})

        super().__init__(("127.0.0.1", PORTA), Gestore)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def chiudi(self):
        self.fine.set()
        self.shutdown()
        self.server_close()


class Programma:
    def __init__(self, nome, percorso, pronto, cartella, prova=False, server=None):
        self.nome, self.percorso, self.pronto = nome, percorso, pronto
        self.classe = os.path.basename(percorso)  # GTK names the window class and the application so
        casa = os.path.join(cartella, "casa-" + nome.split()[0].lower() + ("-prova" if prova else ""))
        self.env = {"HOME": casa, "XDG_DATA_HOME": casa + "/.local/share", "XDG_CONFIG_HOME": casa + "/.config",
                    "XDG_CACHE_HOME": casa + "/.cache", "XDG_RUNTIME_DIR": casa + "/run"}
        dati = casa + "/.local/share/Ferrodin/Velarco"
        if prova:
            dati = casa + "/dati"
            self.env.update(VELARCO_DATI=dati, VELARCO_SERVER=server)
        for d in ("Desktop/App", "Documents/New project", "run"):
            os.makedirs(os.path.join(casa, d), exist_ok=True)
        os.chmod(casa + "/run", 0o700)
        with open(os.path.join(casa, "Desktop", "App", "token velarco-mail.txt"), "w") as f:
            f.write(CHIAVE)
        self.dati = dati
        self.azzera()

    def azzera(self):
        """Nothing due today: the day's three jobs count as done."""
        os.makedirs(self.dati, exist_ok=True)
        oggi = datetime.date.today()
        with open(os.path.join(self.dati, "velarco.json"), "w") as f:
            json.dump({"ultimoGiornaliero": oggi.isoformat(), "ultimoSabato": oggi.isoformat(),
                       "ultimaPubblicazione": (oggi - datetime.timedelta(days=1)).isoformat()}, f)


# ---- what /proc tells ------------------------------------------------------------------

class Contatori:
    """CPU time and context switches of all the threads of one process, read every few seconds
    from /proc/PID/task, so that a thread that ends during the period still counts up to its
    last reading."""

    def __init__(self, pid):
        self.pid, self.primi, self.ultimi = pid, {}, {}
        self.leggi()
        self.primi = dict(self.ultimi)

    def leggi(self):
        for t in os.listdir("/proc/%d/task" % self.pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (self.pid, t)) as f:
                    ns = int(f.read().split()[0])
                cambi = 0
                with open("/proc/%d/task/%s/status" % (self.pid, t)) as f:
                    for riga in f:
                        if riga.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            cambi += int(riga.split()[1])
                self.ultimi[t] = (ns, cambi)
            except (OSError, ValueError, IndexError):
                pass

    def totali(self):
        """(CPU seconds, context switches) since the first reading."""
        cpu = sum(v[0] - self.primi.get(t, (0, 0))[0] for t, v in self.ultimi.items()) / 1e9
        cambi = sum(v[1] - self.primi.get(t, (0, 0))[1] for t, v in self.ultimi.items())
        return cpu, cambi


def albero(pid):
    """The process and all its descendants."""
    figli = {}
    for voce in os.listdir("/proc"):
        if voce.isdigit():
            try:
                with open("/proc/%s/stat" % voce) as f:
                    figli.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(voce))
            except OSError:
                pass
    tutti, pila = [], [pid]
    while pila:
        p = pila.pop()
        tutti.append(p)
        pila.extend(figli.get(p, []))
    return tutti


def memoria_privata_kib(pid):
    totale = 0
    for p in albero(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                totale += sum(int(r.split()[1]) for r in f if r.startswith(("Private_Clean:", "Private_Dirty:")))
        except OSError:
            pass
    return totale


# ---- the screen --------------------------------------------------------------------------

def icona(banco, classe):
    for w in banco.finestre("--class", classe):
        try:
            g = banco.geometria(w)
        except Exception:  # noqa: BLE001 (a window gone meanwhile)
            continue
        if g[2] <= 64 and g[3] <= 64:
            return w
    return None


def mostrato(classe, testi):
    app = accessibile.applicazione(classe)
    for n in accessibile.nodi(app) if app else []:
        if accessibile.ruolo(n) == "document web":
            testo = accessibile.testo(n)
            return any(s in testo for s in testi)
    return False


def attendi(condizione, secondi, cosa, passo=0.02):
    fine = time.monotonic() + secondi
    while time.monotonic() < fine:
        if condizione():
            return time.monotonic()
        time.sleep(passo)
    raise AssertionError("not within %gs: %s" % (secondi, cosa))


def avvia(banco, prog, *argomenti, accessibilita=True):
    env = dict(banco.env, **prog.env)
    if accessibilita:
        env.pop("NO_AT_BRIDGE", None)
    return banco.avvia([prog.percorso, *argomenti], env=env)


def avvio_visibile(banco, prog):
    """Launch to the first rendered status."""
    prog.azzera()
    inizio = time.monotonic()
    p = avvia(banco, prog, *(["--mostra"] if prog.pronto == (PRONTO_PAVIMENTO,) else []))
    try:
        return attendi(lambda: mostrato(prog.classe, prog.pronto), 30, prog.nome + " rendered") - inizio
    finally:
        banco.ferma(p)


def prima_apertura(banco, prog):
    """Started hidden and left to settle: the private memory of its process tree while it runs
    alone (pages of a library that another program maps too would count as shared); then the
    tray icon clicked, to the rendered status (None for the bare tray icon, which shows nothing)."""
    prog.azzera()
    p = avvia(banco, prog, "--nascosto")
    try:
        attendi(lambda: icona(banco, prog.classe), 15, prog.nome + " tray icon", 0.1)
        time.sleep(5)
        memoria = (memoria_privata_kib(p.pid) / 1024, len(albero(p.pid)))
        if not prog.pronto:
            return memoria, None
        w = icona(banco, prog.classe)
        x, y, wd, h = banco.geometria(w)
        inizio = time.monotonic()
        banco.comando(["xdotool", "mousemove", str(x + wd // 2), str(y + h // 2), "click", "1"])
        return memoria, attendi(lambda: mostrato(prog.classe, prog.pronto), 30, prog.nome + " shown") - inizio
    finally:
        banco.ferma(p)


def riscalda(banco, prog):
    """GTK probes OpenGL once per X display, which maps Mesa (about 12 MiB here), and keeps the
    result on the root window for every later program: one launch first pays it, so that no
    measured program does, whatever the order."""
    prog.azzera()
    p = avvia(banco, prog, "--nascosto")
    try:
        attendi(lambda: icona(banco, prog.classe), 15, prog.nome + " tray icon", 0.1)
    finally:
        banco.ferma(p)


def mediana(valori, vuoto=float("nan")):
    v = sorted(valori)
    return v[len(v) // 2] if v else vuoto


def costruisci_fuori(cartella):
    """The release program with the loopback server built in: out of test mode it reaches no other."""
    os.makedirs(cartella, exist_ok=True)
    subprocess.run(["cmake", "-S", RADICE, "-B", cartella, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVELARCO_GUI=ON", "-DVELARCO_TESTS=OFF", "-DVELARCO_BENCH=OFF",
                    "-DVELARCO_SERVER_PREDEFINITO=http://127.0.0.1:%d" % PORTA], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", cartella, "-j", "6", "--target", "velarco"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(cartella, "velarco")


def figure_windows(a):
    """The same figures of the Windows program under wine (bench/avvio/wine.py), after these,
    with the same idle period: --wine names the velarco.exe of the windows-cross build."""
    if not a.wine:
        return
    sys.path.insert(0, QUI)
    import wine
    print("\n== Windows, under wine (bench/avvio/wine.py)", flush=True)
    for riga in wine.misura(a.wine, a.secondi):
        print(riga, flush=True)


def main():
    argomenti = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    argomenti.add_argument("build", help="the linux-release build folder (velarco, bench/vassoio_*)")
    argomenti.add_argument("--fuori", help="a velarco built with the loopback server (default: built here)")
    argomenti.add_argument("--secondi", type=float, default=300, help="idle period (default 300)")
    argomenti.add_argument("--giri", type=int, default=3, help="rounds of launches (default 3)")
    argomenti.add_argument("--wine", metavar="VELARCO_EXE",
                           help="then the Windows figures of this program (e.g. build/windows-cross/velarco.exe)")
    a = argomenti.parse_args()

    fuori = a.fuori or costruisci_fuori(os.path.join(RADICE, "build", "bench-avvio"))
    banco = Banco()
    server = ServerMuto()
    indirizzo = "http://127.0.0.1:%d" % PORTA
    velarco = [Programma("Velarco, out of test mode", os.path.abspath(fuori), STATI, banco.cartella),
               Programma("Velarco, test mode", os.path.join(a.build, "velarco"), STATI, banco.cartella,
                         prova=True, server=indirizzo)]
    vista = Programma("tray + hidden web view", os.path.join(a.build, "bench", "vassoio_vista"),
                      (PRONTO_PAVIMENTO,), banco.cartella)
    nudo = Programma("bare tray icon", os.path.join(a.build, "bench", "vassoio_nudo"), (), banco.cartella)
    try:
        banco.schermo()
        riscalda(banco, nudo)
        mostrabili = velarco + [vista]
        avvii = {p.nome: [] for p in mostrabili}
        aperture = {p.nome: [] for p in mostrabili}
        memorie = {p.nome: [] for p in mostrabili + [nudo]}
        for _ in range(a.giri):  # the programs take turns, so that a slow moment hits all of them
            for p in mostrabili + [nudo]:
                try:
                    if p.pronto:
                        avvii[p.nome].append(avvio_visibile(banco, p))
                    memoria, apertura = prima_apertura(banco, p)
                except AssertionError as e:  # e.g. the accessibility bus did not answer in time
                    print("note: a launch left out: %s" % e, flush=True)
                    continue
                memorie[p.nome].append(memoria)
                if apertura is not None:
                    aperture[p.nome].append(apertura)
        print("%-28s %18s %22s   %s" % ("", "launch to status", "first show (hidden)",
                                        "private memory, whole tree, hidden and alone"))
        for p in mostrabili + [nudo]:
            m, n = mediana(memorie[p.nome], (float("nan"), 0))
            if p.pronto:
                tempi = "%13.3f s median %13.3f s median" % (mediana(avvii[p.nome]), mediana(aperture[p.nome]))
            else:
                tempi = "%19s %22s" % ("-", "-")
            print("%-28s %s   %7.1f MiB (%d process%s)" % (p.nome, tempi, m, n, "" if n == 1 else "es"))
        prime = aperture[velarco[0].nome] or [float("nan")]
        print("(%d rounds; first show of Velarco out of test mode: best %.3f s, worst %.3f s)"
              % (a.giri, min(prime), max(prime)))

        # At rest: all four at once, hidden, without the accessibility bridge.
        processi = []
        for p in mostrabili + [nudo]:
            p.azzera()
            processi.append((p, avvia(banco, p, "--nascosto", accessibilita=False)))
        try:
            attendi(lambda: server.sondaggi >= len(velarco), 30, "a long poll of each Velarco", 0.1)
        except AssertionError:
            print("note: not every Velarco holds a long poll open")
        time.sleep(10)  # past the start-up work
        contatori = {p.nome: Contatori(x.pid) for p, x in processi}
        t0 = time.monotonic()
        while time.monotonic() - t0 < a.secondi:
            time.sleep(min(2, max(0, a.secondi - (time.monotonic() - t0))))
            for k in contatori.values():
                k.leggi()
        durata = time.monotonic() - t0
        figure = {}
        for p, _ in processi:
            cpu, cambi = contatori[p.nome].totali()
            figure[p.nome] = (cambi / durata, 100 * cpu / durata)
        print("\nat rest, hidden, all four at once, over %.0f s:" % durata)
        print("%-46s %11s   %s" % ("the main process, all its threads", "wake-ups/s", "CPU (% of one core)"))
        for p, _ in processi:
            w, c = figure[p.nome]
            print("%-46s %8.2f   %12.4f %%" % (p.nome, w, c))
        w, c = figure[velarco[0].nome]
        m = mediana(memorie[velarco[0].nome], (float("nan"), 0))[0]
        primo = mediana(aperture[velarco[0].nome])
        c_vista, m_nudo = figure[vista.nome][1], mediana(memorie[nudo.nome], (float("nan"), 0))[0]
        print("\ngoals, out of test mode: wake-ups %.2f/s <= 1 %s; CPU %.4f %% <= 2 x %.4f %% %s; memory %.1f MiB "
              "<= 1.3 x %.1f MiB %s; first show %.3f s <= 0.6 s %s"
              % (w, ok(w <= 1), c, c_vista, ok(c <= 2 * c_vista), m, m_nudo, ok(m <= 1.3 * m_nudo), primo,
                 ok(primo <= 0.6)))
        for _, x in processi:
            banco.ferma(x)
    finally:
        banco.ferma_tutti()
        server.chiudi()
    figure_windows(a)


def ok(vero):
    return "(met)" if vero else "(NOT met)"


if __name__ == "__main__":
    main()
