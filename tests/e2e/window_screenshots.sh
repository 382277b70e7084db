#!/usr/bin/env bash
# Runs window_screenshots.py inside a virtual X server and a private session
# bus (which starts the accessibility bus when the program asks for it).
# Exits 77 (skipped) when a tool it needs is missing.
#   tests/e2e/window_screenshots.sh BIN_DIR SCREENSHOT_DIR
set -euo pipefail
export PYTHONDONTWRITEBYTECODE=1
here=$(cd "$(dirname "$0")" && pwd)
bin_dir=$(cd "${1:?usage: window_screenshots.sh BIN_DIR SCREENSHOT_DIR}" && pwd)
pictures=$(cd "${2:?usage: window_screenshots.sh BIN_DIR SCREENSHOT_DIR}" && pwd)
for tool in xvfb-run xdotool import dbus-run-session; do
  if ! command -v "$tool" >/dev/null; then
    echo "screenshots: SKIPPED: '$tool' is not installed (scripts/setup installs it)" >&2
    exit 77
  fi
done
for program in corvalen corvalen-server; do
  if [ ! -x "$bin_dir/$program" ]; then
    echo "screenshots: SKIPPED: $bin_dir/$program is not built" >&2
    exit 77
  fi
done
# Debian's Python carries the AT-SPI bindings (another python3 may come first on PATH).
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
if ! "$python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null; then
  echo "screenshots: SKIPPED: AT-SPI's Python bindings (gir1.2-atspi-2.0) are missing" >&2
  exit 77
fi
exec dbus-run-session -- xvfb-run -a -s '-screen 0 1280x800x24' \
  "$python" "$here/window_screenshots.py" "$bin_dir" "$pictures"
