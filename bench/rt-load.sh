#!/usr/bin/env bash
# Quillo's real-time path under load: with every core busy (a busy loop per core at normal
# priority), Quillo plays for SECONDS_PLAYED (60) seconds with its window shown on a virtual X
# server, through a private PipeWire server (scripts/pipewire-server). Prints
#   - the xruns: pw-top's ERR column for Quillo's stream and for the sink, counted during the run;
#   - the gaps at the sink: its monitor recorded (pw-record), and every silent run of 10 ms or
#     more inside the music (bench/silent-runs.py); the audio itself, decoded beforehand, has
#     none, and its longest quiet run is printed beside the recording's.
# OUTPUT=alsa: through ALSA's "pipewire" device (PipeWire's ALSA plugin, scripts/pipewire-alsa)
# instead of Quillo's own PipeWire output.
# Fails when there is an xrun or a gap.
#   bench/rt-load.sh [build/quillo]     (SECONDS_PLAYED=60 LOAD=<number of cores> SETTLE=3 OUTPUT=pipewire)
set -euo pipefail
exe=$(realpath "${1:-build/quillo}")
seconds=${SECONDS_PLAYED:-60}
load=${LOAD:-$(nproc)}
settle=${SETTLE:-3}
output=${OUTPUT:-pipewire}
[[ $output == pipewire || $output == alsa ]] || { echo "rt-load: OUTPUT is pipewire or alsa" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../tests/data
rate=48000

work=$(mktemp -d)
xvfb=
player=
server=
recorder=
top=
busy=()
cleanup() {
  for p in "${busy[@]}" $top $recorder $player $xvfb $server; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Longer than the run: the 3 s fixture's frames over and over (no tag, no Info frame, so the
# copies join into one stream; where they join the music is quiet for under 4 ms).
copies=$(( (seconds + settle + 15) / 3 ))
for _ in $(seq "$copies"); do cat "$data/piece_cbr320.mp3"; done >"$work/long.mp3"
"$(dirname "$exe")/quillo-play" --output "wav:$work/long.wav" --fast "$work/long.mp3" >/dev/null
read -r _ _ _ _ own_quiet < <("$here/silent-runs.py" 44100 "$work/long.wav")

mkdir "$work/server"
"$here/../scripts/pipewire-server" "$work/server" &
server=$!
reach=$("$here/../scripts/pipewire-server" --ready "$work/server") ||
  { echo "rt-load: no PipeWire server could start (logs follow)" >&2; cat "$work/server"/*.log >&2; exit 1; }
export "${reach?}"

# Quillo's playback stream: "ID" of its node once the server holds it.
quillo_node() {
  pw-dump 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    p = o.get("info", {}).get("props", {})
    if p.get("media.class") == "Stream/Output/Audio" and p.get("application.name") in ("Quillo", "PipeWire ALSA [quillo]"):
        print(o["id"])'
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "rt-load: Xvfb did not start" >&2; exit 1; }

cd "$work"
mkdir -m 700 "$work/runtime"
audio=()
if [[ $output == alsa ]]; then
  # ALSA reads the plugin's device from HOME/.asoundrc: a HOME of the run's own that has it
  # (the plugin is unpacked once beside the program, where the tests keep it too).
  alsa_home=$("$here/../scripts/pipewire-alsa" "$(dirname "$exe")/pipewire-alsa")
  mkdir "$work/home"
  cp "$alsa_home/.asoundrc" "$work/home/"
  audio=(HOME="$work/home" QUILLO_AUDIO=alsa:pipewire)
fi
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u QUILLO_AUDIO DISPLAY=":$(cat "$work/display")" XDG_RUNTIME_DIR="$work/runtime" \
  "${audio[@]}" "$exe" long.mp3 >/dev/null 2>"$work/quillo.stderr" &
player=$!
node=
for _ in $(seq 100); do node=$(quillo_node); [[ -n "$node" ]] && break; sleep 0.1; done
[[ -n "$node" ]] || { echo "rt-load: Quillo's stream did not reach the server:" >&2; cat "$work/quillo.stderr" >&2; exit 1; }
sleep "$settle"

pw-record --target quillo -P '{ stream.capture.sink=true }' --rate "$rate" --channels 2 --format s16 - \
  >"$work/monitor.raw" 2>"$work/recorder.stderr" &
recorder=$!
"$here/pw-top-errors.py" "$((seconds + 2))" >"$work/errors" &
top=$!
sleep 1
for _ in $(seq "$load"); do
  sh -c 'while :; do :; done' &
  busy+=($!)
done
echo "rt-load: $load busy loops at normal priority on $(nproc) cores; Quillo plays for $seconds s"
# Whether the data threads have real-time priority (it takes RLIMIT_RTPRIO, RTKit or CAP_SYS_NICE).
policy() { chrt -p "$1" | sed -n 's/.*policy: //p; s/.*priority: /priority /p' | paste -sd ' '; }
data_thread=$(grep -lx "$([[ $output == alsa ]] && echo quillo-alsa || echo quillo-pw-data)" /proc/"$player"/task/*/comm |
  head -n 1 | xargs dirname | xargs basename)
server_pid=$(cat "$work/server/pipewire.pid")
server_data=$(ls /proc/"$server_pid"/task | grep -vx "$server_pid" | head -n 1)
echo "rt-load: data threads: Quillo's $([[ $output == alsa ]] && echo "ALSA device thread" || echo "PipeWire data thread") $(policy "$data_thread"), the server's $(policy "$server_data")"
sleep "$seconds"
for p in "${busy[@]}"; do kill "$p"; wait "$p" 2>/dev/null || true; done
busy=()
wait "$top" || { echo "rt-load: pw-top could not be read" >&2; exit 1; }
top=
kill "$recorder"
wait "$recorder" 2>/dev/null || true
recorder=
kill -0 "$player" 2>/dev/null || { echo "rt-load: Quillo ended early:" >&2; cat "$work/quillo.stderr" >&2; exit 1; }
grep -q . "$work/quillo.stderr" && { echo "rt-load: Quillo said:"; sed 's/^/  /' "$work/quillo.stderr"; }

grep -q "^$node " "$work/errors" || { echo "rt-load: pw-top did not show Quillo's stream (node $node):" >&2; cat "$work/errors" >&2; exit 1; }
xruns=0
while read -r id first last name; do
  if [[ "$id" == "$node" || "$name" == quillo ]]; then
    what=$([[ "$id" == "$node" ]] && echo "Quillo's stream" || echo "the sink")
    echo "rt-load: pw-top ERR of $what (node $id, $name): $first at the start, $last at the end: $((last - first)) during the run"
    xruns=$((xruns + last - first))
  fi
done <"$work/errors"
read -r sound gaps longest total quiet < <("$here/silent-runs.py" "$rate" "$work/monitor.raw")
echo "rt-load: at the sink's monitor: $sound s of music, $gaps gaps of 10 ms or more (longest $longest ms, $total ms in all); longest quiet run $quiet ms (in the audio itself: $own_quiet ms)"
(( xruns == 0 && gaps == 0 ))
