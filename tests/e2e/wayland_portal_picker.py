"""The desktop portal's own picker over the real program, on a real Wayland
desktop: sway without a screen (the headless back end), the real
xdg-desktop-portal with its wlroots back end (xdg-desktop-portal-wlr, whose
picker is wofi in its menu mode) and PipeWire. The program runs as a Wayland
client, signed in to the local server with its demo data, joins the voice
channel Lounge on the test media server and presses "Share screen"; with the
portal's picker open, grim takes the whole screen. Then the picker's first
entry is chosen: the share starts where the compositor can hand the portal
DMA-BUF frames (a DRM render node); without one the portal refuses, and the
program must say so.

Buttons and fields are found and used through AT-SPI (no X test extension on
Wayland); keys go through sway's virtual keyboard (wtype).

Usage: wayland_portal_picker.py BIN_DIR SCREENSHOT_DIR   (see wayland_portal_picker.sh)
"""

import os
import shutil
import subprocess
import sys
import tempfile

from demo_call import Atspi, Pulse, named, start_call_servers  # noqa: E402
from portal_share import REFUSED, PipeWire  # noqa: E402
from send_message import Failure, Server, log, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PASSWORD = "corvalen-demo"
NOBODY = 65534  # sway refuses to run as root
LIBEXEC = "/usr/libexec"


def bus_has(name):
    out = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
        capture_output=True, text=True, timeout=30)
    return "boolean true" in out.stdout


def act(node):
    """Presses a button the way a screen reader does."""
    if not Atspi.Action.do_action(node, 0):
        raise Failure(f'"{node.get_name()}" did not take its action')


def banner_says(pid, text):
    return [n for n in named(pid, text) if n.get_role_name() == "label"]


def press(pid, name):
    act(wait_for(f'"{name}"', lambda: next(iter(named(pid, name)), None)))


def fill(pid, name, text):
    fields = (Atspi.Role.TEXT, Atspi.Role.PASSWORD_TEXT)
    field = wait_for(f'the field "{name}"', lambda: next(
        (n for n in named(pid, name) if n.get_role() in fields), None))
    if not Atspi.EditableText.set_text_contents(field, text):
        raise Failure(f'the field "{name}" did not take its text')


class Sway:
    """A headless sway with one 1280×800 output, run as nobody in a folder of
    its own; clients reach it by the socket's full path."""

    def __init__(self, scratch):
        self.folder = os.path.join(scratch, "wayland")
        os.makedirs(self.folder, mode=0o700)
        os.chown(self.folder, NOBODY, NOBODY)
        os.chmod(scratch, 0o755)  # nobody passes through to its folder
        config = os.path.join(self.folder, "sway.conf")
        with open(config, "w") as f:
            f.write("output HEADLESS-1 resolution 1280x800 position 0 0\n"
                    "default_border none\n")
        os.chmod(config, 0o644)
        env = dict(os.environ, XDG_RUNTIME_DIR=self.folder, HOME=self.folder,
                   WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                   WLR_RENDERER="pixman")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.log = open(os.path.join(scratch, "sway.log"), "a")
        self.proc = subprocess.Popen(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
             "sway", "-c", config], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.display = os.path.join(self.folder, "wayland-1")
        wait_for("sway's socket", lambda: os.path.exists(self.display))

    def env(self, **more):
        env = dict(os.environ, WAYLAND_DISPLAY=self.display, XDG_SESSION_TYPE="wayland",
                   XDG_CURRENT_DESKTOP="sway", **more)
        env.pop("DISPLAY", None)
        return env

    def screenshot(self, path):
        subprocess.run(["grim", path], env=self.env(), check=True, timeout=60)
        log(f"screenshot {path}")

    def keys(self, *args):
        subprocess.run(["wtype", *args], env=self.env(), check=True, timeout=30)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class DesktopPortal:
    """xdg-desktop-portal-wlr (picker: wofi) and xdg-desktop-portal on the
    session bus, started here rather than by the bus so that they see sway
    and this script's PipeWire."""

    def __init__(self, scratch, sway, pipewire):
        config = os.path.join(scratch, "xdpw.conf")
        with open(config, "w") as f:
            f.write("[screencast]\nchooser_type=dmenu\n"
                    "chooser_cmd=wofi --show dmenu --prompt 'Share which screen?'\n")
        self.log = open(os.path.join(scratch, "portal.log"), "a")
        # NO_AT_BRIDGE: wofi (GTK) without the accessibility bridge, which
        # would hand each key to the accessibility bus first.
        env = sway.env(PIPEWIRE_RUNTIME_DIR=pipewire.folder, NO_AT_BRIDGE="1")
        self.backend = subprocess.Popen(
            [f"{LIBEXEC}/xdg-desktop-portal-wlr", "-l", "DEBUG", "-c", config],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        wait_for("xdg-desktop-portal-wlr on the bus",
                 lambda: bus_has("org.freedesktop.impl.portal.desktop.wlr"))
        self.frontend = subprocess.Popen([f"{LIBEXEC}/xdg-desktop-portal", "--replace"],
                                         env=env, stdout=self.log, stderr=subprocess.STDOUT)
        wait_for("xdg-desktop-portal on the bus",
                 lambda: bus_has("org.freedesktop.portal.Desktop"))

    def stop(self):
        for proc in (self.frontend, self.backend):
            proc.terminate()
            proc.wait()


def main():
    bin_dir, shots = sys.argv[1], sys.argv[2]
    scratch = tempfile.mkdtemp(prefix="wayland-portal-")
    pulse = Pulse(scratch)
    media, server = start_call_servers(bin_dir, scratch, PASSWORD)
    sway = Sway(scratch)
    pipewire = PipeWire(os.path.join(scratch, "pipewire"))
    portal = None
    program = None
    try:
        portal = DesktopPortal(scratch, sway, pipewire)
        home = os.path.join(scratch, "demo")
        # A profile of its own, the session kept in its settings file: the
        # test session's keyring may hold another drive's session.
        env = sway.env(QT_QPA_PLATFORM="wayland", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       CORVALEN_NO_KEYCHAIN="1",
                       XDG_CONFIG_HOME=os.path.join(home, "config"),
                       XDG_DATA_HOME=os.path.join(home, "data"),
                       XDG_CACHE_HOME=os.path.join(home, "cache"))
        with open(os.path.join(scratch, "demo.log"), "a") as out:
            program = subprocess.Popen([os.path.join(bin_dir, "corvalen")], env=env,
                                       stdout=out, stderr=subprocess.STDOUT)
        pid = program.pid
        fill(pid, "Server URL", server.url)
        fill(pid, "Email", "demo@corvalen.local")
        fill(pid, "Password", PASSWORD)
        press(pid, "Sign in")
        wait_for("the sidebar", lambda: named(pid, "Sidebar"))
        log("signed in")

        # The channel switcher (Ctrl+K): its field takes the channel's name;
        # Return opens it once the switcher has the keyboard.
        def switcher():
            if not named(pid, "Jump to"):
                sway.keys("-M", "ctrl", "k", "-m", "ctrl")
            return named(pid, "Jump to")
        wait_for("the switcher", switcher, every=3)
        fill(pid, "Jump to", "Lounge")

        def opened():
            if named(pid, "Jump to"):
                sway.keys("-k", "Return")
            return named(pid, "Voice panel")
        wait_for("the voice panel", opened, every=3)
        press(pid, "Join voice")
        wait_for("connected", lambda: named(pid, "Leave voice"))
        log("in the voice room")

        before = screen_bytes(sway, scratch)
        press(pid, "Share screen")
        wait_for("the portal's picker", lambda: picker_open(portal))
        # Once wofi has drawn its list, the screen changes and then stays.
        last = [before]

        def drawn():
            now = screen_bytes(sway, scratch)
            settled = now != before and now == last[0]
            last[0] = now
            return settled
        wait_for("the picker drawn", drawn, every=1)
        sway.screenshot(os.path.join(shots, "voice-portal-picker.png"))

        # Return takes the first screen; wofi may miss a key that comes
        # before it has the keyboard, so press again while it is open.
        def chosen():
            if picker_open(portal):
                sway.keys("-k", "Return")
                return False
            return True
        wait_for("the picker closed", chosen, every=3)
        outcome = wait_for("the share, or the desktop's refusal", lambda: (
            "shared" if named(pid, "Stop screen share") else
            "refused" if banner_says(pid, REFUSED) else None))
        sway.screenshot(os.path.join(scratch, f"{outcome}.png"))
        if outcome == "shared":
            log("the screen chosen in the portal's picker is shared")
        elif os.path.exists("/dev/dri"):
            raise Failure("the desktop portal refused the share (see portal.log in the "
                          "scratch folder)")
        else:
            # xdg-desktop-portal-wlr 0.7 starts a cast only with DMA-BUF frames
            # from the compositor's screen copy; sway's software renderer
            # (pixman, the only one without a DRM device) gives none.
            log("the portal could not capture here (no DRM render node, see portal.log: "
                "\"unable to receive a valid format from wlr_screencopy\"); the program "
                "shows the desktop's refusal")
    except Failure:
        sway.screenshot(os.path.join(scratch, "failure.png"))
        log(f"scratch folder kept: {scratch}")
        raise
    finally:
        if program and program.poll() is None:
            program.terminate()
            program.wait()
        if portal:
            portal.stop()
        pipewire.stop()
        sway.stop()
        server.stop()
        media.terminate()
        media.wait()
        pulse.stop()
    shutil.rmtree(scratch, ignore_errors=True)


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def picker_open(portal):
    """wofi runs under the portal's back end (through a shell)."""
    out = subprocess.run(["pgrep", "-x", "wofi"], capture_output=True, text=True).stdout
    return any(portal.backend.pid in (parent(int(p)), parent(parent(int(p))))
               for p in out.split())


def screen_bytes(sway, scratch):
    path = os.path.join(scratch, "probe.png")
    subprocess.run(["grim", path], env=sway.env(), check=True, timeout=60)
    with open(path, "rb") as f:
        return f.read()


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        log(f"FAILED: {failure}")
        sys.exit(1)
