"""The game's sound through its real device path, ALSA's default device, made of files here (the
desktop's sound server is test_desktop_sound.py's): a capture paced to real time, a card that
does not exist, no thread for the sound, and devices that stall or go away in the middle of a
tune. The tune's notes must be heard at their samples and pitches; without a device a wait for
the sound lasts as long as the sound; a device that is lost never holds the game.

Run as `test_sound.py ZGADNIJ DATA PLAY_TUNE [unittest args]`; play_tune plays one tune string
through the game's own sound output and waits until it has sounded."""

import os
import pathlib
import subprocess
import sys
import time
import unittest

from harness import game
from harness.game import EXIT_DATE, INSTRUCTION, PlayDir, game_environment, main
from harness.players import PLAYER, reachable
from harness.sound import BYTES_PER_SECOND, INTRO_NOTES, RATE, FileDevice, note_errors, notes

PLAY_TUNE = ""
INTRO = "MBo3L8ED+ED+Eo2Bo3DCL2o2A"
INTRO_SECONDS = 3.0
# For the properties that are not the tune's own: four eighths at tempo 120.
SHORT = "MBo3L8ED+ED+"
SHORT_SECONDS = 1.0
AFTER_TUNE = 0.1  # play_tune's own pause for the last samples in the device's buffer
# Whatever a wait for the sound takes beyond it: starting the program and its sound thread. Half a
# second more (a wait that ran to its slack) fails.
STARTING = 0.35
# Never run as root: a process limit does not bind root.
NO_THREAD = [*PLAYER, "prlimit", "--nproc=1", "--"]


def play_tune(device, before=(), tune=INTRO):
    """play_tune's run of `tune` on `device`, and how long it took."""
    # A process limit leaves the leak checker of a sanitizer build no thread of its own either.
    env = device.environment(game_environment(
        ASAN_OPTIONS=game_environment()["ASAN_OPTIONS"] + (":detect_leaks=0" if before else "")))
    start = time.monotonic()
    result = subprocess.run([*before, PLAY_TUNE, tune], env=env, capture_output=True,
                            timeout=30)
    return result, time.monotonic() - start


def start_game(device, play):
    return subprocess.Popen([game.GAME], cwd=play.path,
                            env=device.environment(game_environment()), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


class PlayTune(unittest.TestCase):
    def assertCleanExit(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")

    def assertIntroHeard(self, samples):
        runs = notes(samples)
        self.assertEqual(note_errors(samples, runs, INTRO_NOTES), [])

    def test_the_opening_tune_is_heard(self):
        with FileDevice("capture") as device:
            result, _ = play_tune(device)
            self.assertCleanExit(result)
            self.assertIntroHeard(device.samples())

    def test_a_wait_without_sound_lasts_as_long_as_the_sound(self):
        for case, before in (("no device", ()), ("no thread for the sound", NO_THREAD)):
            with self.subTest(case), FileDevice("none") as device:
                result, elapsed = play_tune(device, before, SHORT)
                self.assertCleanExit(result)
                self.assertGreaterEqual(elapsed, SHORT_SECONDS + AFTER_TUNE)
                self.assertLess(elapsed, SHORT_SECONDS + AFTER_TUNE + STARTING)

    def test_a_device_that_never_opens_holds_the_wait_no_longer_than_the_tune(self):
        # A FIFO that nobody opens: the sound thread never comes back from opening it.
        with FileDevice("fifo") as device:
            result, elapsed = play_tune(device, tune=SHORT)
            self.assertCleanExit(result)
            # The tune, the queue's half a second of slack, play_tune's tenth.
            self.assertGreaterEqual(elapsed, SHORT_SECONDS)
            self.assertLess(elapsed, SHORT_SECONDS + 0.5 + AFTER_TUNE + STARTING)


class Game(unittest.TestCase):
    def assertPlainEnd(self, process, shown, errors):
        self.assertEqual(process.returncode, 0, errors)
        self.assertEqual(errors, b"")
        self.assertIn(EXIT_DATE, shown.decode())

    def test_the_game_plays_its_opening_tune(self):
        with FileDevice("capture") as device, PlayDir() as play:
            started = time.monotonic()
            process = start_game(device, play)
            shown = read_until(process, INSTRUCTION.encode())
            # The first screen does not wait for the device.
            self.assertLess(time.monotonic() - started, 2.0)
            # The whole tune, its last rest included.
            game.wait_until(lambda: captured_since_first_note(device) >= INTRO_SECONDS,
                            "the opening tune at the device")
            rest, errors = process.communicate(b"0\n0\n0\nN\n", timeout=30)
            self.assertPlainEnd(process, shown + rest, errors)
            PlayTune.assertIntroHeard(self, device.samples())

    def test_a_device_lost_mid_tune_never_holds_the_game(self):
        # How the device's reader behaves once the game has opened it: it never reads, or it
        # reads half a second of the opening tune and exits.
        for case, reads in (("stalled", None), ("vanishing", BYTES_PER_SECOND // 2)):
            with self.subTest(case), FileDevice("fifo") as device, PlayDir() as play:
                # Opened before the game, so that the game's open does not wait for a reader.
                reader = os.open(device.fifo, os.O_RDONLY | os.O_NONBLOCK)
                try:
                    process = start_game(device, play)
                    heard = 0
                    if reads is not None:
                        deadline = time.monotonic() + 10
                        while heard < reads and time.monotonic() < deadline:
                            time.sleep(0.01)
                            try:
                                heard += len(os.read(reader, 65536))
                            except BlockingIOError:
                                pass
                        os.close(reader)
                        reader = None
                    # The device fails the sound thread (stuck in a write to a full pipe, or
                    # told that its reader went): the game must not have noticed.
                    if reads is None:
                        game.wait_until(lambda: writing_to_a_full_pipe(process.pid),
                                        "the sound thread to be stuck in its write")
                    else:
                        game.wait_until(lambda: not holds(process.pid, device.fifo),
                                        "the sound thread to give the device up")
                    asked = time.monotonic()
                    try:
                        shown, errors = process.communicate(b"0\n0\n0\nN\n", timeout=30)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.communicate()
                        self.fail("the game did not end")
                    ended = time.monotonic() - asked
                    heard += drained(reader)
                finally:
                    if reader is not None:
                        os.close(reader)
                self.assertPlainEnd(process, shown, errors)
                self.assertLess(ended, 2.0)
                # A pipe holds 64 KiB (341 ms of sound): nothing reaches the device beyond what
                # it held or read before it went away, out of the tune's 3 s.
                self.assertLessEqual(heard, (reads or 0) + PIPE_BYTES + 4096)


PIPE_BYTES = 65536  # what a pipe holds


def writing_to_a_full_pipe(pid):
    """Whether a thread of the process `pid` waits in a write to a pipe that is full."""
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            # The kernel names the wait pipe_write, or anon_pipe_write.
            if pathlib.Path(f"/proc/{pid}/task/{task}/wchan").read_text().endswith("pipe_write"):
                return True
        except OSError:
            pass
    return False


def holds(pid, path):
    """Whether the process `pid` has `path` open."""
    fds = f"/proc/{pid}/fd"
    try:
        return any(os.readlink(os.path.join(fds, fd)) == str(path) for fd in os.listdir(fds))
    except FileNotFoundError:
        return False


def captured_since_first_note(device):
    """Seconds of capture from the first note on."""
    samples = device.samples()
    runs = notes(samples)
    return (len(samples) - runs[0][0]) / RATE if runs else 0


def read_until(process, text):
    """What the piped game has shown up to `text`, read as it comes."""
    shown = bytearray()

    def arrived():
        shown.extend(process.stdout.read() or b"")
        return text in shown

    os.set_blocking(process.stdout.fileno(), False)
    try:
        game.wait_until(arrived, repr(text))
    finally:
        os.set_blocking(process.stdout.fileno(), True)
    return bytes(shown)


def drained(reader):
    """What is left to read in the device's pipe."""
    if reader is None:
        return 0
    heard = 0
    try:
        while chunk := os.read(reader, 65536):
            heard += len(chunk)
    except BlockingIOError:
        pass
    return heard


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(f"usage: {sys.argv[0]} <zgadnij binary> <data directory> <play_tune> "
                 "[unittest args]")
    PLAY_TUNE = reachable(os.path.abspath(sys.argv.pop(3)))
    main(tools=("pv", "setpriv", "prlimit"))
