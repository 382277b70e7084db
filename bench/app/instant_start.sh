#!/usr/bin/env bash
# Launch to the first message rows painted, with and without the local copy
# (see instant_start.py), inside a virtual X server and a private session bus.
#   bench/app/instant_start.sh [runs=7] [bin_dir=build/bin]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec dbus-run-session -- xvfb-run -a -s '-screen 0 1280x800x24' \
  /usr/bin/python3 bench/app/instant_start.py "${1:-7}" "${2:-build/bin}"
