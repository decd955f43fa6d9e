"""The clock segment that every game of a test process shares when it runs under a frozen clock.

On its own, libfaketime makes a semaphore and a segment in /dev/shm for each game, named after
its process id, and removes them only when the game ends normally: a killed game leaves them
behind, and a later game that gets the same process id cannot start. Instead, one holder process
makes a pair under names of its own, every game is given them as FAKETIME_SHARED, and the holder
removes them at the end of its input, which comes when the test process ends, however it ends.

The holder is no descendant of the test process: CTest ends a test at its timeout by killing the
test's whole process tree, which would take a child holder with it before it could remove the
pair. Its starter leaves at once, so the holder belongs to no test's tree.

The names carry the run's tag, ZGADNIJ_RUN_TAG (test.sh gives each run its own), so that a
run's check of /dev/shm (`shared_clock.py left-behind`) sees only what that run made, whatever
else runs on the machine.
"""

import _multiprocessing  # named POSIX semaphores, as multiprocessing makes them
import _posixshmem
import atexit
import os
import select
import subprocess
import sys
import time
import uuid

COUNTING_SEMAPHORE = 1  # the kind of a _multiprocessing.SemLock
SEGMENT_SIZE = 4096  # a page, more than libfaketime's counters take; they start at 0
TIMEOUT = 10.0  # seconds for the holder to start or to end

_shared = None  # the holder's FAKETIME_SHARED, once it runs


def run_tag():
    return os.environ.get("ZGADNIJ_RUN_TAG") or "zgadnij"


def faketime_shared():
    """FAKETIME_SHARED for a game: the names of this test process's semaphore and segment."""
    global _shared
    if _shared is None:
        holder = Holder(run_tag())
        atexit.register(holder.close)
        _shared = holder.names
    return _shared


class Holder:
    """A holder of a semaphore and a segment named after `tag`; `names` is their
    FAKETIME_SHARED. They go at close(), or when this process ends, however it ends."""

    def __init__(self, tag):
        # Isolated (-I), so that the harness's own modules do not stand in for the library's;
        # in a session of its own, out of reach of a kill of the test's process group.
        self._starter = subprocess.Popen(
            [sys.executable, "-I", "-B", __file__, "hold", tag], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, start_new_session=True)
        self._starter.wait(TIMEOUT)
        self.names = _read_line(self._starter.stdout.fileno())
        if not self.names:
            self.close()
            raise AssertionError("no clock segment: its holder did not start")

    def close(self):
        """Ends the holder's input, which tells it to remove the pair, and waits for the end of
        its output, which comes when it has."""
        if self._starter.stdin.closed:
            return
        self._starter.stdin.close()
        _read_line(self._starter.stdout.fileno())
        self._starter.stdout.close()


def _read_line(fd):
    """The first line on `fd`, or what came before its end or TIMEOUT."""
    data = b""
    deadline = time.monotonic() + TIMEOUT
    while b"\n" not in data:
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
        chunk = os.read(fd, 4096) if ready else b""
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


def _hold(tag):
    starter = os.getpid()
    if os.fork():
        os._exit(0)
    while os.getppid() == starter:  # until its starter has gone and the holder is an orphan
        time.sleep(0.001)
    name = f"/{tag}-clock-{uuid.uuid4().hex}"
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


def left_behind(tag):
    """The objects in /dev/shm that holders under `tag` made and did not remove."""
    made = (f"{tag}-clock-", f"sem.{tag}-clock-")
    return sorted(name for name in os.listdir("/dev/shm") if name.startswith(made))


def _check_left_behind():
    left = left_behind(run_tag())
    if left:
        print(f"FAILED: the run left {len(left)} objects in /dev/shm, among them:",
              *left[:20], sep="\n", file=sys.stderr)
        sys.exit(1)
    print("Nothing of this run's in /dev/shm.")


if __name__ == "__main__":
    if sys.argv[1:2] == ["hold"]:
        _hold(sys.argv[2])
    elif sys.argv[1:] == ["left-behind"]:
        _check_left_behind()
    else:
        sys.exit(f"usage: {sys.argv[0]} left-behind   (the objects of ZGADNIJ_RUN_TAG's run)")
