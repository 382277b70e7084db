#!/usr/bin/env bash
# The Debian packages from scripts/package, unpacked into a scratch root with
# dpkg -x (files only: no maintainer scripts run, nothing on the machine
# changes), then the end-to-end drive against the unpacked
# /usr/bin/corvalen and /usr/bin/corvalen-server --demo: sign in, send a
# message. Exits 77 (skipped) until the packages have been built.
#   tests/e2e/installed.sh PACKAGE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
packages=${1:?usage: installed.sh PACKAGE_DIR}
shopt -s nullglob
client=("$packages"/corvalen_*.deb)
server=("$packages"/corvalen-server_*.deb)
if [ ${#client[@]} -ne 1 ] || [ ${#server[@]} -ne 1 ]; then
  echo "installed: SKIPPED: no packages in $packages (scripts/package builds them)" >&2
  exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "${client[0]}" "$root"
dpkg -x "${server[0]}" "$root"
for program in corvalen corvalen-server; do
  binary=$root/usr/bin/$program
  # Nothing may lead back into a build folder.
  if readelf -d "$binary" | grep -Eq 'R(UN)?PATH'; then
    echo "installed: $program carries a library search path:" >&2
    readelf -d "$binary" | grep -E 'R(UN)?PATH' >&2
    exit 1
  fi
  if ldd "$binary" | grep -q 'not found'; then
    echo "installed: $program misses libraries:" >&2
    ldd "$binary" | grep 'not found' >&2
    exit 1
  fi
done
"$here/run.sh" "$root/usr/bin"
