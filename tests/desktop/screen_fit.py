#!/usr/bin/python3
"""Every control of the real SetupUtility lies inside its window and its screen.

Run by run_desktop.sh on an Xvfb screen of the size in SCREEN (WIDTHxHEIGHTxDEPTH) and the scale
in QT_SCALE_FACTOR, with a simulated Pixavon on older firmware. Looks at the launcher and at the
update sheet's end, by the positions the accessibility tree reports, and saves a picture of the
screen for each into SHOTS (a folder), when it is set.
"""
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_walk import fail, find, find_app, press, showing, wait_for, walk  # noqa: E402

CONTROLS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_LABEL,
            pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_DIALOG)


def extents(acc):
    box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def inside(inner, outer, slack=0):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return x >= ox - slack and y >= oy - slack and x + w <= ox + ow + slack and y + h <= oy + oh + slack


def shot(name):
    folder = os.environ.get("SHOTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    size = os.environ.get("SCREEN", "1280x1024x24").rsplit("x", 1)[0]
    scale = os.environ.get("QT_SCALE_FACTOR", "1")
    path = os.path.join(folder, "%s-%s-at-%s.png" % (name, size, scale))
    subprocess.run(["import", "-window", "root", path], check=True)
    print("wrote " + path)


def check_all_inside(frame, screen, what):
    window = extents(frame)
    if not inside(window, screen):
        fail("%s: the window %r does not fit the screen %r" % (what, window, screen))
    for acc in walk(frame):
        if acc.getRole() not in CONTROLS or acc is frame:
            continue
        if acc.getRole() == pyatspi.ROLE_LABEL and not acc.name:
            continue  # an empty label shows nothing
        box = extents(acc)
        if box[2] <= 0 or box[3] <= 0:
            continue
        if not inside(box, window):
            fail("%s: %s %r at %r lies outside the window %r" % (what, acc.getRoleName(), acc.name, box, window))


def main():
    width, height = (int(v) for v in os.environ.get("SCREEN", "1280x1024x24").split("x")[:2])
    scale = float(os.environ.get("QT_SCALE_FACTOR", "1"))
    app = find_app()
    if app is None:
        fail("SetupUtility never appeared on the accessibility bus")
    frame = wait_for("frame", lambda: find(app, pyatspi.ROLE_FRAME, "Orvandella Pixavon Setup"), 30)
    if frame is None:
        fail("no window")
    update_now = wait_for("Update Now", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Update Now"), 60)
    if update_now is None:
        fail("no 'Update Now'")
    time.sleep(0.5)  # settled
    window = extents(frame)
    # Qt reports positions in its own (scaled) pixels.
    screen = (0, 0, round(width / scale), round(height / scale))
    if window[2] > screen[2] or window[3] > screen[3]:
        fail("the window (%r) is larger than the screen (%r)" % (window, screen))
    check_all_inside(frame, screen, "launcher")
    shot("launcher")

    press(update_now)
    dialog = wait_for("finished sheet", lambda: find(frame, pyatspi.ROLE_DIALOG, "Software Update is Complete"), 60)
    if dialog is None:
        fail("the update did not finish")
    time.sleep(0.3)
    check_all_inside(frame, screen, "finished sheet")
    close = find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Close")
    if close is None or not inside(extents(close), extents(dialog)):
        fail("the sheet's Close button is not on the sheet")
    shot("sheet")
    print("window %r on screen %r: every control inside" % (window, screen))


if __name__ == "__main__":
    main()
