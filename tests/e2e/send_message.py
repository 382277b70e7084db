#!/usr/bin/env python3
"""The real program on a real X server against the local server with demo data.

Signs in through the sign-in screen, switches channel with Ctrl+K, types a
message into the composer and sends it with Return, checks through the
server's REST API that the message arrived, then quits with Ctrl+Q.

Keys go in through the X test extension (xdotool), as a user's would. Every
step waits on a condition (a request in the server's log, a window, pixels,
an answer of the API) with a generous deadline, never on a fixed pause alone:
the machine may be heavily loaded.

Usage: send_message.py BIN_DIR   (inside an X server: see run.sh)
"""

import json
import os
import queue
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

DEMO_EMAIL = "demo@corvalen.local"
DEMO_PASSWORD = "corvalen-demo"
TARGET_CHANNEL = "random"  # not the channel the program opens first
# The sign-in fields' background, light or dark: drawn by the sign-in screen
# only, not by the progress indicator before it.
FIELD_COLOURS = (bytes.fromhex("E9EAEC"), bytes.fromhex("2B2D31"))
STEP_DEADLINE = float(os.environ.get("CORVALEN_E2E_STEP_SECONDS", "120"))  # any one step


class Failure(Exception):
    pass


def log(text):
    print(f"[e2e {time.strftime('%H:%M:%S')}] {text}", flush=True)


def wait_for(what, condition, deadline=STEP_DEADLINE, every=0.2):
    """Polls `condition` until it returns a true value; fails after `deadline`."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure(f"timed out after {deadline:.0f} s waiting for {what}")
        time.sleep(every)


class Server:
    """corvalen-server with demo data on a port the system picks."""

    def __init__(self, bin_dir, data_dir, extra_args=(), env=None):
        self.proc = subprocess.Popen(
            [os.path.join(bin_dir, "corvalen-server"), "--listen", "127.0.0.1:0",
             "--data", data_dir, "--demo", *extra_args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1, env=env)
        self.lines = []
        self.lock = threading.Lock()
        self.address = queue.Queue()
        threading.Thread(target=self._read_stdout, daemon=True).start()
        threading.Thread(target=self._read_log, daemon=True).start()
        try:
            self.url = self.address.get(timeout=STEP_DEADLINE)
        except queue.Empty:
            raise Failure("the server never said where it listens")

    def _read_stdout(self):
        for line in self.proc.stdout:
            m = re.match(r"listening (http://\S+)", line)
            if m:
                self.address.put(m.group(1))

    def _read_log(self):
        for line in self.proc.stderr:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def count(self, pattern):
        """How many logged request lines match `pattern`."""
        rx = re.compile(pattern)
        with self.lock:
            return sum(1 for line in self.lines if rx.search(line))

    def logged(self, pattern):
        return self.count(pattern) > 0

    def api(self, method, path, body=None, token=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.url + path, data=data, method=method)
        request.add_header("Content-Type", "application/json")
        if token:
            request.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.loads(answer.read())["data"]  # answers come as {"data": ...}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def xdotool(*args, check=True):
    result = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                            timeout=STEP_DEADLINE)
    if check and result.returncode != 0:
        raise Failure(f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
    return result.stdout


def visible_windows(pid):
    out = xdotool("search", "--onlyvisible", "--pid", pid, check=False)
    return [int(w) for w in out.split()]


def window_area(window):
    out = xdotool("getwindowgeometry", "--shell", window, check=False)
    size = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(size.get("WIDTH", 0)) * int(size.get("HEIGHT", 0))


def main_window(pid):
    """The program's largest mapped window (Qt keeps small helper windows too)."""
    windows = [w for w in visible_windows(pid) if window_area(w) > 200 * 200]
    return max(windows, key=window_area) if windows else None


def shows_colour(window, colours):
    """Whether a pixel of exactly one of `colours` (RGB bytes) is drawn in the window."""
    shot = subprocess.run(["import", "-silent", "-window", str(window), "-depth", "8", "rgb:-"],
                          capture_output=True, timeout=STEP_DEADLINE)
    pixels = shot.stdout
    return shot.returncode == 0 and any(
        pixels[i:i + 3] in colours for i in range(0, len(pixels) - 2, 3))


def focus(window):
    # Without a window manager nobody gives a window the keyboard back when a
    # dialog closes; this does what one would.
    xdotool("windowfocus", "--sync", window)


def type_text(text):
    xdotool("type", "--delay", 40, text)


def key(*keys):
    xdotool("key", "--delay", 60, *keys)


def program_env(profile, **extra):
    """The environment of the program run with a profile of its own (its
    folders made here), the session kept in the settings file."""
    for folder in ("config", "data", "cache", "run"):
        os.makedirs(os.path.join(profile, folder), mode=0o700, exist_ok=True)
    return dict(os.environ, QT_QPA_PLATFORM="xcb", CORVALEN_NO_KEYCHAIN="1",
                XDG_CONFIG_HOME=os.path.join(profile, "config"),
                XDG_DATA_HOME=os.path.join(profile, "data"),
                XDG_CACHE_HOME=os.path.join(profile, "cache"),
                XDG_RUNTIME_DIR=os.path.join(profile, "run"), **extra)


def sign_in(window, url, email=DEMO_EMAIL, password=DEMO_PASSWORD):
    """Fills in the sign-in screen and presses Return."""
    # The sign-in screen starts in the email field: back to the address,
    # replace it, then email, password and Return.
    focus(window)
    key("shift+Tab", "ctrl+a")
    type_text(url)
    key("Tab")
    type_text(email)
    key("Tab")
    type_text(password)
    key("Return")


def run(bin_dir, scratch):
    server = Server(bin_dir, os.path.join(scratch, "server"))
    app = None
    try:
        log(f"server at {server.url}")
        token = server.api("POST", "/api/v1/auth/login",
                           {"email": DEMO_EMAIL, "password": DEMO_PASSWORD})["access_token"]
        workspace = server.api("GET", "/api/v1/servers", token=token)[0]["id"]
        channels = server.api("GET", f"/api/v1/servers/{workspace}", token=token)["channels"]
        channel = next(c["id"] for c in channels if c["name"] == TARGET_CHANNEL)

        profile = os.path.join(scratch, "profile")
        env = program_env(profile)
        app_log = open(os.path.join(scratch, "program.log"), "w")
        app = subprocess.Popen([os.path.join(bin_dir, "corvalen")], env=env,
                               stdout=app_log, stderr=subprocess.STDOUT)

        window = wait_for("the program's window", lambda: main_window(app.pid))
        log(f"window {window} mapped")
        focus(window)
        wait_for("the sign-in screen", lambda: shows_colour(window, FIELD_COLOURS), every=0.5)

        signed_in = r"POST /api/v1/auth/login 200"
        logins_before = server.count(signed_in)
        sign_in(window, server.url)
        wait_for("the sign-in request", lambda: server.count(signed_in) > logins_before)
        wait_for("the first channel's history",
                 lambda: server.logged(r"GET /api/v1/channels/\w+/messages(\?\S*)? 200"))
        log("signed in")

        # Ctrl+K, the channel's name, Return.
        before = set(visible_windows(app.pid))
        focus(window)
        key("ctrl+k")
        switcher = wait_for("the quick switcher",
                            lambda: next(iter(set(visible_windows(app.pid)) - before), None))
        focus(switcher)
        type_text(TARGET_CHANNEL)
        key("Return")
        wait_for(f"#{TARGET_CHANNEL}'s history",
                 lambda: server.logged(rf"GET /api/v1/channels/{channel}/messages\S* 200"))
        wait_for("the quick switcher to close", lambda: switcher not in visible_windows(app.pid))
        log(f"switched to #{TARGET_CHANNEL}")

        # The switcher left the keyboard in the composer.
        focus(window)
        text = f"Hello from the end-to-end run {secrets.token_hex(4)}"
        type_text(text)
        key("Return")

        def arrived():
            messages = server.api("GET", f"/api/v1/channels/{channel}/messages", token=token)
            return any(text in m.get("content", "") for m in messages)

        wait_for("the message in the server's history", arrived, every=1.0)
        log(f"the server has \"{text}\" in #{TARGET_CHANNEL}")

        focus(window)
        key("ctrl+q")
        try:
            code = app.wait(timeout=STEP_DEADLINE)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not quit on Ctrl+Q")
        if code != 0:
            raise Failure(f"the program ended with status {code}")
        log("the program quit")
    except Failure:
        picture = tempfile.mktemp(prefix="corvalen-e2e-failure.", suffix=".png")
        if subprocess.run(["import", "-silent", "-window", "root", picture]).returncode == 0:
            print(f"e2e: the screen at the failure: {picture}", file=sys.stderr)
        raise
    finally:
        if app and app.poll() is None:
            app.kill()
            app.wait()
        server.stop()


def drive(name, run, bin_dir, *arguments):
    """Runs `run(bin_dir, scratch, *arguments)` in a scratch folder of its own,
    says how it ended (with the end of the program's output on a failure) and
    gives the exit status."""
    scratch = tempfile.mkdtemp(prefix="corvalen-e2e.")
    started = time.monotonic()
    try:
        run(os.path.abspath(bin_dir), scratch, *arguments)
    except Failure as failure:
        print(f"{name}: FAILED: {failure}", file=sys.stderr)
        program_log = os.path.join(scratch, "program.log")
        if os.path.exists(program_log):
            with open(program_log) as f:
                sys.stderr.write("--- program output ---\n" + f.read()[-4000:])
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{name}: passed in {time.monotonic() - started:.0f} s")
    return 0


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    return drive("e2e", run, sys.argv[1])


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
