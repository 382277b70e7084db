#!/usr/bin/env python3
"""Messages written off line survive a kill -9 of the program.

The real program on a real X server against the local server with demo data:
sign in, stop the server, type two messages into the composer and send them
with Return (the window says it is off line), kill the program with SIGKILL
once both are in its outbox, start the server again on the same port and the
program again with the same profile: both messages reach the server exactly
once, and the outbox is empty afterwards.

Usage: outbox_restart.py BIN_DIR [PICTURE]   (inside an X server: see run.sh)
PICTURE: where to keep a screenshot of the window while off line.
"""

import glob
import os
import secrets
import signal
import sqlite3
import subprocess
import sys
import tempfile

import send_message as e2e
from send_message import Failure, log, wait_for


def start_program(bin_dir, env, log_path):
    with open(log_path, "a") as program_log:
        return subprocess.Popen([os.path.join(bin_dir, "corvalen")], env=env,
                                stdout=program_log, stderr=subprocess.STDOUT)


def outbox_size(profile):
    """Entries in the account's outbox, or None before the local copy exists."""
    files = glob.glob(os.path.join(profile, "data", "**", "local-copy", "**", "*.sqlite"),
                      recursive=True)
    if len(files) != 1:
        return None
    try:
        with sqlite3.connect(f"file:{files[0]}?mode=ro", uri=True, timeout=10) as db:
            return db.execute("SELECT COUNT(*) FROM outbox").fetchone()[0]
    except sqlite3.Error:
        return None


def copies_on_server(server, token, texts):
    """How many times each text is in any channel of the demo workspace."""
    counts = dict.fromkeys(texts, 0)
    for workspace in server.api("GET", "/api/v1/servers", token=token):
        detail = server.api("GET", f"/api/v1/servers/{workspace['id']}", token=token)
        for channel in detail["channels"]:
            if channel.get("type", "text") != "text":
                continue
            for m in server.api("GET", f"/api/v1/channels/{channel['id']}/messages",
                                token=token):
                for text in texts:
                    if text in m.get("content", ""):
                        counts[text] += 1
    return counts


def run(bin_dir, scratch, picture=None):
    data = os.path.join(scratch, "server")
    server = e2e.Server(bin_dir, data)
    port = server.url.rsplit(":", 1)[1]
    profile = os.path.join(scratch, "profile")
    env = e2e.program_env(profile)
    program_log = os.path.join(scratch, "program.log")
    app = None
    try:
        log(f"server at {server.url}")
        app = start_program(bin_dir, env, program_log)
        window = wait_for("the program's window", lambda: e2e.main_window(app.pid))
        e2e.focus(window)
        wait_for("the sign-in screen", lambda: e2e.shows_colour(window, e2e.FIELD_COLOURS),
                 every=0.5)
        e2e.key("shift+Tab", "ctrl+a")
        e2e.type_text(server.url)
        e2e.key("Tab")
        e2e.type_text(e2e.DEMO_EMAIL)
        e2e.key("Tab")
        e2e.type_text(e2e.DEMO_PASSWORD)
        e2e.key("Return")
        wait_for("the first channel's history",
                 lambda: server.logged(r"GET /api/v1/channels/\w+/messages(\?\S*)? 200"))
        wait_for("the local copy", lambda: outbox_size(profile) == 0)
        log("signed in")

        # Ctrl+K, the channel's name, Return: the keyboard is then in the composer.
        before = set(e2e.visible_windows(app.pid))
        e2e.focus(window)
        e2e.key("ctrl+k")
        switcher = wait_for("the quick switcher",
                            lambda: next(iter(set(e2e.visible_windows(app.pid)) - before), None))
        e2e.focus(switcher)
        e2e.type_text(e2e.TARGET_CHANNEL)
        e2e.key("Return")
        wait_for("the quick switcher to close",
                 lambda: switcher not in e2e.visible_windows(app.pid))
        log(f"switched to #{e2e.TARGET_CHANNEL}")

        server.stop()
        log("server stopped")
        texts = [f"Written off line {n} {secrets.token_hex(4)}" for n in (1, 2)]
        for n, text in enumerate(texts, start=1):
            e2e.focus(window)
            e2e.type_text(text)
            e2e.key("Return")
            wait_for(f"message {n} in the outbox", lambda: outbox_size(profile) == n)
        log("both messages are in the outbox")
        if picture:
            wait_for("the screenshot", lambda: subprocess.run(
                ["import", "-silent", "-window", str(window), picture]).returncode == 0)

        app.send_signal(signal.SIGKILL)
        app.wait(timeout=e2e.STEP_DEADLINE)
        log("the program was killed")

        server = e2e.Server(bin_dir, data, extra_args=("--listen", f"127.0.0.1:{port}"))
        token = server.api("POST", "/api/v1/auth/login",
                           {"email": e2e.DEMO_EMAIL, "password": e2e.DEMO_PASSWORD})["access_token"]
        if any(copies_on_server(server, token, texts).values()):
            raise Failure("a message written off line reached the server before the restart")
        log(f"server back at {server.url}")

        app = start_program(bin_dir, env, program_log)
        wait_for("the program's window", lambda: e2e.main_window(app.pid))
        wait_for("the outbox to empty", lambda: outbox_size(profile) == 0)
        counts = wait_for("both messages on the server",
                          lambda: (lambda c: c if all(c.values()) else None)(
                              copies_on_server(server, token, texts)),
                          every=1.0)
        if any(count != 1 for count in counts.values()):
            raise Failure(f"delivered {counts}, not once each")
        log("both messages delivered exactly once")

        window = e2e.main_window(app.pid)
        e2e.focus(window)
        e2e.key("ctrl+q")
        try:
            code = app.wait(timeout=e2e.STEP_DEADLINE)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not quit on Ctrl+Q")
        if code != 0:
            raise Failure(f"the program ended with status {code}")
        if copies_on_server(server, token, texts) != counts:
            raise Failure("a message was delivered again")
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


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    picture = os.path.abspath(sys.argv[2]) if len(sys.argv) == 3 else None
    return e2e.drive("e2e", run, sys.argv[1], picture)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
