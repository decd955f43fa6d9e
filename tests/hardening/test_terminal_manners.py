"""How the game meets the terminal it is given: the locale's character set for what it shows
and what is typed, a dumb terminal, closed standard streams and a window of absurd size."""

import contextlib
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness.game
from harness.game import (BELOW_ZERO, EXIT_DATE, INSTRUCTION, NAME_PROMPT, TIMEOUT, PlayDir,
                          game_environment, main, run_piped, wait_until)
from harness.pty import GAME_SEQUENCE, Pty, foreign_controls

ISO_8859_2 = "pl_PL.ISO-8859-2"
ASCII = "C.ASCII"  # an explicit ASCII locale: no system ships one, the tests make it
NO_LOCALE = None  # no locale variable at all: the POSIX locale, which counts as UTF-8
NAME_FILE = b"X\x9e31mY\x9b\r\n"  # "\x9e" is "ś", whose UTF-8 form holds the CSI byte 0x9B
POLISH_NAME = "Łukasz Żółw"
STORED_NAME = b"\x9cukasz \xa1\xa2\x92w"
# A directory name with a raw CSI byte and a UTF-8 "ś", for the error report.
DIRECTORY = b"d\x9b31m-\xc5\x9b"


def c1_bytes(shown):
    return sorted({b for b in shown if 0x80 <= b <= 0x9F})


class Locales:
    """The locales the tests use that the machine lacks, made for them (with the locales
    package's localedef) in a directory of their own; `wanted` are (name, source, charmap)."""

    def __init__(self, wanted):
        self._dir = tempfile.TemporaryDirectory(prefix="zgadnij-locales-")
        self.made = set()
        have = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
        for name, source, charmap in wanted:
            if normalized(name) in map(normalized, have):
                continue
            made = subprocess.run(["localedef", "-i", source, "-f", charmap,
                                   os.path.join(self._dir.name, name)],
                                  capture_output=True, text=True)
            if made.returncode not in (0, 1):  # 1: made, with warnings
                raise AssertionError(f"localedef failed (the locales package has it): "
                                     f"{made.stderr}")
            self.made.add(name)

    def cleanup(self):
        self._dir.cleanup()

    def environment(self, **variables):
        """The game's environment with only the locale variables given."""
        env = {k: v for k, v in game_environment().items()
               if not k.startswith(("LC_", "LANG"))}
        env.update(variables)
        if self.made & set(variables.values()):
            env["LOCPATH"] = self._dir.name
        return env


def normalized(locale):
    """A locale's name as `locale -a` lists it: "pl_PL.ISO-8859-2" is "pl_PL.iso88592"."""
    name, dot, codeset = locale.partition(".")
    return name + dot + "".join(c for c in codeset.lower() if c.isalnum())


def locale_environment(locale, locales):
    """The game's environment under `locale` (None: no locale variable at all)."""
    return locales.environment(**({"LC_ALL": locale} if locale else {}))


def shows_utf8(locale):
    return locale in ("C.UTF-8", NO_LOCALE)


class CharacterSets(unittest.TestCase):
    CASES = [
        # (locale, the record line and the instruction as the terminal gets them, the name
        #  typed as the keyboard sends it, the name stored, the directory as the report shows it)
        ("C.UTF-8",
         " Najlepszy gracz to Xś31mY¢, ma aż -1  punktów!".encode(),
         INSTRUCTION.encode(), POLISH_NAME.encode(), STORED_NAME, "d?31m-ś".encode()),
        (ISO_8859_2,
         " Najlepszy gracz to Xś31mY?, ma aż -1  punktów!".encode("iso8859_2"),
         INSTRUCTION.encode("iso8859_2"), POLISH_NAME.encode("iso8859_2"), STORED_NAME,
         b"d?31m-\xc5?"),
        (ASCII,
         b" Najlepszy gracz to Xs31mY?, ma az -1  punktow!",
         b" Odgadnij liczbe, od 1 do 10 (masz tylko trzy szanse!)",
         POLISH_NAME.encode("iso8859_2"), b"?ukasz ???w", b"d?31m-??"),
        (NO_LOCALE,
         " Najlepszy gracz to Xś31mY¢, ma aż -1  punktów!".encode(),
         INSTRUCTION.encode(), POLISH_NAME.encode(), STORED_NAME, "d?31m-ś".encode()),
    ]

    @classmethod
    def setUpClass(cls):
        """An ISO-8859-2 locale, the machine's or one made for the tests, and an ASCII one."""
        cls.locales = Locales([(ASCII, "POSIX", "ANSI_X3.4-1968"),
                               (ISO_8859_2, "pl_PL", "ISO-8859-2")])

    @classmethod
    def tearDownClass(cls):
        cls.locales.cleanup()

    def test_texts_and_names_in_the_locales_character_set(self):
        for locale, first_screen, instruction, typed, stored, _ in self.CASES:
            with self.subTest(locale or "no locale"), PlayDir() as play:
                play.write("hi.dat", NAME_FILE)
                play.write("points.dat", BELOW_ZERO)
                with Pty(play.path, env=locale_environment(locale, self.locales)) as game:
                    game.expect(instruction)
                    game.type("0\n0\n0\n")
                    game.expect(b")")  # the play-again question, in any set
                    game.type("N\n")
                    game.type(typed + b"\n")
                    game.expect(EXIT_DATE)
                    self.assertEqual(game.finish(), 0)
                shown = game.shown()
                self.assertIn(first_screen, shown)
                self.assertEqual(play.read("hi.dat"), stored + b"\r\n")
                self.assertNoControls(locale, shown)

    def test_error_report_in_the_locales_character_set(self):
        for locale, _, _, _, _, directory in self.CASES:
            with self.subTest(locale or "no locale"), PlayDir() as play:
                where = os.path.join(play.path.encode(), DIRECTORY)
                os.mkdir(where)
                with open(os.path.join(where, b"hi.dat"), "wb") as f:
                    f.write(NAME_FILE)
                with Pty(where, env=locale_environment(locale, self.locales)) as game:
                    self.assertEqual(game.finish(), 1)
                shown = game.shown()
                self.assertIn(b"points.dat", shown)
                self.assertIn(directory + b".", shown)
                self.assertNoControls(locale, shown)

    def assertNoControls(self, locale, shown):
        if shows_utf8(locale):
            self.assertEqual(foreign_controls(shown), [])
        else:
            self.assertEqual(c1_bytes(shown), [])
            self.assertEqual(foreign_controls(shown.decode("latin-1").encode()), [])


class ReportLanguage(unittest.TestCase):
    """The system's reason in a report is Polish when the locale's messages are, as the rest of
    the report is; in any other language it is the C library's English."""

    POLISH_UTF8, GERMAN = "pl_PL.UTF-8", "de_DE.UTF-8"

    @classmethod
    def setUpClass(cls):
        cls.locales = Locales([(cls.POLISH_UTF8, "pl_PL", "UTF-8"),
                               (ISO_8859_2, "pl_PL", "ISO-8859-2"),
                               (cls.GERMAN, "de_DE", "UTF-8")])

    @classmethod
    def tearDownClass(cls):
        cls.locales.cleanup()

    def reason(self, env):
        """What the C library says of a loop of symbolic links under `env`'s locale."""
        return subprocess.run(
            [sys.executable, "-c", "import errno, locale, os; locale.setlocale(locale.LC_ALL, '');"
             " print(os.strerror(errno.ELOOP))"],
            env=env, capture_output=True, text=True, check=True).stdout.strip()

    def test_system_reason_in_the_language_of_the_messages(self):
        english = self.reason(self.locales.environment(LC_ALL="C.UTF-8"))
        polish = self.reason(self.locales.environment(LC_ALL=self.POLISH_UTF8))
        self.assertNotEqual(polish, english,
                            "the C library's Polish messages are missing (libc-l10n has them)")
        cases = [
            # (the locale variables, the reason, the report's character set)
            ({"LC_ALL": "C.UTF-8"}, english, "utf-8"),
            ({"LC_ALL": self.POLISH_UTF8}, polish, "utf-8"),
            ({"LC_ALL": ISO_8859_2}, polish, "iso8859_2"),
            ({"LANG": "C.UTF-8", "LC_MESSAGES": self.POLISH_UTF8}, polish, "utf-8"),
            ({"LANG": self.POLISH_UTF8, "LC_MESSAGES": "C.UTF-8"}, english, "utf-8"),
            ({"LC_ALL": self.GERMAN}, english, "utf-8"),
        ]
        for variables, reason, charset in cases:
            with self.subTest(variables), PlayDir(files=("hi.dat",)) as play:
                os.symlink("points.dat", os.path.join(play.path, "points.dat"))
                result = run_piped(b"", play.path, self.locales.environment(**variables))
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.endswith(f": {reason}.\n".encode(charset)),
                                result.stderr)


class DumbTerminal(unittest.TestCase):
    CASES = [("TERM=dumb", "dumb"), ("TERM unset", None)]

    def test_plain_text_with_the_terminals_own_echo(self):
        for case, terminal_type in self.CASES:
            with self.subTest(case), PlayDir() as play:
                play.write("points.dat", BELOW_ZERO)
                env = game_environment()
                del env["TERM"]
                if terminal_type:
                    env["TERM"] = terminal_type
                with Pty(play.path, env=env) as game:
                    game.lose_round()
                    game.type("N\n")
                    game.expect(NAME_PROMPT)
                    game.type("Ola\n")
                    game.expect(EXIT_DATE)
                    self.assertEqual(game.finish(), 0)
                shown = game.shown()
                self.assertNotIn(b"\x1b", shown)
                self.assertIn(INSTRUCTION.encode(), shown)
                self.assertIn(NAME_PROMPT.encode() + b"Ola\r\n", shown)
                self.assertEqual(shown.count(b"Ola"), 1, "echoed twice")
                self.assertEqual(game.modes_after, game.modes_before)
                self.assertEqual(play.read("hi.dat"), b"Ola\r\n")


class ClosedStandardStreams(unittest.TestCase):
    """A standard stream left closed is on /dev/null before the game reads or writes anything,
    so no file the game opens later takes its number."""

    CASES = [
        # (the stream left closed, its descriptor, the script on the input)
        ("<&-", 0, b""), (">&-", 1, b"0\n0\n0\nN\n"), ("2>&-", 2, b"0\n0\n0\nN\n"),
    ]

    def test_closed_stream_is_opened_on_dev_null(self):
        with PlayDir() as play:
            before = play.files()
            empty_input = run_piped(b"", play.path).stdout
            for closed, fd, script in self.CASES:
                with self.subTest(closed):
                    status, shown, errors = self.play_held(play.path, closed, fd, script)
                    self.assertEqual(status, 0, errors)
                    self.assertEqual(play.files(), before)
                    if closed == "<&-":  # as at the end of input
                        self.assertEqual(shown, empty_input)

    def play_held(self, cwd, closed, fd, script):
        """Plays `script` with the stream `closed`, after checking that the stream's descriptor
        is on /dev/null. Till then the game waits: its output goes into a full pipe (or, with
        the output closed, it waits for its first guess). Returns its status, what it showed
        and what it reported."""
        out, into = os.pipe()
        os.set_blocking(into, False)
        filled = 0
        with contextlib.suppress(BlockingIOError):
            while True:
                filled += os.write(into, bytes(65536))
        os.set_blocking(into, True)
        try:
            # The shell closes the stream and starts the game in its place ($0).
            game = subprocess.Popen(["/bin/sh", "-c", f'exec "$0" {closed}', harness.game.GAME],
                                    stdin=subprocess.PIPE, stdout=into, stderr=subprocess.PIPE,
                                    cwd=cwd, env=game_environment())
        finally:
            os.close(into)
        shown = bytearray()
        reader = threading.Thread(target=lambda: shown.extend(read_to_end(out)), daemon=True)
        try:
            descriptor = f"/proc/{game.pid}/fd/{fd}"
            with contextlib.suppress(AssertionError):  # the check below tells what it is
                wait_until(lambda: link(descriptor) == "/dev/null", f"{descriptor} on /dev/null")
            self.assertEqual(link(descriptor), "/dev/null", f"descriptor {fd} of the game")
            reader.start()
            _, errors = game.communicate(script, timeout=TIMEOUT)
            reader.join(TIMEOUT)
        finally:
            if game.poll() is None:
                game.kill()
            game.wait()
            game.stdin.close()
            game.stderr.close()
            if not reader.is_alive():
                os.close(out)
        return game.returncode, bytes(shown[filled:]), errors


def link(path):
    """Where a descriptor in /proc points, or "closed"."""
    try:
        return os.readlink(path)
    except FileNotFoundError:
        return "closed"


def read_to_end(fd):
    chunks = []
    while chunk := os.read(fd, 65536):
        chunks.append(chunk)
    return b"".join(chunks)


class HugeWindow(unittest.TestCase):
    def test_first_screen_at_once_in_little_memory(self):
        with PlayDir() as play:
            start = time.monotonic()
            with Pty(play.path, size=(65535, 65535)) as game:
                game.expect(INSTRUCTION)
                took = time.monotonic() - start
                with open(f"/proc/{game.proc.pid}/status") as f:
                    peak = int(re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.MULTILINE)[1])
                game.type("\x04")
                self.assertEqual(game.finish(), 0)
            self.assertLess(took, 1.0)
            self.assertLess(len(game.shown()), 1 << 20)
            if not sanitized():
                self.assertLess(peak, 12 * 1024, "KiB of peak resident memory")


class ReportOnANarrowWindow(unittest.TestCase):
    """A report shown on a terminal breaks its lines between words at the window's width: a
    path is never cut in two, and nothing runs past the edge, where a window breaks it itself."""

    def test_lines_break_between_words(self):
        for columns in (40, 60):
            with self.subTest(columns=columns), PlayDir() as play:
                deep = os.path.join(play.path, "gry " * 3 + "zgadnij", "d" * 30)
                os.makedirs(deep)
                with Pty(deep, size=(columns, 25)) as game:
                    self.assertEqual(game.finish(), 1)
                lines = GAME_SEQUENCE.sub(b"", game.shown()).decode().split("\r\n")
                report = [line for line in lines if line.strip()]
                self.assertTrue(report[0].startswith("zgadnij: nie znaleziono"), report)
                for line in report:
                    self.assertTrue(len(line) <= columns or " " not in line.strip(),
                                    f"{line!r} runs past {columns} columns")
                words = " ".join(line.strip() for line in report)
                self.assertIn(f"w katalogu {deep}.", words)
                self.assertIn("i uruchom grę ponownie.", words)


def sanitized():
    """A sanitizer build keeps shadow memory of its own, far above the game's."""
    with open(harness.game.GAME, "rb") as f:
        return b"__asan_init" in f.read() or b"__tsan_init" in f.read()


if __name__ == "__main__":
    main()
