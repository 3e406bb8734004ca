#!/usr/bin/env bash
# How long a second start takes to hand its files to the running program and end: Quillo plays
# on a virtual X server and a private session bus, then `quillo FILE` is started ROUNDS times
# (20 by default) as a file manager would start it; each start's wall time from exec to exit is
# measured. For comparison, in the same run: `quillo --version`, a start that ends before any
# window system or bus is touched. Fails when the median hand-over exceeds LIMIT_MS (300).
#   bench/hand-over.sh [build/quillo]
set -euo pipefail
exe=$(realpath "${1:-build/quillo}")
rounds=${ROUNDS:-20}
limit=${LIMIT_MS:-300}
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

# Milliseconds of each run of "$@", sorted.
times() {
  for _ in $(seq "$rounds"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 1000000 ))
  done | sort -n
}
summary() { awk '{ v[NR] = $1 } END { printf "min %d ms, median %d ms, max %d ms", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

handover=$(times "$exe" "$work/next.mp3")
version=$(times "$exe" --version)
entries=$(playerctl -p quillo metadata xesam:url)
[[ "$entries" == "file://$work/next.mp3" ]] || { echo "hand-over: the running program does not play the handed file" >&2; exit 1; }

echo "second start, hand-over and exit ($rounds rounds): $(summary <<<"$handover")"
echo "quillo --version for comparison:                $(summary <<<"$version")"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
median=$(awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }' <<<"$handover")
(( median <= limit )) || { echo "hand-over: median ${median} ms is above ${limit} ms" >&2; exit 1; }
