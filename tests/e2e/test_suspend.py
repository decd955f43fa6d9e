"""Ctrl-Z and `fg` in a real shell: while the game is stopped the shell has the terminal as it
was, in its own colours and modes; after `fg` the waiting prompt is shown again and the game
goes on to its end."""

import os
import shlex
import shutil
import unittest

from harness import game
from harness.game import BELOW_ZERO, LOSS, NAME_PROMPT, PlayDir, main
from harness.tmux import BLUE, LIGHT_GREEN_BG, Terminal, is_guess_prompt

SHELL_PROMPT = "SH$"


def interactive_shell():
    """An interactive bash with job control and a prompt of its own; nothing of the user's.
    The game is found on its PATH, so that the shell's job lines name it in a few columns
    wherever the checkout lies."""
    bash = shutil.which("bash") or "/bin/bash"
    path = os.pathsep.join([os.path.dirname(game.GAME), os.environ.get("PATH", os.defpath)])
    return (f"env PS1={shlex.quote(SHELL_PROMPT + ' ')} PATH={shlex.quote(path)} "
            f"{shlex.quote(bash)} --norc --noprofile -i")


def cursor_line(screen):
    return screen.line(screen.cursor[1])


class Suspend(unittest.TestCase):
    def test_ctrl_z_and_fg_at_a_guess_and_at_the_name_prompt(self):
        with PlayDir() as play, Terminal(interactive_shell(), play.path) as t:
            play.write("points.dat", BELOW_ZERO)
            t.wait_for(lambda s: cursor_line(s) == SHELL_PROMPT, "the shell's prompt")
            t.enter("stty -a > before.txt")
            t.enter("zgadnij")  # a job of its own, so that the shell waits when it stops
            t.wait_for(lambda s: is_guess_prompt(s, 5), "the first guess prompt")

            self.suspend_and_resume(t, play, "12", waiting="")
            for _ in range(3):
                t.enter("0")
            t.wait_for_text(LOSS)
            t.wait_for(lambda s: cursor_line(s).endswith("(T/N)"), "the play-again question")
            t.enter("N")
            t.wait_for(lambda s: cursor_line(s) == NAME_PROMPT.rstrip(), "the name prompt")

            self.suspend_and_resume(t, play, "Ol", waiting=NAME_PROMPT.rstrip())
            t.enter("Ola")
            t.wait_for(lambda s: cursor_line(s) == SHELL_PROMPT, "the shell after the game")
            t.enter("echo DONE-$?")
            t.wait_for(lambda s: s.line(s.cursor[1] - 1) == "DONE-0", "the game's status")
            self.assertEqual(play.read("hi.dat"), b"Ola\r\n")
            self.assertEqual(play.read("points.dat"), b" 0 \r\n")

    def suspend_and_resume(self, t, play, typed, waiting):
        t.type(typed)
        t.key("C-z")
        stopped = t.wait_for(
            lambda s: cursor_line(s) == SHELL_PROMPT
            and "Stopped" in s.line(s.cursor[1] - 1), "the shell's prompt after the stop")
        self.assertEqual(stopped.colours(stopped.cursor[1], 0, len(SHELL_PROMPT)), {(None, None)},
                         str(stopped))
        t.enter("stty -a > stopped.txt; echo MODES-$?")
        t.wait_for(lambda s: s.line(s.cursor[1] - 1) == "MODES-0", "the modes while stopped")
        self.assertEqual(play.read("stopped.txt"), play.read("before.txt"))

        t.enter("fg")
        # `fg` names the job, and the prompt follows on a fresh line, in the game's colours.
        resumed = t.wait_for(
            lambda s: cursor_line(s) == waiting and s.cursor[0] == len(waiting) + 1
            and any(s.line(r).endswith("zgadnij") for r in range(s.cursor[1] - 2, s.cursor[1])),
            "the prompt again")
        x, y = resumed.cursor
        self.assertEqual(resumed.colours(y, x - 1, x), {(BLUE, LIGHT_GREEN_BG)}, str(resumed))


if __name__ == "__main__":
    main(tools=("tmux",))
