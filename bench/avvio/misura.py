#!/usr/bin/python3
"""Launch, idle and memory figures of the real program under Xvfb (a benchmark: it measures,
it never fails on a figure). Run inside scripts/con-portachiavi:

    scripts/con-portachiavi /usr/bin/python3 bench/avvio/misura.py build/linux-release/velarco [--secondi 600]

1. Launch to the page's first rendered status (goal under 1.5 s): from the program's start
   to the moment the page, read through the accessibility tree, shows a status.
2. Idle cost with a long poll that the mail server never answers: CPU time of the program's
   own process (not the web process) over the period, as a share of the wall time (goal
   under 0.1 %), and its wake-ups per second (context switches of all its threads). It runs
   in test mode, so that VELARCO_SERVER reaches the test server: there the book-states
   sender passes every 3 s instead of 20 s, each pass reading the key from the Secret
   Service, and the hidden page still refreshes every 10 s.
3. Memory of the program's own process without the web process: resident, proportional and
   private set size (goal under 40 MB); the shared libraries of GTK and WebKit count whole in
   the first, shared out in the second, not at all in the third."""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "gui"))
import accessibile  # noqa: E402
from banco import Banco, ServerPosta  # noqa: E402

# The page shows its tabs and lists only once it has rendered a status reply.
STATI = ("Niente da approvare", "In attesa di te")
CHIAVE = "chiave-del-banco-di-misura-0123456789"


def tempo_cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        campi = f.read().rsplit(")", 1)[1].split()
    return (int(campi[11]) + int(campi[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime


def cambi_contesto(pid):
    totale = 0
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, t)) as f:
                for riga in f:
                    if riga.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        totale += int(riga.split()[1])
        except OSError:
            pass
    return totale


def memoria_kb(pid):
    valori = {}
    with open("/proc/%d/status" % pid) as f:
        for riga in f:
            if riga.startswith("VmRSS:"):
                valori["rss"] = int(riga.split()[1])
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for riga in f:
            if riga.startswith("Pss:"):
                valori["pss"] = int(riga.split()[1])
            if riga.startswith(("Private_Clean:", "Private_Dirty:")):
                valori["privata"] = valori.get("privata", 0) + int(riga.split()[1])
    return valori


def stato_mostrato(nome_programma):
    app = accessibile.applicazione(nome_programma)  # GTK names the application after argv[0]
    for n in accessibile.nodi(app) if app else []:
        if accessibile.ruolo(n) == "document web":
            testo = accessibile.testo(n)
            return any(s in testo for s in STATI)
    return False


def main():
    argomenti = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    argomenti.add_argument("programma")
    argomenti.add_argument("--secondi", type=float, default=600, help="idle period (default 600)")
    argomenti.add_argument("--avvii", type=int, default=5, help="launches to time (default 5)")
    a = argomenti.parse_args()

    banco = Banco()
    server = ServerPosta(CHIAVE, attesa_s=None)  # a poll with nothing new is never answered
    env = dict(banco.env)
    env.pop("NO_AT_BRIDGE", None)
    try:
        banco.schermo()
        env.update(DISPLAY=banco.env["DISPLAY"], VELARCO_SERVER=server.indirizzo)
        tempi = []
        for i in range(a.avvii):
            env["VELARCO_DATI"] = os.path.join(banco.cartella, "dati-%d" % i)
            inizio = time.monotonic()
            p = banco.avvia([os.path.abspath(a.programma)], env=env)
            banco.attendi(lambda: stato_mostrato(os.path.basename(a.programma)), 30, "the first rendered status")
            tempi.append(time.monotonic() - inizio)
            banco.ferma(p)
        tempi.sort()
        print("launch to first rendered status: median %.3f s, best %.3f s, worst %.3f s (%d launches)"
              % (tempi[len(tempi) // 2], tempi[0], tempi[-1], len(tempi)))

        # Idle: hidden, with a key so the poller holds its long poll open, and no
        # accessibility bridge (a screen reader's own traffic is not the program's cost).
        env["VELARCO_DATI"] = os.path.join(banco.cartella, "dati-riposo")
        env["NO_AT_BRIDGE"] = "1"
        scrivania = os.path.join(os.environ["HOME"], "Desktop", "App")
        os.makedirs(scrivania, exist_ok=True)
        with open(os.path.join(scrivania, "token velarco-mail.txt"), "w") as f:
            f.write(CHIAVE)
        p = banco.avvia([os.path.abspath(a.programma), "--nascosto"], env=env)
        try:
            banco.attendi(lambda: any(m == "GET" and q.startswith("/mail?") for m, q, _ in server.richieste), 30,
                          "the first long poll")
        except AssertionError:
            print("note: no long poll reached the server; the idle figure has no poll open")
        time.sleep(5)  # past the start-up work
        cpu0, cc0, t0 = tempo_cpu(p.pid), cambi_contesto(p.pid), time.monotonic()
        time.sleep(a.secondi)
        cpu1, cc1, t1 = tempo_cpu(p.pid), cambi_contesto(p.pid), time.monotonic()
        m = memoria_kb(p.pid)
        print("idle over %.0f s: CPU %.3f s = %.4f %% of one core; %.2f wake-ups/s"
              % (t1 - t0, cpu1 - cpu0, 100 * (cpu1 - cpu0) / (t1 - t0), (cc1 - cc0) / (t1 - t0)))
        print("memory of the program's own process (no web process): RSS %.1f MB, PSS %.1f MB, "
              "private %.1f MB" % (m["rss"] / 1024, m["pss"] / 1024, m["privata"] / 1024))
        banco.ferma(p)
    finally:
        banco.ferma_tutti()
        server.chiudi()


if __name__ == "__main__":
    main()
