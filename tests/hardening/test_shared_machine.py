"""The test suite beside anything else on the machine: its check of /dev/shm sees only what its
own run made, a test killed at its timeout leaves no clock segment behind, a test run ended by a
termination or a hang-up leaves no temporary directory behind, and a wait for a game that has
ended fails at once instead of running out its time."""

import _posixshmem
import os
import shutil
import signal
import subprocess
import sys
import unittest
import uuid

from harness import shared_clock
from harness.game import INSTRUCTION, TIMEOUT, PlayDir, main, wait_until
from harness.pty import Pty

HARNESS = os.path.dirname(os.path.abspath(shared_clock.__file__))


def new_tag():
    return f"zgadnij-run-test-{uuid.uuid4().hex[:12]}"


def environment(tag):
    return dict(os.environ, ZGADNIJ_RUN_TAG=tag, PYTHONPATH=os.path.dirname(HARNESS))


def check(tag):
    """test.sh's check of /dev/shm, for the run tagged `tag`."""
    return subprocess.run([sys.executable, "-B", shared_clock.__file__, "left-behind"],
                          env=environment(tag), capture_output=True, text=True)


def kill_tree(pid):
    """Kills a process and all its descendants, found by their parents, as CTest ends a test
    at its timeout."""
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    tree, waiting = [pid], [pid]
    while waiting:
        found = children.get(waiting.pop(), [])
        tree += found
        waiting += found
    for member in reversed(tree):
        try:
            os.kill(member, signal.SIGKILL)
        except ProcessLookupError:
            pass


class LeftBehindCheck(unittest.TestCase):
    def test_sees_what_its_own_run_left_and_nothing_else(self):
        own = new_tag()
        leaked = f"/{own}-clock-{uuid.uuid4().hex}"
        beside = shared_clock.Holder(new_tag())  # another suite's clock, made meanwhile
        try:
            self.assertEqual(check(own).returncode, 0, "a foreign clock counted as this run's")
            os.close(_posixshmem.shm_open(leaked, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o600))
            try:
                result = check(own)
                self.assertEqual(result.returncode, 1, "a leak of this run's own not seen")
                self.assertIn(leaked[1:], result.stderr)
                self.assertNotIn(beside.names.split()[0][1:], result.stderr)
            finally:
                _posixshmem.shm_unlink(leaked)
            self.assertEqual(check(own).returncode, 0)
        finally:
            beside.close()


class KilledAtItsTimeout(unittest.TestCase):
    def test_leaves_no_clock_behind(self):
        tag = new_tag()
        script = ("import sys; from harness import shared_clock; "
                  "print(shared_clock.faketime_shared(), flush=True); sys.stdin.read()")
        test = subprocess.Popen([sys.executable, "-B", "-c", script], env=environment(tag),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertTrue(test.stdout.readline(), "the test process made no clock")
            self.assertEqual(len(shared_clock.left_behind(tag)), 2)
            kill_tree(test.pid)
            test.wait()
            wait_until(lambda: not shared_clock.left_behind(tag), "the clock's removal")
        finally:
            finish(test)
            remove(shared_clock.left_behind(tag))


class EndedBySignal(unittest.TestCase):
    def test_a_terminated_or_hung_up_run_leaves_no_directory_behind(self):
        # A case that holds a play directory, and as root the copies other players run, until
        # its end.
        script = ("import os, sys, unittest\n"
                  "from harness.game import PlayDir, main\n"
                  "from harness.players import AS_ROOT, reachable\n"
                  "class Holding(unittest.TestCase):\n"
                  "    def test(self):\n"
                  "        with PlayDir() as play:\n"
                  "            copies = os.path.dirname(os.path.dirname(reachable(sys.executable)))\n"
                  "            print(play.path, *[copies] if AS_ROOT else [], flush=True)\n"
                  "            sys.stdin.read()\n"
                  "main()\n")
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(sig).name):
                made = []
                test = subprocess.Popen([sys.executable, "-B", "-c", script, *sys.argv[1:3]],
                                        env=environment(new_tag()), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                try:
                    made = test.stdout.readline().split()
                    self.assertTrue(made, "the test process made no directory")
                    test.send_signal(sig)
                    test.wait(TIMEOUT)
                    self.assertEqual([path for path in made if os.path.exists(path)], [])
                finally:
                    finish(test)
                    for path in made:
                        shutil.rmtree(path, ignore_errors=True)  # what a failed case left


def finish(test):
    """Ends a test process that a failed case left running, and closes its pipes."""
    if test.poll() is None:
        test.kill()
        test.wait()
    test.stdin.close()
    test.stdout.close()


def remove(objects):
    """Removes what a failed test left in /dev/shm."""
    for name in objects:
        os.unlink(os.path.join("/dev/shm", name))


class EndedGame(unittest.TestCase):
    def test_a_wait_for_its_screen_fails_at_once(self):
        with PlayDir() as play, Pty(play.path, before=("true",)) as game:
            with self.assertRaises(AssertionError) as failure:
                game.expect(INSTRUCTION)
            self.assertTrue(str(failure.exception).startswith("the game ended (status 0)"),
                            failure.exception)


if __name__ == "__main__":
    main()
