"""Hostile input, end to end: escape sequences and control bytes in a typed name and in a name
file, invalid UTF-8, lines of 100,000 characters at every prompt and one that never ends, entries
that look like numbers,
damaged record files, and the end of input or Ctrl-C at every kind of prompt. Each case has its
outcome, and the terminal is given back as it was found."""

import os
import re
import shutil
import signal
import subprocess
import unittest

import harness.game
from harness.game import (BELOW_ZERO, EXIT_DATE, INSTRUCTION, MAZOVIA, NAME_PROMPT, NOT_A_NUMBER,
                          PLAY_AGAIN, TOO_BIG, TOO_SMALL, WIN, PlayDir, frozen_clock_environment,
                          game_environment,
                          frozen_target, main, points_line, record_line, run_piped)
from harness.pty import CLEAR, Pty, foreign_controls

OLD_NAME = b"Ja\x9e W\x91drowniczek"  # as the name file holds it
LONG = 100_000
LINE_MAX = 4095  # the bytes of one line a terminal in line entry takes, besides its end
ENTRY_MAX = 4096  # the bytes of a line the game keeps; the rest of the line is dropped

# How the record line shows the bytes of a name: the PC's glyphs for control bytes, the Polish
# letters at their Mazovia places.
GLYPHS = {0x00: " ", 0x01: "\u263a", 0x02: "\u263b", 0x03: "\u2665", 0x07: "\u2022",
          0x08: "\u25d8", 0x09: "\u25cb", 0x0c: "\u2640", 0x1b: "\u2190", 0x7f: "\u2302",
          0x9b: "\u00a2", 0x9d: "\u00a5", **{b: letter for letter, b in MAZOVIA.items()}}


def shown_as(name_bytes):
    return "".join(GLYPHS.get(b) or chr(b) for b in name_bytes)


def quoted(data):
    """Typed so that the terminal passes every byte on: each control byte after a Ctrl-V."""
    return b"".join(b"\x16" + bytes([c]) if c < 0x20 or c == 0x7f else bytes([c]) for c in data)


class TerminalChecks:
    def assertClean(self, game, clears, echoed_after=None):
        """Nothing but the game's own sequences steered the terminal, the screen was cleared
        only by the game, and the terminal's modes are back. The terminal's own echo of the
        line typed after the prompt `echoed_after` shows whatever the player typed; it is
        left out."""
        shown = game.shown()
        if echoed_after:
            start = shown.index(echoed_after) + len(echoed_after)
            shown = shown[:start] + shown[shown.index(b"\r\n", start):]
        self.assertEqual(foreign_controls(shown), [])
        self.assertEqual(shown.count(b"\x1b[2J"), clears)
        self.assertEqual(shown.count(CLEAR), clears)
        self.assertNotIn(b"\x1b]", shown)
        self.assertEqual(game.modes_after, game.modes_before)


class TypedNames(unittest.TestCase, TerminalChecks):
    CASES = [
        # (what is typed, the bytes typed, the name stored)
        ("escape sequences and control bytes",
         quoted(b"A\x1b]0;pwned\x07\x1b[2J\x1b[31m\x01\x02\x03\x00\x08\x7fB"),
         b"A\x1b]0;pwned\x07\x1b[2J\x1b[31m\x01\x02\x03\x00\x08\x7fB"),
        ("invalid UTF-8: stray bytes, a cut letter, a surrogate, an overlong form",
         b"\xff\xfeA\xc3(\xed\xa0\x80Z\xc0\xaf", b"??A?(???Z??"),
        ("Polish letters, a C1 control and a letter the code page lacks",
         "Zażółć\u009b€".encode(), b"Za\xa7\xa2\x92\x8d??"),
        ("a comma: stored whole, shown up to the comma", b"Ola, Ela", b"Ola, Ela"),
        ("Polish letters taken back with backspace", "Łó\x7f\x7fOla".encode(), b"Ola"),
    ]

    def test_typed_name_is_stored_as_typed_and_shown_harmlessly(self):
        for case, typed, stored in self.CASES:
            with self.subTest(case), PlayDir() as play:
                play.write("points.dat", BELOW_ZERO)
                with Pty(play.path) as game:
                    game.lose_round()
                    game.type("T\n")
                    game.expect(NAME_PROMPT)
                    game.type(typed + b"\n")
                    game.expect(INSTRUCTION)
                    game.type("\x04")
                    self.assertEqual(game.finish(), 0)
                self.assertEqual(play.read("hi.dat"), stored + b"\r\n")
                self.assertEqual(play.read("points.dat"), b" 0 \r\n")
                shown = game.shown().decode("utf-8", "replace")
                self.assertIn(record_line(shown_as(stored.split(b",")[0]), " 0 "), shown)
                self.assertClean(game, clears=2, echoed_after=NAME_PROMPT.encode())


class NameFiles(unittest.TestCase, TerminalChecks):
    CASES = [
        # (what the name file holds, its bytes, the name shown)
        ("escape sequences, BEL and a C1 CSI",
         b"\x1b]0;pwned\x07\x1b[2J\x1b[H\x1b[31mEvil\x9b31m\x9d\r\n",
         "\u2190]0;pwned\u2022\u2190[2J\u2190[H\u2190[31mEvil\u00a231m\u00a5"),
        ("NUL, tab, form feed and DEL", b"A\x00B\tC\x0cD\x7f\r\n", "A B\u25cbC\u2640D\u2302"),
        ("bytes that are not UTF-8", b"\xff\xfe\xc3\x28\r\n", None),
    ]

    def test_name_file_is_shown_harmlessly(self):
        for case, content, name in self.CASES:
            with self.subTest(case), PlayDir() as play:
                play.write("hi.dat", content)
                with Pty(play.path) as game:
                    game.expect(INSTRUCTION)
                    game.type("\x04")
                    self.assertEqual(game.finish(), 0)
                shown = game.shown().decode("utf-8")  # valid UTF-8 whatever the file held
                if name is not None:
                    self.assertIn(record_line(name, " 25 "), shown)
                self.assertClean(game, clears=1)
                self.assertEqual(play.read("hi.dat"), content)


class Numbers(unittest.TestCase):
    # (entry at the first guess, the number it is taken as, or None: asked again)
    CASES = [
        ("1e39", None), ("-1e39", None), ("3.5e38", None), ("1e38", 1e38), ("-0", -0.0),
        ("nan", None), ("NaN", None), ("inf", None), ("-inf", None), ("infinity", None),
        ("0x10", None), ("0b1", None), ("1_000", None), ("1'000", None),
        ("4,5", 4.5), ("4,5,6", None), ("4.5", 4.5), ("--5", None), ("+-5", None),
        ("-5", -5), ("+3", 3), (".5", 0.5), ("-.5", -0.5), ("5.", 5), (".", None),
        ("1e", None), ("e5", None), ("1e-40", 1e-40), (" 7 ", 7), ("\t2\t", 2),
        ("3 4", None), ("", 0), ("   ", 0), ("\u0663", None), ("\uff11", None),
        ("1\x00", None), ("\x1b[A", None),
        ("9" * LONG, None), ("0" * (ENTRY_MAX - 1) + "3", 3), ("x" * LONG, None),
        ("3" + " " * LONG, 3), ("0" * ENTRY_MAX + "3", 0),
    ]

    def test_entry_is_taken_as_a_number_or_asked_again(self):
        target = frozen_target()
        with PlayDir() as play:
            for entry, number in self.CASES:
                with self.subTest(entry[:20]):
                    result = run_piped(entry.encode() + b"\n", play.path,
                                       frozen_clock_environment())
                    self.assertEqual(result.returncode, 0, result.stderr)
                    lines = result.stdout.split(b"\n")
                    after = lines[lines.index(INSTRUCTION.encode()) + 2]
                    if number is None:
                        self.assertEqual(after, NOT_A_NUMBER.encode())
                    else:
                        hint = (TOO_BIG if number > target else
                                TOO_SMALL if number < target else WIN)
                        self.assertEqual(after.decode(), hint)


class LongLines(unittest.TestCase, TerminalChecks):
    """A line of 100,000 characters at every prompt: a guess, the pause after a win, the
    play-again question and the name. Through pipes the game keeps the first 4096 bytes of the
    line; a terminal in line entry keeps only the first 4095."""

    def play(self, send, expect):
        """One game: a long line at each prompt, each taken as it is defined to be."""
        target = str(frozen_target())
        send("x" * LONG + "\n")  # a guess: not a number
        expect(NOT_A_NUMBER)
        send(target + "\n")
        expect(WIN)
        send("7" * LONG + "\n")  # the pause: not a number either, so asked again
        expect(NOT_A_NUMBER)
        send("\n")
        expect(points_line(" 20 "))
        send("0\n0\n0\n")
        expect(PLAY_AGAIN)
        send("T" * LONG + "\n")  # neither T nor N: a new game, after the record entry
        expect(NAME_PROMPT)
        send("Ł" * LONG + "\n")
        expect(points_line(" 0 "))
        send("0\n0\n0\nN\n")
        expect(EXIT_DATE)

    def test_piped(self):
        with PlayDir() as play:
            play.write("points.dat", BELOW_ZERO)
            script = []
            self.play(script.append, lambda text: None)
            result = run_piped("".join(script).encode(), play.path, frozen_clock_environment())
            self.assertEqual(result.returncode, 0, result.stderr)
            shown = result.stdout.decode("utf-8")
            self.assertEqual(shown.count(NOT_A_NUMBER), 2)
            self.assertIn(record_line("Ł" * (ENTRY_MAX // 2), " 20 "), shown)
            self.assertTrue(shown.endswith(EXIT_DATE + "\n"))
            self.assertEqual(play.read("hi.dat"), b"\x9c" * (ENTRY_MAX // 2) + b"\r\n")
            self.assertEqual(play.read("points.dat"), b" 20 \r\n")
            self.assertEqual(play.stray_files(), [])

    def test_a_line_without_an_end_is_read_in_little_memory(self):
        """As `zgadnij < /dev/zero` would be, but ending: 256 MiB of one line, then the end."""
        chunk, chunks = b"\0" * (1 << 20), 256
        with PlayDir() as play:
            game = subprocess.Popen([harness.game.GAME], cwd=play.path, stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    env=game_environment())
            for _ in range(chunks):
                game.stdin.write(chunk)
            game.stdin.close()
            _, status, usage = os.wait4(game.pid, 0)
            game.returncode = os.waitstatus_to_exitcode(status)
            self.assertEqual(game.returncode, 0)
            self.assertLess(usage.ru_maxrss, 64 * 1024, "peak resident KiB")

    def test_in_a_terminal(self):
        with PlayDir() as play:
            play.write("points.dat", BELOW_ZERO)
            with Pty(play.path, env=frozen_clock_environment()) as game:
                self.play(game.type, game.expect)
                self.assertEqual(game.finish(), 0)
            # The terminal cut the name inside a letter: the half letter is a "?".
            name = play.read("hi.dat")
            self.assertEqual(name, b"\x9c" * (LINE_MAX // 2) + b"?\r\n")
            # Compared as bytes: a terminal whose output is read slowly drops bytes of its echo,
            # so its echo of the typed letters need not be UTF-8.
            self.assertIn(record_line(shown_as(name[:-2]), " 20 ").encode(), game.shown())
            self.assertEqual(play.read("points.dat"), b" 20 \r\n")
            self.assertClean(game, clears=4)


def replace_with(kind, target=None):
    def spoil(play, name):
        path = os.path.join(play.path, name)
        os.remove(path)
        if kind == "directory":
            os.mkdir(path)
        elif kind == "symlink":
            if target.startswith("elsewhere/"):
                os.mkdir(os.path.join(play.path, "elsewhere"))
                play.write(target, b"Ola\r\n")
            os.symlink(target, path)
        elif kind == "fifo":
            os.mkfifo(path)
    return spoil


def holding(content):
    return lambda play, name: play.write(name, content)


def removed(*others):
    """The file is not there, nor are `others`."""
    def spoil(play, name):
        for gone in (name, *others):
            play.remove(gone)
    return spoil


def regular_files(play):
    return {name: play.read(name) for name in sorted(os.listdir(play.path))
            if os.path.isfile(os.path.join(play.path, name))}


class RecordFiles(unittest.TestCase):
    MB = 1 << 20
    CASES = [
        # (what is wrong, file, how it is spoilt, the record shown or the report's words)
        ("a missing score file", "points.dat", removed(), "nie znaleziono"),
        ("a missing name file", "hi.dat", removed(), "nie znaleziono"),
        ("both missing: the score file is named, as it is read first", "points.dat",
         removed("hi.dat"), "nie znaleziono"),
        ("an empty score file", "points.dat", holding(b""), "jest pusty"),
        ("an empty name file", "hi.dat", holding(b""), "jest pusty"),
        ("NUL bytes in the name", "hi.dat", holding(b"Ol\x00a\x00\r\n"),
         (b"Ol\x00a\x00", " 25 ")),
        ("a NUL byte in the score", "points.dat", holding(b" 1\x002 \r\n"),
         "nie zaczyna się od liczby"),
        ("name ended by LF only", "hi.dat", holding(b"Ola\nEla\n"), (b"Ola", " 25 ")),
        ("score ended by LF only", "points.dat", holding(b" 120 \n"), (OLD_NAME, " 120 ")),
        ("name without a line end", "hi.dat", holding(b"Ola"), (b"Ola", " 25 ")),
        ("score without a line end", "points.dat", holding(b"45"), (OLD_NAME, " 45 ")),
        ("a leading double quote", "hi.dat", holding(b'"Ola, Ela",x\r\n'), (b'"Ola', " 25 ")),
        # Cut as a typed name is, to the bytes of an entry the game keeps.
        ("a name line of 1 MB", "hi.dat", holding(b"a" * MB + b"\r\n"), (b"a" * ENTRY_MAX, " 25 ")),
        ("a score after 1 MB of blanks", "points.dat", holding(b" " * MB + b"45 \r\n"),
         (OLD_NAME, " 45 ")),
        ("a score of 1 MB of digits", "points.dat", holding(b"9" * MB + b"\r\n"),
         "nie zaczyna się od liczby"),
        ("only line ends in the score file", "points.dat", holding(b"\r\n\r\n"), "jest pusty"),
        ("a directory for the name file", "hi.dat", replace_with("directory"),
         "nie można odczytać"),
        ("a directory for the score file", "points.dat", replace_with("directory"),
         "nie można odczytać"),
        ("a dangling symlink for the name file", "hi.dat", replace_with("symlink", "gone"),
         "nie znaleziono"),
        ("a dangling symlink for the score file", "points.dat",
         replace_with("symlink", "gone"), "nie znaleziono"),
        ("a FIFO for the score file", "points.dat", replace_with("fifo"), "nie można odczytać"),
        ("a symlink for the name file to a file elsewhere", "hi.dat",
         replace_with("symlink", "elsewhere/name"), (b"Ola", " 25 ")),
        ("a symlink for the name file to a device", "hi.dat", replace_with("symlink", os.devnull),
         "nie można odczytać"),
    ]

    def test_record_read_or_reported(self):
        for case, file, spoil, outcome in self.CASES:
            with self.subTest(case), PlayDir() as play:
                spoil(play, file)
                before = sorted(os.listdir(play.path)), regular_files(play)
                result = run_piped(b"0\n0\n0\nN\n", play.path)
                if isinstance(outcome, tuple):
                    self.assertEqual(result.returncode, 0, result.stderr)
                    first = result.stdout.decode("utf-8").split("\n", 1)[0]
                    self.assertEqual(first, record_line(shown_as(outcome[0]), outcome[1]))
                else:
                    self.assertEqual(result.returncode, 1)
                    report = result.stderr.decode("utf-8")
                    self.assertEqual(result.stdout, b"")
                    # One file and the directory it was looked for in, in a report of a few
                    # lines.
                    first, other = report.splitlines()[0], {"hi.dat": "points.dat",
                                                            "points.dat": "hi.dat"}[file]
                    self.assertIn(f"\u201e{file}\u201d", first)
                    self.assertNotIn(other, first)
                    self.assertIn(os.path.realpath(play.path), first)
                    self.assertIn(outcome, first)
                    # The starting files are named only for a record that is missing or empty,
                    # in lines that 80 columns show whole (a path too long for one stands alone).
                    advice = report.splitlines()[1:]
                    mended = outcome in ("nie znaleziono", "jest pusty")
                    self.assertEqual(" ".join(advice).startswith("         Skopiuj plik"),
                                     mended, report)
                    for line in advice:
                        self.assertTrue(len(line) <= 80 or len(line.split()) == 1, report)
                self.assertEqual((sorted(os.listdir(play.path)), regular_files(play)), before)


class TheReportsAdvice(unittest.TestCase):
    """A missing record mended by hand as its report says, the starting files it names copied
    in: the game then starts, and a name file of the player's, in any spelling, stays the
    record's."""

    ADVICE = re.compile(r"Skopiuj pliki? startow[ey] (.+?) z (.+) do tego katalogu i uruchom "
                        r"grę ponownie\.")
    CASES = [
        # (the record files there, the record shown once the advice is followed)
        ({}, (OLD_NAME, " 25 ")),
        ({"HI.DAT": b"Ania\r\n"}, (b"Ania", " 25 ")),
        ({"hi.dat": b"Ania\r\n"}, (b"Ania", " 25 ")),
        ({"points.dat": b" 100 \r\n"}, (OLD_NAME, " 25 ")),
    ]

    def test_the_advice_followed_starts_the_game_with_the_players_own_name_file(self):
        for files, shown in self.CASES:
            with self.subTest(sorted(files)), PlayDir(files=()) as play:
                for name, data in files.items():
                    play.write(name, data)
                result = run_piped(b"", play.path)
                self.assertEqual(result.returncode, 1, result.stderr)
                # The advice's lines as one text, wherever they were broken.
                advice = " ".join(line.strip() for line in result.stderr.decode().splitlines()[1:])
                copy = self.ADVICE.fullmatch(advice)
                self.assertTrue(copy, advice)
                for name in copy[1].split(" i "):
                    shutil.copy(os.path.join(copy[2], name), play.path)
                result = run_piped(b"", play.path)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout.decode().split("\n", 1)[0],
                                 record_line(shown_as(shown[0]), shown[1]))


class EndOfInputAndCtrlC(unittest.TestCase, TerminalChecks):
    """Ctrl-D or Ctrl-C at each kind of prompt of a game that beat the record (-1)."""

    KEYS = {"Ctrl-D": b"\x04", "Ctrl-C": b"\x03", "Ctrl-D after Ol": b"Ol\x04\x04"}
    CASES = [
        # (prompt, key, exit status, the record stored then or None: the old one, clears)
        ("guess", "Ctrl-D", 0, None, 1),
        ("guess", "Ctrl-C", -signal.SIGINT, None, 1),
        # The pause ended by Ctrl-D ends it as Enter does: the next round is shown.
        ("pause", "Ctrl-D", 0, None, 2),
        ("pause", "Ctrl-C", -signal.SIGINT, None, 1),
        # The record is checked whatever the answer, so a game that beat it is stored, and
        # the name prompt, at the end of input, gives the empty name. The empty answer then
        # starts a new game, whose round screen is shown before the game ends.
        ("play-again", "Ctrl-D", 0, (b"\r\n", b" 0 \r\n"), 2),
        ("play-again", "Ctrl-C", -signal.SIGINT, None, 1),
        # The answer was N: the exit screen follows the record entry.
        ("name", "Ctrl-D", 0, (b"\r\n", b" 0 \r\n"), 2),
        ("name", "Ctrl-D after Ol", 0, (b"Ol\r\n", b" 0 \r\n"), 2),
        ("name", "Ctrl-C", -signal.SIGINT, None, 1),
    ]

    def test_each_prompt(self):
        target = frozen_target()
        for prompt, key, status, stored, clears in self.CASES:
            with self.subTest(f"{key} at the {prompt} prompt"), PlayDir() as play:
                play.write("points.dat", BELOW_ZERO)
                old = play.files()
                with Pty(play.path, env=frozen_clock_environment()) as game:
                    game.expect(INSTRUCTION)
                    if prompt == "pause":
                        game.type(f"{target}\n")
                        game.expect(WIN)
                    elif prompt in ("play-again", "name"):
                        game.type("0\n0\n0\n")
                        game.expect(PLAY_AGAIN)
                        if prompt == "name":
                            game.type("N\n")
                            game.expect(NAME_PROMPT)
                    game.type(self.KEYS[key])
                    self.assertEqual(game.finish(), status)
                self.assertEqual((play.read("hi.dat"), play.read("points.dat")),
                                 stored or (old["hi.dat"], old["points.dat"]))
                self.assertClean(game, clears)
                # A record entry cut short leaves its files to the next start, which drops
                # them.
                result = run_piped(b"", play.path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(play.stray_files(), [])
                self.assertEqual(play.name_files(), ["hi.dat"])


if __name__ == "__main__":
    main()
