#!/usr/bin/env bash
# Runs an end-to-end check (send_message.py unless another script is named)
# inside a virtual X server and a private session bus. Exits 77 (skipped) when
# the tools it needs are missing.
#   tests/e2e/run.sh BIN_DIR [SCRIPT [ARGUMENTS...]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin_dir=${1:?usage: run.sh BIN_DIR [SCRIPT [ARGUMENTS...]]}
script=${2:-send_message.py}
shift $(($# < 2 ? $# : 2))
for tool in xvfb-run xdotool import convert dbus-run-session python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "e2e: SKIPPED: '$tool' is not installed (scripts/setup installs it)" >&2
    exit 77
  fi
done
for program in corvalen corvalen-server; do
  if [ ! -x "$bin_dir/$program" ]; then
    echo "e2e: SKIPPED: $bin_dir/$program is not built" >&2
    exit 77
  fi
done
exec dbus-run-session -- xvfb-run -a -s '-screen 0 1280x800x24' \
  python3 "$here/$script" "$bin_dir" "$@"
