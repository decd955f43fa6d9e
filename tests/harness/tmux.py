"""The built game in a real 80x25 terminal: a detached tmux session running one shell command,
and the screen it shows, cell by cell with its colours."""

import os
import re
import shlex
import subprocess
import tempfile

from harness import game
from harness.game import COLUMNS, ROWS, TIMEOUT, wait_until

# SGR colour numbers as tmux reports them; None is the terminal's default.
BLUE, RED, LIGHT_GREY = 34, 31, 37
LIGHT_GREEN_BG, DARK_GREY_BG = 102, 100


def game_command(frozen_clock=False):
    """The shell command that starts the game, optionally under the frozen clock."""
    command = shlex.quote(game.GAME)
    if frozen_clock:
        variables = " ".join(f"{k}={shlex.quote(v)}" for k, v in game.frozen_clock().items())
        command = f"{variables} {command}"
    return command


def in_shell(command):
    """Runs `command` and then shows its exit status as DONE-<status> on the next line.

    The trap keeps the shell alive through a Ctrl-C that the game dies of.
    """
    return f"trap : INT; {command}; echo DONE-$?; exec sleep 600"


_DONE = re.compile(r"DONE-\d+")  # the line in_shell() shows when the game has ended


def tool_environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith("TMUX")}
    env["LC_ALL"] = "C.UTF-8"
    return env


class Cell:
    __slots__ = ("char", "fg", "bg")

    def __init__(self, char, fg, bg):
        self.char, self.fg, self.bg = char, fg, bg

    def __repr__(self):
        return f"Cell({self.char!r}, fg={self.fg}, bg={self.bg})"


_SGR = re.compile(r"\x1b\[([0-9;]*)m")


class Screen:
    """One capture of the window: 25 rows of 80 cells with their colours."""

    def __init__(self, captured, cursor):
        self.cursor = cursor  # (column, row), both from 0
        self.rows = []
        fg = bg = None
        for line in captured.split("\n")[:ROWS]:
            cells = []
            pos = 0
            for match in _SGR.finditer(line):
                cells += [Cell(c, fg, bg) for c in line[pos:match.start()]]
                pos = match.end()
                fg, bg = _apply_sgr(match.group(1), fg, bg)
            cells += [Cell(c, fg, bg) for c in line[pos:]]
            cells += [Cell(" ", fg, bg)] * (COLUMNS - len(cells))
            self.rows.append(cells)
        assert len(self.rows) == ROWS, f"captured {len(self.rows)} rows"

    def line(self, row):
        """The text of a row without its trailing blanks."""
        return "".join(c.char for c in self.rows[row]).rstrip()

    def lines(self):
        return [self.line(r) for r in range(ROWS)]

    def text(self):
        """The rows one after another, every cell of each: a line that the terminal wrapped
        reads whole, wherever its break fell."""
        return "".join(c.char for row in self.rows for c in row)

    def find(self, text):
        """(row, column) of the first occurrence of text, or None."""
        for r in range(ROWS):
            col = "".join(c.char for c in self.rows[r]).find(text)
            if col >= 0:
                return r, col
        return None

    def colours(self, row, start=0, end=COLUMNS):
        """The set of (fg, bg) pairs of a stretch of cells."""
        return {(c.fg, c.bg) for c in self.rows[row][start:end]}

    def __str__(self):
        return "\n".join(f"{r:2}|{self.line(r)}" for r in range(ROWS))


def _apply_sgr(params, fg, bg):
    codes = [int(p) if p else 0 for p in params.split(";")]
    i = 0
    while i < len(codes):
        code = codes[i]
        if code == 0:
            fg = bg = None
        elif 30 <= code <= 37 or 90 <= code <= 97:
            fg = code
        elif code == 39:
            fg = None
        elif 40 <= code <= 47 or 100 <= code <= 107:
            bg = code
        elif code == 49:
            bg = None
        elif code in (38, 48):  # 256-colour or RGB: not used by the game
            value = ("x", tuple(codes[i:i + 3]))
            if code == 38:
                fg = value
            else:
                bg = value
            i += 2 if codes[i + 1:i + 2] == [5] else 4
        i += 1
    return fg, bg


class Terminal:
    """A detached tmux session of 80x25 running one shell command; a context manager."""

    def __init__(self, command, cwd):
        # The server's socket and configuration in a directory of its own, which goes with it
        # (tmux's shared socket directory would outlast the tests), where tmux keeps sockets: a
        # socket's path has a short limit.
        self._dir = tempfile.TemporaryDirectory(prefix="zgadnij-tmux-",
                                                dir=os.environ.get("TMUX_TMPDIR", "/tmp"))
        self._socket = os.path.join(self._dir.name, "socket")
        self._conf = os.path.join(self._dir.name, "tmux.conf")
        with open(self._conf, "w") as conf:
            conf.write("set -g default-terminal tmux-256color\n"
                       "set -g default-shell /bin/sh\n"
                       "set -g status off\n"
                       "set -g escape-time 0\n")
        try:
            # The session's shell, and so every game it starts, runs in the games' environment.
            self._tmux("new-session", "-d", "-s", "e2e", "-x", str(COLUMNS),
                       "-y", str(ROWS), "-c", cwd, command, env=game.game_environment())
            self.pid = int(self._tmux("display-message", "-p", "-t", "e2e",
                                      "#{pane_pid}").strip())
        except BaseException:
            self.__exit__()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._tmux("kill-server", check=False)
        self._dir.cleanup()

    def _run(self, *args, env=None):
        return subprocess.run(
            ["tmux", "-u", "-S", self._socket, "-f", self._conf, *args],
            capture_output=True, text=True, env=env or tool_environment(), timeout=TIMEOUT)

    def _tmux(self, *args, check=True, env=None):
        result = self._run(*args, env=env)
        if check and result.returncode != 0:
            raise AssertionError(f"tmux {args[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def alive(self):
        """True while the session runs, that is until its command has ended."""
        return self._run("has-session", "-t", "e2e").returncode == 0

    def screen(self):
        # One tmux command line, so that the game cannot write between the two reads.
        output = self._tmux("capture-pane", "-p", "-e", "-N", "-t", "e2e", ";",
                            "display-message", "-p", "-t", "e2e", "#{cursor_x} #{cursor_y}")
        captured, cursor = output.rstrip("\n").rsplit("\n", 1)
        x, y = cursor.split()
        return Screen(captured, (int(x), int(y)))

    def wait_for(self, condition, what, timeout=TIMEOUT):
        """Polls the screen until condition(screen) holds; returns that screen. Once the game
        has ended (DONE-<status> is shown), a condition that does not hold fails at once."""
        last = [None]

        def check():
            last[0] = self.screen()
            if condition(last[0]):
                return True
            if done := next(filter(_DONE.fullmatch, last[0].lines()), None):
                raise AssertionError(f"the game ended ({done}) before {what}")
            return False

        try:
            wait_until(check, what, timeout)
        except AssertionError as e:
            raise AssertionError(f"{e}; the screen was:\n{last[0]}") from None
        return last[0]

    def wait_for_text(self, text, timeout=TIMEOUT):
        return self.wait_for(lambda s: s.find(text), repr(text), timeout)

    def type(self, text):
        if text:
            self._tmux("send-keys", "-t", "e2e", "-l", text)

    def enter(self, text=""):
        """Types a line and ends it with Enter."""
        self.type(text)
        self._tmux("send-keys", "-t", "e2e", "Enter")

    def key(self, name):
        self._tmux("send-keys", "-t", "e2e", name)


def is_guess_prompt(screen, row):
    """The game waits for a guess on `row`: a lone blank prompt with the cursor after it."""
    return screen.cursor == (1, row) and screen.line(row) == ""


def lose_round(term, first_row=5):
    """Guesses 0 three times (never right) and waits for the play-again question.

    Returns the screen and the revealed number.
    """
    term.wait_for(lambda s: is_guess_prompt(s, first_row), "the first guess prompt")
    term.enter("0")
    term.wait_for(lambda s: is_guess_prompt(s, first_row + 2), "the second guess prompt")
    term.enter("0")
    term.wait_for(lambda s: is_guess_prompt(s, first_row + 4), "the third guess prompt")
    term.enter("0")
    screen = term.wait_for(lambda s: s.cursor == (32, first_row + 7),
                           "the play-again question")
    reveal = game.REVEAL.fullmatch(screen.line(first_row + 5))
    assert reveal, f"no reveal line:\n{screen}"
    return screen, int(reveal.group(1))
