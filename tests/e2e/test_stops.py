"""Ways a game ends early: Ctrl-C in a terminal, and a piped script that runs out."""

import os
import re
import subprocess
import unittest

import term
from term import PlayDir, Terminal, game_command, in_shell, is_guess_prompt

REVEAL = re.compile(r"^ Nie zgadłeś! To była liczba (\d+) $", re.MULTILINE)
PLAY_AGAIN = " Chcesz grać jeszcze raz? (T/N) "


class CtrlC(unittest.TestCase):
    def test_ctrl_c_at_a_guess_kills_the_game_and_resets_the_terminal(self):
        with PlayDir() as play, Terminal(in_shell(game_command()), play.path) as t:
            before = play.files()
            t.wait_for(lambda s: is_guess_prompt(s, 5), "the first guess prompt")
            t.enter("0")
            t.wait_for(lambda s: is_guess_prompt(s, 7), "the second guess prompt")
            t.type("4")
            t.key("C-c")
            screen = t.wait_for_text("DONE-")
            # The shell's status line starts a line of its own, right below the prompt,
            # in the default colours.
            self.assertEqual(screen.find("DONE-"), (8, 0), str(screen))
            self.assertEqual(screen.line(8), "DONE-130")
            self.assertEqual(screen.colours(8, 0, len("DONE-130")), {(None, None)})
            self.assertEqual(play.files(), before)


def run_piped(script, cwd):
    """Plays with stdin and stdout as pipes under the frozen clock."""
    command = [term.GAME]
    env = dict(os.environ, LD_PRELOAD=term.FAKETIME_LIBRARY, FAKETIME=term.FROZEN_CLOCK,
               DONT_FAKE_MONOTONIC="1")
    return subprocess.run(command, input=script, capture_output=True, cwd=cwd, env=env,
                          timeout=term.TIMEOUT)


class PipedPlay(unittest.TestCase):
    def assertPlainEnd(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertNotIn(b"\x1b", result.stdout)
        return result.stdout.decode("utf-8")  # fails on anything but valid UTF-8

    def test_lost_round_ends_at_the_end_of_input(self):
        with PlayDir() as play:
            output = self.assertPlainEnd(run_piped(b"0\n0\n0\n", play.path))
        self.assertRegex(output, REVEAL)
        reveal = REVEAL.search(output)
        self.assertEqual(output[reveal.end():reveal.end() + 2 + len(PLAY_AGAIN)],
                         "\n\n" + PLAY_AGAIN)
        self.assertIn(" Odgadnij liczbę, od 1 do 10 (masz tylko trzy szanse!)\n", output)

    def test_script_that_ends_in_the_middle_of_a_game_ends_cleanly(self):
        with PlayDir() as play:
            output = self.assertPlainEnd(run_piped(b"0\n0\n0\n", play.path)).splitlines()
            number = int(REVEAL.search("\n".join(output)).group(1))
            cases = [
                # (where the script ends, the script, the last thing it reaches)
                ("before the first guess", b"", "trzy szanse!)\n"),
                ("after the first guess", b"0\n", " Za mała!\n"),
                ("inside the second guess", b"0\n4", " 4\n"),
                ("at the pause after a win", f"0\n0\n0\nT\n{number}\n".encode(),
                 f" {number}\n Zgadłeś!\n"),
                ("inside the play-again answer", b"0\n0\n0\nT", PLAY_AGAIN + "T\n"),
            ]
            before = play.files()
            for case, script, reached in cases:
                with self.subTest(case):
                    self.assertIn(reached, self.assertPlainEnd(run_piped(script, play.path)))
                    self.assertEqual(play.files(), before)


if __name__ == "__main__":
    term.main()
