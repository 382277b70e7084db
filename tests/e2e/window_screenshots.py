#!/usr/bin/env python3
"""Screenshots of the real program, driven as a user drives it.

Against the local server with demo data, the program signs in as the demo
user (keys and the mouse through the X test extension) and takes, into
SCREENSHOT_DIR:

- window-selection-xvfb.png: in #general, text selected with the mouse from
  the middle of one message to the middle of the one after, copied with
  Ctrl+C and pasted into the composer with Ctrl+V;
- window-thread-header-xvfb.png: the thread of the release-candidate message
  opened from its row with the T key, its header naming the message;
- window-dm-not-sent-xvfb.png: the direct conversation with Maya after the
  server stopped: the message sent then stays as "Not sent" with Retry and
  Discard.

Rows are found through AT-SPI (their names and places on the screen), as a
screen reader finds them; each step waits on a condition.

Usage: window_screenshots.py BIN_DIR SCREENSHOT_DIR
       (inside an X server and a session bus: see window_screenshots.sh)
"""

import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from send_message import (FIELD_COLOURS, Failure, Server, drive, focus, key, log,  # noqa: E402
                          main_window, program_env, shows_colour, sign_in, type_text,
                          visible_windows, xdotool)
from screen_reader import application, children, find_all, pump, showing, wait_for  # noqa: E402

# Where a row's body begins: the row's padding, the 36-pixel avatar and the
# gap, then the name line above it.
BODY_X = 18 + 36 + 10
BODY_Y = 5 + 17 + 3


def lists(pid):
    return find_all(application(pid), lambda n: n.get_role() == Atspi.Role.LIST
                    and n.get_name() == "Messages" and showing(n))


def rows(listed):
    return [c for c in children(listed) if c.get_role() == Atspi.Role.LIST_ITEM]


def shown_rows(pid):
    found = lists(pid)
    return [r for r in rows(found[0]) if showing(r)] if found else []


def thread_replies(pid):
    found = find_all(application(pid), lambda n: n.get_role() == Atspi.Role.LIST
                     and n.get_name() == "Thread replies" and showing(n))
    return len(rows(found[0])) if found else 0


def whole_rows(pid):
    """The rows of the first list that are on screen from top to bottom."""
    found = lists(pid)
    if not found:
        return []
    area = found[0].get_extents(Atspi.CoordType.SCREEN)

    def whole(row):
        box = row.get_extents(Atspi.CoordType.SCREEN)
        return box.y >= area.y and box.y + box.height <= area.y + area.height

    return [r for r in rows(found[0]) if showing(r) and whole(r)]


def screen_area(window):
    """The window's place on the screen as ImageMagick's geometry."""
    out = xdotool("getwindowgeometry", "--shell", window)
    g = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return f"{g['WIDTH']}x{g['HEIGHT']}+{g['X']}+{g['Y']}"


def capture(window, path="rgb:-"):
    # The screen, not the window alone: an alert over the window is part of
    # what the user sees (a window's own image leaves it black).
    return subprocess.run(["import", "-silent", "-window", "root", "-crop", screen_area(window),
                           "+repage", "-depth", "8", path], capture_output=True).stdout


def shoot(window, path):
    """Saves the window once two captures a second apart are the same (no
    window still being mapped or painted)."""
    pump(1.0)
    wait_for("the window to settle", lambda: capture(window) == (pump(1.0) or capture(window)))
    capture(window, path)
    log(f"saved {path}")


def open_with_switcher(app, window, text):
    before = set(visible_windows(app.pid))
    focus(window)
    key("ctrl+k")
    switcher = wait_for("the quick switcher",
                        lambda: next(iter(set(visible_windows(app.pid)) - before), None))
    focus(switcher)
    type_text(text)
    key("Return")
    wait_for("the quick switcher to close", lambda: switcher not in visible_windows(app.pid))
    focus(window)


def drag(start, end):
    xdotool("mousemove", "--sync", *start)
    xdotool("mousedown", 1)
    steps = 8
    for i in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * i // steps
        y = start[1] + (end[1] - start[1]) * i // steps
        xdotool("mousemove", "--sync", x, y)
        time.sleep(0.05)
    xdotool("mouseup", 1)


def run(bin_dir, scratch, pictures):
    server = Server(bin_dir, os.path.join(scratch, "server"))
    app = None
    try:
        profile = os.path.join(scratch, "profile")
        env = program_env(profile, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        app_log = open(os.path.join(scratch, "program.log"), "w")
        app = subprocess.Popen([os.path.join(bin_dir, "corvalen")], env=env,
                               stdout=app_log, stderr=subprocess.STDOUT)
        window = wait_for("the program's window", lambda: main_window(app.pid))
        focus(window)
        wait_for("the sign-in screen", lambda: shows_colour(window, FIELD_COLOURS))
        sign_in(window, server.url)
        wait_for("the first channel's history",
                 lambda: server.logged(r"GET /api/v1/channels/\w+/messages\S* 200"))
        open_with_switcher(app, window, "general")
        wait_for("#general's rows", lambda: len(whole_rows(app.pid)) >= 4)
        pump(1.0)

        # A selection from the second line of one message into the next one.
        shown = whole_rows(app.pid)
        pair = next((a, b) for a, b in zip(shown, shown[1:])
                    if "Line one" in a.get_name() and "soft breaks" in b.get_name())
        first = pair[0].get_extents(Atspi.CoordType.SCREEN)
        second = pair[1].get_extents(Atspi.CoordType.SCREEN)
        drag((first.x + BODY_X + 40, first.y + BODY_Y + 25),
             (second.x + BODY_X + 170, second.y + BODY_Y + 8))
        key("ctrl+c")
        # Pasted into the composer: the copy reached the clipboard.
        xdotool("mousemove", "--sync", first.x + 200, window_bottom(window) - 85)
        xdotool("click", 1)
        key("ctrl+v")
        shoot(window, os.path.join(pictures, "window-selection-xvfb.png"))
        key("ctrl+a", "Delete")

        # The thread of the release-candidate message (the second row): a
        # click on a row, Home, Down and T.
        box = whole_rows(app.pid)[-1].get_extents(Atspi.CoordType.SCREEN)
        xdotool("mousemove", "--sync", box.x + 30, box.y + 12)
        xdotool("click", 1)
        key("Home", "Down", "t")
        wait_for("the thread's replies", lambda: server.logged(r"GET /api/v1/messages/\w+/thread"))
        wait_for("the thread's replies shown", lambda: thread_replies(app.pid) >= 3)
        xdotool("mousemove", "--sync", 5, 5)
        shoot(window, os.path.join(pictures, "window-thread-header-xvfb.png"))

        # The conversation with Maya, then the server goes away.
        open_with_switcher(app, window, "maya")
        wait_for("the conversation's history",
                 lambda: server.logged(r"GET /api/v1/dm/\w+/messages\S* 200"))
        server.stop()
        log("the server stopped")
        focus(window)
        type_text("Are the Q3 notes final?")
        key("Return")
        wait_for("the row marked not sent",
                 lambda: any("not sent" in (r.get_name() or "") for r in whole_rows(app.pid)))
        shoot(window, os.path.join(pictures, "window-dm-not-sent-xvfb.png"))
    except Failure:
        sys.stderr.write("\n".join(server.lines[-15:]) + "\n")
        raise
    finally:
        if app and app.poll() is None:
            app.kill()
            app.wait()
        server.stop()


def window_bottom(window):
    out = xdotool("getwindowgeometry", "--shell", window)
    size = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(size["Y"]) + int(size["HEIGHT"])


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    return drive("screenshots", run, sys.argv[1], os.path.abspath(sys.argv[2]))


if __name__ == "__main__":
    sys.exit(main())
