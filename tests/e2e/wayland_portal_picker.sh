#!/usr/bin/env bash
# The desktop portal's own picker over the real program on a headless sway
# (see wayland_portal_picker.py); saves SCREENSHOT_DIR/voice-portal-picker.png.
# Runs in a network namespace of its own on a private session bus.
# Exits 77 (skipped) when a tool it needs is missing; the Wayland desktop's
# parts are not in scripts/setup (only this script uses them):
#   apt-get install --no-install-recommends sway xdg-desktop-portal \
#     xdg-desktop-portal-wlr wofi grim wtype qt6-wayland
#   tests/e2e/wayland_portal_picker.sh BIN_DIR SCREENSHOT_DIR
set -euo pipefail
export PYTHONDONTWRITEBYTECODE=1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
skip() {
  echo "wayland-portal-picker: SKIPPED: $1" >&2
  exit 77
}
# Asked for by name: its keys typed through sway (wtype) sometimes never
# reach the program in a whole-suite run, so the test command leaves it out.
[ "${CORVALEN_E2E_WAYLAND:-0}" = 1 ] ||
  skip "runs only with CORVALEN_E2E_WAYLAND=1 (keys typed through sway are not reliable yet)"
wayland_parts="sway xdg-desktop-portal xdg-desktop-portal-wlr wofi grim wtype qt6-wayland"
for tool in sway wofi grim wtype setpriv pipewire wireplumber pw-dump node pulseaudio dbus-send; do
  command -v "$tool" >/dev/null ||
    skip "'$tool' is not installed (apt-get install --no-install-recommends $wayland_parts)"
done
for portal in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr; do
  [ -x "$portal" ] ||
    skip "$portal is missing (apt-get install --no-install-recommends $wayland_parts)"
done
qt_plugins=$(dirname "$(find /usr/lib -path '*qt6/plugins/platforms/libqxcb.so' -print -quit)")
[ -e "$qt_plugins/libqwayland-generic.so" ] ||
  skip "Qt's Wayland platform is missing (apt-get install --no-install-recommends qt6-wayland)"
[ "$(id -u)" -eq 0 ] || skip "runs sway as another user (nobody): needs root"
bin_dir=${1:?usage: wayland_portal_picker.sh BIN_DIR SCREENSHOT_DIR}
for program in corvalen corvalen-server; do
  [ -x "$bin_dir/$program" ] || skip "$bin_dir/$program is not built"
done
[ -d "$root/tests/media-server/node_modules/@livekit/protocol" ] ||
  skip "the media server's packages are missing (scripts/setup)"
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
shots=$(mkdir -p "${2:?usage: wayland_portal_picker.sh BIN_DIR SCREENSHOT_DIR}" && cd "$2" && pwd)
exec "$root/tests/media-server/run-in-netns.sh" "$root/scripts/with-test-session" \
  "$python" "$here/wayland_portal_picker.py" "$(cd "$bin_dir" && pwd)" "$shots"
