"""A total too big for the score's number type: about eighty first-try wins, each tripled by the
bonus, under a clock that makes every round draw the same number and the bonus hit. The record
stored from it is read back by the next game. The sweeps of all those wins are queued in
the background and never hold the game."""

import re
import unittest

from harness.game import (REVEAL, TIMEOUT, PlayDir, frozen_clock_environment, main,
                          record_line, run_piped)

# Every round draws the same number at this moment, and the bonus draw wins.
BONUS_CLOCK = "2026-01-01 10:00:11"
WINS = 82  # 20 tripled 78 times passes the largest single-precision number
POINTS = re.compile(r"  Ty masz +(\S+) +punktów\.")


def play(path, script, timeout):
    return run_piped(script, path, frozen_clock_environment(BONUS_CLOCK), timeout)


class OverflowingTotal(unittest.TestCase):
    def test_the_record_of_an_infinite_total_is_stored_and_read_back(self):
        with PlayDir() as dir:
            shown = play(dir.path, b"0\n0\n0\nT\n", TIMEOUT).stdout.decode()
            target = int(REVEAL.search(shown).group(1))

            wins = f"{target}\n\n".encode() * WINS
            result = play(dir.path, wins + b"0\n0\n0\nN\nRekordzista\n", TIMEOUT)
            shown = result.stdout.decode()
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            self.assertGreater(shown.count("  Bonus!!!"), 70, "the bonus did not hit")
            totals = POINTS.findall(shown)
            self.assertEqual(totals[-1], "inf", totals[-5:])
            self.assertEqual(dir.read("points.dat"), b" inf \r\n")
            self.assertEqual(dir.read(dir.name_files()[0]), b"Rekordzista\r\n")

            # The next game reads it: the record line shows it, and nothing beats it.
            result = play(dir.path, b"0\n0\n0\nN\n", TIMEOUT)
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            self.assertIn(record_line("Rekordzista", " inf "), result.stdout.decode())
            self.assertEqual(dir.read("points.dat"), b" inf \r\n")


if __name__ == "__main__":
    main()
