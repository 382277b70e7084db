"""Who is in a voice room, in the real program: signs in to the local server
with demo data, opens the voice channel, joins the simulated room
(CORVALEN_SIMULATED_ROOM=1: three people, one of them audio-only, one muted)
and checks through the accessibility tree that everyone is listed in the
voice panel and under the channel in the sidebar, then saves a screenshot.

Usage: voice_participants.py BIN_DIR SCREENSHOT   (see voice_participants.sh)
"""

import os
import sys
import tempfile

from demo_call import Copy, Display, named, press  # noqa: E402
from send_message import Failure, Server, log, wait_for  # noqa: E402

PASSWORD = "corvalen-demo"
# What the simulated room holds, as the rows name them.
EXPECTED = ("Ava Lindqvist", "Ben Okafor", "Chloé Martin")


def rows_named(copy, name):
    return [n for n in named(copy.pid, name) if n.get_role_name() == "list item"]


def main():
    bin_dir, shot = sys.argv[1], sys.argv[2]
    scratch = tempfile.mkdtemp(prefix="voice-people-")
    env = dict(os.environ, LIVEKIT_API_KEY="corvalen-demo", LIVEKIT_API_SECRET="s" * 32,
               CORVALEN_DEMO_PASSWORD=PASSWORD, CORVALEN_DEMO_SECOND_PASSWORD=PASSWORD)
    # The room is simulated; the server only has to hand out credentials.
    server = Server(bin_dir, os.path.join(scratch, "server"),
                    extra_args=["--livekit-url", "ws://127.0.0.1:9"], env=env)
    display = Display()
    copy = None
    try:
        copy = Copy(bin_dir, scratch, display, "demo@corvalen.local", "", 440, "demo",
                    extra_env={"CORVALEN_SIMULATED_ROOM": "1"})
        copy.sign_in(server)
        copy.open_channel("Lounge")
        press(copy, "Join voice")
        wait_for("connected", lambda: named(copy.pid, "Leave voice"))
        for person in EXPECTED:
            # One row in the panel, one under the channel in the sidebar.
            wait_for(f"{person} listed twice",
                     lambda p=person: len([n for n in rows_named(copy, p)]
                                          + [n for n in named(copy.pid, p + ", muted")
                                             if n.get_role_name() == "list item"]
                                          + [n for n in named(copy.pid, p + ", speaking")
                                             if n.get_role_name() == "list item"]) >= 2)
        wait_for("Ben muted", lambda: rows_named(copy, "Ben Okafor, muted"))
        log("everyone listed in the panel and the sidebar")
        copy.screenshot(shot)
    finally:
        if copy:
            copy.quit()
        display.stop()
        server.stop()


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        log(f"FAILED: {failure}")
        sys.exit(1)
