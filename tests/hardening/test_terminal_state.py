"""Every way out of the game gives the terminal back as it was: default colours after the last
colour, a visible cursor (also when an earlier program had hidden it), the cursor on a fresh line
and the terminal's own modes."""

import os
import select
import signal
import termios
import unittest

from harness.game import (BELOW_ZERO, EXIT_DATE, INSTRUCTION, NAME_PROMPT, PLAY_AGAIN, TIMEOUT,
                          PlayDir, game_environment, main, slow_rename_environment)
from harness.pty import COLOUR, GAME_SEQUENCE, HIDE_CURSOR, RESET, SHOW_CURSOR, Pty


def not_as_the_game_sets_it(modes):
    """Modes that differ from the game's line entry, so that a restore shows."""
    modes[0] &= ~termios.ICRNL
    modes[3] &= ~(termios.ECHOCTL | termios.ECHOK)


def raw(modes):
    """A terminal that an earlier program left without echo and line entry."""
    not_as_the_game_sets_it(modes)
    modes[3] &= ~(termios.ECHO | termios.ICANON)


def at_guess(game, play):
    game.expect(INSTRUCTION)


def at_name(game, play):
    game.lose_round()
    game.type("N\n")
    game.expect(NAME_PROMPT)
    game.type("Ola")


def exit_screen(game, play):
    game.lose_round()
    game.type("N\n")
    game.expect(NAME_PROMPT)
    game.type("Ola\n")
    game.expect(EXIT_DATE)


def record_gone_by_next_round(game, play):
    game.expect(INSTRUCTION)
    play.write("points.dat", b"")
    game.type("0\n0\n0\n")
    game.expect(PLAY_AGAIN)
    game.type("T\n")


def typed(keys):
    return lambda game: game.type(keys)


def signalled(sig):
    return lambda game: game.proc.send_signal(sig)


def nothing(game):
    pass


OLD_RECORD = (b"Ja\x9e W\x91drowniczek\r\n", BELOW_ZERO)
NEW_RECORD = (b"Ola\r\n", b" 0 \r\n")


class WaysOut(unittest.TestCase):
    CASES = [
        # (way out, starting modes, the score file at the start or None: missing, how the
        #  game is brought there, what ends it, exit status, the record files afterwards)
        ("the exit screen", not_as_the_game_sets_it, BELOW_ZERO, exit_screen, nothing, 0,
         NEW_RECORD),
        ("the exit screen, from a raw terminal", raw, BELOW_ZERO, exit_screen, nothing, 0,
         NEW_RECORD),
        ("end of input at a guess", not_as_the_game_sets_it, BELOW_ZERO, at_guess,
         typed("4\x04\x04"), 0, OLD_RECORD),
        ("Ctrl-C at a guess", not_as_the_game_sets_it, BELOW_ZERO, at_guess, typed("4\x03"),
         -signal.SIGINT, OLD_RECORD),
        ("Ctrl-C at the name prompt", not_as_the_game_sets_it, BELOW_ZERO, at_name,
         typed("\x03"), -signal.SIGINT, OLD_RECORD),
        ("Ctrl-\\ at a guess", not_as_the_game_sets_it, BELOW_ZERO, at_guess, typed("4\x1c"),
         -signal.SIGQUIT, OLD_RECORD),
        ("SIGTERM at a guess", not_as_the_game_sets_it, BELOW_ZERO, at_guess,
         signalled(signal.SIGTERM), -signal.SIGTERM, OLD_RECORD),
        ("SIGTERM at the name prompt", not_as_the_game_sets_it, BELOW_ZERO, at_name,
         signalled(signal.SIGTERM), -signal.SIGTERM, OLD_RECORD),
        ("SIGHUP at a guess", not_as_the_game_sets_it, BELOW_ZERO, at_guess,
         signalled(signal.SIGHUP), -signal.SIGHUP, OLD_RECORD),
        *[(f"{sig.name} at a guess", not_as_the_game_sets_it, BELOW_ZERO, at_guess,
           signalled(sig), -sig, OLD_RECORD)
          for sig in (signal.SIGPIPE, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM,
                      signal.SIGVTALRM, signal.SIGPROF)],
        ("SIGPIPE at the name prompt", not_as_the_game_sets_it, BELOW_ZERO, at_name,
         signalled(signal.SIGPIPE), -signal.SIGPIPE, OLD_RECORD),
        ("a record-file report at the start", not_as_the_game_sets_it, None,
         lambda game, play: None, nothing, 1, (OLD_RECORD[0], None)),
        ("a record-file report at the next round", not_as_the_game_sets_it, b" 25 \r\n",
         record_gone_by_next_round, nothing, 1, (OLD_RECORD[0], b"")),
    ]

    def test_terminal_is_given_back(self):
        for way, modes, score, bring, end, status, files in self.CASES:
            with self.subTest(way), PlayDir() as play:
                if score is None:
                    play.remove("points.dat")
                else:
                    play.write("points.dat", score)
                with Pty(play.path, modes=modes, shown_before=HIDE_CURSOR) as game:
                    bring(game, play)
                    end(game)
                    self.assertEqual(game.finish(), status)
                self.assertTerminalGivenBack(game)
                self.assertEqual(play.record(), files)

    def assertTerminalGivenBack(self, game):
        shown = game.shown()
        self.assertEqual(game.modes_after, game.modes_before)
        colours = [m for m in COLOUR.finditer(shown) if m.group() != RESET]
        if colours:
            self.assertGreater(shown.rfind(RESET), colours[-1].start(),
                               "no reset after the last colour")
        # An earlier program hid the cursor: only the game can have shown it again.
        self.assertGreater(shown.rfind(SHOW_CURSOR), shown.rfind(HIDE_CURSOR),
                           "the cursor is left hidden")
        ending = shown
        while (last := list(GAME_SEQUENCE.finditer(ending))) and last[-1].end() == len(ending):
            ending = ending[:last[-1].start()]
        self.assertTrue(ending.endswith(b"\n"), f"no fresh line at the end: {shown[-80:]!r}")


class NoThreadForTheSound(unittest.TestCase):
    """A game that may start no thread (a process limit reached; root is not bound by one, so
    root plays as nobody) plays on in silence and gives the terminal back."""

    def test_the_game_plays_on_in_silence(self):
        as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
        limit = [*(as_nobody if os.geteuid() == 0 else []), "prlimit", "--nproc=1", "--"]
        # Nor a thread for a sanitizer build's leak checker.
        env = game_environment(ASAN_OPTIONS=game_environment()["ASAN_OPTIONS"] + ":detect_leaks=0")
        with PlayDir() as play:
            os.chmod(play.path, 0o755)
            with Pty(play.path, env=env, modes=not_as_the_game_sets_it,
                     shown_before=HIDE_CURSOR, before=limit) as game:
                game.lose_round()
                game.type("T\n")
                game.lose_round()
                game.type("N\n")
                game.expect(EXIT_DATE)
                self.assertEqual(game.finish(), 0)
            self.assertNotIn(b"terminate", game.shown())
            WaysOut.assertTerminalGivenBack(self, game)


class StopSignalWhileTheRecordIsStored(unittest.TestCase):
    """A stop signal that comes while the record files are replaced waits until both are in
    place: the game then stops of it, and the new record is whole, with nothing left over."""

    PAUSE_US = 150_000

    def test_signal_between_the_two_replacements(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
                    signal.SIGPIPE, signal.SIGUSR1, signal.SIGALRM, signal.SIGPROF):
            with self.subTest(signal.Signals(sig).name), PlayDir() as play:
                play.write("points.dat", BELOW_ZERO)
                notices, notify = os.pipe()
                env = slow_rename_environment(self.PAUSE_US, notify)
                try:
                    with Pty(play.path, env=env, pass_fds=(notify,),
                             modes=not_as_the_game_sets_it, shown_before=HIDE_CURSOR) as game:
                        os.close(notify)
                        notify = None
                        at_name(game, play)
                        game.type("\n")
                        ready, _, _ = select.select([notices], [], [], TIMEOUT)
                        self.assertTrue(ready and os.read(notices, 1), "no file was replaced")
                        game.proc.send_signal(sig)
                        self.assertEqual(game.finish(), -sig)
                finally:
                    os.close(notices)
                    if notify is not None:
                        os.close(notify)
                self.assertEqual(play.record(), NEW_RECORD)
                self.assertEqual(play.stray_files(), [])
                WaysOut.assertTerminalGivenBack(self, game)


if __name__ == "__main__":
    main(file_changes=True)
