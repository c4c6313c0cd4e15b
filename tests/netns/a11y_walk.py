#!/usr/bin/python3
"""Drives the real IPCamera window with real key presses and mouse clicks (xdotool, through
XTest) and reads it back over AT-SPI, as a screen reader does: the names, the first focus, the
order of Tab, the search dialog, Return in a field, and an upload to a simulated camera.

Runs only in the session that a11y_session_test.sh makes inside lan.sh's PC namespace."""

import argparse
import filecmp
import os
import signal
import subprocess
import sys
import time

import pyatspi
from gi.repository import Atspi, GLib

WAIT = 20.0  # seconds for any one thing to happen
POLL = 0.02
SUCCESS = "File transfer successfully, please wait until the camera is restarting!"

failures = 0
window = None  # the window's process


class Failed(Exception):
    pass


def check(name, ok, detail=""):
    global failures
    if ok:
        print(f"ok: {name}")
    else:
        failures += 1
        print(f"FAILED: {name}" + (f": {detail}" if detail else ""))
    sys.stdout.flush()
    return ok


def wait_for(what, condition, timeout=WAIT):
    """The first true value of condition(), polled until the bound; an object that goes away
    while it is read counts as not yet."""
    deadline = time.monotonic() + timeout
    while True:
        if window is not None and window.poll() is not None:
            raise Failed(f"the window ended (status {window.returncode}) while waiting for {what}")
        try:
            value = condition()
        except GLib.Error:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed(f"no {what} within {timeout:.0f} s")
        time.sleep(POLL)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30)


def key(*names):
    xdotool("key", "--clearmodifiers", *names)


def visible_windows():
    """The window program's X windows that are mapped; a popup menu is one of them."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(window.pid)],
                           capture_output=True, text=True, timeout=30)
    return set(found.stdout.split())


def type_text(text):
    xdotool("type", "--clearmodifiers", "--delay", "10", text)


def children(accessible):
    return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]


def descendants(accessible):
    for child in children(accessible):
        if child is None:
            continue
        yield child
        yield from descendants(child)


def has(accessible, state):
    return accessible.getState().contains(state)


def enabled(accessible):
    accessible.clear_cache()
    return has(accessible, pyatspi.STATE_SENSITIVE)


def ident(accessible):
    """What tells two widgets apart for a listener: role, name and description."""
    if accessible is None:
        return None
    return (accessible.getRoleName(), accessible.name, accessible.description)


def show(ident_):
    if ident_ is None:
        return "nothing"
    role, name, description = ident_
    return f"{role} '{name}'" + (f" ({description})" if description else "")


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


def find_app(pid):
    for app in children(pyatspi.Registry.getDesktop(0)):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def active_window(app):
    app.clear_cache()
    for top in children(app):
        if top is not None and has(top, pyatspi.STATE_ACTIVE):
            return top
    return None


def focused(app):
    """The focused widget of the active window; a list counts before its items."""
    top = active_window(app)
    if top is None:
        return None
    for accessible in descendants(top):
        if has(accessible, pyatspi.STATE_FOCUSED):
            return accessible
    return None


def find(top, role, name, description=None):
    found = [
        a
        for a in descendants(top)
        if a.getRole() == role and a.name == name
        and (description is None or a.description == description)
    ]
    return found[0] if len(found) == 1 else None


def wait_focus(app, expected, what):
    """Waits until the focus is on the widget of that ident; checks it."""
    try:
        wait_for(what, lambda: ident(focused(app)) == expected, timeout=10)
        check(what, True)
    except Failed:
        check(what, False, f"the focus is on {show(ident(focused(app)))}")


def selected_name(listbox):
    """The one highlighted entry's text, or None."""
    listbox.clear_cache()
    selected = [c.name for c in children(listbox) if has(c, pyatspi.STATE_SELECTED)]
    return selected[0] if len(selected) == 1 else None


def dialog_named(app, title):
    top = active_window(app)
    if top is not None and top.getRole() == pyatspi.ROLE_DIALOG and top.name == title:
        return top
    return None


def open_search(app, press, frame_id):
    """Presses the key on the focused camera search button; the dialog's list once it has
    the focus."""
    key(press)
    dialog = wait_for("search dialog", lambda: dialog_named(app, "Find IP-Camera"))
    listbox = wait_for(
        "focus on the camera list",
        lambda: (lambda f: f if f is not None and f.getRole() == pyatspi.ROLE_LIST else None)(
            focused(app)
        ),
    )
    return dialog, listbox


def dialog_closed(app, frame_id):
    return wait_for("the search dialog to close", lambda: ident(active_window(app)) == frame_id)


def walk(options):
    global window
    log = open(options.log, "wb")
    window = subprocess.Popen([options.program], stdout=log, stderr=subprocess.STDOUT)
    app = wait_for("window on the accessibility bus", lambda: find_app(window.pid))
    frame = wait_for(
        "main window",
        lambda: next((t for t in children(app) if t.getRole() == pyatspi.ROLE_FRAME), None),
    )
    check("the window's title", frame.name == "WebUI Installation für Linux", frame.name)
    frame_id = ident(frame)

    # Names: every field named by its label, the two Search buttons told apart.
    names = [
        (pyatspi.ROLE_TEXT, "IP der Kamera", None),
        (pyatspi.ROLE_TEXT, "Port", None),
        (pyatspi.ROLE_TEXT, "Admin", None),
        (pyatspi.ROLE_PASSWORD_TEXT, "Password", None),
        (pyatspi.ROLE_TEXT, "WebUI", None),
        (pyatspi.ROLE_TEXT, "Package type", "bin for the VGA series, pkg for the HD series"),
        (pyatspi.ROLE_PUSH_BUTTON, "Close", "Quit the program"),
        (pyatspi.ROLE_PUSH_BUTTON, "Search ...", "Search the local network for cameras"),
        (pyatspi.ROLE_PUSH_BUTTON, "Search ...", "Choose the package file"),
        (pyatspi.ROLE_PUSH_BUTTON, "Start", "Install the package on the camera"),
        (pyatspi.ROLE_LIST, "Output", None),
    ]
    widgets = {}
    for role, name, description in names:
        accessible = find(frame, role, name, description)
        check(f"one {Atspi.role_get_name(role)} named '{name}'"
              + (f" ({description})" if description else ""), accessible is not None)
        if accessible is not None:
            widgets[(name, description)] = accessible
    unnamed = [
        show(ident(a))
        for a in descendants(frame)
        if a.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT,
                           pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_LIST)
        and not a.name
    ]
    check("no field, button or list without a name", not unnamed, ", ".join(unnamed))
    for label in ("IP der Kamera", "Port", "Admin", "Password", "WebUI"):
        field = widgets.get((label, None))
        targets = []
        if field is not None:
            for relation in field.getRelationSet():
                if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                    targets += [relation.getTarget(i).name for i in range(relation.getNTargets())]
        check(f"'{label}' is labelled by its label", targets == [label], str(targets))
    missing = [n for n in names if (n[1], n[2]) not in widgets]
    if missing:
        raise Failed("widgets missing; the walk needs them all")

    address = widgets[("IP der Kamera", None)]
    package_type = widgets[("Package type", "bin for the VGA series, pkg for the HD series")]
    package_file = widgets[("WebUI", None)]
    password = widgets[("Password", None)]
    port = widgets[("Port", None)]
    output = widgets[("Output", None)]
    ids = {
        "address": ident(address),
        "camera search": ident(widgets[("Search ...", "Search the local network for cameras")]),
        "port": ident(port),
        "admin": ident(widgets[("Admin", None)]),
        "password": ident(password),
        "package search": ident(widgets[("Search ...", "Choose the package file")]),
        "start": ident(widgets[("Start", "Install the package on the camera")]),
        "output": ident(output),
        "close": ident(widgets[("Close", "Quit the program")]),
    }

    # The window manager activates the window; the focus starts in the address field.
    wait_for("active main window", lambda: ident(active_window(app)) == frame_id)
    wait_focus(app, ids["address"], "the focus starts in the address field")
    # "Start" is not allowed yet: Return in the empty field starts nothing (looked at below).
    key("Return")
    key("Tab")
    wait_focus(app, ids["camera search"], "Tab: from the address to its Search button")

    vga = f"{options.vga} | FileType = bin"
    hd = f"{options.hd} | FileType = pkg"

    # Search 1, Return on the button: Escape takes nothing.
    dialog, listbox = open_search(app, "Return", frame_id)
    check("the search dialog's list is named", listbox.name == "Cameras found", listbox.name)
    entries = wait_for("two entries", lambda: (lambda e: e if len(e) == 2 else None)(
        [c.name for c in children(listbox)]))
    check("the cameras are listed", sorted(entries) == sorted([vga, hd]), str(entries))

    # The host names beside the entries, as a screen reader hears them.
    def descriptions():
        listbox.clear_cache()
        items = children(listbox)
        for item in items:
            item.clear_cache()
        return sorted(item.description for item in items)
    try:
        wait_for("host names", lambda: descriptions() == ["camera-1", "camera-2"], 10)
        check("each entry describes its camera by its host name", True)
    except Failed:
        check("each entry describes its camera by its host name", False, str(descriptions()))
    # The entry menu by the Menu key: "Copy address" on the current entry; the paste into the
    # address field below shows it. An entry is current only where the answers came before the
    # list took the focus; else the Menu key opens nothing: Home makes the first one current,
    # as a keyboard user does when no entry is highlighted. Popup menus are not on the bus as
    # windows, so the menu's own X window tells that it is open before its keys go to it.
    key("Home")
    wait_for("the first entry highlighted", lambda: selected_name(listbox) == entries[0], 10)
    before = visible_windows()
    key("Menu")
    wait_for("the entry menu", lambda: visible_windows() - before)
    key("Down", "Down", "Return")
    wait_for("the dialog again", lambda: dialog_named(app, "Find IP-Camera"))
    key("Escape")
    dialog_closed(app, frame_id)
    check("Escape: the address stays empty", text_of(address) == "", text_of(address))
    check("Escape: the package type stays empty", text_of(package_type) == "")
    wait_focus(app, ids["camera search"], "Escape: the focus is back on the Search button")
    key("shift+Tab")
    wait_focus(app, ids["address"], "Shift+Tab: back to the address")
    key("ctrl+v")
    copied = entries[0].split(" ")[0]
    try:
        wait_for("the pasted address", lambda: text_of(address) == copied, 10)
        check("the entry menu copied the address", True)
    except Failed:
        check("the entry menu copied the address", False, text_of(address))
    key("ctrl+a", "BackSpace")
    wait_for("the address emptied", lambda: text_of(address) == "", 10)
    key("Tab")
    wait_focus(app, ids["camera search"], "Tab: the Search button again")

    # Search 2, Space on the button: a double click takes the HD camera.
    dialog, listbox = open_search(app, "space", frame_id)
    item = wait_for("the HD entry", lambda: next(
        (c for c in children(listbox) if c.name == hd), None))
    x, y, width, height = item.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    xdotool("mousemove", "--sync", str(x + width // 2), str(y + height // 2))
    xdotool("click", "--repeat", "2", "--delay", "80", "1")
    dialog_closed(app, frame_id)
    check("double click: the HD camera's address", text_of(address) == options.hd,
          text_of(address))
    check("double click: its package type", text_of(package_type) == "pkg",
          text_of(package_type))
    wait_focus(app, ids["camera search"], "double click: the focus is back on the Search button")

    # Search 3: the arrow keys move the highlight, Return takes the VGA camera.
    dialog, listbox = open_search(app, "Return", frame_id)
    entries = wait_for("two entries", lambda: (lambda e: e if len(e) == 2 else None)(
        [c.name for c in children(listbox)]))
    key("Home")
    check("Home: the first entry is highlighted",
          wait_for("highlight", lambda: selected_name(listbox) == entries[0], 10))
    key("Down")
    check("Down: the second entry is highlighted",
          wait_for("highlight", lambda: selected_name(listbox) == entries[1], 10))
    key("Up")
    check("Up: the first entry again",
          wait_for("highlight", lambda: selected_name(listbox) == entries[0], 10))
    if entries.index(vga) == 1:
        key("Down")
    wait_for("highlight on the VGA entry", lambda: selected_name(listbox) == vga, 10)
    key("Return")
    dialog_closed(app, frame_id)
    check("Return: the VGA camera's address", text_of(address) == options.vga, text_of(address))
    check("Return: its package type", text_of(package_type) == "bin", text_of(package_type))
    wait_focus(app, ids["camera search"], "Return: the focus is back on the Search button")

    # The fields in reading order.
    key("Tab")
    wait_focus(app, ids["port"], "Tab: the port")
    key("ctrl+a")
    type_text(options.port)
    wait_for("the port typed", lambda: text_of(port) == options.port, 10)
    key("Tab")
    wait_focus(app, ids["admin"], "Tab: the admin")
    type_text(options.user)
    key("Tab")
    wait_focus(app, ids["password"], "Tab: the password")
    type_text(options.password)
    check("the password is not readable over the bus", options.password not in text_of(password))
    key("Tab")
    wait_focus(app, ids["package search"], "Tab: the package's Search button")

    # The package file through the file dialog, by keyboard.
    key("Return")
    wait_for("file dialog", lambda: dialog_named(app, "Hole bin Datei"))
    wait_for("focus in the file name", lambda: focused(app) is not None
             and focused(app).getRole() == pyatspi.ROLE_TEXT)
    type_text(options.package)
    key("Return")
    wait_for("the file dialog to close", lambda: ident(active_window(app)) == frame_id)
    wait_for("the package file", lambda: text_of(package_file) == options.package, 10)
    wait_focus(app, ids["package search"], "the focus is back on the package's Search button")

    # One round of Tab with "Start" allowed, from the package's Search button back to it.
    expected = ["start", "output", "close", "address", "camera search", "port", "admin",
                "password", "package search"]
    walked = []
    for _ in expected:
        before = ident(focused(app))
        key("Tab")
        try:
            walked.append(ident(wait_for("the focus to move", lambda: (
                lambda f: f if f is not None and ident(f) != before else None)(focused(app)), 10)))
        except Failed:
            walked.append(before)
    names_by_id = {v: k for k, v in ids.items()}
    check("Tab walks the window in reading order, the close button last",
          walked == [ids[n] for n in expected],
          " -> ".join(names_by_id.get(w, show(w)) for w in walked))

    check("Return in the empty address started nothing", output.childCount == 0,
          ", ".join(c.name for c in children(output)))

    # Return in a field presses "Start".
    key("shift+Tab")
    wait_focus(app, ids["password"], "Shift+Tab: back to the password")
    key("Return")
    lines = wait_for("the upload's success line", lambda: (
        lambda items: items if SUCCESS in items else None)([c.name for c in children(output)]),
        timeout=60)
    check("Return in the password field ran the upload", lines[0] == "Please wait ...",
          str(lines))
    stored = os.path.join(options.store, "package-1")
    check("the camera holds the package",
          os.path.exists(stored) and filecmp.cmp(stored, options.package, shallow=False))

    start = widgets[("Start", "Install the package on the camera")]
    wait_for("the upload to end", lambda: enabled(start), timeout=60)

    # The close button, reached by Tab, closes the window.
    for _ in range(4):
        key("Tab")
    wait_focus(app, ids["close"], "Tab: from the password to the close button")
    key("Return")
    try:
        status = window.wait(timeout=WAIT)
        check("Return on the close button ends the window with status 0", status == 0,
              str(status))
    except subprocess.TimeoutExpired:
        check("Return on the close button ends the window", False)


def main():
    # A time-out ends the driver by SIGTERM; the window is then ended too, below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ("program", "vga", "hd", "port", "user", "password", "package", "store", "log"):
        parser.add_argument(f"--{name}", required=True)
    options = parser.parse_args()
    try:
        walk(options)
    except (Failed, GLib.Error, NotImplementedError, subprocess.SubprocessError) as error:
        check("the walk", False, f"{type(error).__name__}: {error}")
        try:
            app = find_app(window.pid) if window else None
            if app is not None:
                print(f"--- the focus: {show(ident(focused(app)))}; the windows:")
                for top in children(app):
                    print(f"    {show(ident(top))}, active: {has(top, pyatspi.STATE_ACTIVE)}")
        except GLib.Error:
            pass
    finally:
        if window is not None and window.poll() is None:
            window.terminate()
            try:
                window.wait(timeout=10)
            except subprocess.TimeoutExpired:
                window.kill()
                window.wait()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
