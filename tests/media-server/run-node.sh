#!/usr/bin/env bash
# Runs one of this folder's Node scripts; skips (77) when its packages are not
# installed (scripts/setup-media-server installs them).
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules/@livekit/protocol ]; then
  echo "SKIP: the media server's npm packages are not installed (scripts/setup-media-server)"
  exit 77
fi
exec node "$@"
