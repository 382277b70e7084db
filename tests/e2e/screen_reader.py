#!/usr/bin/env python3
"""The message list as a screen reader finds it, in the real program.

Against the local server with demo data, the program signs in as the demo
user (keys through the X test extension) and shows #general. Through AT-SPI,
as a screen reader would, this lists the rows of the message list with their
full text and checks them: one list item per message, each read as author,
time and body, with reactions, replies and the band above the first row.
Then another person (Maya, through her own socket) writes in #general: the
new row is added to the tree and read out as a notification that shows.
Finally a click on a row and the Up key move the focus from row to row.

Usage: screen_reader.py BIN_DIR   (inside an X server and a session bus:
see screen_reader.sh)
"""

import base64
import json
import os
import re
import secrets
import socket
import struct
import subprocess
import sys
import time
import urllib.parse

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from send_message import (FIELD_COLOURS, Failure, Server, drive, focus, key, log,  # noqa: E402
                          main_window, program_env, shows_colour, sign_in, type_text,
                          visible_windows, xdotool)

OTHER_EMAIL = "maya@corvalen.local"
OTHER_PASSWORD = "maya-password"
ROW = re.compile(r"^.+, \d\d:\d\d, ")


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def find_all(node, predicate, found=None, depth=0):
    found = [] if found is None else found
    if node is None or depth > 40:
        return found
    try:
        if predicate(node):
            found.append(node)
            return found  # the rows' children are not searched
        for i in range(node.get_child_count()):
            find_all(node.get_child_at_index(i), predicate, found, depth + 1)
    except GLib.Error:
        pass
    return found


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def message_list(pid):
    lists = find_all(application(pid), lambda n: n.get_role() == Atspi.Role.LIST
                     and n.get_name() == "Messages" and showing(n))
    return lists[0] if lists else None


def children(node):
    return [node.get_child_at_index(i) for i in range(node.get_child_count())]


def pump(seconds=0.0):
    """Lets AT-SPI deliver the events that arrived."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.05)


def wait_for(what, condition, deadline=60.0):
    end = time.monotonic() + deadline
    while True:
        pump()
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure(f"timed out after {deadline:.0f} s waiting for {what}")
        time.sleep(0.2)


def send_as(server, token, channel_id, content):
    """One message over the realtime socket, as another person's client sends it."""
    address = urllib.parse.urlparse(server.url)
    with socket.create_connection((address.hostname, address.port), timeout=30) as s:
        handshake = base64.b64encode(secrets.token_bytes(16)).decode()
        s.sendall((f"GET /ws?token={urllib.parse.quote(token)} HTTP/1.1\r\n"
                   f"Host: {address.netloc}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   f"Sec-WebSocket-Key: {handshake}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                  .encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += s.recv(4096)
        if b" 101 " not in answer.split(b"\r\n", 1)[0]:
            raise Failure(f"the socket was refused: {answer[:80]!r}")
        payload = json.dumps({"type": "message.send",
                              "d": {"channel_id": channel_id, "content": content}}).encode()
        mask = secrets.token_bytes(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        else:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        s.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
        time.sleep(1)  # the server takes the frame before the socket closes


class Events:
    """What AT-SPI tells a screen reader: (type, role, name, detail)."""

    def __init__(self, pid):
        self.pid = pid
        self.seen = []
        self.listener = Atspi.EventListener.new(self._on_event)
        for kind in ("object:state-changed:showing", "object:state-changed:focused",
                     "object:children-changed:add"):
            self.listener.register(kind)

    def _on_event(self, event):
        try:
            if event.source.get_process_id() != self.pid:
                return
            self.seen.append((event.type, event.source.get_role(), event.source.get_name(),
                              event.detail1))
        except GLib.Error:
            pass

    def find(self, kind, role, text):
        return [e for e in self.seen if e[0] == kind and e[1] == role and text in (e[2] or "")]


def run(bin_dir, scratch):
    server = Server(bin_dir, os.path.join(scratch, "server"),
                    extra_args=["--demo-second-password", OTHER_PASSWORD])
    app = None
    try:
        token = server.api("POST", "/api/v1/auth/login",
                           {"email": OTHER_EMAIL, "password": OTHER_PASSWORD})["access_token"]
        workspace = server.api("GET", "/api/v1/servers", token=token)[0]["id"]
        channels = server.api("GET", f"/api/v1/servers/{workspace}", token=token)["channels"]
        general = next(c["id"] for c in channels if c["name"] == "general")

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
        # #general holds reactions and a thread: Ctrl+K, its name, Return.
        before = set(visible_windows(app.pid))
        focus(window)
        key("ctrl+k")
        switcher = wait_for("the quick switcher",
                            lambda: next(iter(set(visible_windows(app.pid)) - before), None))
        focus(switcher)
        type_text("general")
        key("Return")
        wait_for("#general's history",
                 lambda: server.logged(rf"GET /api/v1/channels/{general}/messages\S* 200"))
        wait_for("the quick switcher to close", lambda: switcher not in visible_windows(app.pid))
        focus(window)
        listed = wait_for("the message list", lambda: message_list(app.pid))
        wait_for("rows in the message list",
                 lambda: any(c.get_role() == Atspi.Role.LIST_ITEM for c in children(listed)))
        pump(1.0)

        # What a screen reader finds in the list.
        log("the message list as AT-SPI shows it (* = on screen):")
        rows = []
        for child in children(listed):
            role, name, shown = child.get_role_name(), child.get_name(), showing(child)
            print(f"  {'*' if shown else ' '} [{role}] {name}", flush=True)
            if child.get_role() == Atspi.Role.LIST_ITEM:
                rows.append((name, shown))
        history = server.api("GET", f"/api/v1/channels/{general}/messages", token=token)
        if len(rows) != len(history):
            raise Failure(f"{len(rows)} rows read, {len(history)} messages in #general")
        unread = [name for name, _ in rows if not ROW.match(name or "")]
        if unread:
            raise Failure(f"rows not read as author, time and text: {unread}")
        if sum(1 for _, shown in rows if shown) < 3:
            raise Failure("fewer than three rows on screen")
        if not any(re.search(r"reactions .+ \d", name) for name, _ in rows):
            raise Failure("no row reads its reactions")
        if not any(re.search(r"\d+ repl(y|ies)", name) for name, _ in rows):
            raise Failure("no row reads its replies")

        # Someone else writes: the row comes and is read out.
        events = Events(app.pid)
        text = f"Hello from Maya {secrets.token_hex(3)} <b>bold</b>"
        send_as(server, token, general, f"<p>{text}</p>")
        plain = text.replace("<b>", "").replace("</b>", "")
        wait_for("the new row's notification",
                 lambda: events.find("object:state-changed:showing", Atspi.Role.NOTIFICATION,
                                     plain))
        log(f"read out: {events.find('object:state-changed:showing', Atspi.Role.NOTIFICATION, plain)[0][2]}")
        wait_for("the new row in the tree",
                 lambda: any(plain in (c.get_name() or "") for c in children(listed)
                             if c.get_role() == Atspi.Role.LIST_ITEM))

        # A click on a row, then Up: the focus goes from row to row.
        items = [c for c in children(listed)
                 if c.get_role() == Atspi.Role.LIST_ITEM and showing(c)]
        last, before = items[-1], items[-2]
        box = last.get_extents(Atspi.CoordType.SCREEN)
        xdotool("mousemove", "--sync", box.x + 30, box.y + 12)
        xdotool("click", 1)
        wait_for("the clicked row's focus",
                 lambda: events.find("object:state-changed:focused", Atspi.Role.LIST_ITEM,
                                     last.get_name()))
        key("Up")
        wait_for("the row above taking the focus",
                 lambda: events.find("object:state-changed:focused", Atspi.Role.LIST_ITEM,
                                     before.get_name()))
        log(f"focus moved to: {before.get_name()}")
    except Failure:
        sys.stderr.write("\n".join(server.lines[-15:]) + "\n")
        raise
    finally:
        if app and app.poll() is None:
            app.kill()
            app.wait()
        server.stop()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    return drive("screen reader", run, sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())
