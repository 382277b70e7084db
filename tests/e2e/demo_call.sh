#!/usr/bin/env bash
# Runs demo_call.py in a network namespace of its own (media flows over
# loopback only) and a private session bus with a Secret Service; the script
# starts a virtual X display for each of the two people.
# Exits 77 (skipped) when a tool it needs is missing.
#   tests/e2e/demo_call.sh BIN_DIR [SCREENSHOT_DIR]
set -euo pipefail
export PYTHONDONTWRITEBYTECODE=1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin_dir=$(cd "${1:?usage: demo_call.sh BIN_DIR [SCREENSHOT_DIR]}" && pwd)
shots=${2:-}
[ -n "$shots" ] && shots=$(mkdir -p "$shots" && cd "$shots" && pwd)
for tool in Xvfb xdotool import dbus-run-session python3 node pulseaudio parec \
            gst-launch-1.0 gdbus; do
  if ! command -v "$tool" >/dev/null; then
    echo "demo-call: SKIPPED: '$tool' is not installed (scripts/setup installs it)" >&2
    exit 77
  fi
done
# Debian's Python carries the AT-SPI bindings (another python3 may come first on PATH).
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
if ! "$python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null; then
  echo "demo-call: SKIPPED: AT-SPI's Python bindings (gir1.2-atspi-2.0) are missing" >&2
  exit 77
fi
if [ ! -d "$root/tests/media-server/node_modules/@livekit/protocol" ]; then
  echo "demo-call: SKIPPED: the media server's packages are missing (scripts/setup)" >&2
  exit 77
fi
exec "$root/tests/media-server/run-in-netns.sh" "$root/scripts/with-test-session" \
  "$python" "$here/demo_call.py" "$bin_dir" $shots
