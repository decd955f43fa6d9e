"""The game's sound on a desktop: a game played in a terminal through ALSA's default device, which
reaches a PipeWire server of the test's own (pipewire-alsa, WirePlumber, a null sink, no
hardware), and the sink's monitor captured. The opening tune and a first-try win's sweeps must be
heard at their samples and pitches with no dropout; the game must not pull the server's graph
below its default cycle; and after the server is stopped and started again, the next tune must
sound whole, whether the server went while the game waited or in the middle of a tune."""

import signal
import time
import unittest

from harness import pipewire
from harness.game import (INSTRUCTION, PLAY_AGAIN, WIN, PlayDir, frozen_clock_environment,
                          frozen_target, main, wait_until)
from harness.pipewire import PipeWire
from harness.pty import Pty
from harness.sound import INTRO_NOTES, RATE, TICK, note_errors, notes, sweep_errors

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

                with self.subTest("killed in the middle of a tune"):
                    capture = server.record(server.home / "killed.raw")
                    self.next_game(game)
                    queued = time.monotonic()
                    heard(capture, 1, 0)
                    capture.stop()
                    server.stop(signal.SIGKILL)
                    # Gone for the rest of the tune, which the game's one open again for it does
                    # not find: it passes in silence.
                    time.sleep(max(0.0, queued + INTRO_SECONDS + 0.3 - time.monotonic()))
                    server.start()
                    capture = server.record(server.home / "after-kill.raw")
                    self.next_game(game)
                    self.assertIntro(*heard(capture, len(INTRO_NOTES), INTRO_SECONDS))
                    capture.stop()

                game.type("0\n0\n0\n")
                game.expect(PLAY_AGAIN)
                game.type("N\n")
                self.assertEqual(game.finish(), 0)


if __name__ == "__main__":
    main(missing=pipewire.missing_tools())
