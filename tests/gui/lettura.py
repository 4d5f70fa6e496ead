"""What a screen reader reads of the page: the text of every accessible under a node, and
which of the texts a check expects are not among them."""

import datetime
import time

import accessibile
from accessibile import Atspi

OGGETTO = "\ufffc"  # where an accessible's text holds a child object


def normalizza(testo):
    return " ".join(testo.replace(OGGETTO, " ").split())


def testi_letti(radice):
    """The texts of the accessibles under radice, each whole (its text, else its name)."""
    letti = set()
    for n in accessibile.nodi(radice):
        try:
            t = n.get_text_iface()
            if t is not None:
                letti.add(normalizza(t.get_text(0, t.get_character_count())))
        except accessibile.gi.repository.GLib.Error:
            pass
        letti.add(normalizza(accessibile.nome(n)))
    return letti


def mancanti(radice, attesi):
    """The expected texts that no accessible under radice holds as its whole text."""
    letti = testi_letti(radice)
    return [t for t in attesi if normalizza(t) not in letti]


def attendi_letti(documento, attesi, secondi, cosa):
    """Waits until every expected text is read (the page redraws on its own refreshes)."""
    fine = time.monotonic() + secondi
    while True:
        mancano = mancanti(documento(), attesi()) if documento() is not None else ["(no page)"]
        if not mancano:
            return
        if time.monotonic() > fine:
            raise AssertionError("%s: not in the accessibility tree: %r" % (cosa, mancano))
        time.sleep(0.3)


def quando(ms):
    """An instant as the page writes it: "oggi 09:05", else "05/03 09:05"."""
    d = datetime.datetime.fromtimestamp(ms / 1000)
    ora = d.strftime("%H:%M")
    return "oggi " + ora if d.date() == datetime.date.today() else d.strftime("%d/%m ") + ora


def righe_dei_pulsanti(radice, nomi):
    """On how many rows the push buttons whose names begin with `nomi` lie, on screen."""
    cime = set()
    for nome in nomi:
        trovati = [n for n in accessibile.nodi(radice)
                   if accessibile.ruolo(n) == "push button" and accessibile.nome(n).strip().startswith(nome)]
        if not trovati:
            raise AssertionError("no push button %r" % nome)
        cime.add(trovati[0].get_extents(Atspi.CoordType.SCREEN).y)
    return len(cime)
