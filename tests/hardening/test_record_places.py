"""Record files in awkward places: a directory that takes no new files, record files that
cannot be written, a file system out of inodes or room, a file-size limit, a sticky directory
that anybody may write, files of other users and groups, a directory moved while the game runs,
and a working directory that is gone.

Permissions do not bind root, so as root the game is run as nobody (setpriv) where they must."""

import contextlib
import errno
import itertools
import os
import pathlib
import re
import shutil
import subprocess
import unittest

import harness.game
from harness import players
from harness.game import (BELOW_ZERO, ENTRY_FILE, NAME_PROMPT, NEW, NEW_NAME, OLD_NAME, PlayDir,
                          entry_bytes, file_changes_settings, main, record_line, run_piped)
from harness.players import (AS_ROOT, GROUP, MEMBER_A, MEMBER_B, NOBODY, PLAYER, member,
                             owned_by_player, shared_by_a_group)
from harness.pty import Pty

LOSS = b"0\n0\n0\nN\nOla\n"  # a game lost with 0 points, which beats BELOW_ZERO
WRITE_REPORT = "nie można zapisać nowego rekordu"
OTHERS_FILE = "„hi.dat” w katalogu"  # followed by the words below
OTHERS_WORDS = "należy do innego użytkownika, który nie może zmienić rekordu"


def no_new_files(play, undo):
    players.no_new_files(play.path)


def read_only_name_file(play, undo):
    owned_by_player(play.path, ".", "hi.dat", "points.dat")
    os.chmod(play.path, 0o755)
    os.chmod(os.path.join(play.path, "hi.dat"), 0o444)


def nothing_writable(play, undo):
    no_new_files(play, undo)
    for name in ("hi.dat", "points.dat"):
        os.chmod(os.path.join(play.path, name), 0o444)


def writable(play, undo):
    owned_by_player(play.path, ".", "hi.dat", "points.dat")


def small_file_system(play, undo):
    """A small file system of its own at the play directory, holding the record files."""
    if not AS_ROOT:
        raise unittest.SkipTest("a small file system of its own needs root, to mount one")
    record = play.record()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,nr_inodes=16", "tmpfs", play.path],
                   check=True)
    undo.callback(subprocess.run, ["umount", play.path], check=True)
    play.write("hi.dat", record[0])
    play.write("points.dat", record[1])


def fill(path, inodes_left=0, pages_left=None):
    """Takes every inode of the file system at `path` but `inodes_left` and, with `pages_left`,
    every page of its room but those: fillers named "zapchaj-"."""
    if pages_left is not None:
        fd = os.open(os.path.join(path, "zapchaj-dane"), os.O_WRONLY | os.O_CREAT)
        try:
            while True:
                os.write(fd, bytes(PAGE))
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
        os.ftruncate(fd, os.fstat(fd).st_size - pages_left * PAGE)
        os.close(fd)
        assert os.statvfs(path).f_bavail == pages_left, os.statvfs(path)
    for n in itertools.count():
        try:
            open(os.path.join(path, f"zapchaj-{n}"), "x").close()
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
            break
    for n in range(n - inodes_left, n):
        os.remove(os.path.join(path, f"zapchaj-{n}"))


PAGE = 4096  # the unit of a tmpfs's room
LONG_NAME = "a" * 4095  # a terminal's longest line: with its CR LF, more than a page


def out_of_inodes(play, undo):
    small_file_system(play, undo)
    fill(play.path)
    writable(play, undo)


def one_inode_left(play, undo):
    """Room for the entry file, and for nothing more."""
    small_file_system(play, undo)
    fill(play.path, inodes_left=1)
    writable(play, undo)


def in_place_on_a_full_disk(play, undo):
    small_file_system(play, undo)
    fill(play.path, pages_left=0)
    no_new_files(play, undo)


def in_place_under_a_size_limit(play, undo):
    no_new_files(play, undo)
    return ["prlimit", "--fsize=12"]


def size_limit(play, undo):
    writable(play, undo)
    return ["prlimit", "--fsize=0"]


def nothing(game, play, undo):
    return play.path


def moved(game, play, undo):
    """The play directory moves and a new one is made at its path, with a record of its own."""
    away = play.path + "-moved"
    os.rename(play.path, away)
    undo.callback(shutil.rmtree, away)
    os.mkdir(play.path)
    play.write("hi.dat", b"Inny\r\n")
    play.write("points.dat", b" 99 \r\n")
    return away


STORED = "stored"


class AwkwardPlaces(unittest.TestCase):
    CASES = [
        # (what, how the directory is made so, what befalls it during the last round, the name
        #  typed, STORED or the report: the file it names, its closing words, whether it comes
        #  before the name prompt); the second may give a command that the game is started
        #  through
        ("a directory that takes no new files", no_new_files, nothing, "Ola", STORED),
        ("a read-only name file", read_only_name_file, nothing, "Ola", ("hi.dat", "", True)),
        ("nothing writable", nothing_writable, nothing, "Ola", ("hi.dat", "", True)),
        ("a file system out of inodes", out_of_inodes, nothing, "Ola",
         ("points.dat", ": No space left on device.", False)),
        ("room for the entry file alone", one_inode_left, nothing, "Ola", STORED),
        ("a file-size limit", size_limit, nothing, "Ola",
         ("points.dat", ": File too large.", False)),
        ("in place, a file-size limit below the name's line", in_place_under_a_size_limit,
         nothing, "Aleksander Wielki", ("hi.dat", ": File too large.", False)),
        ("in place, a full disk and a name longer than its file", in_place_on_a_full_disk,
         nothing, LONG_NAME, ("hi.dat", ": No space left on device.", False)),
        ("the directory moved in the last round, a new one made at its path", writable, moved,
         "Ola", STORED),
    ]

    def test_the_record_is_stored_in_place_or_refused_with_the_report(self):
        for what, make, during, name, outcome in self.CASES:
            with self.subTest(what), PlayDir() as play, contextlib.ExitStack() as undo:
                play.write("points.dat", BELOW_ZERO)
                os.chmod(play.path, 0o755)
                before = play.record()
                through = make(play, undo) or []
                with Pty(play.path, before=[*PLAYER, *through]) as game:
                    game.lose_round()
                    where = during(game, play, undo)
                    untouched = play.files()
                    game.type("N\n")
                    if game.expect_any([NAME_PROMPT, "zgadnij: "]) == 0:
                        game.type(name + "\n")
                    status = game.finish()
                os.chmod(where, 0o755)
                shown = game.shown().decode("utf-8", "replace")
                after = tuple(pathlib.Path(where, name).read_bytes()
                              for name in ("hi.dat", "points.dat"))
                if outcome == STORED:
                    self.assertEqual(status, 0, shown[-300:])
                    self.assertEqual(after, (name.encode() + b"\r\n", b" 0 \r\n"))
                else:
                    file, words, before_name = outcome
                    self.assertEqual(status, 1)
                    # The report as one text, wherever the terminal's width broke its lines
                    # (the play directory's path is as long as the temporary directory's).
                    report = re.sub(r"\r\n +", " ", shown)
                    self.assertIn(f"{WRITE_REPORT} do pliku \u201e{file}\u201d", report)
                    self.assertIn(words + "\r\n", report)
                    self.assertEqual(NAME_PROMPT in shown, not before_name)
                    self.assertEqual(after, before)
                if where != play.path:
                    self.assertEqual(play.files(), untouched)
                left = sorted(n for n in os.listdir(where) if not n.startswith("zapchaj-"))
                self.assertEqual(left, ["hi.dat", "points.dat"])


class FullInPlace(unittest.TestCase):
    def test_a_store_in_place_that_a_full_disk_stops_leaves_the_old_record(self):
        """A full copy-on-write file system: the name file's mark goes through, and then its
        new line too or not; the next write fails, and so does putting the old record back.
        The next start shows the old record and puts it back: the longest name the game shows
        too."""
        longest = "x" * 4096
        # (the writes that go through, the file whose write fails)
        for writes, failed in ((1, "hi.dat"), (2, "points.dat")):
            for old_name in (None, longest):
                with self.subTest(writes=writes, old_name=old_name and len(old_name)), \
                        PlayDir(points=BELOW_ZERO) as play:
                    if old_name:
                        play.write("hi.dat", old_name.encode() + b"\r\n")
                    no_new_files(play, None)
                    before = play.record()
                    full = ["env", f"LD_PRELOAD={harness.game.FILE_CHANGES}",
                            *(f"{k}={v}" for k, v in
                              file_changes_settings(full_after_writes=writes).items())]
                    result = run_piped(LOSS, play.path, before=[*PLAYER, *full])
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(f"{WRITE_REPORT} do pliku \u201e{failed}\u201d",
                                  result.stderr.decode())
                    self.assertIn("No space left on device", result.stderr.decode())
                    result = run_piped(b"", play.path, before=PLAYER)
                    shown = record_line(old_name or OLD_NAME, "-1 ")
                    self.assertTrue(result.stdout.decode().startswith(shown), result.stdout[:120])
                    self.assertEqual(play.record(), before)
                    os.chmod(play.path, 0o755)


class NoRoomOnceTheEntryIsMade(unittest.TestCase):
    def test_the_entry_stands_as_the_record_until_a_game_has_room_to_put_it_in_place(self):
        with PlayDir(points=BELOW_ZERO) as play, contextlib.ExitStack() as undo:
            small_file_system(play, undo)
            before = play.record()
            # Room for the entry of a long name; then no inode for a new file, and no room to
            # write the name over its file either.
            fill(play.path, inodes_left=1, pages_left=2)
            stored = (LONG_NAME.encode() + b"\r\n", b" 0 \r\n")
            result = run_piped(b"0\n0\n0\nN\n" + stored[0][:-1], play.path)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertEqual(play.record(), before)
            self.assertEqual(play.read(ENTRY_FILE), entry_bytes(*stored))
            result = run_piped(b"", play.path)
            self.assertIn(record_line(LONG_NAME, " 0 "), result.stdout.decode())
            self.assertEqual(play.read(ENTRY_FILE), entry_bytes(*stored))
            os.remove(os.path.join(play.path, "zapchaj-dane"))
            result = run_piped(b"", play.path)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertIn(record_line(LONG_NAME, " 0 "), result.stdout.decode())
            self.assertEqual(play.record(), stored)
            self.assertEqual(play.stray_files(), [])


class OwnersAndGroups(unittest.TestCase):
    def setUp(self):
        if not AS_ROOT:
            self.skipTest("needs root, to give files to other users")

    def test_a_replaced_record_file_keeps_its_group_mode_and_where_allowed_its_owner(self):
        def others_files(play):
            for name, mode in (("hi.dat", 0o640), ("points.dat", 0o604)):
                os.chown(os.path.join(play.path, name), MEMBER_A, GROUP)
                os.chmod(os.path.join(play.path, name), mode)

        cases = [
            # (what, how the directory is made, who plays, the owner the files then have)
            ("files of another user and group, played by root", others_files, [], MEMBER_A),
            ("a group's 2775 directory, played by another member under umask 077",
             lambda play: shared_by_a_group(play.path), member(MEMBER_B), MEMBER_B),
            # No set-group-ID bit gives a new file the directory's group: the game gives it the
            # record file's, which the member may, though not its owner.
            ("a group's 775 directory, played by another member under umask 077",
             lambda play: (shared_by_a_group(play.path), os.chmod(play.path, 0o775)),
             member(MEMBER_B), MEMBER_B),
        ]
        for what, make, player, owner in cases:
            with self.subTest(what), PlayDir(points=BELOW_ZERO) as play:
                make(play)
                before = {name: os.stat(os.path.join(play.path, name))
                          for name in ("hi.dat", "points.dat")}
                result = run_piped(LOSS, play.path, before=player)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(play.record(), (b"Ola\r\n", b" 0 \r\n"))
                for name, old in before.items():
                    new = os.stat(os.path.join(play.path, name))
                    self.assertNotEqual(new.st_ino, old.st_ino, "replaced, not written into")
                    self.assertEqual((new.st_uid, new.st_gid, new.st_mode),
                                     (owner, old.st_gid, old.st_mode), name)
                self.assertEqual(play.stray_files(), [])
                os.chmod(play.path, 0o755)

    def test_an_entry_that_the_player_may_not_read_waits_for_one_who_may(self):
        """A member's stopped store left an entry that another member may not read (as an
        older build made it): the other's game shows the files' record and stores nothing
        over the entry, whose record the member's next start puts in place."""
        with PlayDir(points=BELOW_ZERO) as play:
            shared_by_a_group(play.path)
            play.write(ENTRY_FILE, entry_bytes(*NEW))
            os.chown(os.path.join(play.path, ENTRY_FILE), MEMBER_A, GROUP)
            os.chmod(os.path.join(play.path, ENTRY_FILE), 0o600)
            result = run_piped(LOSS, play.path, before=member(MEMBER_B))
            self.assertEqual(result.returncode, 1)
            self.assertTrue(result.stdout.decode().startswith(record_line(OLD_NAME, "-1 ")))
            self.assertNotIn(NAME_PROMPT.encode(), result.stdout)
            self.assertIn(f"{WRITE_REPORT} do pliku \u201e{ENTRY_FILE}\u201d",
                          result.stderr.decode())
            self.assertEqual(play.read(ENTRY_FILE), entry_bytes(*NEW))
            result = run_piped(b"", play.path, before=member(MEMBER_A))
            self.assertTrue(result.stdout.decode().startswith(record_line(NEW_NAME, " 0 ")))
            self.assertEqual(play.record(), NEW)
            self.assertEqual(play.stray_files(), [])
            os.chmod(play.path, 0o755)


class SharedDirectory(unittest.TestCase):
    """A sticky directory that anybody may write, as /tmp is: what another user plants there
    never leads the game to a file of the player's, and the player's own files are stored over
    as anywhere else."""

    def setUp(self):
        if not AS_ROOT:
            self.skipTest("needs root, to plant files as another user")

    def test_what_others_plant_is_never_followed_or_written_into(self):
        with PlayDir(files=()) as play, PlayDir(files=()) as elsewhere:
            os.chmod(play.path, 0o1777)
            hi = os.path.join(play.path, "hi.dat")
            secret, own = (os.path.join(elsewhere.path, name) for name in ("secret", "own.dat"))

            def by_nobody(make):
                def planted():
                    make()
                    os.chown(hi, NOBODY, NOBODY, follow_symlinks=False)
                return planted

            cases = [
                # (what, how hi.dat is made, the report's words or None for a stored record)
                ("a link planted by another user", by_nobody(lambda: os.symlink(secret, hi)),
                 OTHERS_FILE),
                ("a link of the player's own", lambda: os.symlink(own, hi), None),
                ("a file of another user's, who may not change the score file",
                 by_nobody(lambda: play.write("hi.dat", b"Ela\r\n")), OTHERS_FILE),
            ]
            for what, make, report in cases:
                with self.subTest(what):
                    for name in ("secret", "own.dat"):
                        elsewhere.write(name, b"Tajne\r\n")
                    make()
                    play.write("points.dat", BELOW_ZERO)
                    before = os.lstat(hi)
                    result = run_piped(LOSS, play.path)
                    self.assertEqual(elsewhere.read("secret"), b"Tajne\r\n")
                    if report:
                        self.assertEqual(result.returncode, 1)
                        self.assertIn(report, result.stderr.decode())
                        self.assertIn(OTHERS_WORDS, result.stderr.decode())
                        self.assertNotIn(NAME_PROMPT.encode(), result.stdout)
                        self.assertEqual(os.lstat(hi), before)
                    else:
                        self.assertEqual((result.returncode, result.stderr), (0, b""))
                        self.assertEqual(play.read("hi.dat"), b"Ola\r\n")
                        if os.path.islink(hi):
                            self.assertEqual(elsewhere.read("own.dat"), b"Ola\r\n")
                        else:  # replaced by a new file, not written into
                            self.assertNotEqual(os.lstat(hi).st_ino, before.st_ino)
                    self.assertEqual(play.stray_files(), [])
                    os.remove(hi)

    def test_a_player_who_is_not_root_stores_over_their_own_files(self):
        with PlayDir() as play, PlayDir(files=()) as elsewhere:
            os.chmod(play.path, 0o1777)
            os.chown(elsewhere.path, NOBODY, NOBODY)
            os.chmod(elsewhere.path, 0o755)
            hi = os.path.join(play.path, "hi.dat")
            own = os.path.join(elsewhere.path, "own.dat")

            def own_link():
                os.remove(hi)
                elsewhere.write("own.dat", b"Moje\r\n")
                os.chown(own, NOBODY, NOBODY)
                os.symlink(own, hi)

            cases = [
                # (what, how hi.dat is made beside the player's own score file)
                ("the player's own files", lambda: None),
                ("the player's own link to a file of theirs", own_link),
            ]
            for what, make in cases:
                with self.subTest(what):
                    play.write("points.dat", BELOW_ZERO)
                    make()
                    for name in ("hi.dat", "points.dat"):
                        os.chown(os.path.join(play.path, name), NOBODY, NOBODY,
                                 follow_symlinks=False)
                    result = run_piped(LOSS, play.path, before=PLAYER)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(play.record(), (b"Ola\r\n", b" 0 \r\n"))
                    self.assertEqual(os.stat(hi).st_uid, NOBODY)
                    if os.path.islink(hi):
                        self.assertEqual(elsewhere.read("own.dat"), b"Ola\r\n")
                    self.assertEqual(play.stray_files(), [])

    def test_a_file_made_read_only_keeps_its_record_for_root_too(self):
        with PlayDir() as play:
            play.write("points.dat", BELOW_ZERO)
            before = play.record()
            os.chmod(os.path.join(play.path, "hi.dat"), 0o444)
            result = run_piped(LOSS, play.path)
            self.assertEqual(result.returncode, 1)
            self.assertIn("„hi.dat”", result.stderr.decode())
            self.assertIn("tylko do odczytu", result.stderr.decode())
            self.assertNotIn(NAME_PROMPT.encode(), result.stdout)
            self.assertEqual(play.record(), before)


class GoneDirectory(unittest.TestCase):
    def test_a_deleted_working_directory_gives_the_polish_report(self):
        with PlayDir() as play:
            gone = os.path.join(play.path, "gone")
            shutil.copytree(harness.game.DATA, gone)
            # The game starts in a directory that its shell has removed.
            removing = ["sh", "-c", 'cd "$1" && rm -r "$1" && exec "$2"', "sh", gone]
            result = run_piped(b"", play.path, before=removing)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(),
                         "zgadnij: nie można otworzyć bieżącego katalogu, "
                         "w którym leżą pliki rekordu: No such file or directory.\n")


if __name__ == "__main__":
    main(file_changes=True)
