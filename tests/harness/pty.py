"""The built game on a pseudo-terminal of its own: every byte it shows is kept, and the
terminal's modes before and after its run can be compared."""

import fcntl
import os
import re
import select
import struct
import subprocess
import termios
import threading
import time

from harness import game
from harness.game import COLUMNS, INSTRUCTION, PLAY_AGAIN, ROWS, TIMEOUT, WIN

# The only escape sequences the game writes to a terminal: colours, the clear with its painting,
# the reset and the cursor's visibility.
GAME_SEQUENCE = re.compile(rb"\x1b\[(?:[0-9;]*m|H|2J|[0-9]+;1H|\?25[hl])")
RESET = b"\x1b[0m"
COLOUR = re.compile(rb"\x1b\[[0-9;]*m")
CLEAR = b"\x1b[H\x1b[2J"
HIDE_CURSOR, SHOW_CURSOR = b"\x1b[?25l", b"\x1b[?25h"



def _take_terminal():
    # The child is a session leader already (start_new_session); its stdin becomes its
    # controlling terminal, so Ctrl-C typed on the pty reaches it as SIGINT.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Pty:
    """The game running on a fresh 80x25 pseudo-terminal; every byte it shows is kept.

    `modes` changes the terminal's modes before the game starts (a function of the list of
    termios.tcgetattr); `shown_before` are bytes an earlier program left on the terminal, kept
    at the start of what is shown; `size` is the window's (columns, rows); `before` is a command
    the game is run through; `held`: the terminal holds back what the game writes, as after
    Ctrl-S, until release(); `unread`: the window reads nothing, and the terminal is full
    before the game starts, until read_again(); `modes_before` and, after finish(),
    `modes_after` are the terminal's modes around the game's run.
    """

    _END = b"\x00end-of-game\x00"

    def __init__(self, cwd, env=None, modes=None, shown_before=b"", pass_fds=(),
                 size=(COLUMNS, ROWS), before=(), held=False, unread=False):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", size[1], size[0], 0, 0))
        if modes:
            attributes = termios.tcgetattr(self.slave)
            modes(attributes)
            termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        self.modes_before = termios.tcgetattr(self.slave)
        self.modes_after = None
        self.output = bytearray()
        self.mark = 0
        self._all_in = False  # all the game wrote has been read, once it has ended
        self._changed = threading.Condition()
        self._hang_up, self._hang_up_now = os.pipe()  # readable: the reader leaves the master
        self._reader = threading.Thread(target=self._read, daemon=True)
        os.write(self.slave, shown_before)
        self._reading = not unread
        if unread:
            self._fill()
        else:
            self._reader.start()
        if held:
            termios.tcflow(self.slave, termios.TCOOFF)
        self.proc = subprocess.Popen(
            [*before, game.GAME], cwd=cwd, stdin=self.slave, stdout=self.slave, stderr=self.slave,
            env=env or game.game_environment(), start_new_session=True, preexec_fn=_take_terminal,
            pass_fds=pass_fds)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
        self.finish()

    def _read(self):
        while True:
            ready, _, _ = select.select([self.master, self._hang_up], [], [])
            try:
                data = b"" if self._hang_up in ready else os.read(self.master, 65536)
            except OSError:
                data = b""
            with self._changed:
                if not data:
                    self._changed.notify_all()
                    return
                self.output += data
                self._changed.notify_all()

    def _fill(self):
        """Writes to the terminal until it takes no more, with nobody reading it."""
        filler = os.open(os.ttyname(self.slave), os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
        try:
            while True:
                os.write(filler, b"." * 1024)
        except BlockingIOError:
            pass
        finally:
            os.close(filler)

    def read_again(self):
        """The window reads again (see `unread`)."""
        self._reading = True
        self._reader.start()

    def release(self):
        """Lets the terminal show what it held back (see `held`, or Ctrl-S typed): TCOON
        restarts the output after a TCOOFF, whatever stopped it."""
        termios.tcflow(self.slave, termios.TCOOFF)
        termios.tcflow(self.slave, termios.TCOON)

    def hang_up(self):
        """Closes the terminal's window: the game's terminal is hung up, as when its window or
        connection closes."""
        os.write(self._hang_up_now, b"x")
        self._reader.join(TIMEOUT)
        os.close(self.master)
        self.master = None

    def modes_taken(self):
        """True once the game has changed the terminal's modes."""
        return termios.tcgetattr(self.slave) != self.modes_before

    def type(self, data):
        """Types bytes on the keyboard; a long text goes in pieces the line discipline takes."""
        if isinstance(data, str):
            data = data.encode()
        while data:
            _, ready, _ = select.select([], [self.master], [], TIMEOUT)
            if not ready:
                raise AssertionError("the terminal takes no more input")
            data = data[os.write(self.master, data[:1024]):]

    def expect(self, text, timeout=TIMEOUT):
        """Waits until `text` appears after the mark; moves the mark past it."""
        if isinstance(text, str):
            text = text.encode()

        def find():
            at = self.output.find(text, self.mark)
            return None if at < 0 else (at + len(text), None)

        self._wait(find, repr(text), timeout)

    def expect_any(self, texts, timeout=TIMEOUT):
        """Waits until one of `texts` appears after the mark; moves the mark past the first to
        appear and returns its index."""
        texts = [t.encode() if isinstance(t, str) else t for t in texts]

        def find():
            found = [(at, i) for i, t in enumerate(texts)
                     if (at := self.output.find(t, self.mark)) >= 0]
            if not found:
                return None
            at, i = min(found)
            return at + len(texts[i]), i

        return self._wait(find, f"one of {texts!r}", timeout)

    def _wait(self, find, what, timeout):
        """Waits until find() gives the new mark and a result; returns the result. A game that
        has ended fails it at once, once all it wrote has come in."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = find()
                if found is None and self.proc.poll() is not None:
                    self._take_in_all()
                    found = find()
                    if found is None:
                        raise AssertionError(
                            f"the game ended (status {self.proc.returncode}) before it showed "
                            f"{what}; it showed:\n{bytes(self.output[-3000:])!r}")
                if found is not None:
                    self.mark, result = found
                    return result
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}; the game showed:\n"
                                         f"{bytes(self.output[-3000:])!r}")
                self._changed.wait(min(left, 0.05))

    def _take_in_all(self):
        """Once the game has ended: waits for all it wrote, up to a marker written after it."""
        if self._all_in:
            return
        self.release()  # a terminal that held the game's output back would hold the marker too
        os.write(self.slave, self._END)
        deadline = time.monotonic() + TIMEOUT
        with self._changed:
            while (at := self.output.find(self._END)) < 0:
                left = deadline - time.monotonic()
                if left <= 0 or not self._reader.is_alive():
                    raise AssertionError("the terminal gave back nothing after the game's end")
                self._changed.wait(min(left, 0.05))
            del self.output[at:at + len(self._END)]
        self._all_in = True

    def lose_round(self):
        """Guesses 0 three times, never right, and waits for the play-again question."""
        self.expect(INSTRUCTION)
        self.type("0\n0\n0\n")
        self.expect(PLAY_AGAIN)

    def wait(self, timeout=TIMEOUT):
        """The game's exit status (negative: the signal it died of) once it has ended."""
        return self.proc.wait(timeout)

    def finish(self, timeout=TIMEOUT):
        """Waits for the game's end and for everything it wrote; returns its exit status."""
        status = self.proc.wait(timeout)
        if self.slave is None:
            return status
        if not self._reading:
            self.read_again()
        if self.master is None:  # hung up: nothing more comes through
            os.close(self.slave)
            self.slave = None
            self._close_hang_up()
            return status
        try:
            self.modes_after = termios.tcgetattr(self.slave)
        except termios.error:
            self.modes_after = None
        self._take_in_all()
        os.close(self.slave)
        self.slave = None
        self._reader.join(TIMEOUT)
        os.close(self.master)
        self._close_hang_up()
        return status

    def _close_hang_up(self):
        os.close(self._hang_up)
        os.close(self._hang_up_now)

    def shown(self):
        return bytes(self.output)



class SlowedStore(Pty):
    """The game on a terminal of its own (Pty's `terminal` arguments), each of its file
    replacements followed by one byte on the pipe `notices` and a pause of `pause_us`, so that
    a test can act between the two replacements of a record write; with `frozen`, under the
    frozen clock; `preload` are more libraries to preload, `env` more variables. The pipe goes
    with the game's end."""

    def __init__(self, cwd, pause_us, frozen=False, pass_fds=(), preload=(), env=(), **terminal):
        self.notices, notify = os.pipe()
        settings = {"rename_pause_us": pause_us, "notify_fd": notify}
        if frozen:
            environment = game.frozen_clock_environment(
                **game.file_changes_settings(**settings))
            environment["LD_PRELOAD"] += ":" + game.FILE_CHANGES
        else:
            environment = game.file_changes_environment(**settings)
        environment.update(env)
        environment["LD_PRELOAD"] = ":".join([environment["LD_PRELOAD"], *preload])
        try:
            super().__init__(cwd, env=environment, pass_fds=(notify, *pass_fds), **terminal)
        except BaseException:
            os.close(self.notices)
            raise
        finally:
            os.close(notify)

    def finish(self, timeout=TIMEOUT):
        status = super().finish(timeout)
        if self.notices is not None:
            os.close(self.notices)
            self.notices = None
        return status

class RoundsBeside:
    """A second game in the same directory that starts round after round until stopped: it
    wins each round at the first guess under the frozen clock, so it never enters a record."""

    def __init__(self, cwd, target):
        self.game = Pty(cwd, env=game.frozen_clock_environment())
        self.target = target
        self.rounds = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._play, daemon=True)
        self._thread.start()

    def _play(self):
        try:
            while not self._stop.is_set():
                self.game.expect(INSTRUCTION)
                self.rounds += 1
                self.game.type(f"{self.target}\n")
                self.game.expect(WIN)
                self.game.type("\n")
        except (AssertionError, OSError):
            pass  # stopped, or the game ended: stop() reports how

    def stop(self):
        """Kills the game; returns its rounds and whether it was still playing."""
        self._stop.set()
        playing = self.game.proc.poll() is None
        self.game.proc.kill()
        self.game.finish()
        self._thread.join(TIMEOUT)
        return self.rounds, playing


def foreign_controls(shown):
    """What of the shown bytes could steer the terminal, once the game's own sequences are
    taken out: any other ESC, BEL, C0 controls but CR, LF, BS and TAB, and C1 controls."""
    rest = GAME_SEQUENCE.sub(b"", shown)
    text = rest.decode("utf-8", errors="replace")
    return sorted({c for c in text if (ord(c) < 0x20 and c not in "\r\n\b\t")
                   or 0x7F <= ord(c) <= 0x9F})
