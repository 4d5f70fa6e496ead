"""The page as a screen reader sees it (AT-SPI): find a control by its role and name, press
it, read the text on screen. Needs the system's python3 with gi and Atspi."""

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def applicazione(nome):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            a = desktop.get_child_at_index(i)
            if a is not None and a.get_name() == nome:
                return a
        except gi.repository.GLib.Error:
            continue
    return None


def nodi(radice, profondita=60):
    """Every accessible under radice, depth first."""
    pila = [(radice, 0)]
    while pila:
        nodo, livello = pila.pop()
        yield nodo
        if livello >= profondita:
            continue
        try:
            figli = [nodo.get_child_at_index(i) for i in range(nodo.get_child_count())]
        except gi.repository.GLib.Error:
            continue
        pila.extend((f, livello + 1) for f in reversed(figli) if f is not None)


def nome(nodo):
    try:
        return nodo.get_name() or ""
    except gi.repository.GLib.Error:
        return ""


def ruolo(nodo):
    try:
        return nodo.get_role_name()
    except gi.repository.GLib.Error:
        return ""


def trova(radice, ruolo_cercato, nome_cercato):
    for n in nodi(radice):
        if ruolo(n) == ruolo_cercato and nome(n).strip() == nome_cercato:
            return n
    return None


def testo(radice):
    """The text the page shows, one piece per accessible."""
    pezzi = []
    for n in nodi(radice):
        try:
            t = n.get_text_iface()
            if t is not None:
                pezzi.append(t.get_text(0, t.get_character_count()))
                continue
        except gi.repository.GLib.Error:
            pass
        if nome(n):
            pezzi.append(nome(n))
    return "\n".join(pezzi)


def premi(nodo):
    """The control's first action (press, click, toggle), as a screen reader's user does it."""
    azione = nodo.get_action_iface()
    if azione is None or azione.get_n_actions() == 0:
        raise AssertionError("no action on %s %r" % (ruolo(nodo), nome(nodo)))
    azione.do_action(0)


def spuntato(nodo):
    return nodo.get_state_set().contains(Atspi.StateType.CHECKED)
