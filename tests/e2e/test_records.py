"""The record files as the player meets them: a new record typed in Polish, and a record
entry cut short by SIGKILL. Missing and damaged record files are the hostile-input tests'."""

import os
import signal
import unittest

from harness.game import (BELOW_ZERO, NAME_PROMPT, OLD_NAME, PlayDir, main, record_line,
                          wait_until)
from harness.tmux import Terminal, game_command, is_guess_prompt, lose_round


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
                    self.assertEqual(screen.line(0), record_line(name, " 0 ").rstrip())
                # The name file keeps the name it was found under.
                self.assertEqual(play.name_files(), ["hi.dat"])
                self.assertEqual(play.read("hi.dat"), stored + b"\r\n")
                self.assertEqual(play.read("points.dat"), b" 0 \r\n")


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
                wait_until(lambda: not t.alive(), "the game to die")
            self.assertEqual(play.name_files(), ["hi.dat"])
            for name in ("hi.dat", "points.dat"):
                self.assertEqual(play.read(name), before[name], name)

            with Terminal(game_command(), play.path) as t:
                screen = t.wait_for(lambda s: is_guess_prompt(s, 5), "the first round")
                self.assertEqual(screen.line(0), record_line(OLD_NAME, "-1 ").rstrip())


if __name__ == "__main__":
    main(tools=("tmux",))
