#!/usr/bin/env bash
# Runs voice_participants.py on a private session bus with a Secret Service;
# the script starts its own virtual X display.
#   tests/e2e/voice_participants.sh BIN_DIR SCREENSHOT
set -euo pipefail
export PYTHONDONTWRITEBYTECODE=1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
exec "$root/scripts/with-test-session" "$python" "$here/voice_participants.py" \
  "$(cd "${1:?usage: voice_participants.sh BIN_DIR SCREENSHOT}" && pwd)" "${2:?screenshot path}"
