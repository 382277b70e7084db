#!/usr/bin/env bash
# Runs portal_share.py in a network namespace of its own (media over loopback
# only) on a private session bus with a Secret Service; the script starts its
# own virtual X display, sound server, media server, PipeWire and the
# stand-in portal.
# Exits 77 (skipped) when a tool it needs is missing.
#   tests/e2e/portal_share.sh BIN_DIR SCREENSHOT_DIR
set -euo pipefail
export PYTHONDONTWRITEBYTECODE=1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
for tool in Xvfb xdotool import pipewire wireplumber pw-dump node pulseaudio dbus-send; do
  if ! command -v "$tool" >/dev/null; then
    echo "portal-share: SKIPPED: '$tool' is not installed (scripts/setup installs it)" >&2
    exit 77
  fi
done
bin_dir=${1:?usage: portal_share.sh BIN_DIR SCREENSHOT_DIR}
for program in corvalen corvalen-server; do
  if [ ! -x "$bin_dir/$program" ]; then
    echo "portal-share: SKIPPED: $bin_dir/$program is not built" >&2
    exit 77
  fi
done
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
shots=$(mkdir -p "${2:?usage: portal_share.sh BIN_DIR SCREENSHOT_DIR}" && cd "$2" && pwd)
if [ ! -d "$root/tests/media-server/node_modules/@livekit/protocol" ]; then
  echo "portal-share: SKIPPED: the media server's packages are missing (scripts/setup)" >&2
  exit 77
fi
exec "$root/tests/media-server/run-in-netns.sh" "$root/scripts/with-test-session" \
  "$python" "$here/portal_share.py" \
  "$(cd "$bin_dir" && pwd)" "$shots"
