"""The game's sound on a desktop: a game played in a terminal through ALSA's default device, which
reaches a PipeWire server of the test's own (pipewire-alsa, WirePlumber, a null sink, no
hardware), and the sink's monitor captured. The opening tune and a first-try win's sweeps must be
heard at their samples and pitches with no dropout; the game must not pull the server's graph
below its default cycle; and after the server is stopped and started again, the next tune must
sound whole after the server went while the game waited; and after it was killed in the middle of
a tune and started again, the rest of the tune must be heard within a second, in its place."""

import signal
import time
import unittest

from harness import pipewire
from harness.game import (INSTRUCTION, PLAY_AGAIN, WIN, PlayDir, frozen_clock_environment,
                          frozen_target, main, wait_until)
from harness.pipewire import PipeWire
from harness.pty import Pty
from harness.sound import INTRO_NOTES, RATE, TICK, frequency, note_errors, notes, sweep_errors

INTRO_SECONDS = 3.0
SWEEPS_SECONDS = 27 * TICK
HIGH_RECORD = b" 1000 \r\n"  # no round of the test sets a record


def heard(capture, count, seconds, since=0):
    """Waits until `capture` holds `count` notes and `seconds` from the start of the note
    `since` on (its last note's rest included); returns its samples and notes."""
    def ready():
        samples = capture.samples()
        runs = notes(samples)
        if len(runs) >= count and len(samples) - runs[since][0] >= seconds * RATE:
            return samples, runs
        return None
    return wait_until(ready, f"{count} notes at the sink")


def heard_to_the_sweeps(capture):
    """Waits until `capture` holds a win's sweeps whole, after whatever came before them."""
    def ready():
        samples = capture.samples()
        runs = notes(samples)
        if runs and len(samples) - runs[-1][0] >= SWEEPS_SECONDS * RATE + 0.1 * RATE:
            return samples, runs
        return None
    return wait_until(ready, "the sweeps at the sink")


def tune_rest_errors(samples, runs, sweeps, tolerance=2):
    """What the notes `runs` have wrong as the opening tune's last ones, placed by the sweeps
    that follow the tune at sample `sweeps`: each ends where its note does and sounds its pitch;
    all but the first (which may have come back in its middle) start where it does too."""
    errors = [] if runs else ["none of the tune came back"]
    tune_start = sweeps - INTRO_SECONDS * RATE
    for index, (first, last) in enumerate(runs):
        ends = [abs(last - tune_start - (onset + length) * RATE) for onset, length, _ in INTRO_NOTES]
        note = min(range(len(ends)), key=ends.__getitem__)
        onset, length, hz = INTRO_NOTES[note]
        if ends[note] > tolerance:
            errors.append(f"a note ending at sample {last - tune_start:.0f} of the tune")
            continue
        if index > 0 and abs(first - tune_start - onset * RATE) > tolerance:
            errors.append(f"note {note} starts at {first - tune_start:.0f}, not {onset * RATE:.0f}")
        if abs(frequency(samples, first, last) / hz - 1) > 0.001:
            errors.append(f"note {note}: {frequency(samples, first, last):.3f} Hz, not {hz:.3f} Hz")
    return errors


class DesktopSound(unittest.TestCase):
    def assertIntro(self, samples, runs):
        self.assertEqual(note_errors(samples, runs, INTRO_NOTES), [])

    def next_game(self, game):
        """Loses a round and answers something else than yes or no: the opening tune again."""
        game.type("0\n0\n0\n")
        game.expect(PLAY_AGAIN)
        game.type("x\n")
        game.expect(INSTRUCTION)

    def test_a_game_through_the_desktop_sound_server_and_its_restarts(self):
        target = frozen_target()
        with PipeWire() as server, PlayDir(points=HIGH_RECORD) as play:
            capture = server.record(server.home / "game.raw")
            env = server.environment(frozen_clock_environment())
            with Pty(play.path, env=env) as game:
                game.expect(INSTRUCTION)
                # While the opening tune plays, the game does not pull the server's graph below
                # its default cycle.
                self.assertGreaterEqual(min(server.cycles()), 1024)
                heard(capture, len(INTRO_NOTES), INTRO_SECONDS)
                game.type(f"{target}\n")
                game.expect(WIN)
                intro = len(INTRO_NOTES)
                samples, runs = heard(capture, intro + 1, SWEEPS_SECONDS, since=intro)
                self.assertIntro(samples, runs[:intro])
                self.assertEqual(len(runs), intro + 1, "the sweeps are not one unbroken run")
                self.assertEqual(sweep_errors(samples, runs[intro], 3), [])
                capture.stop()
                game.type("\n")  # the pause after the win
                game.expect(INSTRUCTION)

                with self.subTest("stopped while the game waits"):
                    server.stop(signal.SIGTERM)
                    server.start()
                    capture = server.record(server.home / "after-stop.raw")
                    self.next_game(game)
                    self.assertIntro(*heard(capture, len(INTRO_NOTES), INTRO_SECONDS))
                    capture.stop()

                with self.subTest("killed in the middle of a tune, and back"):
                    capture = server.record(server.home / "killed.raw")
                    self.next_game(game)
                    queued = time.monotonic()
                    heard(capture, 1, 0)
                    capture.stop()
                    server.stop(signal.SIGKILL)
                    # A win's sweeps queued behind the tune while the server is away.
                    game.type(f"{target}\n")
                    game.expect(WIN)
                    time.sleep(0.7)  # away for a few notes, as a restart on a desktop is
                    server.start()
                    back = time.monotonic()
                    capture = server.record(server.home / "after-kill.raw")
                    capturing = time.monotonic()
                    samples, runs = heard_to_the_sweeps(capture)
                    # Within a second of the server's return, the rest of the tune where its
                    # time has come to, note by note in its place, and the sweeps whole after it.
                    self.assertLessEqual(capturing + runs[0][0] / RATE, back + 1.0)
                    sweeps = runs[-1][0]
                    self.assertEqual(sweep_errors(samples, runs[-1], 3), [])
                    self.assertAlmostEqual(capturing + sweeps / RATE, queued + INTRO_SECONDS,
                                           delta=0.25)
                    self.assertEqual(tune_rest_errors(samples, runs[:-1], sweeps), [])
                    game.type("\n")  # the pause after the win
                    game.expect(INSTRUCTION)

                game.type("0\n0\n0\n")
                game.expect(PLAY_AGAIN)
                game.type("N\n")
                self.assertEqual(game.finish(), 0)


if __name__ == "__main__":
    main(missing=pipewire.missing_tools())
