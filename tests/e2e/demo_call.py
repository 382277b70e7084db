#!/usr/bin/env python3
"""Two copies of the real program call each other, driven as their users would.

The demo's two people (demo@ and maya@corvalen.local, the second copy with
CORVALEN_PROFILE=second) sign in through their sign-in screens, open the
voice channel Lounge with Ctrl+K and press "Join voice". Each one's
microphone is a PulseAudio null sink fed with a tone of its own (440 Hz for
the first, 660 Hz for the second); each one's speaker is another null sink
whose monitor this script listens to, so "hears the other" means: the other's
tone, not one's own, is loud at one's speaker. The sound server is restarted
mid-call and both must hear each other again. Then each shares the screen
(ximagesrc on this X display), sets the other's microphone volume to 0 and
back to the top with the keyboard on the other's tile, and asks for the
camera (this machine has none). Finally both copies are restarted with
CORVALEN_TEST_MEDIA=1 and without signing in (their sessions come back from
the credential store, one item per profile) and send the test pattern as
their camera.

Buttons are found by their accessible names through AT-SPI and clicked with
the X test extension (xdotool); keys go the same way. Every step waits on a
condition with a generous deadline.

Usage: demo_call.py BIN_DIR [SCREENSHOT_DIR]   (see demo_call.sh)
"""

import array
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from send_message import (Failure, Server, focus, key, log, main_window,  # noqa: E402
                          shows_colour, type_text, wait_for, xdotool, FIELD_COLOURS)

PASSWORD = "corvalen-demo"
PEOPLE = (
    # email, profile, tone, name shown
    ("demo@corvalen.local", "", 440, "Demo User"),
    ("maya@corvalen.local", "second", 660, "Maya Lindqvist"),
)
SCREEN = "1280x860x24"
RATE = 16000


class Display:
    """A virtual X display of its own for one person: each window is alone on
    its screen, as on two people's computers (and the program centres its
    window whenever it becomes active, so two on one screen would overlap)."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", SCREEN,
                                      "-nolisten", "tcp"], pass_fds=(write,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.name = f":{number}"

    def use(self):
        # The helpers run xdotool and import with the process's DISPLAY.
        os.environ["DISPLAY"] = self.name

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


# ---- sound ----

class Pulse:
    """A private PulseAudio server: per person a microphone and a speaker sink."""

    def __init__(self, scratch):
        runtime = os.environ["XDG_RUNTIME_DIR"]
        self.socket = os.path.join(runtime, "pulse", "native")
        self.scratch = scratch
        self.tones = []
        self.start()

    def start(self):
        args = ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                "--load=module-native-protocol-unix"]
        for name in ("demo", "maya"):
            for part in ("mic", "out"):
                args.append(f"--load=module-null-sink sink_name={name}_{part} "
                            f"sink_properties=device.description={name}-{part}")
            # The microphone: what plays into the "mic" sink, as a source of
            # its own (Qt does not list a sink's monitor as a microphone).
            args.append(f"--load=module-remap-source master={name}_mic.monitor "
                        f"source_name={name}_microphone "
                        f"source_properties=device.description={name}-microphone")
        self.log = open(os.path.join(self.scratch, "pulseaudio.log"), "a")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)
        wait_for("the sound server", lambda: os.path.exists(self.socket))
        for sink, frequency in [tone for tone, _ in self.tones]:
            self._play(sink, frequency)

    def restart(self):
        """Stops the sound server (and so the tones) and starts it again with the
        same devices, as a user restarting PulseAudio or PipeWire would."""
        self.stop()
        if os.path.exists(self.socket):  # so that start() waits for the new one
            os.unlink(self.socket)
        self.start()

    def play_tone(self, sink, frequency):
        self.tones.append(((sink, frequency), None))
        self._play(sink, frequency)

    def _play(self, sink, frequency):
        at = next(i for i, (tone, _) in enumerate(self.tones) if tone == (sink, frequency))
        self.tones[at] = ((sink, frequency), subprocess.Popen(
            ["gst-launch-1.0", "-q", "audiotestsrc", "is-live=true", f"freq={frequency}",
             "volume=0.3", "!", "audio/x-raw,rate=48000,channels=1", "!", "pulsesink",
             f"device={sink}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def levels(self, sink, frequencies, seconds=1.0):
        """dBFS of each frequency in `seconds` of what plays on `sink`."""
        rec = subprocess.run(
            ["timeout", str(seconds + 4), "parec", f"--device={sink}.monitor", "--raw",
             "--format=s16le", f"--rate={RATE}", "--channels=1"],
            capture_output=True, timeout=seconds + 10, check=False)
        # parec runs until timeout kills it; keep the last `seconds`.
        samples = array.array("h", rec.stdout[: len(rec.stdout) // 2 * 2])
        samples = samples[-int(RATE * seconds):]
        if len(samples) < RATE * seconds / 2:
            raise Failure(f"parec recorded too little from {sink}")
        return {f: goertzel_db(samples, f) for f in frequencies}

    def stop(self):
        for p in [p for _, p in self.tones] + [self.proc]:
            if p is not None and p.poll() is None:
                p.terminate()
                p.wait()


def goertzel_db(samples, frequency):
    """Amplitude of one frequency in dBFS (a full-scale sine gives 0)."""
    n = len(samples)
    k = 2 * math.cos(2 * math.pi * frequency / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s0 = x / 32768.0 + k * s1 - s2
        s2, s1 = s1, s0
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    amplitude = 2 * math.sqrt(max(power, 0)) / n
    return 20 * math.log10(amplitude) if amplitude > 0 else -200.0


# ---- accessibility ----

def application(pid):
    # The list of programs is kept up to date by signals, which only the
    # main loop delivers; this script runs none, so a program started again
    # could stay missing from it.
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass
    desktop = Atspi.get_desktop(0)
    desktop.clear_cache()
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def find_all(node, predicate, found=None, depth=0):
    found = [] if found is None else found
    if node is None or depth > 60:
        return found
    try:
        if predicate(node):
            found.append(node)
        for i in range(node.get_child_count()):
            find_all(node.get_child_at_index(i), predicate, found, depth + 1)
    except gi.repository.GLib.Error:
        pass
    return found


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def named(pid, name, role=None):
    """The showing accessible objects of program `pid` called `name`."""
    def match(node):
        return (node.get_name() == name and showing(node)
                and (role is None or node.get_role() == role))
    return find_all(application(pid), match)


def text_shown(pid, pattern):
    rx = re.compile(pattern)

    def match(node):
        if not showing(node):
            return False
        if rx.search(node.get_name() or ""):
            return True
        try:  # only objects with text answer
            return bool(rx.search(Atspi.Text.get_text(node, 0, -1) or ""))
        except (gi.repository.GLib.Error, TypeError):
            return False
    return find_all(application(pid), match)


def centre(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return box.x + box.width // 2, box.y + box.height // 2


def click(copy, node):
    copy.display.use()
    x, y = centre(node)
    xdotool("mousemove", "--sync", x, y)
    xdotool("click", 1)


def press(copy, name):
    node = wait_for(f'"{name}" at {copy.person}',
                    lambda: next(iter(named(copy.pid, name)), None))
    click(copy, node)
    return node


# ---- the program ----

class Copy:
    """One copy of the program with its own settings folders (and profile)."""

    def __init__(self, bin_dir, scratch, display, email, profile, tone, name, extra_env=None):
        self.email, self.profile, self.tone, self.display = email, profile, tone, display
        self.name = name
        display.use()
        self.person = email.split("@")[0]
        home = os.path.join(scratch, self.person)
        for folder in ("config", "data", "cache"):
            os.makedirs(os.path.join(home, folder), mode=0o700, exist_ok=True)
        settings = os.path.join(home, "config", "Corvalen", "Corvalen.conf")
        self.settings = settings
        if not os.path.exists(settings):
            # The microphone and speaker the user picked in Settings.
            os.makedirs(os.path.dirname(settings), exist_ok=True)
            with open(settings, "w") as f:
                f.write(f"[General]\naudioInputId={self.person}_microphone\n"
                        f"audioOutputId={self.person}_out\n")
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"))
        env.pop("CORVALEN_NO_KEYCHAIN", None)
        env.pop("CORVALEN_PROFILE", None)
        if profile:
            env["CORVALEN_PROFILE"] = profile
        env.update(extra_env or {})
        self.log = open(os.path.join(scratch, f"{self.person}.log"), "a")
        self.proc = subprocess.Popen([os.path.join(bin_dir, "corvalen")], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.pid = self.proc.pid
        self.window = wait_for(f"{self.person}'s window", lambda: main_window(self.pid))
        log(f"{self.person}: window {self.window} on {display.name}")

    def sign_in(self, server):
        self.display.use()
        focus(self.window)
        wait_for(f"{self.person}'s sign-in screen",
                 lambda: shows_colour(self.window, FIELD_COLOURS), every=0.5)
        done = r"POST /api/v1/auth/login 200"
        before = server.count(done)
        key("shift+Tab", "ctrl+a")
        type_text(server.url)
        key("Tab")
        type_text(self.email)
        key("Tab")
        type_text(PASSWORD)
        key("Return")
        wait_for(f"{self.person}'s sign-in", lambda: server.count(done) > before)
        log(f"{self.person}: signed in")

    def open_channel(self, name):
        wait_for(f"{self.person}'s sidebar", lambda: named(self.pid, "Sidebar"))
        self.display.use()
        # The switcher is a window of its own. A copy just started may miss
        # the first Ctrl+K, and without a window manager the switcher gets
        # the keyboard only if the program was active when it opened: typing
        # would go to the main window, which the open switcher blocks, and
        # every later click would be lost (the channel shown may already be
        # the one asked for, so nothing else tells). Press again while it is
        # not there, and give it the keyboard as a window manager would.
        def switcher():
            if not self.window_named("Jump to"):
                focus(self.window)
                key("ctrl+k")
                deadline = time.monotonic() + 3
                while not self.window_named("Jump to") and time.monotonic() < deadline:
                    time.sleep(0.2)
            return self.window_named("Jump to")
        focus(wait_for(f"{self.person}'s switcher", switcher))
        type_text(name)
        key("Return")
        # The channel may be shown already (the last one open): wait for the
        # switcher to close too. A copy just started has been seen to lose
        # that Return; a person would press it again.
        pressed = [time.monotonic()]

        def closed():
            window = self.window_named("Jump to")
            if window and time.monotonic() - pressed[0] > 3:
                focus(window)
                key("Return")
                pressed[0] = time.monotonic()
            return not window
        wait_for(f"{self.person}'s switcher closed", closed)
        wait_for(f"{self.person}'s voice panel", lambda: named(self.pid, "Voice panel"))

    def window_named(self, title):
        self.display.use()
        out = xdotool("search", "--all", "--onlyvisible", "--pid", self.pid, "--name", f"^{title}",
                      check=False)
        return next(iter(int(w) for w in out.split()), None)

    def screenshot(self, path):
        self.display.use()
        subprocess.run(["import", "-silent", "-window", str(self.window), path], check=True)
        log(f"{self.person}: screenshot {path}")

    def quit(self):
        if self.proc.poll() is None:
            self.display.use()
            focus(self.window)
            key("ctrl+q")
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def share_screen(copy):
    """Shares the main display through the picker; fails on the panel's error."""
    press(copy, "Share screen")
    row = wait_for(f"{copy.person}'s share picker",
                   lambda: next(iter(find_all(
                       application(copy.pid),
                       lambda n: (n.get_name() or "").startswith("Main display")
                       and showing(n))), None))
    click(copy, row)
    wait_for(f"{copy.person} sharing",
             lambda: named(copy.pid, "Stop screen share")
             or text_shown(copy.pid, r"^Screen share failed"))
    failed = text_shown(copy.pid, r"^Screen share failed")
    if failed:
        raise Failure(f"{copy.person}: {failed[0].get_name()}")


def tile_picture(viewer, person):
    """The video inside `person`'s stream tile in `viewer`'s window (raw pixels),
    without the edge, where the speaking ring is drawn, and the name bar."""
    tiles = [n for n in named(viewer.pid, person)
             if n.get_extents(Atspi.CoordType.SCREEN).height >= 150]
    if not tiles:
        raise Failure(f"no tile of {person} at {viewer.person}")
    box = tiles[0].get_extents(Atspi.CoordType.SCREEN)
    viewer.display.use()
    shot = subprocess.run(
        ["import", "-silent", "-window", "root", "-crop",
         f"{box.width - 20}x{box.height - 60}+{box.x + 10}+{box.y + 10}", "-depth", "8", "rgb:-"],
        capture_output=True, check=True)
    return shot.stdout


def changed(picture, before, at_least):
    """Whether `at_least` bytes of the picture changed clearly (not coding noise)."""
    return sum(1 for a, b in zip(picture, before) if abs(a - b) > 60) >= at_least


def hears(pulse, listener, speaker_tone, own_tone, what):
    """Waits until `listener` hears `speaker_tone` loud and its own tone quiet."""
    def check():
        got = pulse.levels(f"{listener.person}_out", (speaker_tone, own_tone))
        log(f"{listener.person}'s speaker: {speaker_tone} Hz {got[speaker_tone]:.1f} dBFS, "
            f"{own_tone} Hz {got[own_tone]:.1f} dBFS ({what})")
        return got if got[speaker_tone] > -40 and got[own_tone] < got[speaker_tone] - 20 else None
    return wait_for(what, check, every=0)


def silent(pulse, listener, tone, what):
    def check():
        got = pulse.levels(f"{listener.person}_out", (tone,))
        log(f"{listener.person}'s speaker: {tone} Hz {got[tone]:.1f} dBFS ({what})")
        return got if got[tone] < -70 else None
    return wait_for(what, check, every=0)


def secret_items():
    """(attributes) of every item in the Secret Service's default collection."""
    out = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
         "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.SearchItems",
         "{}"], capture_output=True, text=True, check=True).stdout
    items = []
    for path in re.findall(r"'(/org/freedesktop/secrets/collection/[^']+)'", out):
        attrs = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
             "--object-path", path, "--method", "org.freedesktop.DBus.Properties.Get",
             "org.freedesktop.Secret.Item", "Attributes"],
            capture_output=True, text=True, check=True).stdout
        items.append(dict(re.findall(r"'([^']*)': '([^']*)'", attrs)))
    return items


def start_call_servers(bin_dir, scratch, password, verbose=False):
    """The test media server (its log in `scratch`) and the local server with
    the demo data, which hands out rooms on it: returns (media, server)."""
    secret = os.urandom(16).hex()
    media_env = dict(os.environ, LIVEKIT_API_KEY="corvalen-demo", LIVEKIT_API_SECRET=secret)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    media = subprocess.Popen(["node", os.path.join(root, "tests/media-server/server.mjs"),
                              "--listen", "127.0.0.1:0", *(["--verbose"] if verbose else [])],
                             env=media_env, stdout=subprocess.PIPE,
                             stderr=open(os.path.join(scratch, "media-server.log"), "w"),
                             text=True)
    line = media.stdout.readline()
    found = re.match(r"listening (ws://\S+)", line)
    if not found:
        media.kill()
        raise Failure(f"the media server did not start: {line!r}")
    log(f"media server at {found.group(1)}")
    server = Server(bin_dir, os.path.join(scratch, "server"),
                    extra_args=["--livekit-url", found.group(1)],
                    env=dict(media_env, CORVALEN_DEMO_PASSWORD=password,
                             CORVALEN_DEMO_SECOND_PASSWORD=password))
    return media, server


def run(bin_dir, shots, scratch):
    pulse = Pulse(scratch)
    media, server = start_call_servers(bin_dir, scratch, PASSWORD, verbose=True)
    copies = []
    displays = []
    faults = []
    try:
        displays = [Display() for _ in PEOPLE]
        for email, profile, tone, name in PEOPLE:
            pulse.play_tone(f"{email.split('@')[0]}_mic", tone)
        for person, display in zip(PEOPLE, displays):
            copy = Copy(bin_dir, scratch, display, *person)
            copies.append(copy)
            copy.sign_in(server)
        demo, maya = copies

        # Two sessions in the credential store, one per profile; none in a file.
        items = wait_for("two sessions in the credential store",
                         lambda: (lambda i: i if len(i) >= 2 else None)(
                             [a for a in secret_items() if a.get("server") == "com.corvalen.mac"
                              or a.get("service") == "com.corvalen.mac"]))
        log(f"credential store: {items}")
        keys = sorted(a.get("user") or a.get("username") or a.get("key") for a in items)
        if keys != ["session", "session-second"]:
            raise Failure(f"credential items {keys}")
        for copy in copies:
            with open(copy.settings) as f:
                if "session" in f.read():
                    raise Failure(f"{copy.person}'s settings file holds a session")

        for copy in copies:
            copy.open_channel("Lounge")
        for copy in copies:
            press(copy, "Join voice")
        for copy in copies:
            wait_for(f"{copy.person} connected", lambda c=copy: named(c.pid, "Leave voice"))
        log("both in the call")

        # Talk: each hears the other's tone at its speaker, not its own.
        hears(pulse, demo, 660, 440, "demo hearing maya")
        hears(pulse, maya, 440, 660, "maya hearing demo")

        # The sound server restarts mid-call: both stay in the call and hear
        # each other again once it is back.
        pulse.restart()
        log("sound server restarted")
        hears(pulse, demo, 660, 440, "demo hearing maya after the sound server restarted")
        hears(pulse, maya, 440, 660, "maya hearing demo after the sound server restarted")
        for copy in copies:
            if not named(copy.pid, "Leave voice"):
                raise Failure(f"{copy.person} left the call when the sound server restarted")

        # Camera: there is none on this machine.
        press(demo, "Turn camera on")
        wait_for("the no-camera message",
                 lambda: text_shown(demo.pid, r"^No camera was found\.$"))
        demo.screenshot(os.path.join(shots, "demo-call-no-camera.png"))

        # Screen: each shares the display through the picker.
        for copy in copies:
            share_screen(copy)
        for copy, other in ((demo, maya), (maya, demo)):
            wait_for(f"{other.person}'s tile at {copy.person}",
                     lambda c=copy: named(c.pid, "Microphone volume"))
        log("both share their screens and see each other's")
        # Volume: each turns the other down to 0 and then up to the top.
        for listener, speaker in ((demo, maya), (maya, demo)):
            slider = named(listener.pid, "Microphone volume")[0]
            click(listener, slider)
            key("Home")
            silent(pulse, listener, speaker.tone, f"{listener.person} turned {speaker.person} to 0")
            key("End")
            hears(pulse, listener, speaker.tone, listener.tone,
                  f"{listener.person} turned {speaker.person} to the top")
        time.sleep(1)  # let a few more frames of the shared screens arrive
        demo.screenshot(os.path.join(shots, "demo-call-first.png"))
        maya.screenshot(os.path.join(shots, "demo-call-second.png"))
        if os.environ.get("CORVALEN_DEMO_CALL_HOLD"):
            log("holding the call for a look")
            time.sleep(float(os.environ["CORVALEN_DEMO_CALL_HOLD"]))

        # The shared screen keeps changing: each opens the quick switcher
        # over its window and the other must see it. Checked last in this
        # call and reported at the end, so the steps after it still run.
        try:
            for sharer, viewer in ((demo, maya), (maya, demo)):
                before = tile_picture(viewer, sharer.name)
                sharer.display.use()
                focus(sharer.window)
                key("ctrl+k")
                try:
                    wait_for(f"{viewer.person} seeing {sharer.person}'s shared screen change",
                             lambda s=sharer, v=viewer: changed(tile_picture(v, s.name), before,
                                                                len(before) // 50))
                    log(f"{viewer.person} sees {sharer.person}'s shared screen change")
                finally:
                    sharer.display.use()
                    key("Escape")
        except Failure as fault:
            log(f"FAULT: {fault}")
            faults.append(str(fault))
        for copy in copies:
            copy.quit()
        copies = []

        # Camera with the test pattern: both copies again, signed in from the
        # credential store (no sign-in screen).
        logins = server.count(r"POST /api/v1/auth/login 200")
        for person, display in zip(PEOPLE, displays):
            copies.append(Copy(bin_dir, scratch, display, *person,
                               extra_env={"CORVALEN_TEST_MEDIA": "1"}))
        demo, maya = copies
        for copy in copies:
            copy.open_channel("Lounge")
        if server.count(r"POST /api/v1/auth/login 200") != logins:
            raise Failure("a copy had to sign in again")
        log("both sessions restored from the credential store")
        for copy in copies:
            press(copy, "Join voice")
            wait_for(f"{copy.person} connected", lambda c=copy: named(c.pid, "Leave voice"))
            press(copy, "Turn camera on")
            wait_for(f"{copy.person}'s camera on", lambda c=copy: named(c.pid, "Turn camera off"))
        for copy, other in ((demo, maya), (maya, demo)):
            wait_for(f"{other.person}'s camera tile at {copy.person}",
                     lambda c=copy: named(c.pid, "Microphone volume"))
            # The pattern's ball moves: a changing picture is a stream of frames.
            # The ball is small in the tile and crosses the cut edges, so each
            # picture is compared with the one before (the first may show no
            # ball at all), and part of a ball counts.
            last = [tile_picture(copy, other.name)]

            def moved(c=copy, o=other):
                picture = tile_picture(c, o.name)
                moving = changed(picture, last[0], 100)
                last[0] = picture
                return moving
            wait_for(f"{other.person}'s camera moving at {copy.person}", moved, every=0.3)
            log(f"{copy.person} sees {other.person}'s camera pattern move")
            # Now, while the ball is inside the tile's visible band.
            copy.screenshot(os.path.join(shots, f"demo-call-camera-{copy.person}.png"))
        if os.environ.get("CORVALEN_DEMO_CALL_HOLD"):
            log("holding the call for a look")
            time.sleep(float(os.environ["CORVALEN_DEMO_CALL_HOLD"]))

        # A screen shared, stopped and shared again in the same call (the test
        # pattern stands for the screen): each share is a new offer.
        for round in (1, 2):
            share_screen(demo)
            press(demo, "Stop screen share")
            wait_for(f"demo's share {round} stopped", lambda: named(demo.pid, "Share screen"))
        log("demo shared the screen twice")

        for copy in copies:
            copy.quit()
        copies = []
        if faults:
            raise Failure("; ".join(faults))
    except Failure:
        for copy in copies:
            log(f"{copy.person}'s program: {'running' if copy.proc.poll() is None else 'ended with ' + str(copy.proc.returncode)}")
        for i, display in enumerate(displays):
            display.use()
            picture = os.path.join(scratch, f"failure-{i}.png")
            subprocess.run(["import", "-silent", "-window", "root", picture])
            print(f"demo-call: the screen at the failure: {picture}", file=sys.stderr)
        if os.environ.get("CORVALEN_DEMO_CALL_PAUSE"):
            log(f"pausing for inspection; sound server at {pulse.socket}")
            time.sleep(float(os.environ["CORVALEN_DEMO_CALL_PAUSE"]))
        raise
    finally:
        for copy in copies:
            if copy.proc.poll() is None:
                copy.proc.kill()
                copy.proc.wait()
        server.stop()
        with open(os.path.join(scratch, "server.log"), "w") as f:
            f.write("\n".join(server.lines) + "\n")
        for display in displays:
            display.stop()
        media.terminate()
        media.wait()
        pulse.stop()


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    bin_dir = os.path.abspath(sys.argv[1])
    shots = os.path.abspath(sys.argv[2]) if len(sys.argv) == 3 else tempfile.mkdtemp(
        prefix="corvalen-demo-call-shots.")
    scratch = tempfile.mkdtemp(prefix="corvalen-demo-call.")
    keep = os.environ.get("CORVALEN_DEMO_CALL_KEEP") == "1"
    try:
        run(bin_dir, shots, scratch)
    except Failure as failure:
        print(f"demo-call: FAILED: {failure} (logs in {scratch})", file=sys.stderr)
        keep = True
        return 1
    finally:
        if not keep:
            shutil.rmtree(scratch, ignore_errors=True)
    print(f"demo-call: passed; screenshots in {shots}")
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
