"""The record files as the player meets them: a new record typed in Polish, record files
that are missing or empty, and a record entry cut short by SIGKILL."""

import os
import shlex
import signal
import unittest

import term
from term import PlayDir, Terminal, game_command, in_shell, is_guess_prompt, lose_round

NAME_PROMPT = " Wpisz łaskawie swoje imię mistrzu: "
BELOW_ZERO = b" -1 \r\n"  # a stored score that a game lost with 0 points beats


def record_line(name, score):
    return f" Najlepszy gracz to {name}, ma aż {score} punktów!"


class NewRecord(unittest.TestCase):
    def test_typed_polish_name_is_stored_in_mazovia_and_shown_next_round(self):
        names = {
            "Łukasz Żółć": b"\x9cukasz \xa1\xa2\x92\x8d",
            "Zażółć gęślą jaźń ĄĆĘŁŃÓŚŹŻ":
                b"Za\xa7\xa2\x92\x8d g\x91\x9el\x86 ja\xa6\xa4 "
                b"\x8f\x95\x90\x9c\xa5\xa3\x98\xa0\xa1",
        }
        for name, stored in names.items():
            with self.subTest(name=name), PlayDir() as play:
                play.write("points.dat", BELOW_ZERO)
                with Terminal(game_command(), play.path) as t:
                    lose_round(t)
                    t.enter("T")
                    t.wait_for(lambda s: s.cursor == (len(NAME_PROMPT), 13), "the name prompt")
                    self.assertEqual(t.screen().line(13), NAME_PROMPT.rstrip())
                    t.enter(name)
                    screen = t.wait_for(lambda s: is_guess_prompt(s, 5), "the next round")
                    self.assertEqual(screen.line(0), record_line(name, " 0 "))
                # The name file keeps the name it was found under.
                self.assertEqual(play.name_files(), ["hi.dat"])
                self.assertEqual(play.read("hi.dat"), stored + b"\r\n")
                self.assertEqual(play.read("points.dat"), b" 0 \r\n")


class BrokenRecordFiles(unittest.TestCase):
    """The game cannot start a round without a record: it says which file and stops."""

    CASES = [
        # (what is done to the play directory, file named, word of the report)
        ("points.dat missing", lambda p: p.remove("points.dat"), "points.dat", "nie znaleziono"),
        ("hi.dat missing", lambda p: p.remove("hi.dat"), "hi.dat", "nie znaleziono"),
        ("both missing", lambda p: (p.remove("hi.dat"), p.remove("points.dat")),
         "points.dat", "nie znaleziono"),
        ("points.dat empty", lambda p: p.write("points.dat", b""), "points.dat", "pusty"),
        ("hi.dat empty", lambda p: p.write("hi.dat", b""), "hi.dat", "pusty"),
    ]

    def test_stops_with_status_1_and_a_report_naming_the_file(self):
        for case, spoil, file, word in self.CASES:
            with self.subTest(case), PlayDir() as play:
                spoil(play)
                before = play.files()
                errors = play.path + ".stderr"  # beside the play directory, not in it
                try:
                    command = in_shell(f"{game_command()} 2>{shlex.quote(errors)}")
                    with Terminal(command, play.path) as t:
                        screen = t.wait_for_text("DONE-")
                    with open(errors, encoding="utf-8") as f:
                        report = f.read()
                finally:
                    if os.path.exists(errors):
                        os.remove(errors)
                row, column = screen.find("DONE-")
                self.assertEqual((screen.line(row), column), ("DONE-1", 0))
                # Nothing is left coloured: the shell's line and every other cell are plain.
                for row in range(term.ROWS):
                    self.assertEqual(screen.colours(row), {(None, None)}, f"row {row}")
                self.assertIn(file, report)
                self.assertIn(os.path.realpath(play.path), report)
                self.assertIn(word, report)
                if file == "points.dat":
                    self.assertNotIn("hi.dat", report.splitlines()[0])
                self.assertLessEqual(len(report.splitlines()), 3, report)
                self.assertEqual(play.files(), before)


class InterruptedRecordEntry(unittest.TestCase):
    def test_sigkill_at_the_name_prompt_leaves_the_old_record(self):
        with PlayDir() as play:
            play.write("points.dat", BELOW_ZERO)
            before = play.files()
            with Terminal(f"exec {game_command()}", play.path) as t:
                lose_round(t)
                t.enter("N")
                t.wait_for(lambda s: s.cursor == (len(NAME_PROMPT), 13), "the name prompt")
                t.type("Ola")
                t.wait_for(lambda s: s.line(13).endswith("Ola"), "the typed name")
                os.kill(t.pid, signal.SIGKILL)
                term.wait_until(lambda: not t.alive(), "the game to die")
            self.assertEqual(play.name_files(), ["hi.dat"])
            for name in ("hi.dat", "points.dat"):
                self.assertEqual(play.read(name), before[name], name)

            with Terminal(game_command(), play.path) as t:
                screen = t.wait_for(lambda s: is_guess_prompt(s, 5), "the first round")
                self.assertEqual(screen.line(0), record_line("Jaś Wędrowniczek", "-1 "))


if __name__ == "__main__":
    term.main()
