#!/usr/bin/env python3
"""A sound device at the end of ALSA's file plugin: reads a FIFO at real-time pace.

usage: pacedReader.py FIFO BYTES_PER_SECOND

Opens the FIFO for reading without waiting for a writer, sets its pipe to one page while it is
still empty (so that the pipe holds 21 ms of sound rather than 341 ms), prints "ready", then
reads no faster than the device would play, about every millisecond, until its input ends.
For every onset (the first sound after a tenth of a second of silence or no data) it prints the
CLOCK_MONOTONIC time at which it read it.

BYTES_PER_SECOND 0 reads whatever comes at once, for a writer that keeps real time itself (a
capture of a sound server's sink): paced reading would hold whatever backlog the pipe had at
the start for the whole run, and every onset would be read that much later.
"""

import fcntl
import os
import select
import sys
import time

F_SETPIPE_SZ = 1031


def main():
    fifo, rate = sys.argv[1], int(sys.argv[2])
    fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(fd, F_SETPIPE_SZ, 4096)
    print("ready", flush=True)
    last_sound, carry = -1.0, b""
    before = time.monotonic()
    writer_seen = False
    while True:
        if rate:
            time.sleep(0.001)
        else:
            select.select([fd], [], [], 0.05)
        now = time.monotonic()
        allowance = max(4, int((now - before) * rate) // 4 * 4) if rate else 65536
        before = now
        try:
            data = os.read(fd, allowance)
        except BlockingIOError:
            continue
        if not data:
            if writer_seen:
                return 0
            select.select([fd], [], [], 0.05)  # no writer yet
            continue
        writer_seen = True
        data = carry + data
        whole = len(data) // 4 * 4
        data, carry = data[:whole], data[whole:]
        sounding = any(data[i:i + 4] != b"\0\0\0\0" for i in range(0, len(data), 4))
        if sounding:
            if now - last_sound > 0.1:
                print(f"{now:.6f}", flush=True)
            last_sound = now


if __name__ == "__main__":
    sys.exit(main())
