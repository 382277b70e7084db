#!/usr/bin/env python3
"""Launch to the first message rows painted, with and without the local copy.

Signs the demo user in once through the sign-in screen (the session is kept in
the settings file), quits, then starts the program again and again with that
profile, alternating: with its local copy, without one
(CORVALEN_NO_LOCAL_COPY=1), and with the copy while the server is down. The
program talks to the server through a proxy that delays every byte by a
chosen time each way (0: a server on the same machine; 40 ms: one across the
country). Each start is timed from launch until the program says on its log
(corvalen.startup) that it has painted message rows; prints every run, the
medians and the load.

Usage: bench/app/instant_start.sh [runs=7] [bin_dir=build/bin]
"""

import asyncio
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e"))
from send_message import (FIELD_COLOURS, Failure, Server, focus, key,  # noqa: E402
                          main_window, program_env, shows_colour, sign_in, wait_for)

class DelayingProxy:
    """Forwards TCP connections to `target`, every chunk `delay` seconds late
    in each direction (order kept), like a server that far away."""

    def __init__(self, target_host, target_port):
        self.delay = 0.0
        self.target = (target_host, target_port)
        self.loop = asyncio.new_event_loop()
        ready = threading.Event()
        threading.Thread(target=self._run, args=(ready,), daemon=True).start()
        ready.wait()

    def _run(self, ready):
        asyncio.set_event_loop(self.loop)
        server = self.loop.run_until_complete(
            asyncio.start_server(self._serve, "127.0.0.1", 0))
        self.port = server.sockets[0].getsockname()[1]
        ready.set()
        self.loop.run_forever()

    async def _pipe(self, reader, writer):
        queue = asyncio.Queue()

        async def send():
            while True:
                due, data = await queue.get()
                if data is None:
                    break
                await asyncio.sleep(max(0.0, due - self.loop.time()))
                writer.write(data)
                await writer.drain()
            writer.close()

        sender = asyncio.ensure_future(send())
        try:
            while data := await reader.read(65536):
                queue.put_nowait((self.loop.time() + self.delay, data))
        except ConnectionError:
            pass
        queue.put_nowait((0, None))
        await sender

    async def _serve(self, reader, writer):
        try:
            up_reader, up_writer = await asyncio.open_connection(*self.target)
        except OSError:
            writer.close()
            return
        await asyncio.gather(self._pipe(reader, up_writer), self._pipe(up_reader, writer),
                             return_exceptions=True)


PAINTED = re.compile(r"first message rows painted after (\d+) ms \((\d+) rows\)")


def environment(profile, copy):
    env = program_env(profile, QT_LOGGING_RULES="corvalen.startup.info=true")
    if not copy:
        env["CORVALEN_NO_LOCAL_COPY"] = "1"
    return env


def first_sign_in(bin_dir, profile, url, server, scratch):
    with open(os.path.join(scratch, "first.log"), "w") as out:
        app = subprocess.Popen([os.path.join(bin_dir, "corvalen")],
                               env=environment(profile, True), stdout=out,
                               stderr=subprocess.STDOUT)
    try:
        window = wait_for("the program's window", lambda: main_window(app.pid))
        wait_for("the sign-in screen", lambda: shows_colour(window, FIELD_COLOURS), every=0.5)
        sign_in(window, url)
        wait_for("the first channel's history",
                 lambda: server.logged(r"GET /api/v1/channels/\w+/messages(\?\S*)? 200"))
        copies = os.path.join(profile, "data", "Corvalen", "Corvalen", "local-copy")
        wait_for("the local copy", lambda: os.path.isdir(copies) and os.listdir(copies))
        time.sleep(1)  # the copy's writer batches what was just seen
        focus(window)
        key("ctrl+q")
        if app.wait(timeout=60) != 0:
            raise Failure("the program did not quit cleanly")
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()


def timed_start(bin_dir, profile, copy, scratch):
    log_path = os.path.join(scratch, "start.log")
    with open(log_path, "w") as out:
        started = time.monotonic()
        app = subprocess.Popen([os.path.join(bin_dir, "corvalen")],
                               env=environment(profile, copy), stdout=out,
                               stderr=subprocess.STDOUT)
    try:
        def painted():
            with open(log_path) as f:
                return PAINTED.search(f.read())
        found = wait_for("message rows painted", painted, deadline=60, every=0.002)
        elapsed = (time.monotonic() - started) * 1000
        return elapsed, int(found.group(1)), int(found.group(2))
    finally:
        app.terminate()
        try:
            app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    bin_dir = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build/bin")
    scratch = tempfile.mkdtemp(prefix="corvalen-instant-start.")
    profile = os.path.join(scratch, "profile")
    server = Server(bin_dir, os.path.join(scratch, "server"))
    port = int(server.url.rsplit(":", 1)[1].strip("/"))
    proxy = DelayingProxy("127.0.0.1", port)
    results = {}
    try:
        first_sign_in(bin_dir, profile, f"http://127.0.0.1:{proxy.port}", server, scratch)
        for delay in (0, 40):
            proxy.delay = delay / 1000
            for _ in range(runs):
                for copy in (True, False):
                    name = (f"{'with the local copy' if copy else 'without a local copy'}, "
                            f"server {delay} ms away")
                    outside, inside, rows = timed_start(bin_dir, profile, copy, scratch)
                    results.setdefault(name, []).append(outside)
                    print(f"{name}: {outside:.0f} ms from launch ({inside} ms in the program), "
                          f"{rows} rows", flush=True)
        server.stop()
        server = None
        for _ in range(runs):
            name = "with the local copy, server down"
            outside, inside, rows = timed_start(bin_dir, profile, True, scratch)
            results.setdefault(name, []).append(outside)
            print(f"{name}: {outside:.0f} ms from launch ({inside} ms in the program), "
                  f"{rows} rows", flush=True)
    except Failure as failure:
        print(f"instant start: FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if server:
            server.stop()
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"\nlaunch to message rows painted, median of {runs} (load {load}, "
          f"{os.cpu_count()} cores):")
    for name, values in results.items():
        print(f"  {name:44} {statistics.median(values):6.0f} ms "
              f"(min {min(values):.0f}, max {max(values):.0f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
