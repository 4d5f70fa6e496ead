#!/usr/bin/python3
"""Launch, idle and memory figures of the Windows program (the MinGW test build) under wine
(a benchmark: it measures, it never fails on a figure):

    /usr/bin/python3 bench/avvio/wine.py build/windows-cross/velarco.exe [--secondi 120]

It runs in test mode, hidden, in wine's virtual desktop, without a page (wine has no page
engine): so there is no page to render, and the launch is timed to the tray icon instead.
What wine changes: every figure includes wine's own start (its loader, its DLLs, a first
contact with wineserver; the prefix and the desktop are made beforehand), the program's
system calls go through wine and its server (wineserver's CPU is shown on its own line),
its memory holds wine's own DLLs, and the program is a Debug build linked statically. The
figures bound what Windows will show rather than predict it.

misura() is what the Linux launch benchmark calls; it returns the figures' lines."""

import argparse
import getpass
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "gui"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from banco import BancoWine, ServerPosta  # noqa: E402
from misura import memoria_kb, tempo_cpu  # noqa: E402

CHIAVE = "chiave-del-banco-di-misura-wine-0123456789"


def processi_del_prefisso(prefisso):
    """(pid, argv) of every process of the wine prefix `prefisso` (other prefixes may run)."""
    for voce in os.listdir("/proc"):
        if not voce.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % voce, "rb") as f:
                if ("WINEPREFIX=" + prefisso).encode() not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % voce, "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0")]
        except OSError:
            continue
        yield int(voce), argv


def processo_windows(prefisso, nome):
    """The Linux pid of the process whose program file is named `nome` (velarco.exe,
    wineserver64)."""
    for pid, argv in processi_del_prefisso(prefisso):
        if argv and argv[0].replace("\\", "/").lower().endswith("/" + nome):
            return pid
    return None


def misura(programma, secondi=120, avvii=5):
    banco = BancoWine(os.path.abspath(programma))
    server = ServerPosta(CHIAVE, attesa_s=None)  # a poll with nothing new is never answered
    righe = []
    try:
        banco.prepara()
        env = dict(banco.env, VELARCO_MOTORE_PAGINA="nessuno", VELARCO_SERVER=server.indirizzo)
        tempi = []
        for i in range(avvii):
            env["VELARCO_DATI"] = banco.percorso_windows(os.path.join(banco.cartella, "dati-%d" % i))
            inizio = time.monotonic()
            p = banco.avvia_exe("--nascosto", env=env)
            banco.attendi(banco.icona, 60, "the tray icon")
            tempi.append(time.monotonic() - inizio)
            banco.ferma(p)
            banco.comando(["wineserver", "-w"], controlla=False)
        tempi.sort()
        righe.append("wine: launch to tray icon: median %.3f s, best %.3f s, worst %.3f s (%d launches)"
                     % (tempi[len(tempi) // 2], tempi[0], tempi[-1], len(tempi)))

        # Idle, with a key stored so that the poller holds its long poll open.
        dati = os.path.join(banco.cartella, "dati-riposo")
        env["VELARCO_DATI"] = banco.percorso_windows(dati)
        scrivania = os.path.join(banco.cartella, "wine", "drive_c", "users", getpass.getuser(),
                                 "Desktop", "App")
        os.makedirs(scrivania, exist_ok=True)
        with open(os.path.join(scrivania, "token velarco-mail.txt"), "w") as f:
            f.write(CHIAVE)
        p = banco.avvia_exe("--nascosto", env=env)
        banco.attendi(banco.icona, 60, "the tray icon")
        prefisso = banco.env["WINEPREFIX"]
        pid = banco.attendi(lambda: processo_windows(prefisso, os.path.basename(programma).lower()), 10,
                            "the program's pid")
        server_pid = banco.attendi(lambda: processo_windows(prefisso, "wineserver64"), 10, "wineserver")
        try:
            banco.attendi(lambda: any(m == "GET" and q.startswith("/mail?") for m, q, _ in server.richieste), 30,
                          "the first long poll")
        except AssertionError:
            righe.append("wine: note: no long poll reached the server; the idle figure has no poll open")
        time.sleep(5)  # past the start-up work
        cpu0, srv0, t0 = tempo_cpu(pid), tempo_cpu(server_pid), time.monotonic()
        time.sleep(secondi)
        cpu1, srv1, t1 = tempo_cpu(pid), tempo_cpu(server_pid), time.monotonic()
        m = memoria_kb(pid)
        righe.append("wine: idle over %.0f s: CPU of velarco.exe %.3f s = %.4f %% of one core; wineserver %.3f s"
                     % (t1 - t0, cpu1 - cpu0, 100 * (cpu1 - cpu0) / (t1 - t0), srv1 - srv0))
        righe.append("wine: memory of velarco.exe: RSS %.1f MB, PSS %.1f MB, private %.1f MB"
                     % (m["rss"] / 1024, m["pss"] / 1024, m["privata"] / 1024))
        banco.ferma(p)
    finally:
        banco.chiudi()
        server.chiudi()
    return righe


def main():
    argomenti = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    argomenti.add_argument("programma")
    argomenti.add_argument("--secondi", type=float, default=120, help="idle period (default 120)")
    argomenti.add_argument("--avvii", type=int, default=5, help="launches to time (default 5)")
    a = argomenti.parse_args()
    for riga in misura(a.programma, a.secondi, a.avvii):
        print(riga, flush=True)


if __name__ == "__main__":
    main()
