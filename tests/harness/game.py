"""The built game as every test drives it: where it and its data are, the environment it runs
in (a frozen clock where a round's number must be known), the texts it shows, the record files
of a play directory, piped runs, and the test runner.

A test file is run as `<file>.py <zgadnij binary> <data directory>` (a hardening test also with
`<fileChanges library> <recordEntry program>`) followed by unittest's own arguments; main()
keeps the paths in GAME, DATA, FILE_CHANGES and RECORD_ENTRY.
"""

import fcntl
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from harness import shared_clock
from harness.players import reachable
from harness.sound import NO_SOUND

GAME = ""
DATA = ""
FILE_CHANGES = ""  # the preloadable library that slows, cuts short or traces file changes
RECORD_ENTRY = ""  # the program that prints the entry file the game writes for two lines

TIMEOUT = 10.0  # seconds to wait for a screen, a file or a process
COLUMNS, ROWS = 80, 25

# ---- The environment ---------------------------------------------------------------------------

# The clock under which every round draws the same number.
FROZEN_CLOCK = "2026-01-01 10:00:00"
FAKETIME_LIBRARY = "/usr/$LIB/faketime/libfaketime.so.1"  # the dynamic loader fills in $LIB


def frozen_clock(clock=FROZEN_CLOCK):
    """The variables that stop the game's clock at `clock`. File times are left real: libfaketime
    would take the shared semaphore around each stat call, and a game killed inside one would
    leave it taken for every later game."""
    return {"LD_PRELOAD": FAKETIME_LIBRARY, "FAKETIME": clock, "DONT_FAKE_MONOTONIC": "1",
            "NO_FAKE_STAT": "1", "FAKETIME_SHARED": shared_clock.faketime_shared()}


_no_sound_config = ""


def no_sound_config():
    """The configuration directory (XDG_CONFIG_HOME) in which a game finds no sound device, where
    every player can read it."""
    global _no_sound_config
    _no_sound_config = _no_sound_config or reachable(str(NO_SOUND))
    return _no_sound_config


def game_environment(**extra):
    """The caller's environment without what would steer the game from outside the test."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TMUX", "LD_PRELOAD", "FILE_CHANGES", "FAKETIME", "LD_DEBUG"))}
    env["LC_ALL"] = "C.UTF-8"
    env["TERM"] = "xterm-256color"  # a colour terminal, whatever runs the tests
    # A sanitizer build would otherwise refuse a preloaded library; the run's own options stay.
    env["ASAN_OPTIONS"] = ":".join(
        filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    # ALSA reads its user configuration from here last: no sound device but one that a test gives
    # the game (harness.sound, harness.pipewire), not the machine's own.
    env["XDG_CONFIG_HOME"] = no_sound_config()
    env.update(extra)
    return env


def frozen_clock_environment(clock=FROZEN_CLOCK, **extra):
    """The game's clock stands still, so every round draws the same number."""
    return game_environment(**frozen_clock(clock), **extra)


def file_changes_environment(**settings):
    """The game with the fileChanges library preloaded, set as its comment tells: kill_before=k,
    trace_fd=fd, rename_pause_us=us, notify_fd=fd."""
    return game_environment(LD_PRELOAD=FILE_CHANGES, **file_changes_settings(**settings))


def file_changes_settings(**settings):
    """The fileChanges library's variables alone, for a game started through another program."""
    return {f"FILE_CHANGES_{name.upper()}": str(value) for name, value in settings.items()}


# ---- The game's texts --------------------------------------------------------------------------

INSTRUCTION = " Odgadnij liczbę, od 1 do 10 (masz tylko trzy szanse!)"
TOO_SMALL = " Za mała!"
TOO_BIG = " Za duża!"  # at the first guess
TOO_BIG_AGAIN = " Zbyt duża liczba!"  # at the second
WIN = " Zgadłeś!"
LOSS = " Nie zgadłeś!"
REVEAL = re.compile(r" Nie zgadłeś! To była liczba (\d+)")
NOT_A_NUMBER = " To nie jest liczba, spróbuj jeszcze raz."
PLAY_AGAIN = " Chcesz grać jeszcze raz? (T/N) "
NAME_PROMPT = " Wpisz łaskawie swoje imię mistrzu: "
EXIT_DATE = "01 Sty 1999"
WAIT_LINE = " Czekam, aż inna gra zwolni plik rekordu..."  # while another game holds the record


def record_line(name, score):
    """The record line that heads a round; `score` in its display form (" 25 ", "-1 ")."""
    return f" Najlepszy gracz to {name}, ma aż {score} punktów!           "


def points_line(points):
    """The player's total under the record line; `points` in its display form."""
    return f"  Ty masz {points} punktów."


# The Polish letters of the Mazovia code page; the other bytes of a name file are ASCII.
MAZOVIA = {
    "ą": 0x86, "ć": 0x8D, "ę": 0x91, "ł": 0x92, "ń": 0xA4,
    "ó": 0xA2, "ś": 0x9E, "ź": 0xA6, "ż": 0xA7,
    "Ą": 0x8F, "Ć": 0x95, "Ę": 0x90, "Ł": 0x9C, "Ń": 0xA5,
    "Ó": 0xA3, "Ś": 0x98, "Ź": 0xA0, "Ż": 0xA1,
}
_FROM_MAZOVIA = {byte: letter for letter, byte in MAZOVIA.items()}


def from_mazovia(data):
    return "".join(_FROM_MAZOVIA.get(b) or chr(b) for b in data)


# ---- Record files ------------------------------------------------------------------------------

BELOW_ZERO = b" -1 \r\n"  # a stored score that a game lost with 0 points beats
OLD_NAME = "Jaś Wędrowniczek"  # the starting record's name
TEMPORARY = re.compile(r"^\.zgadnij-")
ENTRY_FILE = ".zgadnij-record.new"  # the whole new record, while the record files are replaced

# The record of a play directory made with points=BELOW_ZERO, and the one that a game lost with
# 0 points stores over it under NEW_NAME: (name file, score file).
OLD = (b"Ja\x9e W\x91drowniczek\r\n", BELOW_ZERO)
NEW_NAME = "Ola Żak"
NEW = (b"Ola \xa1ak\r\n", b" 0 \r\n")


def entry_bytes(name_line, score_line):
    """The entry file that the game writes for the two lines of a record, each with its CR LF."""
    return subprocess.run([RECORD_ENTRY, name_line, score_line], capture_output=True,
                          check=True, timeout=TIMEOUT).stdout


class PlayDir:
    """A temporary directory holding copies of the starting record files."""

    def __init__(self, files=("hi.dat", "points.dat"), points=None):
        self._dir = tempfile.TemporaryDirectory(prefix="zgadnij-play-")
        self.path = self._dir.name
        for name in files:
            shutil.copy(os.path.join(DATA, name), self.path)
        if points is not None:
            self.write("points.dat", points)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()

    def cleanup(self):
        self._dir.cleanup()

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(data)

    def remove(self, name):
        os.remove(os.path.join(self.path, name))

    def files(self):
        return {name: self.read(name) for name in sorted(os.listdir(self.path))}

    def record(self):
        """(name file, score file) as stored; None for a file that is not there."""
        return tuple(self.read(name) if os.path.exists(os.path.join(self.path, name)) else None
                     for name in ("hi.dat", "points.dat"))

    def name_files(self):
        """The record holder's name file, under whatever letter case it is stored."""
        return [n for n in os.listdir(self.path) if n.lower() == "hi.dat"]

    def stray_files(self):
        """The temporary files of a record entry left in the directory."""
        return sorted(n for n in os.listdir(self.path) if TEMPORARY.match(n))


class HeldRecord:
    """The record held as a game holds it: a write lock of the open file (F_OFD_SETLK) on each
    record file of `path`, until release()."""

    def __init__(self, path, names=("hi.dat", "points.dat")):
        self.held = []
        try:
            for name in names:
                self.held.append(os.open(os.path.join(path, name), os.O_RDWR | os.O_CLOEXEC))
                fcntl.fcntl(self.held[-1], fcntl.F_OFD_SETLK, WHOLE_FILE_WRITE_LOCK)
        except BaseException:
            self.release()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()

    def release(self):
        for fd in self.held:
            os.close(fd)
        self.held = []


# struct flock for a write lock on a whole file: type, whence, start, length, pid.
WHOLE_FILE_WRITE_LOCK = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)


# ---- Runs --------------------------------------------------------------------------------------

def run_piped(script, cwd, env=None, timeout=TIMEOUT, before=()):
    """Plays with stdin and stdout as pipes; `before` is a command the game is run through."""
    return subprocess.run([*before, GAME], input=script, capture_output=True, cwd=cwd,
                          env=env or game_environment(), timeout=timeout)


def frozen_target():
    """The number every round draws under the frozen clock."""
    with PlayDir() as play:
        shown = run_piped(b"0\n0\n0\n", play.path, frozen_clock_environment()).stdout.decode()
    return int(REVEAL.search(shown).group(1))


def wait_until(condition, what, timeout=TIMEOUT, failed=lambda: None):
    """Waits until condition() is true and returns what it gave; fails at the deadline, or at
    once when failed() says why it never will be. Every wait of the tests is this one."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if reason := failed():
            raise AssertionError(f"{what}: {reason}")
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.05)


def use(game, data, file_changes="", record_entry=""):
    """Where the game, its starting record files, the fileChanges library and the recordEntry
    program are. What another player runs or reads is taken from where that player can reach it."""
    global GAME, DATA, FILE_CHANGES, RECORD_ENTRY
    GAME, DATA = reachable(os.path.abspath(game)), os.path.abspath(data)
    FILE_CHANGES = reachable(os.path.abspath(file_changes)) if file_changes else ""

    RECORD_ENTRY = os.path.abspath(record_entry) if record_entry else ""


def main(file_changes=False, tools=(), missing=()):
    """Runs the calling test file's tests. argv holds the game binary, the data directory and,
    with `file_changes`, the fileChanges library (which slows, counts or traces the game's file
    changes) and the recordEntry program; `tools` are the programs it needs besides
    libfaketime, `missing` what else it needs and lacks."""
    paths = 4 if file_changes else 2
    if len(sys.argv) <= paths:
        sys.exit(f"usage: {sys.argv[0]} <zgadnij binary> <data directory>"
                 + (" <fileChanges library> <recordEntry program>" if file_changes else "")
                 + " [unittest args]")
    use(*sys.argv[1:paths + 1])
    faketime = glob.glob("/usr/lib*/*/faketime/libfaketime.so.1")
    require([*missing_tools(tools), *([] if faketime else ["libfaketime"]), *missing])
    run_tests(sys.argv[paths + 1:])


def missing_tools(tools):
    """The programs of `tools` that are not on PATH."""
    return [tool for tool in tools if shutil.which(tool) is None]


def require(missing):
    """Ends the run, failed, when something the tests need is missing."""
    if missing:
        sys.exit(f"FAILED: these tests need {' and '.join(missing)} "
                 "(scripts/install-deps.sh installs them)")


def end_as_interrupted():
    """A termination or a hang-up (a run stopped, its terminal closed) ends this process as
    Ctrl-C does, through every clean-up, so that no temporary directory of its outlives it."""
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.default_int_handler)


def run_tests(arguments):
    """unittest's run of the calling file's tests with `arguments`, each case named on its line
    by its test name (not its docstring), as the skip list at the suite's end reads them; ended
    as interrupted by a termination or a hang-up."""
    end_as_interrupted()
    unittest.main(module="__main__", argv=[sys.argv[0], *arguments],
                  testRunner=unittest.TextTestRunner(descriptions=False, verbosity=2))
