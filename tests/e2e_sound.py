#!/usr/bin/env python3
"""The game's sound through its real device path, end to end.

usage: e2e_sound.py PLAY_TUNE capture|none|stuck
       e2e_sound.py ZGADNIJ game|stalled|vanishing DATA_DIR

capture: ALSA's default device becomes its file plugin (a temporary HOME with an .asoundrc),
paced to real time by a pipe through pv; the opening tune is played with play_tune and the
captured float samples must hold its nine notes at the right pitches and times.

none: ALSA's default device does not exist; play_tune must still take as long as the tune,
exit 0 and leave stderr empty.

stuck: ALSA's default device is a FIFO that nobody opens, so opening it never returns; the
wait for the tune must end about when the tune would have, and play_tune must still exit 0.

game: a whole game on the captured device; the opening tune must be heard as with play_tune.

stalled, vanishing: a game on a device that goes away mid-tune: a FIFO whose reader opened it
first and never reads, or reads a little and exits. The game must stay playable, nothing more
may reach the device, the exit screen must come and the game must exit promptly.
"""

import array
import os
import pathlib
import subprocess
import sys
import tempfile
import time

from harness import game, sound
from harness.game import EXIT_DATE, INSTRUCTION, PlayDir, game_environment
from harness.sound import RATE, frequency, pitch, sounding_runs, write_asoundrc

INTRO = "MBo3L8ED+ED+Eo2Bo3DCL2o2A"
E3, DS3, B2, D3, C3, A2 = pitch(4, 3), pitch(3, 3), pitch(11, 2), pitch(2, 3), pitch(0, 3), pitch(9, 2)
# (onset, sounding length, frequency) of the opening tune at tempo 120: eighths, then a half.
INTRO_NOTES = [(0.25 * i, 0.25 * 7 / 8, f) for i, f in enumerate([E3, DS3, E3, DS3, E3, B2, D3, C3])]
INTRO_NOTES.append((2.0, 1.0 * 7 / 8, A2))


def run_play_tune(play_tune, home, tune):
    env = game_environment(HOME=str(home))
    start = time.monotonic()
    result = subprocess.run([play_tune, tune], env=env, capture_output=True, timeout=30)
    return result, time.monotonic() - start


def clean_exit(result):
    """The failures of a run that should have ended with status 0 and said nothing on stderr."""
    failures = []
    check(result.returncode == 0, f"exited {result.returncode}", failures)
    check(result.stderr == b"", f"stderr not empty: {result.stderr[:300]!r}", failures)
    return failures


def check(condition, message, failures):
    if not condition:
        failures.append(message)


def test_capture(play_tune, home):
    out = home / "out.raw"
    write_asoundrc(home, sound.capture(out))
    result, elapsed = run_play_tune(play_tune, home, INTRO)
    failures = clean_exit(result)
    print(f"played in {elapsed:.3f} s")
    check_intro(out, failures)
    return failures


def test_no_device(play_tune, home):
    write_asoundrc(home, sound.NO_DEVICE)
    result, elapsed = run_play_tune(play_tune, home, INTRO)
    print(f"played silently in {elapsed:.3f} s")
    failures = clean_exit(result)
    check(3.0 <= elapsed < 5.0, f"took {elapsed:.3f} s instead of about 3 s", failures)
    return failures


def test_stuck_device(play_tune, home):
    fifo = home / "fifo"
    os.mkfifo(fifo)
    write_asoundrc(home, sound.fifo(fifo))
    result, elapsed = run_play_tune(play_tune, home, INTRO)
    print(f"waited for the tune without the device for {elapsed:.3f} s")
    failures = clean_exit(result)
    # Three seconds of tune, the queue's half a second of slack, a tenth at the end.
    check(3.0 <= elapsed < 5.0, f"took {elapsed:.3f} s instead of about 3.6 s", failures)
    return failures


def check_intro(out, failures):
    """The capture holds the opening tune: nine notes at their times, lengths and pitches. (Its
    level is the synthesizer's, checked offline.)"""
    samples = array.array("f")
    samples.frombytes(out.read_bytes()[: out.stat().st_size // 4 * 4])
    runs = sounding_runs(samples, min_gap=RATE // 200)
    print(f"captured {len(samples) / RATE:.3f} s; {len(runs)} notes")
    check(len(runs) == len(INTRO_NOTES), f"{len(runs)} notes instead of {len(INTRO_NOTES)}",
          failures)
    if not runs:
        return
    origin = runs[0][0]
    for (first, last), (onset, length, hz) in zip(runs, INTRO_NOTES):
        got_onset, got_length = (first - origin) / RATE, (last - first) / RATE
        got_hz = frequency(samples, first, last)
        print(f"  onset {got_onset:.4f} s  length {got_length:.4f} s  {got_hz:8.3f} Hz")
        check(abs(got_onset - onset) < 0.002, f"onset {got_onset:.4f} s, not {onset} s",
              failures)
        check(abs(got_length - length) < 0.002, f"length {got_length:.4f} s, not {length} s",
              failures)
        check(abs(got_hz / hz - 1) < 0.001, f"{got_hz:.3f} Hz, not {hz:.3f} Hz", failures)


def start_game(home, play):
    return subprocess.Popen([game.GAME], cwd=play.path, env=game_environment(HOME=str(home)),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def test_game(home, play):
    out = home / "out.raw"
    write_asoundrc(home, sound.capture(out))
    failures = []
    start = time.monotonic()
    game_process = start_game(home, play)
    os.set_blocking(game_process.stdout.fileno(), False)
    shown = b""
    while INSTRUCTION.encode() not in shown and time.monotonic() - start < 10:
        time.sleep(0.01)
        shown += game_process.stdout.read() or b""
    first_screen = time.monotonic() - start
    check(first_screen < 2.0, f"first screen after {first_screen:.3f} s", failures)
    time.sleep(max(0.0, 3.6 - (time.monotonic() - start)))  # the tune lasts 3.0 s
    os.set_blocking(game_process.stdout.fileno(), True)
    rest, errors = game_process.communicate(b"0\n0\n0\nN\n", timeout=30)
    shown += rest
    print(f"first screen after {first_screen:.3f} s, ended after {time.monotonic() - start:.3f} s")
    check(game_process.returncode == 0, f"exit status {game_process.returncode}", failures)
    check(errors == b"", f"stderr not empty: {errors[:300]!r}", failures)
    check(EXIT_DATE in shown.decode(), "no exit screen", failures)
    check_intro(out, failures)
    return failures


# How the device's reader behaves once the game has opened it: never reads, or reads half a
# second's worth of the opening tune and exits.
LOST_DEVICES = {"stalled": None, "vanishing": sound.BYTES_PER_SECOND // 2}


def test_lost_device(home, play, mode):
    fifo = home / "fifo"
    os.mkfifo(fifo)
    write_asoundrc(home, sound.fifo(fifo))
    # Opened before the game, so that the game's open of the device does not wait for a reader.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    failures = []
    start = time.monotonic()
    game_process = start_game(home, play)
    heard = 0
    if LOST_DEVICES[mode] is not None:
        while heard < LOST_DEVICES[mode] and time.monotonic() - start < 10:
            time.sleep(0.01)
            try:
                heard += len(os.read(reader, 65536))
            except BlockingIOError:
                pass
        os.close(reader)
        reader = None
    # Long enough for the sound thread to give the device up: the game must not have noticed.
    time.sleep(2.0)
    asked = time.monotonic()
    try:
        shown, errors = game_process.communicate(b"0\n0\n0\nN\n", timeout=30)
    except subprocess.TimeoutExpired:
        game_process.kill()
        return ["the game did not end"]
    ended = time.monotonic() - asked
    if reader is not None:  # whatever reached the device before it stalled
        try:
            while chunk := os.read(reader, 65536):
                heard += len(chunk)
        except BlockingIOError:
            pass
        os.close(reader)
    print(f"the device took {heard / sound.BYTES_PER_SECOND:.3f} s of sound; the game ended "
          f"{ended:.3f} s after its input")
    check(game_process.returncode == 0, f"exit status {game_process.returncode}", failures)
    check(errors == b"", f"stderr not empty: {errors[:300]!r}", failures)
    check(EXIT_DATE in shown.decode(), "no exit screen", failures)
    check(ended < 2.0, f"ended {ended:.3f} s after its input", failures)
    # A pipe holds 64 KiB (341 ms of sound): nothing reaches the device beyond what it held or
    # read before it went away, out of the tune's 3 s.
    check(heard <= (LOST_DEVICES[mode] or 0) + 65536 + 4096,
          f"the device took {heard} bytes after it went away", failures)
    return failures


TESTS = {"capture": test_capture, "none": test_no_device, "stuck": test_stuck_device}


def main():
    program, mode = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="zgadnij-sound-") as directory:
        home = pathlib.Path(directory)
        if mode == "game" or mode in LOST_DEVICES:
            game.use(program, sys.argv[3])
            with PlayDir() as play:
                failures = (test_game(home, play) if mode == "game" else
                            test_lost_device(home, play, mode))
        else:
            failures = TESTS[mode](program, home)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
