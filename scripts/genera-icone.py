#!/usr/bin/env python3
"""Draws the program and tray icons into icons/ (Python 3 standard library only).

The badge: a black disc with a white rim and a white "V". The attention tray image adds an
amber dot at the lower right, cut out of the badge by a thin transparent gap so that it
reads on any taskbar. Shapes are exact geometry, anti-aliased by supersampling.

Usage: scripts/genera-icone.py [output folder]   (default: icons/ beside this script's folder)
"""

import math
import os
import struct
import sys
import zlib

BIANCO = (255, 255, 255)
NERO = (17, 17, 17)
AMBRA = (255, 176, 0)

# The "V", in units of the icon's side, clockwise from the top of its left arm.
V = [(0.265, 0.285), (0.395, 0.285), (0.500, 0.555), (0.605, 0.285), (0.735, 0.285),
     (0.560, 0.725), (0.440, 0.725)]

CENTRO, R_BORDO, R_DISCO = (0.5, 0.5), 0.49, 0.425
PUNTO, R_PUNTO, R_STACCO = (0.79, 0.79), 0.17, 0.225


def dentro_poligono(x, y, poligono):
    dentro = False
    j = len(poligono) - 1
    for i, (xi, yi) in enumerate(poligono):
        xj, yj = poligono[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            dentro = not dentro
        j = i
    return dentro


def colore(x, y, attenzione):
    """Colour and alpha (0 or 1) of one sample point of the unit square."""
    if attenzione:
        d = math.hypot(x - PUNTO[0], y - PUNTO[1])
        if d < R_PUNTO:
            return AMBRA, 1
        if d < R_STACCO:
            return (0, 0, 0), 0
    d = math.hypot(x - CENTRO[0], y - CENTRO[1])
    if d >= R_BORDO:
        return (0, 0, 0), 0
    if d >= R_DISCO:
        return BIANCO, 1
    if dentro_poligono(x, y, V):
        return BIANCO, 1
    return NERO, 1


def disegna(lato, attenzione=False):
    """RGBA rows of a lato x lato image."""
    n = 8 if lato <= 64 else 4  # samples per pixel side
    righe = []
    for py in range(lato):
        riga = bytearray()
        for px in range(lato):
            r = g = b = a = 0
            for sy in range(n):
                y = (py + (sy + 0.5) / n) / lato
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / lato
                    (cr, cg, cb), ca = colore(x, y, attenzione)
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            if a == 0:
                riga += bytes(4)
            else:
                riga += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / (n * n))))
        righe.append(bytes(riga))
    return righe


def png(lato, righe):
    def blocco(tipo, dati):
        return (struct.pack(">I", len(dati)) + tipo + dati +
                struct.pack(">I", zlib.crc32(tipo + dati) & 0xFFFFFFFF))

    grezzi = b"".join(b"\x00" + r for r in righe)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" +
            blocco(b"IHDR", struct.pack(">IIBBBBB", lato, lato, 8, 6, 0, 0, 0)) +
            blocco(b"IDAT", zlib.compress(grezzi, 9)) +
            blocco(b"IEND", b""))


def ico(immagini):
    """A Windows icon file with PNG-compressed entries: [(side, png bytes), ...]."""
    testa = struct.pack("<HHH", 0, 1, len(immagini))
    posizione = len(testa) + 16 * len(immagini)
    voci, dati = b"", b""
    for lato, contenuto in immagini:
        l = 0 if lato >= 256 else lato  # 0 stands for 256
        voci += struct.pack("<BBBBHHII", l, l, 0, 0, 1, 32, len(contenuto), posizione)
        dati += contenuto
        posizione += len(contenuto)
    return testa + voci + dati


def main():
    radice = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    uscita = sys.argv[1] if len(sys.argv) > 1 else os.path.join(radice, "icons")
    os.makedirs(uscita, exist_ok=True)

    def scrivi(nome, contenuto):
        with open(os.path.join(uscita, nome), "wb") as f:
            f.write(contenuto)

    immagini = {lato: png(lato, disegna(lato)) for lato in (16, 24, 32, 48, 64, 128, 256)}
    scrivi("tray.png", immagini[32])
    scrivi("tray-attenzione.png", png(32, disegna(32, attenzione=True)))
    scrivi("icona-32.png", immagini[32])
    scrivi("icona-128.png", immagini[128])
    scrivi("icona-128@2x.png", immagini[256])
    scrivi("icona.ico", ico(sorted(immagini.items())))


if __name__ == "__main__":
    main()
