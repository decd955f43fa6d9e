"""Rounds as a player sees them in an 80x25 terminal: the first screen, a lost round,
a won round and the exit screen."""

import unittest

from harness.game import (EXIT_DATE, INSTRUCTION, LOSS, OLD_NAME, PLAY_AGAIN, ROWS, WIN,
                          PlayDir, from_mazovia, main, points_line, record_line)
from harness.tmux import (BLUE, DARK_GREY_BG, LIGHT_GREEN_BG, LIGHT_GREY, RED, Terminal,
                          game_command, in_shell, is_guess_prompt, lose_round)

ROUND = {(BLUE, LIGHT_GREEN_BG)}
REVEAL = LOSS + " To była liczba"


class Rounds(unittest.TestCase):
    def test_first_screen_shows_the_stored_record_on_a_light_green_window(self):
        with PlayDir() as play, Terminal(game_command(), play.path) as t:
            screen = t.wait_for(lambda s: is_guess_prompt(s, 5), "the first guess prompt")
            # The starting record (Jaś Wędrowniczek, 25), its score in the stored form " 25 ".
            name = from_mazovia(play.read("hi.dat").split(b"\r\n")[0])
            score = play.read("points.dat").split(b"\r\n")[0].decode("ascii")
            self.assertEqual(
                screen.lines(),
                [record_line(name, score).rstrip(), "", points_line(" 0 "), "", INSTRUCTION]
                + [""] * 20)
            self.assertEqual(screen.line(0), record_line(OLD_NAME, " 25 ").rstrip())
            for row in range(ROWS):
                self.assertEqual(screen.colours(row), ROUND, f"row {row}")

    def test_lost_round_reveals_the_number_and_the_next_round_is_won_with_it(self):
        with PlayDir() as play, Terminal(game_command(frozen_clock=True), play.path) as t:
            screen, number = lose_round(t)
            self.assertIn(number, range(1, 11))
            self.assertEqual(screen.lines()[5:13],
                             [" 0", " Za mała!", " 0", " Za mała!", " 0",
                              f"{REVEAL} {number}", "", PLAY_AGAIN.rstrip()])
            # Only the number in its display form (blank, digits, blank) is red.
            end_of_number = len(REVEAL) + len(f" {number} ")
            self.assertEqual(screen.colours(10, 0, len(REVEAL)), ROUND)
            self.assertEqual(screen.colours(10, len(REVEAL), end_of_number),
                             {(RED, LIGHT_GREEN_BG)})
            for row in (10, 11, 12):
                start = end_of_number if row == 10 else 0
                self.assertEqual(screen.colours(row, start), ROUND, f"row {row}")

            t.enter("T")
            t.wait_for(lambda s: is_guess_prompt(s, 5) and s.line(10) == "", "the next round")
            t.enter(str(number))
            screen = t.wait_for(lambda s: s.cursor == (0, 7), "the pause entry after the win")
            self.assertEqual(screen.lines()[5:8], [f" {number}", WIN, ""])

            t.enter()
            screen = t.wait_for(lambda s: is_guess_prompt(s, 5) and s.line(6) == "",
                                "the round after the win")
            self.assertEqual(screen.line(2), points_line(" 20 "))
            self.assertEqual(screen.line(0), record_line(OLD_NAME, " 25 ").rstrip())

    def test_answer_n_shows_the_exit_screen_and_gives_the_shell_its_colours_back(self):
        with PlayDir() as play, Terminal(in_shell(game_command()), play.path) as t:
            lose_round(t)
            t.enter("N")
            screen = t.wait_for_text("DONE-")
            lines = screen.lines()
            self.assertNotEqual(lines[0].strip(), "", "the credit line")
            self.assertEqual(lines[1:], [EXIT_DATE, "DONE-0"] + [""] * 22)
            # The shell writes with the default attributes; the exit screen stays around it.
            self.assertEqual(screen.colours(2, 0, len("DONE-0")), {(None, None)})
            exit_colours = {(LIGHT_GREY, DARK_GREY_BG)}
            self.assertEqual(screen.colours(2, len("DONE-0")), exit_colours)
            for row in (0, 1, *range(3, ROWS)):
                self.assertEqual(screen.colours(row), exit_colours, f"row {row}")


if __name__ == "__main__":
    main(tools=("tmux",))
