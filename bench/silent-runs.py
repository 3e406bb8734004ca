#!/usr/bin/env python3
"""Silent runs inside the sound of a recording: the gaps a listener hears.

    bench/silent-runs.py RATE FILE [SHORTEST_MS]

FILE holds raw 16-bit stereo at RATE, or a WAV file (its header is skipped). Between the first
and the last sample that is not quiet, every run of quiet frames (both channels within QUIET of
zero) lasting SHORTEST_MS (10 by default) or more is a gap. Prints
    SOUND_SECONDS GAPS LONGEST_MS TOTAL_MS LONGEST_RUN_MS
the last being the longest quiet run inside the sound of any length, for comparing a recording
with the audio itself.
"""
import array
import sys

QUIET = 2


def main():
    rate = int(sys.argv[1])
    shortest = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    if data[:4] == b"RIFF":
        data = data[data.index(b"data") + 8:]
    samples = array.array("h")
    samples.frombytes(data[: len(data) // 4 * 4])
    frames = len(samples) // 2
    loud = [i for i in range(0, frames) if abs(samples[2 * i]) > QUIET or abs(samples[2 * i + 1]) > QUIET]
    if not loud:
        print(0, 0, 0, 0, 0)
        return
    gaps = []
    longest_run = 0
    for a, b in zip(loud, loud[1:]):
        run = b - a - 1
        if run > longest_run:
            longest_run = run
        if run * 1000 >= shortest * rate:
            gaps.append(run)
    ms = lambda n: n * 1000 / rate
    print("%.3f %d %.1f %.1f %.1f" % ((loud[-1] - loud[0] + 1) / rate, len(gaps), ms(max(gaps, default=0)),
                                     ms(sum(gaps)), ms(longest_run)))


if __name__ == "__main__":
    main()
