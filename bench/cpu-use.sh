#!/usr/bin/env bash
# CPU use and wakeups of Quillo while it plays a 320 kbit/s file with its window shown on a
# virtual X server, through a private sound server's null sink:
#   SERVER=pulse (the default): PulseAudio (scripts/pulse-server), through Quillo's own PulseAudio
#     output; when no such server can start, the null output, and it says so. In the same run,
#     PulseAudio's own player paplay plays the same MP3 and is measured the same way, as the
#     yardstick.
#   SERVER=pipewire: PipeWire with WirePlumber (scripts/pipewire-server), which Quillo chooses by
#     itself. In the same run, PipeWire's own player pw-play plays the same MP3 with
#     --latency=2048 and is measured the same way, as the yardstick.
# Over SECONDS seconds, after the start-up has settled: utime + stime from /proc/PID/stat as a
# share of one core, and the voluntary context switches of all threads (/proc/PID/task/*/status)
# per second; each thread listed with its wakeups and its time on a core (schedstat, exact to the
# nanosecond where the clock ticks are too coarse to tell threads apart), and the sound server's
# share of a core meanwhile. Fails when Quillo is above its limits: on PulseAudio RATIO_LIMIT
# times paplay's share (schedstat) and WAKEUP_LIMIT (1.5 and 6; without a server LIMIT percent of
# a core, 0.4, and 40 wakeups); on PipeWire RATIO_LIMIT times pw-play's share (from schedstat, the
# finer measure) and 30 wakeups.
#   bench/cpu-use.sh [build/quillo]     (SERVER=pulse SECONDS_MEASURED=30 SETTLE=3)
set -euo pipefail
exe=$(realpath "${1:-build/quillo}")
server_kind=${SERVER:-pulse}
seconds=${SECONDS_MEASURED:-30}
settle=${SETTLE:-3}
case "$server_kind" in
  pulse) limit=${LIMIT:-0.4}; ratio_limit=${RATIO_LIMIT:-1.5}; wakeup_limit=${WAKEUP_LIMIT:-6} ;;
  pipewire) ratio_limit=${RATIO_LIMIT:-0.8}; wakeup_limit=${WAKEUP_LIMIT:-30} ;;
  *) echo "cpu-use: SERVER is pulse or pipewire, not $server_kind" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../tests/data

work=$(mktemp -d)
xvfb=
player=
server=
cleanup() {
  for p in $player $xvfb $server; do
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

audio=()
mkdir "$work/server"
if [[ "$server_kind" == pipewire ]]; then
  "$here/../scripts/pipewire-server" "$work/server" &
  server=$!
  reach=$("$here/../scripts/pipewire-server" --ready "$work/server") ||
    { echo "cpu-use: no PipeWire server could start (logs follow)" >&2; cat "$work/server"/*.log >&2; exit 1; }
  audio=("$reach")
elif command -v pulseaudio >/dev/null; then
  "$here/../scripts/pulse-server" "$work/server" &
  server=$!
  if reach=$("$here/../scripts/pulse-server" --ready "$work/server"); then
    audio=(QUILLO_AUDIO=pulse "$reach")
  else
    kill "$server" 2>/dev/null || true
    server=
  fi
fi
[[ -n "$server" ]] || { echo "cpu-use: no PulseAudio server could start; playing through the null output"; audio=(QUILLO_AUDIO=null); wakeup_limit=${WAKEUP_LIMIT:-40}; }

# The playback streams the server holds, each as "application.name" (PipeWire) or one line (PulseAudio).
streams() {
  if [[ "$server_kind" == pipewire ]]; then
    env "$reach" pw-dump 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    p = o.get("info", {}).get("props", {})
    if p.get("media.class") == "Stream/Output/Audio":
        print(p.get("application.name"))'
  else
    PULSE_SERVER=${reach#PULSE_SERVER=} pactl list short sink-inputs
  fi
}

# Fields 14 and 15 of stat, counted after the closing parenthesis of the command name.
ticks() { sed 's/.*) //' "$1" | awk '{ print $12 + $13 }'; }
switches() { awk '/^voluntary_ctxt_switches/ { print $2 }' "$1"; }
threads() {
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s %s %s\n' "${t##*/}" "$(ticks "$t/stat")" "$(switches "$t/status")" "$(tr ' ' _ <"$t/comm")" \
      "$(cut -d' ' -f1 "$t/schedstat")"
  done 2>/dev/null | sort
}
hz=$(getconf CLK_TCK)
# All threads' time on a core in nanoseconds (schedstat), of process PID.
nanoseconds() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { print ns + 0 }'; }
# The sound server's process, whose share is measured beside each player's.
server_process() {
  if [[ "$server_kind" == pipewire ]]; then cat "$work/server/pipewire.pid"; else cat "$(find "$work/server" -name pid | head -n 1)"; fi
}
# measure PID NAME: over $seconds s, prints each thread and the sums, and leaves in $work/NAME.sum
# the share of a core from clock ticks, the one from schedstat, the wakeups per second and the
# server's share during it (schedstat).
measure() {
  local pid=$1 name=$2 before after server_pid= server_before=0 server_after=0
  [[ -z "$server" ]] || server_pid=$(server_process 2>/dev/null || true)
  before=$(ticks /proc/"$pid"/stat)
  threads "$pid" >"$work/$name.before"
  [[ -z "$server_pid" ]] || server_before=$(nanoseconds "$server_pid")
  sleep "$seconds"
  kill -0 "$pid" 2>/dev/null || { echo "cpu-use: $name ended early:" >&2; cat "$work/$name.stderr" >&2; exit 1; }
  after=$(ticks /proc/"$pid"/stat)
  threads "$pid" >"$work/$name.after"
  [[ -z "$server_pid" ]] || server_after=$(nanoseconds "$server_pid")
  echo "cpu-use: $name, per thread over $seconds s: wakeups per second, share of one core, ticks of 1/$hz s"
  join -a 2 -o 2.4,2.1,1.2,2.2,1.3,2.3,1.5,2.5 -e 0 "$work/$name.before" "$work/$name.after" |
    awk -v s="$seconds" '{ printf "  %-16s %-8s %7.1f %7.3f%% %4d\n", $1, $2, ($6 - $5) / s, ($8 - $7) / s / 1e7, $4 - $3 }' |
    tee "$work/$name.threads"
  awk -v d=$((after - before)) -v hz="$hz" -v s="$seconds" -v name="$name" -v server=$((server_after - server_before)) '
    { wakeups += $3; sched += $4 }
    END {
      pct = 100 * d / hz / s
      printf "cpu-use: %s: %.2f%% of one core (%d ticks in %d s; schedstat sum %.3f%%), %.1f wakeups per second; the server meanwhile %.3f%%\n", name, pct, d, s, sched, wakeups, server / s / 1e7
      print pct, sched, wakeups, server / s / 1e7 > "'"$work/$name.sum"'"
    }' "$work/$name.threads"
}

# Xvfb picks a free display and writes its number to the given descriptor once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "cpu-use: Xvfb did not start" >&2; exit 1; }

cd "$work"
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u QUILLO_AUDIO DISPLAY=":$(cat "$work/display")" "${audio[@]}" \
  "$exe" long.mp3 >/dev/null 2>"$work/quillo.stderr" &
player=$!
sleep "$settle"
if [[ -n "$server" ]]; then
  listed=$(streams)
  [[ $(grep -c . <<<"$listed") -eq 1 ]] ||
    { echo "cpu-use: the server holds these streams, not Quillo's one: $listed" >&2; cat "$work/quillo.stderr" >&2; exit 1; }
  [[ "$server_kind" == pulse ]] || [[ "$listed" == Quillo ]] ||
    { echo "cpu-use: the stream on the server is not Quillo's: $listed" >&2; exit 1; }
  echo "cpu-use: playing to a private $server_kind server's null sink$([[ $server_kind == pulse ]] && echo " through Quillo's own PulseAudio output")"
fi
measure "$player" quillo
kill "$player"
wait "$player" 2>/dev/null || true
player=

if [[ "$server_kind" == pipewire ]]; then
  # PipeWire's own player decodes the same MP3 (libsndfile) and plays it as Quillo does.
  env "$reach" pw-play --latency=2048 long.mp3 2>"$work/pw-play.stderr" &
  player=$!
  sleep "$settle"
  measure "$player" pw-play
elif [[ -n "$server" ]]; then
  env "$reach" paplay long.mp3 2>"$work/paplay.stderr" &
  player=$!
  sleep "$settle"
  measure "$player" paplay
fi

read -r pct sched wakeups server_share <"$work/quillo.sum"
if [[ "$server_kind" == pulse && -n "$server" ]]; then
  read -r _ yardstick yardstick_wakeups yardstick_server <"$work/paplay.sum"
  awk -v q="$sched" -v y="$yardstick" -v w="$wakeups" -v yw="$yardstick_wakeups" -v qs="$server_share" -v ys="$yardstick_server" \
    -v lim="$ratio_limit" -v wlim="$wakeup_limit" 'BEGIN {
    ratio = y > 0 ? q / y : 0
    printf "cpu-use: Quillo %.3f%% (+ server %.3f%%), %.1f wakeups per second, against paplay on the same MP3 %.3f%% (+ server %.3f%%), %.1f wakeups per second (schedstat, share of one core)\n", q, qs, w, y, ys, yw
    printf "cpu-use: Quillo %.2fx paplay (limit %sx); %.1f wakeups per second (limit %s)\n", ratio, lim, w, wlim
    exit ratio > lim || w > wlim }'
elif [[ "$server_kind" == pulse ]]; then
  awk -v pct="$pct" -v w="$wakeups" -v lim="$limit" -v wlim="$wakeup_limit" 'BEGIN {
    printf "cpu-use: limits %s%% of one core, %s wakeups per second\n", lim, wlim
    exit pct > lim || w > wlim }'
else
  read -r _ yardstick yardstick_wakeups yardstick_server <"$work/pw-play.sum"
  awk -v q="$sched" -v y="$yardstick" -v w="$wakeups" -v yw="$yardstick_wakeups" -v qs="$server_share" -v ys="$yardstick_server" \
    -v lim="$ratio_limit" -v wlim="$wakeup_limit" 'BEGIN {
    ratio = y > 0 ? q / y : 0
    printf "cpu-use: Quillo %.3f%% (+ server %.3f%%), %.1f wakeups per second, against pw-play on the same MP3 %.3f%% (+ server %.3f%%), %.1f wakeups per second (schedstat, share of one core)\n", q, qs, w, y, ys, yw
    printf "cpu-use: Quillo %.2fx pw-play (limit %sx); %.1f wakeups per second (limit %s)\n", ratio, lim, w, wlim
    exit ratio > lim || w > wlim }'
fi
