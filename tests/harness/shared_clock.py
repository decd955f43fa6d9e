"""The clock segment that every game of a test process shares when it runs under a frozen clock.

On its own, libfaketime makes a semaphore and a segment in /dev/shm for each game, named after
its process id, and removes them only when the game ends normally: a killed game leaves them
behind, and a later game that gets the same process id cannot start. Instead, one holder process
makes a pair under names of its own, every game is given them as FAKETIME_SHARED, and the holder
removes them at the end of its input, which comes when the test process ends, however it ends.
"""

import _multiprocessing  # named POSIX semaphores, as multiprocessing makes them
import _posixshmem
import atexit
import os
import subprocess
import sys
import uuid

COUNTING_SEMAPHORE = 1  # the kind of a _multiprocessing.SemLock
SEGMENT_SIZE = 4096  # a page, more than libfaketime's counters take; they start at 0

_shared = None  # the holder's FAKETIME_SHARED, once it runs


def faketime_shared():
    """FAKETIME_SHARED for a game: the names of this test process's semaphore and segment."""
    global _shared
    if _shared is None:
        # Isolated (-I), so that the harness's own modules do not stand in for the library's;
        # in a session of its own, out of reach of a kill of the test's process group.
        holder = subprocess.Popen([sys.executable, "-I", "-B", __file__], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, start_new_session=True)
        with holder.stdout:
            names = holder.stdout.readline().decode().strip()
        if not names:
            holder.stdin.close()
            raise AssertionError(f"no clock segment: its holder ended with {holder.wait()}")
        atexit.register(_remove, holder)
        _shared = names
    return _shared


def _remove(holder):
    holder.stdin.close()
    holder.wait()


def _hold():
    name = f"/zgadnij-clock-{uuid.uuid4().hex}"
    _multiprocessing.SemLock(COUNTING_SEMAPHORE, 1, 1, name, False)
    try:
        # Games that a test runs as another user (nobody) share the clock too.
        os.chmod(f"/dev/shm/sem.{name[1:]}", 0o666)
        segment = _posixshmem.shm_open(name, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o600)
        try:
            os.fchmod(segment, 0o666)
            os.ftruncate(segment, SEGMENT_SIZE)
            os.close(segment)
            print(name, name, flush=True)
            sys.stdin.buffer.read()  # until the test process ends
        finally:
            _posixshmem.shm_unlink(name)
    finally:
        _multiprocessing.sem_unlink(name)


if __name__ == "__main__":
    _hold()
