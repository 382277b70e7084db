#!/usr/bin/env bash
# Start-up figures of the program, measured from outside with public tools:
# the time from launch until its window is mapped on an X server, and its
# resident memory 3 seconds later, side by side with a bare Qt Widgets window
# with three fields (bench_app_bare_window), the two started alternately. Each
# run uses a fresh profile (empty config, data and runtime folders); prints
# every run, the medians of N and the program's ratio to the bare window.
#
#   bench/app/startup.sh [runs=10] [program=build/bin/corvalen]
#
# Runs itself inside a virtual X server (Xvfb) and a private session bus when
# started without them.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-10}
program=$(realpath "${2:-build/bin/corvalen}")
bare=$(dirname "$program")/bench_app_bare_window

if [ -z "${CORVALEN_STARTUP_INNER:-}" ]; then
  export CORVALEN_STARTUP_INNER=1
  # -noreset: the server would otherwise reset whenever the last client
  # leaves, between two starts, and refuse the next start's connection.
  exec dbus-run-session -- xvfb-run -a -s '-screen 0 1280x800x24 -noreset' "$0" "$runs" "$program"
fi

export QT_QPA_PLATFORM=xcb
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Whether the program's main window (title "Corvalen", class "corvalen") is
# mapped. Qt also makes a hidden 1×1 leader window with the same title.
window_shown() {
  local id
  id=$(xwininfo -root -children 2>/dev/null | awk '/"Corvalen": \("corvalen"/ {print $1; exit}')
  [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable'
}

# One start of "$@": sets elapsed (ms) and rss_kb.
measure() {
  local profile pid shown start
  profile=$(mktemp -d /tmp/corvalen-startup.XXXXXX)
  mkdir -p "$profile/config" "$profile/data" "$profile/run" "$profile/cache"
  chmod 700 "$profile/run"
  start=$(now_ms)
  XDG_CONFIG_HOME=$profile/config XDG_DATA_HOME=$profile/data XDG_RUNTIME_DIR=$profile/run \
    XDG_CACHE_HOME=$profile/cache "$@" >/dev/null 2>"$profile/stderr" &
  pid=$!
  shown=""
  for _ in $(seq 4000); do
    if window_shown; then shown=$(now_ms); break; fi
  done
  if [ -z "$shown" ]; then
    echo "$1: the window never appeared" >&2
    cat "$profile/stderr" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  elapsed=$((shown - start))
  sleep 3
  if ! rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null); then
    echo "$1: ended early" >&2
    cat "$profile/stderr" >&2
    exit 1
  fi
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  [ -s "$profile/stderr" ] && cat "$profile/stderr" >&2
  rm -rf "$profile"
  # The window of one start is gone before the next is looked for.
  while window_shown; do :; done
}

times=()
memories=()
bare_times=()
bare_memories=()
for i in $(seq "$runs"); do
  measure "$program"
  times+=("$elapsed")
  memories+=("$rss_kb")
  printf 'run %2d: program window after %4d ms, %6.1f MB' \
    "$i" "$elapsed" "$(echo "$rss_kb / 1024" | bc -l)"
  # The bare window answers to the same title and X class as the program.
  measure "$bare" -name corvalen
  bare_times+=("$elapsed")
  bare_memories+=("$rss_kb")
  printf '; bare window after %4d ms, %6.1f MB\n' "$elapsed" "$(echo "$rss_kb / 1024" | bc -l)"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
t=$(median "${times[@]}")
m=$(median "${memories[@]}")
bt=$(median "${bare_times[@]}")
bm=$(median "${bare_memories[@]}")
read -r load _ < /proc/loadavg
printf 'median of %d runs (load %s): program %s ms, %.1f MB; bare window %s ms, %.1f MB; ratio %.2f× time, %.2f× memory\n' \
  "$runs" "$load" "$t" "$(echo "$m / 1024" | bc -l)" "$bt" "$(echo "$bm / 1024" | bc -l)" \
  "$(echo "$t / $bt" | bc -l)" "$(echo "$m / $bm" | bc -l)"
