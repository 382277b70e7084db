#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up:
# libnice and Chromium gather loopback candidates only there, and nothing can
# leave the machine. Needs root (or an unprivileged user namespace).
set -euo pipefail
if ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
  echo "SKIP: unshare or ip (iproute2) missing"; exit 77
fi
if [ "$(id -u)" -eq 0 ]; then
  exec unshare -n -- bash -c 'ip link set lo up && exec "$@"' netns "$@"
fi
if unshare -rn true 2>/dev/null; then
  exec unshare -rn -- bash -c 'ip link set lo up && exec "$@"' netns "$@"
fi
echo "SKIP: cannot create a network namespace here (needs root)"; exit 77
