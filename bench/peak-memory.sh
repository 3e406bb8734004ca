#!/usr/bin/env bash
# Peak memory (VmHWM) of Quillo idle after start-up, with a current folder of 1,000 audio files,
# against the minimal Qt window of bench/MinimalWindow.h (menu bar, tree, list) on the same folder;
# then Quillo once more with a folder of 100,000 files beside the current one, which the tree
# probes for sub-folders on its way to the current folder.
# Each runs in its own process on its own virtual X server and is read SETTLE seconds after it
# started. Fails when Quillo's peak is more than LIMIT_MB above the minimal window's, or more than
# SIBLING_LIMIT_MB above its own peak without the big folder beside.
#   bench/peak-memory.sh [BUILD_DIR]     (SETTLE=3 LIMIT_MB=25 SIBLING_LIMIT_MB=5 by default)
set -euo pipefail
build=$(realpath "${1:-build}")
settle=${SETTLE:-3}
limit=${LIMIT_MB:-25}
sibling_limit=${SIBLING_LIMIT_MB:-5}

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/folder"
for i in $(seq -w 0 999); do : >"$work/folder/track$i.mp3"; done

# peak NAME PROGRAM...: starts PROGRAM in the folder on a fresh Xvfb; sets kb to its VmHWM in kB.
peak() {
  local name=$1
  shift
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/$name.display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [[ -s "$work/$name.display" ]] && break; sleep 0.1; done
  [[ -s "$work/$name.display" ]] || { echo "peak-memory: Xvfb did not start" >&2; exit 1; }
  (cd "$work/folder" && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=":$(cat "$work/$name.display")" \
    QUILLO_AUDIO=null "$@" >/dev/null 2>"$work/$name.stderr") &
  local pid=$!
  pids+=("$pid")
  sleep "$settle"
  kill -0 "$pid" 2>/dev/null || { echo "peak-memory: $name ended early:" >&2; cat "$work/$name.stderr" >&2; exit 1; }
  kb=$(awk '/^VmHWM:/ { print $2 }' /proc/"$pid"/status)
}

peak quillo "$build/quillo"
quillo=$kb
peak minimal "$build/quillo_minimal_window"
minimal=$kb
mkdir "$work/photos"
(cd "$work/photos" && seq -f 'IMG_%06g.JPG' 0 99999 | xargs touch)
peak sibling "$build/quillo"
sibling=$kb
awk -v q="$quillo" -v m="$minimal" -v s="$sibling" -v lim="$limit" -v slim="$sibling_limit" 'BEGIN {
  d = (q - m) / 1024
  e = (s - q) / 1024
  printf "peak-memory: Quillo %.1f MB, minimal Qt window %.1f MB (VmHWM); %.1f MB above (limit %s MB)\n",
         q / 1024, m / 1024, d, lim
  printf "peak-memory: Quillo beside a folder of 100,000 files %.1f MB; %.1f MB above Quillo without it (limit %s MB)\n",
         s / 1024, e, slim
  exit d > lim || e > slim
}'
