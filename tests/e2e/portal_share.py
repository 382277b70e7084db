"""Screen sharing through the desktop portal, in the real program: the program
runs on a virtual X display but is told its desktop is a Wayland one
(XDG_SESSION_TYPE=wayland), so the share button asks the desktop portal.
The portal is tests/voice/portal/fake-screencast-portal.py on the session
bus, handing out PipeWire's test pattern from a PipeWire daemon of this
script's own; the room is a real one on the test media server
(tests/media-server), so the program's own pipewiresrc captures the stream
and its own tile shows what it sends.

Steps: without a portal the panel names what is missing; with the portal's
dialog open the share button waits; a portal that goes away ends the wait;
the user's cancel is no error; a chosen screen is shared and its restore
token kept in the settings; stopping the share ends the portal session; the
desktop ending the session (its own "stop sharing" control) ends the share.
(That the kept token goes out with the next share is checked by the voice
tests, PortalScreenSources.KeepsTheRestoreTokenForTheNextShare.) Screenshots of the
missing portal, the open dialog and the share go to SCREENSHOT_DIR.

Usage: portal_share.py BIN_DIR SCREENSHOT_DIR   (see portal_share.sh)
"""

import json
import os
import re
import subprocess
import sys
import tempfile

from demo_call import (Atspi, Copy, Display, Pulse, named, press,  # noqa: E402
                       start_call_servers)
from send_message import Failure, Server, log, wait_for, xdotool  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PORTAL = os.path.join(HERE, "..", "voice", "portal", "fake-screencast-portal.py")
PASSWORD = "corvalen-demo"
NO_PORTAL = ("Screen sharing needs the desktop portal (xdg-desktop-portal). Install it, "
             "then try again.")
REFUSED = ("Screen sharing was cancelled or refused by the desktop. Try again and choose a "
           "screen or window to share.")
ASKING = "Choose what to share in the desktop's dialog."
NODE = "corvalen-test-screen"


class PipeWire:
    """A PipeWire daemon and WirePlumber in `folder`, offering PipeWire's own
    test pattern as the video source NODE."""

    def __init__(self, folder):
        self.folder = folder
        conf = os.path.join(folder, "config", "pipewire", "pipewire.conf.d")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "test-screen.conf"), "w") as f:
            f.write("context.spa-libs = { videotestsrc = videotestsrc/libspa-videotestsrc }\n"
                    "context.objects = [ { factory = spa-node-factory args = {\n"
                    f"  factory.name = videotestsrc node.name = {NODE}\n"
                    "  media.class = Video/Source } } ]\n")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=folder, PIPEWIRE_RUNTIME_DIR=folder,
                        XDG_CONFIG_HOME=os.path.join(folder, "config"),
                        XDG_STATE_HOME=os.path.join(folder, "state"))
        errors = open(os.path.join(folder, "pipewire.log"), "a")
        self.daemon = subprocess.Popen(["pipewire"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=errors)
        wait_for("PipeWire", lambda: os.path.exists(os.path.join(folder, "pipewire-0")))
        self.manager = subprocess.Popen(["wireplumber"], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=errors)
        wait_for("the test pattern in PipeWire", self.offers_node)

    def offers_node(self):
        dump = subprocess.run(["pw-dump"], env=self.env, capture_output=True, timeout=30)
        try:
            objects = json.loads(dump.stdout or b"[]")
        except ValueError:
            return False
        return any(((o.get("info") or {}).get("props") or {}).get("node.name") == NODE
                   for o in objects)

    def stop(self):
        for proc in (self.manager, self.daemon):
            proc.terminate()
            proc.wait()


class Portal:
    def __init__(self, scratch, answer, pipewire_dir):
        self.log = os.path.join(scratch, "portal.log")
        self.proc = subprocess.Popen(
            [sys.executable, PORTAL, "--answer", answer, "--pipewire-dir", pipewire_dir,
             "--node", NODE, "--log", self.log], stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise Failure("the stand-in portal did not start")

    def calls(self, method):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [c for c in map(json.loads, f) if c["method"] == method]

    def end_sharing(self):
        """The desktop's own "stop sharing" control: the stand-in closes every
        started session (Closed) and answers their paths."""
        out = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
             "/org/freedesktop/portal/desktop", "org.corvalen.test.PortalDesktop.EndSharing"],
            capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            raise Failure(f"the stand-in portal did not end the share: {out.stderr.strip()}")
        return re.findall(r'object path "([^"]+)"', out.stdout)

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def banner_says(copy, text):
    return [n for n in named(copy.pid, text) if n.get_role_name() == "label"]


def share(copy):
    press(copy, "Share screen")


def main():
    bin_dir, shots = sys.argv[1], sys.argv[2]
    scratch = tempfile.mkdtemp(prefix="portal-share-")
    pulse = Pulse(scratch)
    media, server = start_call_servers(bin_dir, scratch, PASSWORD)
    display = Display()
    pipewire = PipeWire(os.path.join(scratch, "pipewire"))
    copy = None
    portal = None
    try:
        copy = Copy(bin_dir, scratch, display, "demo@corvalen.local", "", 440, "demo",
                    extra_env={"XDG_SESSION_TYPE": "wayland"})
        copy.sign_in(server)
        copy.open_channel("Lounge")
        press(copy, "Join voice")
        wait_for("connected", lambda: named(copy.pid, "Leave voice"))

        share(copy)
        wait_for("the missing portal named", lambda: banner_says(copy, NO_PORTAL))
        copy.screenshot(os.path.join(shots, "voice-portal-missing.png"))

        portal = Portal(scratch, "hold", pipewire.folder)
        share(copy)
        wait_for("the portal's dialog asked for", lambda: portal.calls("Start"))
        wait_for("the missing-portal text cleared", lambda: not banner_says(copy, NO_PORTAL))
        button = named(copy.pid, "Share screen")[0]
        if button.get_state_set().contains(Atspi.StateType.ENABLED):
            raise Failure("the share button can ask again while the dialog is open")
        wait_for("the hint on where to choose", lambda: named(copy.pid, ASKING))
        copy.screenshot(os.path.join(shots, "voice-portal-asking.png"))
        portal.stop()
        wait_for("the end of the wait once the portal left", lambda: banner_says(copy, REFUSED))
        log("a portal leaving during its dialog ends the wait")

        portal = Portal(scratch, "cancel", pipewire.folder)
        share(copy)
        wait_for("the cancelled dialog", lambda: portal.calls("Close"))
        wait_for("no error after a cancel", lambda: not banner_says(copy, REFUSED))
        portal.stop()
        log("a cancel is no error")

        portal = Portal(scratch, "ok", pipewire.folder)
        share(copy)
        wait_for("sharing", lambda: named(copy.pid, "Stop screen share"))
        with open(copy.settings) as f:
            if "screenCastRestoreToken=restore-1" not in f.read():
                raise Failure("the restore token was not kept")
        xdotool("mousemove", "--sync", 0, 0)
        copy.screenshot(os.path.join(shots, "voice-portal-sharing.png"))
        press(copy, "Stop screen share")
        wait_for("the session closed with the share",
                 lambda: len(portal.calls("Close")) >= 2)
        log("stopping the share ended the portal session")

        share(copy)
        wait_for("sharing again", lambda: named(copy.pid, "Stop screen share"))
        ended = portal.end_sharing()
        if len(ended) != 1:
            raise Failure(f"the desktop had {len(ended)} shares to end, not one")
        wait_for("the share ended by the desktop", lambda: named(copy.pid, "Share screen"))
        if named(copy.pid, "Stop screen share"):
            raise Failure("the stop control stayed after the desktop ended the share")
        log("the desktop's own stop control ended the share in the program")
    except Failure:
        if copy:
            copy.screenshot(os.path.join(scratch, "failure.png"))
        raise
    finally:
        if copy:
            copy.quit()
        if portal:
            portal.stop()
        pipewire.stop()
        display.stop()
        server.stop()
        media.terminate()
        media.wait()
        pulse.stop()


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        log(f"FAILED: {failure}")
        sys.exit(1)
