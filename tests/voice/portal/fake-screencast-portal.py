#!/usr/bin/python3
"""The screen-cast part of a desktop portal, for tests.

Serves org.freedesktop.portal.ScreenCast on the session bus named by
DBUS_SESSION_BUS_ADDRESS the way xdg-desktop-portal does: every request is
answered with the Response signal of a Request object whose path is made from
the caller's bus name and its handle_token, after the method has returned.
Start stands for the user's choice in the portal's dialog (--answer) and hands
out the PipeWire node named --node; OpenPipeWireRemote gives a connection to
the PipeWire daemon in --pipewire-dir. Every call is appended to --log as one
JSON line, and the daemon prints "ready" once it owns the portal's name.

A test plays the desktop through the test-only interface TEST_CONTROL on the
portal's object: EndSharing() ends every started session as a desktop's own
"stop sharing" control does (the session emits Closed and is gone), and
CloseSessionOf(path) emits Closed at any path, standing for a session of
another program.
"""
import argparse
import json
import os
import socket
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
SESSION = "org.freedesktop.portal.Session"
TEST_CONTROL = "org.corvalen.test.PortalDesktop"

args = None
bus = None
sessions = {}
issued_tokens = 0


def plain(value):
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (int, dbus.Byte)):
        return int(value)
    return str(value)


def log(method, **fields):
    with open(args.log, "a") as out:
        out.write(json.dumps(dict(method=method, **plain(fields))) + "\n")


def request_path(sender, token):
    return "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)


class Request(dbus.service.Object):
    def __init__(self, sender, options):
        super().__init__(bus, request_path(sender, str(options.get("handle_token", "t"))))
        self.path = self._object_path

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass

    @dbus.service.method("org.freedesktop.portal.Request")
    def Close(self):
        self.remove_from_connection()

    def answer(self, code, results):
        # After the method's reply, as the real portal does.
        def send():
            self.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            self.remove_from_connection()
            return False

        GLib.idle_add(send)


class Session(dbus.service.Object):
    def __init__(self, sender, options):
        token = str(options.get("session_handle_token", "s"))
        path = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        super().__init__(bus, path)
        self.path = path
        self.started = False

    @dbus.service.method(SESSION)
    def Close(self):
        log("Close", session=self.path)
        sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass

    def end(self):
        """The desktop ends the session: Closed, then the object is gone."""
        sessions.pop(self.path, None)
        self.Closed(dbus.Dictionary({}, signature="sv"))
        self.remove_from_connection()


class ForeignSession(dbus.service.Object):
    """Another program's session: only its Closed signal is ever seen."""

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


def node_id(name):
    env = dict(os.environ, PIPEWIRE_RUNTIME_DIR=args.pipewire_dir)
    try:
        dump = json.loads(subprocess.run(["pw-dump"], env=env, capture_output=True,
                                         timeout=20).stdout or b"[]")
    except (OSError, ValueError, subprocess.TimeoutExpired):
        return None
    for entry in dump:
        props = (entry.get("info") or {}).get("props") or {}
        if entry.get("type") == "PipeWire:Interface:Node" and props.get("node.name") == name:
            return entry["id"]
    return None


class ScreenCast(dbus.service.Object):
    def properties(self):
        return {"AvailableSourceTypes": dbus.UInt32(3), "AvailableCursorModes": dbus.UInt32(3),
                "version": dbus.UInt32(args.version)}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != SCREENCAST:
            raise dbus.exceptions.DBusException("no such interface",
                                                name="org.freedesktop.DBus.Error.UnknownInterface")
        return self.properties()

    @dbus.service.method(SCREENCAST, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        log("CreateSession", options=options)
        request = Request(sender, options)
        session = Session(sender, options)
        sessions[session.path] = session
        request.answer(0, {"session_handle": dbus.String(session.path)})
        return request.path

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="o",
                         sender_keyword="sender")
    def SelectSources(self, session, options, sender=None):
        log("SelectSources", session=session, options=options)
        request = Request(sender, options)
        request.answer(0 if session in sessions else 2, {})
        return request.path

    @dbus.service.method(SCREENCAST, in_signature="osa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Start(self, session, parent_window, options, sender=None):
        global issued_tokens
        log("Start", session=session, options=options)
        request = Request(sender, options)
        if args.answer == "hold":
            return request.path  # the dialog stays open
        if args.answer == "cancel":
            request.answer(1, {})
        elif args.answer == "fail" or session not in sessions:
            request.answer(2, {})
        else:
            node = node_id(args.node)
            if node is None:
                request.answer(2, {})
            else:
                sessions[session].started = True
                issued_tokens += 1
                stream = dbus.Struct((dbus.UInt32(node), dbus.Dictionary({
                    "source_type": dbus.UInt32(1),
                    "position": dbus.Struct((dbus.Int32(0), dbus.Int32(0))),
                    "size": dbus.Struct((dbus.Int32(320), dbus.Int32(240))),
                }, signature="sv")), signature="ua{sv}")
                request.answer(0, {
                    "streams": dbus.Array([stream], signature="(ua{sv})"),
                    "restore_token": dbus.String("restore-%d" % issued_tokens),
                })
        return request.path

    @dbus.service.method(TEST_CONTROL, out_signature="ao")
    def EndSharing(self):
        ended = [path for path, session in sessions.items() if session.started]
        log("EndSharing", sessions=ended)
        for path in ended:
            sessions[path].end()
        return dbus.Array(ended, signature="o")

    @dbus.service.method(TEST_CONTROL, in_signature="o")
    def CloseSessionOf(self, path):
        log("CloseSessionOf", session=path)
        if path in sessions:
            sessions[path].end()
            return
        other = ForeignSession(bus, path)
        other.Closed(dbus.Dictionary({}, signature="sv"))
        other.remove_from_connection()

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        log("OpenPipeWireRemote", session=session)
        if session not in sessions or not sessions[session].started:
            raise dbus.exceptions.DBusException("not started",
                                                name="org.freedesktop.portal.Error.Failed")
        remote = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        remote.connect(os.path.join(args.pipewire_dir, "pipewire-0"))
        fd = dbus.types.UnixFd(remote)  # a copy goes to the caller
        remote.close()
        return fd


def main():
    global args, bus
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer", choices=["ok", "cancel", "fail", "hold"], default="ok")
    parser.add_argument("--pipewire-dir", default=os.environ.get("XDG_RUNTIME_DIR", "/tmp"))
    parser.add_argument("--node", default="corvalen-test-screen")
    parser.add_argument("--version", type=int, default=4)
    parser.add_argument("--log", default=os.devnull)
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    ScreenCast(bus, PATH)
    name = dbus.service.BusName(PORTAL, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    sys.exit(main())
