#!/usr/bin/env bash
# CPU use and wakeups of Quillo while it plays a 320 kbit/s file with its window shown on a
# virtual X server. The sound goes to the null sink of a private PulseAudio server through ALSA's
# pulse device when such a server can start (scripts/pulse-server), else to the null output.
# Over SECONDS seconds, after the start-up has settled: utime + stime from /proc/PID/stat as a
# share of one core, and the voluntary context switches of all threads (/proc/PID/task/*/status)
# per second; each thread listed with its wakeups and its time on a core (schedstat, exact to the
# nanosecond where the clock ticks are too coarse to tell threads apart). Fails when either sum is
# above its limit.
#   bench/cpu-use.sh [build/quillo]     (SECONDS_MEASURED=30 SETTLE=3 LIMIT=0.4 WAKEUP_LIMIT=40)
set -euo pipefail
exe=$(realpath "${1:-build/quillo}")
seconds=${SECONDS_MEASURED:-30}
settle=${SETTLE:-3}
limit=${LIMIT:-0.4}
wakeup_limit=${WAKEUP_LIMIT:-40}
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../tests/data

work=$(mktemp -d)
xvfb=
quillo=
pulse=
cleanup() {
  for p in $quillo $xvfb $pulse; do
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

audio=(QUILLO_AUDIO=null)
mkdir "$work/pulse"
if command -v pulseaudio >/dev/null; then
  "$here/../scripts/pulse-server" "$work/pulse" &
  pulse=$!
  if server=$("$here/../scripts/pulse-server" --ready "$work/pulse"); then
    audio=(QUILLO_AUDIO=alsa:pulse "$server")
  else
    kill "$pulse" 2>/dev/null || true
    pulse=
  fi
fi
[[ -n "$pulse" ]] || echo "cpu-use: no PulseAudio server could start; playing through the null output"

# Xvfb picks a free display and writes its number to the given descriptor once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "cpu-use: Xvfb did not start" >&2; exit 1; }

cd "$work"
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=":$(cat "$work/display")" "${audio[@]}" \
  "$exe" long.mp3 >/dev/null 2>"$work/stderr" &
quillo=$!
sleep "$settle"
if [[ -n "$pulse" ]]; then
  streams=$(PULSE_SERVER=${server#PULSE_SERVER=} pactl list short sink-inputs | wc -l)
  (( streams == 1 )) || { echo "cpu-use: the server holds $streams streams, not Quillo's one:" >&2; cat "$work/stderr" >&2; exit 1; }
  echo "cpu-use: playing through ALSA's pulse device to a private PulseAudio null sink"
fi

# Fields 14 and 15 of stat, counted after the closing parenthesis of the command name.
ticks() { sed 's/.*) //' "$1" | awk '{ print $12 + $13 }'; }
switches() { awk '/^voluntary_ctxt_switches/ { print $2 }' "$1"; }
threads() {
  for t in /proc/"$quillo"/task/*; do
    printf '%s %s %s %s %s\n' "${t##*/}" "$(ticks "$t/stat")" "$(switches "$t/status")" "$(tr ' ' _ <"$t/comm")" \
      "$(cut -d' ' -f1 "$t/schedstat")"
  done 2>/dev/null | sort
}
before=$(ticks /proc/"$quillo"/stat)
threads >"$work/threads.before"
sleep "$seconds"
kill -0 "$quillo" 2>/dev/null || { echo "cpu-use: quillo ended early:" >&2; cat "$work/stderr" >&2; exit 1; }
after=$(ticks /proc/"$quillo"/stat)
threads >"$work/threads.after"

hz=$(getconf CLK_TCK)
echo "cpu-use: per thread over $seconds s: wakeups per second, share of one core, ticks of 1/$hz s"
join -a 2 -o 2.4,2.1,1.2,2.2,1.3,2.3,1.5,2.5 -e 0 "$work/threads.before" "$work/threads.after" |
  awk -v s="$seconds" '{ printf "  %-16s %-8s %7.1f %7.3f%% %4d\n", $1, $2, ($6 - $5) / s, ($8 - $7) / s / 1e7, $4 - $3 }' |
  tee "$work/per-thread"
awk -v d=$((after - before)) -v hz="$hz" -v s="$seconds" -v lim="$limit" -v wlim="$wakeup_limit" '
  { wakeups += $3 }
  END {
    pct = 100 * d / hz / s
    printf "cpu-use: %.2f%% of one core (%d ticks in %d s; limit %s%%)\n", pct, d, s, lim
    printf "cpu-use: %.1f wakeups per second, all threads (limit %s)\n", wakeups, wlim
    exit pct > lim || wakeups > wlim
  }' "$work/per-thread"
