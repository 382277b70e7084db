#!/usr/bin/env python3
"""Other people's text in the real program: shown as written, never as markup.

Against the local server with demo data: a member ("mallory") whose display
name is markup joins the demo workspace, a channel is created whose name is
markup, and the program signs in as the demo user and opens that channel.
Before that, the sign-in screen is pointed at a hostile server whose refusal
is markup. Each markup names a named pipe as an image: the check fails if
anything opens it. Screenshots of both screens are kept side by side.

Usage: hostile_names.py BIN_DIR SCREENSHOT.png   (inside an X server and a
session bus: dbus-run-session -- xvfb-run -a -s '-screen 0 1280x800x24' ...)
"""

import http.server
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from send_message import (DEMO_EMAIL, DEMO_PASSWORD, FIELD_COLOURS, Failure, Server,  # noqa: E402
                          drive, focus, key, log, main_window, program_env, shows_colour,
                          sign_in, type_text, visible_windows, wait_for)


class PipeWatch:
    """A named pipe; counts whoever opens it for reading (see FifoTrap.h)."""

    def __init__(self):
        # Short: a display name holds 64 characters at most.
        self.path = f"/tmp/hn{os.getpid()}.png"
        os.mkfifo(self.path, 0o600)
        self.readers = 0
        self.stop = False
        threading.Thread(target=self._watch, daemon=True).start()

    def _watch(self):
        while not self.stop:
            try:
                fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
                self.readers += 1
                os.close(fd)
            except OSError:
                pass
            time.sleep(0.001)


def hostile_server(error_text):
    """An HTTP server that refuses every sign-in with `error_text`."""

    class Refuse(http.server.BaseHTTPRequestHandler):
        def _refuse(self):
            body = json.dumps({"error": error_text}).encode()
            self.send_response(401)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        do_GET = do_POST = _refuse

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Refuse)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


def screenshot(window, path):
    if subprocess.run(["import", "-silent", "-window", str(window), path]).returncode != 0:
        raise Failure("no screenshot")


def start_program(bin_dir, scratch, name):
    profile = os.path.join(scratch, name)
    env = program_env(profile)
    app_log = open(os.path.join(scratch, "program.log"), "a")
    app = subprocess.Popen([os.path.join(bin_dir, "corvalen")], env=env,
                           stdout=app_log, stderr=subprocess.STDOUT)
    window = wait_for("the program's window", lambda: main_window(app.pid))
    focus(window)
    wait_for("the sign-in screen", lambda: shows_colour(window, FIELD_COLOURS), every=0.5)
    return app, window


def run(bin_dir, scratch, picture):
    trap = PipeWatch()
    image = f'<img src="{trap.path}">'
    member_name = f"<b>Mal</b>{image}&Co"
    channel_name = f"<i>news</i>{image}"
    error_text = f'<a href="https://evil.example/">Sign in again</a>{image}<b>Locked</b>'

    server = Server(bin_dir, os.path.join(scratch, "server"))
    refusing = hostile_server(error_text)
    app = None
    try:
        token = server.api("POST", "/api/v1/auth/login",
                           {"email": DEMO_EMAIL, "password": DEMO_PASSWORD})["access_token"]
        workspace = server.api("GET", "/api/v1/servers", token=token)[0]["id"]
        mallory = server.api("POST", "/api/v1/auth/register",
                             {"username": "mallory", "email": "mallory@example.com",
                              "password": "mallory-password"})["access_token"]
        code = server.api("POST", f"/api/v1/servers/{workspace}/invites", {}, token)["code"]
        server.api("POST", f"/api/v1/invites/{code}/accept", {}, mallory)
        server.api("PUT", "/api/v1/users/me", {"display_name": member_name}, mallory)
        server.api("POST", f"/api/v1/servers/{workspace}/channels",
                   {"name": channel_name, "type": "text"}, token)
        log("a member and a channel named with markup")

        # First a hostile server: its refusal is markup.
        app, window = start_program(bin_dir, scratch, "refused")
        sign_in(window, f"http://127.0.0.1:{refusing.server_address[1]}")
        time.sleep(3)
        refused = os.path.join(scratch, "refused.png")
        screenshot(window, refused)
        app.kill()
        app.wait()
        log("the hostile server's refusal is on screen")

        # Then the local server, and the channel named with markup.
        app, window = start_program(bin_dir, scratch, "names")
        sign_in(window, server.url)
        wait_for("the first channel's history",
                 lambda: server.logged(r"GET /api/v1/channels/\w+/messages(\?\S*)? 200"))
        before = set(visible_windows(app.pid))
        focus(window)
        key("ctrl+k")
        switcher = wait_for("the quick switcher",
                            lambda: next(iter(set(visible_windows(app.pid)) - before), None))
        focus(switcher)
        type_text("news")
        key("Return")
        wait_for("the quick switcher to close", lambda: switcher not in visible_windows(app.pid))
        time.sleep(3)
        focus(window)
        names = os.path.join(scratch, "names.png")
        screenshot(window, names)
        log("the channel named with markup is open")

        subprocess.run(["convert", refused, names, "-background", "#808080", "-gravity",
                        "north", "+append", picture], check=True)
        if trap.readers:
            raise Failure(f"the program opened the file a name pointed at ({trap.readers} times)")
        log(f"no file opened; screenshot {picture}")
    finally:
        trap.stop = True
        os.unlink(trap.path)
        if app and app.poll() is None:
            app.kill()
            app.wait()
        refusing.shutdown()
        server.stop()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    return drive("hostile names", run, sys.argv[1], os.path.abspath(sys.argv[2]))


if __name__ == "__main__":
    sys.exit(main())
