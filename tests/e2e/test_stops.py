"""A piped script that runs out: wherever it ends, the game ends cleanly. (Ctrl-C and the end
of input at each prompt of a terminal are the hardening tests'.)"""

import re
import unittest

from harness.game import (INSTRUCTION, PLAY_AGAIN, REVEAL, TOO_SMALL, WIN, PlayDir,
                          frozen_clock_environment, main, run_piped)

REVEAL_LINE = re.compile(f"^{REVEAL.pattern} $", re.MULTILINE)


def run_frozen(script, cwd):
    return run_piped(script, cwd, frozen_clock_environment())


class PipedPlay(unittest.TestCase):
    def assertPlainEnd(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertNotIn(b"\x1b", result.stdout)
        return result.stdout.decode("utf-8")  # fails on anything but valid UTF-8

    def test_lost_round_ends_at_the_end_of_input(self):
        with PlayDir() as play:
            output = self.assertPlainEnd(run_frozen(b"0\n0\n0\n", play.path))
        self.assertRegex(output, REVEAL_LINE)
        reveal = REVEAL_LINE.search(output)
        self.assertEqual(output[reveal.end():reveal.end() + 2 + len(PLAY_AGAIN)],
                         "\n\n" + PLAY_AGAIN)
        self.assertIn(INSTRUCTION + "\n", output)

    def test_script_that_ends_in_the_middle_of_a_game_ends_cleanly(self):
        with PlayDir() as play:
            output = self.assertPlainEnd(run_frozen(b"0\n0\n0\n", play.path)).splitlines()
            number = int(REVEAL_LINE.search("\n".join(output)).group(1))
            cases = [
                # (where the script ends, the script, the last thing it reaches)
                ("before the first guess", b"", "trzy szanse!)\n"),
                ("after the first guess", b"0\n", TOO_SMALL + "\n"),
                ("inside the second guess", b"0\n4", " 4\n"),
                ("at the pause after a win", f"0\n0\n0\nT\n{number}\n".encode(),
                 f" {number}\n{WIN}\n"),
                ("inside the play-again answer", b"0\n0\n0\nT", PLAY_AGAIN + "T\n"),
            ]
            before = play.files()
            for case, script, reached in cases:
                with self.subTest(case):
                    self.assertIn(reached, self.assertPlainEnd(run_frozen(script, play.path)))
                    self.assertEqual(play.files(), before)


if __name__ == "__main__":
    main()
