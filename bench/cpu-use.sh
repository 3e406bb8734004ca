#!/usr/bin/env bash
# CPU use and wakeups of Quillo while it plays a 320 kbit/s file with its window shown on a
# virtual X server, through a private sound server's null sink, against the server's own player
# playing the same MP3 right after it, measured the same way (the yardstick):
#   SERVER=pulse (the default): PulseAudio (scripts/pulse-server), through Quillo's own PulseAudio
#     output, against paplay; when no such server can start, the null output alone, and it says so.
#   SERVER=pipewire: PipeWire with WirePlumber (scripts/pipewire-server), which Quillo chooses by
#     itself, against pw-play --latency=2048.
# Over SECONDS_MEASURED seconds, after SETTLE seconds of start-up: each thread's wakeups (voluntary
# context switches, /proc/PID/task/*/status) per second and its time on a core (schedstat, exact
# to the nanosecond where clock ticks are too coarse to tell threads apart); the sums; the sound
# server's share of a core meanwhile; on PulseAudio how far ahead the sink renders for the player
# (the sink's configured latency: the server wakes a player once for each block it renders).
# RUNS pairs of measurements one after the other: figures from a busy machine vary, and the check
# goes by the middle run of each figure (the median).
# Fails when Quillo is above its limits: on PulseAudio RATIO_LIMIT times paplay's share and
# WAKEUP_LIMIT wakeups a second (1.5 and 6); without a server LIMIT percent of a core and
# WAKEUP_LIMIT (0.4 and 40); on PipeWire RATIO_LIMIT times pw-play's share and WAKEUP_LIMIT (0.8
# and 30). The share compared is the player's own; the server's is printed beside it.
#   bench/cpu-use.sh [build/quillo]     (SERVER=pulse SECONDS_MEASURED=30 SETTLE=3 RUNS=1)
set -euo pipefail
exe=$(realpath "${1:-build/quillo}")
server_kind=${SERVER:-pulse}
seconds=${SECONDS_MEASURED:-30}
settle=${SETTLE:-3}
runs=${RUNS:-1}
case "$server_kind" in
  pulse) limit=${LIMIT:-0.4}; ratio_limit=${RATIO_LIMIT:-1.5}; wakeup_limit=${WAKEUP_LIMIT:-6}; yardstick=paplay ;;
  pipewire) ratio_limit=${RATIO_LIMIT:-0.8}; wakeup_limit=${WAKEUP_LIMIT:-30}; yardstick=pw-play ;;
  *) echo "cpu-use: SERVER is pulse or pipewire, not $server_kind" >&2; exit 2 ;;
esac
(( runs >= 1 )) || { echo "cpu-use: RUNS is 1 or more" >&2; exit 2; }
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

# A 320 kbit/s stream of a song's length (TRACK_SECONDS, 4 minutes by default), longer than a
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
if [[ -z "$server" ]]; then
  echo "cpu-use: no PulseAudio server could start; Quillo plays through the null output, with no yardstick"
  audio=(QUILLO_AUDIO=null)
  wakeup_limit=${WAKEUP_LIMIT:-40}
  yardstick=
fi

# The application name of each playback stream the server holds, one a line.
streams() {
  if [[ "$server_kind" == pipewire ]]; then
    env "$reach" pw-dump 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    p = o.get("info", {}).get("props", {})
    if p.get("media.class") == "Stream/Output/Audio":
        print(p.get("application.name"))'
  else
    env "$reach" pactl --format=json list sink-inputs 2>/dev/null | python3 -c '
import json, sys
for s in json.load(sys.stdin):
    print(s.get("properties", {}).get("application.name"))'
  fi
}
# How far ahead, in seconds, the sink renders for the streams it plays (PulseAudio only).
sink_ahead() {
  env "$reach" pactl --format=json list sinks 2>/dev/null | python3 -c '
import json, sys
sinks = json.load(sys.stdin)
print("%.2f" % (sinks[0]["latency"]["configured"] / 1e6) if sinks else "?")'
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

# measure PID NAME: over $seconds s, prints each thread and the sums, and appends to
# $work/NAME.sums one line: the share of a core from schedstat, the one from clock ticks, the
# wakeups per second and the server's share during it (schedstat).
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
  printf '  %-16s %-8s %9s %9s %6s\n' thread id wakeups/s "of a core" ticks
  join -a 2 -o 2.4,2.1,1.2,2.2,1.3,2.3,1.5,2.5 -e 0 "$work/$name.before" "$work/$name.after" |
    awk -v s="$seconds" '{ printf "  %-16s %-8s %9.1f %8.3f%% %6d\n", $1, $2, ($6 - $5) / s, ($8 - $7) / s / 1e7, $4 - $3 }' |
    tee "$work/$name.threads"
  awk -v d=$((after - before)) -v hz="$hz" -v s="$seconds" -v name="$name" -v server=$((server_after - server_before)) -v measured="$server_pid" '
    { wakeups += $3; sched += $4 }
    END {
      ticks = 100 * d / hz / s
      printf "  %-16s %-8s %9.1f %8.3f%% %6d   (clock ticks: %.2f%%)", "all", "", wakeups, sched, d, ticks
      if (measured != "")
        printf "; the server meanwhile %.3f%%", server / s / 1e7
      printf "\n"
      print sched, ticks, wakeups, server / s / 1e7 >> "'"$work/$name.sums"'"
    }' "$work/$name.threads"
}

# play NAME COMMAND...: starts a player, lets it settle, checks that the server holds its one
# stream, measures it and ends it.
play() {
  local name=$1
  shift
  "$@" >/dev/null 2>"$work/$name.stderr" &
  player=$!
  sleep "$settle"
  local ahead=
  if [[ -n "$server" ]]; then
    local listed
    listed=$(streams)
    [[ $(grep -c . <<<"$listed") -eq 1 ]] ||
      { echo "cpu-use: the server holds these streams, not $name's one: $listed" >&2; cat "$work/$name.stderr" >&2; exit 1; }
    [[ "$name" != quillo || "$listed" == Quillo ]] ||
      { echo "cpu-use: the stream on the server is not Quillo's own but \"$listed\"" >&2; cat "$work/$name.stderr" >&2; exit 1; }
    [[ "$server_kind" != pulse ]] || ahead=", the sink rendering $(sink_ahead) s ahead"
  fi
  echo "cpu-use: $name, over $seconds s$ahead:"
  measure "$player" "$name"
  kill "$player"
  wait "$player" 2>/dev/null || true
  player=
}

# Xvfb picks a free display and writes its number to the given descriptor once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "cpu-use: Xvfb did not start" >&2; exit 1; }

cd "$work"
[[ -z "$server" ]] || echo "cpu-use: playing long.mp3 to a private $server_kind server's null sink; Quillo with its window shown"
for run in $(seq "$runs"); do
  (( runs == 1 )) || echo "cpu-use: run $run of $runs"
  play quillo env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u QUILLO_AUDIO DISPLAY=":$(cat "$work/display")" "${audio[@]}" "$exe" long.mp3
  case "$yardstick" in
    # PipeWire's own player decodes the same MP3 (libsndfile) and plays it as Quillo does.
    pw-play) play pw-play env "$reach" pw-play --latency=2048 long.mp3 ;;
    paplay) play paplay env "$reach" paplay long.mp3 ;;
  esac
done

# The median of column COLUMN of FILE.
median() { awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# verdict WHAT VALUE LIMIT UNIT: "WHAT: VALUE UNIT (limit LIMIT UNIT): within" or "over"; fails when over.
verdict() {
  awk -v what="$1" -v v="$2" -v lim="$3" -v unit="$4" \
    'BEGIN { over = v + 0 > lim + 0; printf "cpu-use: %s: %s%s (limit %s%s): %s\n", what, v, unit, lim, unit, over ? "over" : "within"; exit over }'
}

if [[ -n "$yardstick" ]]; then
  if (( runs > 1 )); then
    echo "cpu-use: each run, Quillo against $yardstick (share of one core, schedstat; wakeups per second):"
    paste -d' ' "$work/quillo.sums" "$work/$yardstick.sums" |
      awk '{ printf "  run %d: %.3f%% against %.3f%% = %.2fx; %.1f against %.1f wakeups\n", NR, $1, $5, ($5 > 0 ? $1 / $5 : 0), $3, $7 }'
  fi
  share=$(median "$work/quillo.sums" 1)
  yard_share=$(median "$work/$yardstick.sums" 1)
  wakeups=$(median "$work/quillo.sums" 3)
  yard_wakeups=$(median "$work/$yardstick.sums" 3)
  ratio=$(awk -v q="$share" -v y="$yard_share" 'BEGIN { printf "%.2f", (y > 0 ? q / y : 0) }')
  printf 'cpu-use: Quillo %.3f%% of a core (+ server %.3f%%), %.1f wakeups a second; %s on the same MP3 %.3f%% (+ server %.3f%%), %.1f wakeups a second%s\n' \
    "$share" "$(median "$work/quillo.sums" 4)" "$wakeups" "$yardstick" "$yard_share" "$(median "$work/$yardstick.sums" 4)" "$yard_wakeups" \
    "$( (( runs == 1 )) || echo " (medians of $runs runs)")"
  status=0
  verdict "Quillo's share of a core" "$ratio" "$ratio_limit" "x $yardstick's" || status=1
  verdict "Quillo's wakeups" "$(printf %.1f "$wakeups")" "$wakeup_limit" " a second" || status=1
  exit "$status"
fi
status=0
verdict "Quillo's share of a core (clock ticks)" "$(printf %.3f "$(median "$work/quillo.sums" 2)")" "$limit" % || status=1
verdict "Quillo's wakeups" "$(printf %.1f "$(median "$work/quillo.sums" 3)")" "$wakeup_limit" " a second" || status=1
exit "$status"
