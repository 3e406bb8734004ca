#!/usr/bin/env python3
"""The ERR column of pw-top for every node, at the start and at the end of a run.

    bench/pw-top-errors.py SECONDS

Runs pw-top (PipeWire's own process viewer, which has no batch mode) in a pseudo terminal for
SECONDS, keeps each screen it draws, and prints one line per node of the last screen:
    ID FIRST LAST NAME
FIRST being the count on the first screen that showed the node and LAST the one on the last, so
that LAST - FIRST are the errors (xruns of its driver, cycles it did not finish) during the run.
The server is the one the environment names (PIPEWIRE_RUNTIME_DIR).
"""
import fcntl
import os
import pty
import re
import select
import struct
import sys
import termios
import time

ROWS, COLS = 60, 200
CSI = re.compile(r"\x1b\[([?0-9;]*)([@-~])")


def screens(raw):
    """The screens pw-top drew, each a list of lines; each screen starts by clearing the terminal."""
    text = raw.decode("utf-8", "replace")
    for part in re.split(r"\x1b\[H\x1b\[J", text)[1:]:
        grid = [[" "] * COLS for _ in range(ROWS)]
        row = col = 0
        i = 0
        while i < len(part):
            c = part[i]
            if c == "\x1b":
                m = CSI.match(part, i)
                if m:
                    args = [int(a) if a.isdigit() else 0 for a in m.group(1).lstrip("?").split(";")]
                    n = max(args[0], 1)
                    op = m.group(2)
                    if op in "Hf":
                        row, col = n - 1, max(args[1] if len(args) > 1 else 1, 1) - 1
                    elif op == "A":
                        row -= n
                    elif op == "B":
                        row += n
                    elif op == "C":
                        col += n
                    elif op == "D":
                        col -= n
                    elif op == "G":
                        col = n - 1
                    elif op == "d":
                        row = n - 1
                    elif op == "K" and 0 <= row < ROWS:
                        grid[row][col:] = [" "] * (COLS - col)
                    i = m.end()
                else:
                    i += 3 if part[i + 1:i + 2] in ("(", ")") else 2   # charset choice, or one letter
                continue
            if c == "\r":
                col = 0
            elif c == "\n":
                row += 1
            elif c == "\b":
                col = max(col - 1, 0)
            elif c >= " " and 0 <= row < ROWS and 0 <= col < COLS:
                grid[row][col] = c
                col += 1
            i += 1
        yield ["".join(line).rstrip() for line in grid]


def errors(screen):
    """{id: (err, name)} of one screen: S, ID, QUANT, RATE, WAIT, BUSY, W/Q, B/Q, ERR, ... NAME."""
    out = {}
    for line in screen[1:]:
        fields = line.split()
        if len(fields) >= 10 and fields[1].isdigit() and fields[8].isdigit():
            out[int(fields[1])] = (int(fields[8]), fields[-1])
    return out


def main():
    seconds = float(sys.argv[1])
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "vt100"
        os.execvp("pw-top", ["pw-top"])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    raw = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if select.select([fd], [], [], 0.2)[0]:
            try:
                raw += os.read(fd, 1 << 16)
            except OSError:
                break
    try:
        os.write(fd, b"q")
    except OSError:
        pass
    os.waitpid(pid, 0)
    first, last = {}, {}
    for screen in screens(raw):
        for node, seen in errors(screen).items():
            first.setdefault(node, seen[0])
            last[node] = seen
    if not last:
        sys.exit("pw-top-errors: pw-top showed no node")
    for node, (err, name) in sorted(last.items()):
        print(node, first[node], err, name)


if __name__ == "__main__":
    main()
