#!/usr/bin/env bash
# Prints the media engine's figures (bench/voice/media_room.cpp): builds the
# program, then runs it in a network namespace of its own with loopback only.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/build bench_voice_media_room >/dev/null
exec tests/media-server/run-in-netns.sh build/bin/bench_voice_media_room "$@"
