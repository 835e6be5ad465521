#!/usr/bin/python3
"""The real SetupUtility through the real accessibility stack.

Run by run_desktop.sh inside a private session bus (at-spi2-core's bus launcher and registry
are started on it by D-Bus activation) and an Xvfb display, with the demo bundle's simulated
Pixavon on older firmware attached. Walks the window's accessible tree as a screen reader
would, checks names and roles, presses "Update Now" through its accessible action and follows
the sheet to the end of the update.
"""
import sys
import time

import pyatspi

APP = "SetupUtility"


def fail(message, tree=None):
    print("FAIL: " + message, file=sys.stderr)
    if tree is not None:
        dump(tree)
    sys.exit(1)


def states(acc):
    try:
        return set(acc.getState().getStates())
    except Exception:  # the object went away while it was read
        return set()


def showing(acc):
    return pyatspi.STATE_SHOWING in states(acc)


def walk(acc, only_showing=True):
    """Every object under acc (acc included), depth first; hidden branches left out."""
    if acc is None or (only_showing and not showing(acc)):
        return
    yield acc
    for i in range(acc.childCount):
        yield from walk(acc.getChildAtIndex(i), only_showing)


def dump(acc, depth=0):
    if acc is None:
        return
    print("%s%s %r%s" % ("  " * depth, acc.getRoleName(), acc.name, "" if showing(acc) else " (hidden)"),
          file=sys.stderr)
    for i in range(acc.childCount):
        dump(acc.getChildAtIndex(i), depth + 1)


def wait_for(what, probe, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    return None


def find_app():
    def probe():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == APP:
                return app
        return None
    return wait_for("application", probe, 60)


def find(root, role, name):
    for acc in walk(root):
        if acc.getRole() == role and acc.name == name:
            return acc
    return None


def press(acc):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            action.doAction(i)
            return
    fail("%s %r offers no Press action" % (acc.getRoleName(), acc.name))


def main():
    app = find_app()
    if app is None:
        fail("%s never appeared on the accessibility bus" % APP)

    frame = wait_for("frame", lambda: find(app, pyatspi.ROLE_FRAME, "Orvandella Pixavon Setup"), 30)
    if frame is None:
        fail("no frame named after the product", app)
    update_now = wait_for("Update Now", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Update Now"), 60)
    if update_now is None:
        fail("no 'Update Now' button while an update is available", app)

    # The launcher as a screen reader reads it.
    for role, name in [(pyatspi.ROLE_MENU_ITEM, "Help"),
                       (pyatspi.ROLE_LABEL, "Pixavon"),
                       (pyatspi.ROLE_LABEL, "Version 1.1"),
                       (pyatspi.ROLE_LABEL, "Software update available."),
                       (pyatspi.ROLE_LABEL, "Version 1.2"),
                       (pyatspi.ROLE_PUSH_BUTTON, "Pixavon"),
                       (pyatspi.ROLE_PUSH_BUTTON, "Build Details")]:
        if find(frame, role, name) is None:
            fail("no shown %s named %r" % (role, name), app)
    # Every control shown has a name; with one device no arrow and no dot is shown.
    for acc in walk(frame):
        if acc.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_MENU_ITEM) \
                and not acc.name:
            fail("a shown %s has no name" % acc.getRoleName(), app)
        if acc.name in ("Previous Device", "Next Device") or acc.getRole() == pyatspi.ROLE_RADIO_BUTTON:
            fail("%r is shown with one device attached" % acc.name, app)
    if pyatspi.STATE_ENABLED in states(find(frame, pyatspi.ROLE_PUSH_BUTTON, "Pixavon")):
        fail("the picture of a firmware-only device is offered as a button to press")

    press(update_now)

    def sheet():
        for acc in walk(frame):
            if acc.getRole() == pyatspi.ROLE_DIALOG:
                return acc
        return None

    seen = []
    values = []
    end = time.monotonic() + 180
    while time.monotonic() < end:
        dialog = sheet()
        if dialog is not None:
            if not seen or seen[-1] != dialog.name:
                seen.append(dialog.name)
                if pyatspi.STATE_MODAL not in states(dialog):
                    fail("the sheet is not modal")
            bar = next((a for a in walk(dialog) if a.getRole() == pyatspi.ROLE_PROGRESS_BAR), None)
            if bar is not None:
                try:
                    value = bar.queryValue().currentValue
                except Exception:
                    value = None
                if value is not None and (not values or values[-1] != value):
                    values.append(value)
            if dialog.name == "Software Update is Complete":
                break
        time.sleep(0.05)
    else:
        fail("the update did not complete; the sheet said %r" % seen, app)

    if seen[0] != "Updating Your Pixavon...":
        fail("the sheet began with %r" % seen[0])
    if not values or sorted(values) != values or values[-1] > 100:
        fail("the progress bar reported %r" % values)
    dialog = sheet()
    close = find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Close")
    if close is None:
        fail("the finished sheet offers no Close button", app)
    # (Xvfb without a window manager may leave the window inactive: no widget has the focus then.)
    if pyatspi.STATE_ACTIVE in states(frame) and pyatspi.STATE_FOCUSED not in states(close):
        fail("the keyboard is not on the finished sheet's Close button", app)
    if "updated" not in (dialog.description or ""):
        fail("the finished sheet's description is %r" % dialog.description)

    press(close)
    if not wait_for("sheet gone", lambda: sheet() is None, 20):
        fail("the sheet stayed after Close", app)
    if not wait_for("up to date", lambda: find(frame, pyatspi.ROLE_LABEL, "Software is up to date."), 30):
        fail("the launcher does not say the device is up to date", app)
    print("sheet states: %s; progress values: %s ... %s (%d reports)"
          % (seen, values[:3], values[-1], len(values)))


if __name__ == "__main__":
    main()
