#!/usr/bin/env bash
# How long a second start takes to hand its files to the running program and end: Quillo plays
# on a virtual X server and a private session bus, then `quillo FILE` is started ROUNDS times
# (20 by default) as a file manager would start it; each start's wall time from exec to exit is
# measured. Then a start where there is no display and no running program, which says so and
# ends with status 1. For comparison, in the same run: `quillo --version`, a start that ends
# before any window system or bus is touched. Fails when the median hand-over exceeds LIMIT_MS
# (300), or the median start without a display exceeds that of --version by more than
# NO_DISPLAY_MS (150).
#   bench/hand-over.sh [build/quillo]
set -euo pipefail
exe=$(realpath "${1:-build/quillo}")
rounds=${ROUNDS:-20}
limit=${LIMIT_MS:-300}
no_display_limit=${NO_DISPLAY_MS:-150}
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/tests/data

if [[ -z "${DBUS_SESSION_BUS_ADDRESS_PRIVATE:-}" ]]; then
  exec env DBUS_SESSION_BUS_ADDRESS_PRIVATE=1 "$root/scripts/with-session-bus" "$0" "$@"
fi

work=$(mktemp -d)
xvfb=
quillo=
cleanup() {
  for p in $quillo $xvfb; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "hand-over: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")" QUILLO_AUDIO=null
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

cp "$data/cbr128.mp3" "$work/first.mp3"
cp "$data/one_second.mp3" "$work/next.mp3"
"$exe" "$work/first.mp3" >/dev/null 2>"$work/stderr" &
quillo=$!
for _ in $(seq 100); do
  [[ "$(playerctl -p quillo status 2>/dev/null || true)" == Playing ]] && break
  sleep 0.1
done
[[ "$(playerctl -p quillo status 2>/dev/null || true)" == Playing ]] || { echo "hand-over: Quillo did not start" >&2; exit 1; }

# Milliseconds of each run of "$@", sorted; its exit status is the caller's to check.
times() {
  for _ in $(seq "$rounds"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo $(( (end - start) / 1000000 ))
  done | sort -n
}
summary() { awk '{ v[NR] = $1 } END { printf "min %d ms, median %d ms, max %d ms", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

handover=$(times "$exe" "$work/next.mp3")
# No display and no bus: the start ends once it has found both missing.
headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus" "$exe" "$work/next.mp3")
no_display=$(times "${headless[@]}")
version=$(times "$exe" --version)
entries=$(playerctl -p quillo metadata xesam:url)
[[ "$entries" == "file://$work/next.mp3" ]] || { echo "hand-over: the running program does not play the handed file" >&2; exit 1; }
status=0
"${headless[@]}" >/dev/null 2>&1 || status=$?

echo "second start, hand-over and exit ($rounds rounds): $(summary <<<"$handover")"
echo "start without a display (exit status $status):     $(summary <<<"$no_display")"
echo "quillo --version for comparison:                $(summary <<<"$version")"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
median() { awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
handover_median=$(median <<<"$handover")
no_display_median=$(median <<<"$no_display")
version_median=$(median <<<"$version")
(( handover_median <= limit )) || { echo "hand-over: median ${handover_median} ms is above ${limit} ms" >&2; exit 1; }
(( status == 1 )) || { echo "hand-over: a start without a display ended with status $status, not 1" >&2; exit 1; }
(( no_display_median <= version_median + no_display_limit )) || {
  echo "hand-over: the start without a display takes ${no_display_median} ms, more than ${no_display_limit} ms over --version's ${version_median} ms" >&2
  exit 1
}
