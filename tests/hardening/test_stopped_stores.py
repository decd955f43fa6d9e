"""What a stopped store leaves, and the next game that finds it. The entry files here are written
down once as bytes, from the entry format as the README states it (the name line's length and a
line feed, the two lines, the FNV-1a sum of all that in 16 hex digits and a line feed), not
taken from the game's own writer: a whole entry is put in place, one whose header says more
than its body holds is dropped, the game writes the same bytes for the same record; an entry is
finished by one game at a time, under the record's lock; a record file that cannot be read is
reported, never stored over; what stands in the way of a new entry is named in the report; and
the mark of a store in place gives the old record until the score file holds the new one.

Permissions do not bind root, so as root the game is run as nobody (setpriv) where they must."""

import itertools
import os
import pathlib
import signal
import unittest

from harness.game import (BELOW_ZERO, ENTRY_FILE, INSTRUCTION, NAME_PROMPT, NEW, NEW_NAME, OLD,
                          OLD_NAME, WAIT_LINE, HeldRecord, PlayDir, entry_bytes, main,
                          record_line, run_piped)
from harness.game import file_changes_environment
from harness.players import AS_ROOT, PLAYER, no_new_files, owned_by_player
from harness.pty import Pty

# The entry of NEW ("Ola Żak", 0 points), and one whose header gives its name line 99 bytes, more
# than the whole body; each with the sum of every byte before it.
ENTRY_OF_NEW = b"9\nOla \xa1ak\r\n 0 \r\nadd3af3ea163755b\n"
NAME_PAST_ITS_BODY = b"99\nOla \xa1ak\r\n 0 \r\n7fb22a25e9b8065a\n"
# The entry of another record, for the writer's side.
HIGHER = (b"Bartek\r\n", b" 20 \r\n")
ENTRY_OF_HIGHER = b"8\nBartek\r\n 20 \r\nb278637919f82d56\n"

LOSS = f"0\n0\n0\nN\n{NEW_NAME}\n".encode()  # a game lost with 0 points, which beats BELOW_ZERO
SHOWN_OLD, SHOWN_NEW = record_line(OLD_NAME, "-1 "), record_line(NEW_NAME, " 0 ")


def first_line(result):
    return result.stdout.decode("utf-8", "replace").split("\n", 1)[0]


class EntryBytes(unittest.TestCase):
    def test_the_game_writes_the_entry_format(self):
        for lines, written in ((NEW, ENTRY_OF_NEW), (HIGHER, ENTRY_OF_HIGHER)):
            with self.subTest(lines[0]):
                self.assertEqual(entry_bytes(*lines), written)

    def test_a_whole_entry_is_put_in_place_and_one_past_its_body_dropped(self):
        # (the entry a stopped store left, the record the next start shows and leaves)
        cases = [
            ("a whole entry", ENTRY_OF_NEW, SHOWN_NEW, NEW),
            ("a name line longer than the body", NAME_PAST_ITS_BODY, SHOWN_OLD, OLD),
            ("the sum of the lines alone, not of the header",
             ENTRY_OF_NEW[:-17] + b"a5268e2d2c9907d0\n", SHOWN_OLD, OLD),
        ]
        for what, entry, shown, stored in cases:
            with self.subTest(what), PlayDir(points=BELOW_ZERO) as play:
                play.write(ENTRY_FILE, entry)
                result = run_piped(b"", play.path)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(first_line(result), shown)
                self.assertEqual(play.record(), stored)
                self.assertEqual(play.stray_files(), [])


class OneGameAtATime(unittest.TestCase):
    def test_a_stopped_store_is_finished_under_the_records_lock_alone(self):
        """While the record is held as a game holds it, a game that starts finishes no stopped
        store: it waits, and says so."""
        with PlayDir(points=BELOW_ZERO) as play:
            play.write(ENTRY_FILE, ENTRY_OF_NEW)
            with HeldRecord(play.path) as held, Pty(play.path) as game:
                game.expect(WAIT_LINE)
                self.assertEqual(play.record(), OLD)
                self.assertEqual(play.read(ENTRY_FILE), ENTRY_OF_NEW)
                held.release()
                game.expect(INSTRUCTION)
                self.assertIn(SHOWN_NEW.encode(), game.shown())
                game.type("\x04")
                self.assertEqual(game.finish(), 0)
            self.assertEqual(play.record(), NEW)
            self.assertEqual(play.stray_files(), [])


class ByOneWhoMayNotChangeIt(unittest.TestCase):
    """A player who may read the record but not write its files takes no lock."""

    def setUp(self):
        if not AS_ROOT:
            self.skipTest("needs root, for a record that the player may not write")

    def test_a_store_under_way_is_shown_at_once_and_left_to_its_game(self):
        """While the record is held (a store under way, its entry whole beside the files, or
        none), the game shows what the store puts in place without waiting, and changes
        nothing."""
        for entry, shown in ((ENTRY_OF_NEW, SHOWN_NEW), (None, SHOWN_OLD)):
            with self.subTest(entry=entry), PlayDir(points=BELOW_ZERO) as play:
                os.chmod(play.path, 0o755)
                if entry:
                    play.write(ENTRY_FILE, entry)
                before = play.files()
                with HeldRecord(play.path):
                    result = run_piped(b"", play.path, before=PLAYER)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(first_line(result), shown)
                self.assertNotIn(WAIT_LINE.encode(), result.stdout)
                self.assertEqual(play.files(), before)

    def test_a_new_record_is_refused_before_the_name(self):
        """In a directory of the player's own, record files that the player may replace but
        not write: the report names the file and why, before the name is asked for."""
        with PlayDir(points=BELOW_ZERO) as play:
            owned_by_player(play.path, ".")
            result = run_piped(LOSS, play.path, before=PLAYER)
            self.assertEqual(result.returncode, 1)
            self.assertNotIn(NAME_PROMPT.encode(), result.stdout)
            report = result.stderr.decode()
            self.assertIn("nie można zapisać nowego rekordu do pliku \u201ehi.dat\u201d", report)
            self.assertIn("Permission denied", report)
            self.assertEqual(play.record(), OLD)


class RecordsNobodyCanSee(unittest.TestCase):
    def test_a_record_file_the_player_may_not_read_is_reported_and_kept(self):
        """points.dat may be written but not read (made so while the game ran, or under a
        stopped store): nothing is stored or finished over a record the player cannot see."""
        # (what, the entry left beside it, whether a store is begun)
        cases = [
            ("a store begun at the name prompt", None, True),
            ("a stopped store's entry", ENTRY_OF_NEW, False),
        ]
        for what, entry, stores in cases:
            with self.subTest(what), PlayDir(points=BELOW_ZERO) as play:
                if entry:
                    play.write(ENTRY_FILE, entry)
                owned_by_player(play.path, ".", "hi.dat", "points.dat")
                points = os.path.join(play.path, "points.dat")
                if stores:
                    with Pty(play.path, before=PLAYER) as game:
                        game.type("0\n0\n0\nN\n")
                        game.expect(NAME_PROMPT)
                        os.chmod(points, 0o200)
                        game.type(f"{NEW_NAME}\n")
                        status = game.finish()
                        report = game.shown().decode("utf-8", "replace")
                else:
                    os.chmod(points, 0o200)
                    result = run_piped(b"", play.path, before=PLAYER)
                    status, report = result.returncode, result.stderr.decode()
                    self.assertEqual(result.stdout, b"")
                self.assertEqual(status, 1, report)
                self.assertIn("nie można odczytać pliku rekordu \u201epoints.dat\u201d", report)
                os.chmod(points, 0o644)
                self.assertEqual(play.record(), OLD)
                self.assertEqual(play.read(ENTRY_FILE) if entry else None, entry)


class InTheWay(unittest.TestCase):
    def test_what_stands_in_the_way_of_the_entry_is_kept_and_the_record_stored(self):
        """A directory of the entry file's name, which no game made and none removes, stands
        where the entry goes: the record is written where its files stand, and the directory
        stays as it was."""
        with PlayDir(points=BELOW_ZERO) as play:
            os.makedirs(os.path.join(play.path, ENTRY_FILE, "kept"))
            result = run_piped(LOSS, play.path)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(play.record(), NEW)
            self.assertTrue(os.path.isdir(os.path.join(play.path, ENTRY_FILE, "kept")))

def in_place_mark(old_name, old_score, new_score):
    """The mark that a store in place puts past the name file's line, from the format as the
    README states it: the old name line's length and a line feed, the old record's two lines,
    the new score's line, and the FNV-1a sum of all that in 16 hex digits and a line feed."""
    covered = b"%d\n" % len(old_name) + old_name + old_score + new_score
    total = 14695981039346656037
    for byte in covered:
        total = (total ^ byte) * 1099511628211 % (1 << 64)
    return covered + b"%016x\n" % total


class InPlaceMarks(unittest.TestCase):
    def test_a_mark_gives_the_old_record_until_the_score_file_holds_the_new_one(self):
        # (what, the name file, the score file, the name file's mode, the record the next start
        #  shows and leaves)
        cases = [
            ("stopped between the files", NEW[0] + in_place_mark(*OLD, NEW[1]), OLD[1], 0o644,
             SHOWN_OLD, OLD),
            ("stopped before its mark was cut off", NEW[0] + in_place_mark(*OLD, NEW[1]),
             NEW[1], 0o644, SHOWN_NEW, NEW),
            # Another player's hand, who may write the name file but not the score file, gets
            # no more from a mark than the name file's line: the score file stays as it is.
            ("in a name file that more players may write", b"Ola\r\n" + in_place_mark(
                b"Oszust\r\n", b" 999 \r\n", b" 1000 \r\n"), BELOW_ZERO, 0o666,
             record_line("Ola", "-1 "), None),
        ]
        for what, name, score, mode, shown, stored in cases:
            with self.subTest(what), PlayDir() as play:
                play.write("hi.dat", name)
                play.write("points.dat", score)
                os.chmod(os.path.join(play.path, "hi.dat"), mode)
                result = run_piped(b"", play.path)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(first_line(result), shown)
                self.assertEqual(play.record(), stored or (name, score))


def shared_record_file(top, shared, own):
    """Two directories d1 and d2 in `top`, each with its own file `own` (d2's holding 30 points
    where that is the score file) and `shared` a link to one file in ../common; d1 takes no new
    files, so d1 stores in place. All of it the PLAYER's."""
    os.chmod(top, 0o755)
    common = os.path.join(top, "common")
    os.mkdir(common)
    old = dict(zip(("hi.dat", "points.dat"), OLD))
    pathlib.Path(common, "f").write_bytes(old[shared])
    owned_by_player(common, ".", "f")
    for name in ("d1", "d2"):
        directory = os.path.join(top, name)
        os.mkdir(directory)
        mine = b" 30 \r\n" if name == "d2" and own == "points.dat" else old[own]
        pathlib.Path(directory, own).write_bytes(mine)
        os.symlink("../common/f", os.path.join(directory, shared))
        owned_by_player(directory, *(["."] if name == "d2" else []), own)
    no_new_files(os.path.join(top, "d1"))


def holds_a_mark(path):
    """Whether a name file ends with the mark of a store in place: its sum's 16 hex digits."""
    last = pathlib.Path(path).read_bytes().rstrip(b"\n").rsplit(b"\n", 1)[-1]
    return len(last) == 16 and all(c in b"0123456789abcdef" for c in last)


class SharedRecordFiles(unittest.TestCase):
    """Two directories whose record files link to one file. A mark in a name file tells what
    one score file holds, so where another record shares either file the store in place goes
    without one: no game judges a mark by another record's score file, and none writes a score
    file for a mark. A store killed before each of its changes in d1, then the other
    directory's record stored or shown: no record is lowered and no mark is left."""

    def test_no_record_that_another_store_stored_is_lowered(self):
        # (the file that both directories share, the directory then started, whether d2 first
        #  stores 20 points into the shared score file, the name file and score file that the
        #  started directory reads, the score file's bytes that it shows and keeps)
        cases = [
            ("points.dat", "d1", True, "d1/hi.dat", "common/f", b" 20 \r\n"),
            ("hi.dat", "d2", False, "common/f", "d2/points.dat", b" 30 \r\n"),
        ]
        for shared, started, stored_since, name_file, score_file, score in cases:
            own = "hi.dat" if shared == "points.dat" else "points.dat"
            for change in itertools.count(1):
                with self.subTest(shared=shared, killed_before_change=change), \
                        PlayDir(files=()) as top:
                    def at(name):
                        return pathlib.Path(top.path, name)
                    shared_record_file(top.path, shared, own)
                    killed = run_piped(LOSS, at("d1"), before=PLAYER,
                                       env=file_changes_environment(kill_before=change))
                    if killed.returncode != -signal.SIGKILL:
                        break
                    self.assertFalse(holds_a_mark(at(name_file)))
                    if stored_since:  # as a store does
                        at("common/f.new").write_bytes(score)
                        os.replace(at("common/f.new"), at("common/f"))
                        owned_by_player(top.path, "common/f")
                    stood = at(name_file).read_bytes()
                    result = run_piped(b"", at(started), before=PLAYER)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    # The name file's line as it stands, beside the score that stands.
                    self.assertEqual(first_line(result), record_line(
                        NEW_NAME if stood.startswith(NEW[0]) else OLD_NAME,
                        score.decode()[:-2]))
                    self.assertEqual(at(score_file).read_bytes(), score)
                    self.assertEqual(at(name_file).read_bytes(), stood)
            self.assertGreater(change, 2, "no kill reached the store")

    def test_a_mark_beside_a_shared_score_file_steers_nothing(self):
        # A mark as a stopped store of d1's would have left it (old 120, new 5000), and since
        # then another store's 1000 in the score file that d1 and d2 share: 1000 may read as
        # 5000 torn over 120, but no game rolls the shared file back for d1's mark.
        with PlayDir(files=()) as top:
            shared_record_file(top.path, "points.dat", "hi.dat")
            name = pathlib.Path(top.path, "d1", "hi.dat")
            name.write_bytes(b"Nowy\r\n" + in_place_mark(b"Stary\r\n", b" 120 \r\n",
                                                        b" 5000 \r\n"))
            shared = pathlib.Path(top.path, "common", "f")
            shared.write_bytes(b" 1000 \r\n")
            result = run_piped(b"", name.parent, before=PLAYER)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertEqual(first_line(result), record_line("Nowy", " 1000 "))
            self.assertEqual(shared.read_bytes(), b" 1000 \r\n")


if __name__ == "__main__":
    main(file_changes=True)
