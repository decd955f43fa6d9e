"""Every way out of the game gives the terminal back as it was: default colours after the last
colour, a visible cursor (also when an earlier program had hidden it), the cursor on a fresh line
and the terminal's own modes. A signal ends the game as that signal's default action would: the
game dies of it."""

import contextlib
import os
import resource
import select
import signal
import termios
import unittest

from harness.game import (BELOW_ZERO, EXIT_DATE, INSTRUCTION, NAME_PROMPT, NEW, NEW_NAME, OLD,
                          PLAY_AGAIN, TIMEOUT, PlayDir, game_environment, main,
                          wait_until)
from harness.players import PLAYER, reachable
from harness.pty import COLOUR, GAME_SEQUENCE, HIDE_CURSOR, RESET, SHOW_CURSOR, Pty, SlowedStore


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
    game.type(NEW_NAME)


def exit_screen(game, play):
    game.lose_round()
    game.type("N\n")
    game.expect(NAME_PROMPT)
    game.type(NEW_NAME + "\n")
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


# The signals whose default action ends a program and dumps core: sent from outside, as a kill
# or a library's abort would.
CORE_DUMPING = (signal.SIGABRT, signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL,
                signal.SIGTRAP, signal.SIGSYS)
# The other signals whose default action ends a program, but for the ones the rows name.
ENDING = (signal.SIGPIPE, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
          signal.SIGPROF, signal.SIGXCPU, signal.SIGSTKFLT, signal.SIGIO, signal.SIGPWR,
          signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX - 1, signal.SIGRTMAX)


def held_thread_start():
    """The heldThreadStart library, where the game can preload it (LD_PRELOAD cannot name a path
    that holds a blank)."""
    return reachable(os.environ["HELD_THREAD_START"])


def signal_name(sig):
    if signal.SIGRTMIN <= sig <= signal.SIGRTMAX:
        return f"SIGRTMIN+{sig - signal.SIGRTMIN}"
    return signal.Signals(sig).name


def setUpModule():
    # The games this test kills with a core-dumping signal leave no core anywhere.
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))


class WaysOut(unittest.TestCase):
    CASES = [
        # (way out, starting modes, the score file at the start or None: missing, how the
        #  game is brought there, what ends it, exit status, the record files afterwards)
        ("the exit screen", not_as_the_game_sets_it, BELOW_ZERO, exit_screen, nothing, 0,
         NEW),
        ("the exit screen, from a raw terminal", raw, BELOW_ZERO, exit_screen, nothing, 0,
         NEW),
        ("end of input at a guess", not_as_the_game_sets_it, BELOW_ZERO, at_guess,
         typed("4\x04\x04"), 0, OLD),
        ("Ctrl-C at a guess", not_as_the_game_sets_it, BELOW_ZERO, at_guess, typed("4\x03"),
         -signal.SIGINT, OLD),
        ("Ctrl-C at the name prompt", not_as_the_game_sets_it, BELOW_ZERO, at_name,
         typed("\x03"), -signal.SIGINT, OLD),
        ("Ctrl-\\ at a guess", not_as_the_game_sets_it, BELOW_ZERO, at_guess, typed("4\x1c"),
         -signal.SIGQUIT, OLD),
        ("SIGTERM at a guess", not_as_the_game_sets_it, BELOW_ZERO, at_guess,
         signalled(signal.SIGTERM), -signal.SIGTERM, OLD),
        ("SIGTERM at the name prompt", not_as_the_game_sets_it, BELOW_ZERO, at_name,
         signalled(signal.SIGTERM), -signal.SIGTERM, OLD),
        ("SIGHUP at a guess", not_as_the_game_sets_it, BELOW_ZERO, at_guess,
         signalled(signal.SIGHUP), -signal.SIGHUP, OLD),
        *[(f"{signal_name(sig)} at a guess", not_as_the_game_sets_it, BELOW_ZERO, at_guess,
           signalled(sig), -sig, OLD) for sig in ENDING + CORE_DUMPING],
        ("SIGPIPE at the name prompt", not_as_the_game_sets_it, BELOW_ZERO, at_name,
         signalled(signal.SIGPIPE), -signal.SIGPIPE, OLD),
        ("a record-file report at the start", not_as_the_game_sets_it, None,
         lambda game, play: None, nothing, 1, (OLD[0], None)),
        ("a record-file report at the next round", not_as_the_game_sets_it, b" 25 \r\n",
         record_gone_by_next_round, nothing, 1, (OLD[0], b"")),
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
        # Given back once: nothing of the game's after what it gave back.
        self.assertEqual(shown.count(SHOW_CURSOR), 1, f"given back more than once: {shown[-80:]!r}")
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


class SignalDuringStartUp(unittest.TestCase):
    """A signal that comes once the game has taken the terminal and before its first screen is
    shown: the terminal holds the game's output back meanwhile, as after Ctrl-S, so the game is
    caught there. A core-dumping one ends it there. A stop signal that only a program sends (a
    realtime one, SIGUSR1, SIGPIPE) gets its action only once the first screen is out: it waits
    for the screen and then ends the game as any other. Either way the terminal is given back."""

    # (signals, whether the first screen is out before the game ends)
    CASES = [(CORE_DUMPING, False),
             ((signal.SIGRTMIN, signal.SIGRTMAX, signal.SIGUSR1, signal.SIGPIPE), True)]

    def test_terminal_is_given_back(self):
        for signals, screen_out in self.CASES:
            for sig in signals:
                with self.subTest(signal_name(sig)), PlayDir() as play:
                    record = play.record()
                    with Pty(play.path, modes=not_as_the_game_sets_it, shown_before=HIDE_CURSOR,
                             held=True) as game:
                        wait_until(lambda: game.modes_taken() or game.proc.poll() is not None,
                                   "the game's terminal modes")
                        self.assertTrue(game.modes_taken(), "the game ended before it started")
                        game.proc.send_signal(sig)
                        game.release()
                        self.assertEqual(game.finish(), -sig)
                    if screen_out:
                        self.assertIn(INSTRUCTION.encode(), game.shown())
                    WaysOut.assertTerminalGivenBack(self, game)
                    self.assertEqual(play.record(), record)


class FaultOnTheSoundThread(unittest.TestCase):
    """A fault on the sound thread, which holds every other signal, ends the game with the
    terminal given back, as one on the game's thread does."""

    def test_terminal_is_given_back(self):
        env = game_environment(LD_PRELOAD=held_thread_start(), HELD_THREAD_FAULT="1")
        with PlayDir() as play:
            record = play.record()
            with Pty(play.path, env=env, modes=not_as_the_game_sets_it,
                     shown_before=HIDE_CURSOR) as game:
                self.assertEqual(game.finish(), -signal.SIGILL)
            WaysOut.assertTerminalGivenBack(self, game)
            self.assertEqual(play.record(), record)


class NoThreadForTheSound(unittest.TestCase):
    """A game that may start no thread (a process limit reached; root is not bound by one, so
    root plays as nobody) plays on in silence and gives the terminal back."""

    def test_the_game_plays_on_in_silence(self):
        limit = [*PLAYER, "prlimit", "--nproc=1", "--"]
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


def output_stopped(game):
    """Whether the terminal holds back what is written to it (after Ctrl-S): a write that may
    not wait is refused. One that is taken shows an empty line."""
    probe = os.open(os.ttyname(game.slave), os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        os.write(probe, b"\n")
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(probe)


def ctrl_s(game):
    game.type("\x13")
    wait_until(lambda: output_stopped(game), "the output to stop")


def output_off(game):
    termios.tcflow(game.slave, termios.TCOOFF)


class EndingWithTheOutputHeld(unittest.TestCase):
    """A signal that ends the game ends it also while the terminal holds its output back (Ctrl-S
    typed, output stopped, or a window that stopped reading): the game waits for no drain, and
    the terminal is given back with its output flowing again."""

    def test_signal_with_a_window_that_never_reads(self):
        """The terminal is full from the start: what the window never read is given up, and
        the terminal takes its reset."""
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal_name(sig)), PlayDir() as play:
                with Pty(play.path, modes=not_as_the_game_sets_it, unread=True) as game:
                    wait_until(lambda: game.modes_taken() or game.proc.poll() is not None,
                               "the game's terminal modes")
                    game.proc.send_signal(sig)
                    self.assertEqual(game.wait(), -sig)
                    self.assertFalse(output_stopped(game), "the terminal is still full")
                    game.finish()
                WaysOut.assertTerminalGivenBack(self, game)

    def test_signal_with_the_output_held(self):
        for hold in (ctrl_s, output_off):
            for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
                with self.subTest(f"{hold.__name__}, {signal_name(sig)}"), PlayDir() as play:
                    with Pty(play.path, modes=not_as_the_game_sets_it,
                             shown_before=HIDE_CURSOR) as game:
                        game.expect(INSTRUCTION)
                        hold(game)
                        game.proc.send_signal(sig)
                        # Not released: the game's own ending lets the output flow.
                        self.assertEqual(game.wait(), -sig)
                        self.assertFalse(output_stopped(game), "the output is still held")
                        game.finish()
                    WaysOut.assertTerminalGivenBack(self, game)


class TypedAheadAtAnEnding(unittest.TestCase):
    """A half-typed entry at an ending signal is dropped with the game: the shell after it reads
    only what is typed then."""

    def test_a_half_typed_entry_never_reaches_the_shell(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal_name(sig)), PlayDir() as play:
                with Pty(play.path) as game:
                    game.expect(INSTRUCTION)
                    game.type("rm -rf x")
                    game.expect("rm -rf x")  # echoed: the terminal holds it for a reader
                    game.proc.send_signal(sig)
                    self.assertEqual(game.wait(), -sig)
                    game.type("\n")
                    ready, _, _ = select.select([game.slave], [], [], TIMEOUT)
                    self.assertTrue(ready, "the shell's line never came")
                    self.assertEqual(os.read(game.slave, 100), b"\n")
                    game.finish()


def ignoring(sig):
    """A shell that starts the game with `sig` ignored, as nohup does with SIGHUP and a shell
    without job control with SIGINT and SIGQUIT for a background job."""
    return ["sh", "-c", f'trap "" {signal.Signals(sig).name[3:]}; exec "$@"', "sh"]


def lose_and_leave(game):
    """Plays on from a guess: loses, beats the record below zero, stores it and leaves."""
    game.type("0\n0\n0\n")
    game.expect(PLAY_AGAIN)
    game.type("N\n")
    game.expect(NAME_PROMPT)
    game.type(NEW_NAME + "\n")


def in_a_round(game, sig):
    game.expect(INSTRUCTION)
    game.proc.send_signal(sig)
    lose_and_leave(game)


def typed_in_a_round(key):
    def typed_key(game, sig):
        game.expect(INSTRUCTION)
        game.type(key)
        lose_and_leave(game)
    return typed_key


def at_the_name_prompt(game, sig):
    at_name(game, None)
    game.proc.send_signal(sig)
    game.type("\n")


def terminal_closed_at_the_name_prompt(game, sig):
    at_name(game, None)
    game.expect(NEW_NAME)
    game.hang_up()


class IgnoredAtTheStart(unittest.TestCase):
    """A signal that whoever started the game ignored stays ignored: it neither ends the game
    nor loses a record, and under nohup a closed terminal is the end of input."""

    CASES = [
        # (signal ignored, the moment, the record files afterwards)
        (signal.SIGHUP, in_a_round, NEW),
        (signal.SIGHUP, at_the_name_prompt, NEW),
        (signal.SIGHUP, terminal_closed_at_the_name_prompt, (b"\r\n", NEW[1])),
        (signal.SIGINT, in_a_round, NEW),
        (signal.SIGINT, typed_in_a_round("\x03"), NEW),
        (signal.SIGINT, at_the_name_prompt, NEW),
        (signal.SIGQUIT, in_a_round, NEW),
        (signal.SIGQUIT, typed_in_a_round("\x1c"), NEW),
        (signal.SIGQUIT, at_the_name_prompt, NEW),
    ]

    def test_the_game_goes_on(self):
        for sig, moment, files in self.CASES:
            with self.subTest(f"{signal_name(sig)}, {moment.__name__}"), \
                    PlayDir(points=BELOW_ZERO) as play:
                with Pty(play.path, before=ignoring(sig)) as game:
                    moment(game, sig)
                    if game.master is not None:
                        game.expect(EXIT_DATE)
                    self.assertEqual(game.finish(), 0)
                self.assertEqual(play.record(), files)


# The pause after each file replacement, long enough to send a signal between the two.
RENAME_PAUSE_US = 150_000


@contextlib.contextmanager
def between_the_replacements(play, pass_fds=(), preload=(), env=(), **terminal):
    """The game on a terminal of its own, its file replacements slowed, once it has replaced the
    first of the two record files of a new record; `preload` are more libraries to preload,
    `env` more variables."""
    play.write("points.dat", BELOW_ZERO)
    with SlowedStore(play.path, RENAME_PAUSE_US, pass_fds=pass_fds, preload=preload, env=env,
                     **terminal) as game:
        at_name(game, play)
        game.type("\n")
        ready, _, _ = select.select([game.notices], [], [], TIMEOUT)
        assert ready and os.read(game.notices, 1), "no file was replaced"
        yield game


class StopSignalWhileTheRecordIsStored(unittest.TestCase):
    """A stop signal that comes while the record files are replaced waits until both are in
    place: the game then stops of it, and the new record is whole, with nothing left over."""

    def test_signal_between_the_two_replacements(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
                    signal.SIGPIPE, signal.SIGUSR1, signal.SIGALRM, signal.SIGPROF):
            with self.subTest(signal.Signals(sig).name), PlayDir() as play:
                with between_the_replacements(play, modes=not_as_the_game_sets_it,
                                              shown_before=HIDE_CURSOR) as game:
                    game.proc.send_signal(sig)
                    self.assertEqual(game.finish(), -sig)
                self.assertEqual(play.record(), NEW)
                self.assertEqual(play.stray_files(), [])
                WaysOut.assertTerminalGivenBack(self, game)

    def test_signal_on_a_thread_not_yet_begun(self):
        """A thread the game made is held before its own first instruction (heldThreadStart)
        while the record is stored: a stop signal then cannot land on it, and waits for the
        record as on the game's thread."""
        started, notify = os.pipe()
        release, go = os.pipe()
        try:
            with PlayDir() as play:
                with between_the_replacements(
                        play, pass_fds=(notify, release), preload=[held_thread_start()],
                        env={"HELD_THREAD_NOTIFY_FD": str(notify),
                             "HELD_THREAD_RELEASE_FD": str(release)}) as game:
                    ready, _, _ = select.select([started], [], [], TIMEOUT)
                    self.assertTrue(ready, "the game made no thread")
                    game.proc.send_signal(signal.SIGTERM)
                    self.assertEqual(game.finish(), -signal.SIGTERM)
                self.assertEqual(play.record(), NEW)
                self.assertEqual(play.stray_files(), [])
        finally:
            for fd in (started, notify, release, go):
                os.close(fd)

    def test_ctrl_z_between_the_two_replacements(self):
        """Ctrl-Z sends SIGTSTP, which the game holds back (SIGSTOP cannot be): the game is
        suspended once the record is whole. It is started by a shell with job control, as a
        job of its own that Ctrl-Z may suspend, which brings it back with `fg` once the test
        has seen the record files."""
        with PlayDir() as play:
            resume, go_on = os.pipe()
            shell = ["bash", "--norc", "--noprofile", "-c",
                     f'set -m; "$@"; read -r <&{resume}; fg', "bash"]
            try:
                with between_the_replacements(play, pass_fds=(resume,), before=shell) as game:
                    game.type("\x1a")
                    wait_until(lambda: stopped_child(game.proc.pid), "the game to be suspended")
                    self.assertEqual(play.record(), NEW)
                    self.assertEqual(play.stray_files(), [])
                    os.write(go_on, b"fg\n")
                    game.expect(EXIT_DATE)
                    self.assertEqual(game.finish(), 0)
            finally:
                os.close(resume)
                os.close(go_on)
            self.assertEqual(play.record(), NEW)


def stopped_child(pid):
    """Whether the one child of process `pid` is stopped."""
    with open(f"/proc/{pid}/task/{pid}/children") as children:
        child = children.read().split()
    if not child:
        return False
    with open(f"/proc/{child[0]}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] == "T"


if __name__ == "__main__":
    main(file_changes=True)
