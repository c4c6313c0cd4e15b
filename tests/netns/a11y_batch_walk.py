#!/usr/bin/python3
"""The keyboard-only road to a batch, read back over AT-SPI as a screen reader reads it: the
account typed in the main window, the search, every entry of both series selected with Ctrl+A,
"Update selected", the batch window's fields by Tab (a package for each series, the wait for
the restart), "Start", and the summary line; each camera stored its series' package. One
camera's link is taken down before the start: it must be "Not reachable". Then Delete takes a
row out, and closing asks about the results not in a saved report: Escape keeps the window,
"Close" closes it.

Runs only in the session that a11y_session_test.sh makes inside lan.sh's PC namespace."""

import argparse
import filecmp
import os
import subprocess
import sys

import pyatspi

import a11y_walk as w
from a11y_walk import Failed, check, children, focused, ident, key, text_of, type_text, wait_for


def batch_window(app):
    top = w.active_window(app)
    if top is not None and top.name == "Update several cameras":
        return top
    return None


def focus_named(app, name, presses=12):
    """Presses Tab until the widget of that name in the active window has the focus, as its
    own state tells it (a list's entries may still say they have it); bounded."""
    top = wait_for("an active window", lambda: w.active_window(app))
    target = next((a for a in w.descendants(top) if a.name == name and a.getRole() not in (
        pyatspi.ROLE_LABEL, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL)), None)
    if target is None:
        raise Failed(f"no widget named '{name}' in {w.show(ident(top))}")

    def has_focus():
        target.clear_cache()
        return w.has(target, pyatspi.STATE_FOCUSED)
    for _ in range(presses):
        if has_focus():
            return target
        key("Tab")
        try:
            wait_for(f"the focus on '{name}'", has_focus, 0.5)
        except Failed:
            pass
    if has_focus():
        return target
    raise Failed(f"Tab never reached '{name}'; the focus is on {w.show(ident(focused(app)))}")


def walk(options):
    log = open(options.log, "wb")
    w.window = subprocess.Popen([options.program], stdout=log, stderr=subprocess.STDOUT)
    app = wait_for("window on the accessibility bus", lambda: w.find_app(w.window.pid))
    frame = wait_for("main window", lambda: next(
        (t for t in children(app) if t.getRole() == pyatspi.ROLE_FRAME), None))
    frame_id = ident(frame)
    wait_for("active main window", lambda: ident(w.active_window(app)) == frame_id)

    # The account in the main window: the batch window takes it.
    focus_named(app, "Port")
    key("ctrl+a")
    type_text(options.port)
    key("Tab")
    type_text(options.user)
    key("Tab")
    type_text(options.password)

    focus_named(app, "IP der Kamera", presses=10)
    key("Tab")
    _, listbox = w.open_search(app, "Return", frame_id)
    vga = sorted(f"{host} | FileType = bin" for host in options.vga.split())
    every = sorted(vga + [f"{options.hd} | FileType = pkg"])
    entries = wait_for("every entry", lambda: (lambda e: e if len(e) == len(every) else None)(
        [c.name for c in children(listbox)]))
    check("the search lists every camera", sorted(entries) == every, str(entries))

    # Both series go to one batch.
    key("ctrl+a")

    def selected():
        listbox.clear_cache()
        return sorted(c.name for c in children(listbox) if w.has(c, pyatspi.STATE_SELECTED))
    try:
        wait_for("every entry selected", lambda: selected() == every, 10)
        check("Ctrl+A selects the entries of both series", True)
    except Failed:
        check("Ctrl+A selects the entries of both series", False, str(selected()))

    button = focus_named(app, "Update selected", presses=8)
    check("'Update selected' is enabled", w.enabled(button))
    key("space")
    batch = wait_for("the batch window", lambda: batch_window(app))
    check("the batch window's title", batch.name == "Update several cameras", batch.name)

    fields = {a.name: a for a in w.descendants(batch)
              if a.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT,
                                 pyatspi.ROLE_SPIN_BUTTON)}
    check("the port from the main window", text_of(fields["Port"]) == options.port)
    check("the admin from the main window", text_of(fields["Admin"]) == options.user)
    check("the password is not readable over the bus",
          options.password not in text_of(fields["Password"]))
    table = next((a for a in w.descendants(batch) if a.getRole() == pyatspi.ROLE_TABLE), None)
    check("one table named 'Cameras to update'",
          table is not None and table.name == "Cameras to update")

    # Down the lan's link of the last VGA camera: its address answers nothing now.
    subprocess.run(["ip", "-n", options.lan_ns, "link", "set", options.down_link, "down"],
                   check=True, timeout=10)

    focus_named(app, "Web interface package (.bin)")
    type_text(options.package)
    focus_named(app, "Firmware package (.pkg)", presses=3)
    type_text(options.firmware)
    focus_named(app, "At once", presses=3)
    key("ctrl+a")
    type_text("2")
    # The window's variable bounds the tests' watch; the field is remembered all the same.
    watch = focus_named(app, "Wait for the restart", presses=2)
    key("ctrl+a")
    type_text("45")

    def watch_value():
        watch.clear_cache()
        return watch.queryValue().currentValue
    try:
        wait_for("the watch field at 45", lambda: watch_value() == 45, 10)
        check("'Wait for the restart' takes 45 by the keyboard", True)
    except Failed:
        check("'Wait for the restart' takes 45 by the keyboard", False, str(watch_value()))
    box = focus_named(app, "Try one camera first", presses=2)
    key("space")
    wait_for("the check box off", lambda: (box.clear_cache(), not w.has(
        box, pyatspi.STATE_CHECKED))[1], 10)
    focus_named(app, "Start", presses=2)
    key("space")

    summary = next(a for a in w.descendants(batch) if a.name == "Summary")

    def said():
        summary.clear_cache()
        return summary.description

    expected = f"{len(every) - 1} of {len(every)} back, 1 not reachable"
    try:
        wait_for("the batch's end", lambda: said() == expected, 90)
        check("the summary line says how the batch ended", True)
    except Failed:
        check("the summary line says how the batch ended", False, said())

    # Every row's text is the whole row, read from the table's cells.
    ti = table.queryTable()
    rows = [ti.getAccessibleAt(r, 0).name for r in range(ti.nRows)]
    down = [r for r in rows if r.endswith("Not reachable")]
    check("the camera without a link is 'Not reachable'", len(down) == 1 and
          down[0].startswith(options.down_host + ", "), str(rows))
    check("the others are back",
          sum(1 for r in rows if " Back after " in f" {r.split(', ')[-1]}") == len(every) - 1,
          str(rows))

    # Each camera that was reached stored its own series' package, byte for byte.
    hosts = options.vga.split() + [options.hd]
    for host, store in zip(hosts, options.stores.split()):
        if host == options.down_host:
            continue
        sent = options.firmware if host == options.hd else options.package
        stored = os.path.join(store, "package-1")
        check(f"{host} stored its series' package", os.path.exists(stored) and
              filecmp.cmp(stored, sent, shallow=False))

    # Delete on the table takes the current row out of the batch.
    focus_named(app, "Cameras to update", presses=20)
    first = ti.getAccessibleAt(0, 0).name
    key("Delete")

    def row_names():
        table.clear_cache()
        t = table.queryTable()
        return [t.getAccessibleAt(r, 0).name for r in range(t.nRows)]
    try:
        wait_for("a row fewer", lambda: len(row_names()) == len(rows) - 1, 10)
        check("Delete takes the current row out", first not in row_names(), str(row_names()))
    except Failed:
        check("Delete takes the current row out", False, str(row_names()))

    # Close, by the keyboard: the results are in no saved report, so it asks.
    question = (f"The results of {len(rows) - 1} cameras are not in a saved report. "
                "Close anyway?")

    def asked():
        top = w.active_window(app)
        if top is None or ident(top) == ident(batch):
            return None
        return top if any(a.name == question for a in w.descendants(top)) else None
    batch_id = ident(batch)
    focus_named(app, "Close", presses=20)
    key("space")
    try:
        wait_for("the question", asked, 10)
        check("closing asks about the unsaved results", True)
    except Failed:
        top = w.active_window(app)
        check("closing asks about the unsaved results", False,
              str([a.name for a in w.descendants(top)]) if top is not None else "no window")
    key("Escape")
    wait_for("the batch window again", lambda: ident(w.active_window(app)) == batch_id, 10)
    check("Escape keeps the batch window", True)
    focus_named(app, "Close", presses=20)
    key("space")
    wait_for("the question again", asked, 10)
    focus_named(app, "Close", presses=6)
    key("space")
    wait_for("the batch window to close", lambda: ident(w.active_window(app)) == frame_id)
    check("'Close' in the question closes the batch window", True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ("program", "vga", "hd", "port", "user", "password", "package", "firmware",
                 "stores", "log", "lan-ns", "down-link", "down-host"):
        parser.add_argument(f"--{name}", required=True)
    options = parser.parse_args()
    try:
        walk(options)
    except (Failed, w.GLib.Error, NotImplementedError, subprocess.SubprocessError,
            StopIteration, KeyError) as error:
        check("the walk", False, f"{type(error).__name__}: {error}")
    finally:
        subprocess.run(["ip", "-n", options.lan_ns, "link", "set", options.down_link, "up"],
                       timeout=10)
        if w.window is not None and w.window.poll() is None:
            w.window.terminate()
            try:
                w.window.wait(timeout=10)
            except subprocess.TimeoutExpired:
                w.window.kill()
                w.window.wait()
    return 1 if w.failures else 0


if __name__ == "__main__":
    sys.exit(main())
