#!/usr/bin/env bash
# CPU use of Quillo while it plays a 320 kbit/s file through the null output, with its window shown
# on a virtual X server: utime + stime from /proc/PID/stat over SECONDS seconds, after the start-up
# has settled, as a share of one core. Fails when that share is above LIMIT percent.
#   bench/cpu-use.sh [build/quillo]     (SECONDS=30 SETTLE=3 LIMIT=0.6 by default)
set -euo pipefail
exe=$(realpath "${1:-build/quillo}")
seconds=${SECONDS_MEASURED:-30}
settle=${SETTLE:-3}
limit=${LIMIT:-0.6}
data=$(cd "$(dirname "$0")/../tests/data" && pwd)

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

# A 320 kbit/s stream of a song's length (TRACK_SECONDS, 4 minutes by default), longer than the
# measurement: the 3 s fixture's frames over and over (it has no tag and no Info frame, so the
# copies join into one valid stream). The slider moves 400 steps per track, so a short track
# repaints it more often than a song does.
track=${TRACK_SECONDS:-240}
(( track >= settle + seconds + 3 )) || { echo "cpu-use: TRACK_SECONDS must outlast the measurement" >&2; exit 1; }
copies=$(( track / 3 ))
for _ in $(seq "$copies"); do cat "$data/piece_cbr320.mp3"; done >"$work/long.mp3"

# Xvfb picks a free display and writes its number to the given descriptor once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "cpu-use: Xvfb did not start" >&2; exit 1; }

cd "$work"
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=":$(cat "$work/display")" QUILLO_AUDIO=null \
  "$exe" long.mp3 >/dev/null 2>"$work/stderr" &
quillo=$!
sleep "$settle"

# Fields 14 and 15 of stat, counted after the closing parenthesis of the command name.
ticks() { sed 's/.*) //' "$1" | awk '{ print $12 + $13 }'; }
threads() {
  for t in /proc/"$quillo"/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(ticks "$t/stat")" "$(tr ' ' _ <"$t/comm")"
  done | sort
}
before=$(ticks /proc/"$quillo"/stat)
threads >"$work/threads.before"
sleep "$seconds"
kill -0 "$quillo" 2>/dev/null || { echo "cpu-use: quillo ended early:" >&2; cat "$work/stderr" >&2; exit 1; }
after=$(ticks /proc/"$quillo"/stat)
threads >"$work/threads.after"

hz=$(getconf CLK_TCK)
echo "cpu-use: per thread, ticks of 1/$hz s over $seconds s:"
join -a 2 -o 2.3,2.1,1.2,2.2 -e 0 "$work/threads.before" "$work/threads.after" |
  awk '{ printf "  %-16s %-8s %d\n", $1, $2, $4 - $3 }'
awk -v d=$((after - before)) -v hz="$hz" -v s="$seconds" -v lim="$limit" 'BEGIN {
  pct = 100 * d / hz / s
  printf "cpu-use: %.2f%% of one core (%d ticks in %d s; limit %s%%)\n", pct, d, s, lim
  exit pct > lim
}'
