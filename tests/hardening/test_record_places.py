"""Record files in awkward places: a directory that takes no new files, record files that
cannot be written, a file system out of inodes, a file-size limit, a directory moved while the
game runs, and a working directory that is gone.

Permissions do not bind root, so as root the game is run as nobody (setpriv)."""

import contextlib
import errno
import itertools
import os
import pathlib
import shutil
import subprocess
import unittest

import harness.game
from harness.game import BELOW_ZERO, NAME_PROMPT, PlayDir, main, run_piped
from harness.pty import Pty

AS_ROOT = os.geteuid() == 0
PLAYER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] if AS_ROOT else []
NOBODY = 65534
LOSS = b"0\n0\n0\nN\nOla\n"  # a game lost with 0 points, which beats BELOW_ZERO
WRITE_REPORT = "nie można zapisać nowego rekordu"


def owned_by_player(path, *names):
    if AS_ROOT:
        for name in names:
            os.chown(os.path.join(path, name), NOBODY, NOBODY)


def no_new_files(play, undo):
    owned_by_player(play.path, "hi.dat", "points.dat")
    os.chmod(play.path, 0o755 if AS_ROOT else 0o555)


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


def out_of_inodes(play, undo):
    """A small file system of its own at the play directory, every inode of it in use."""
    if not AS_ROOT:
        raise unittest.SkipTest("a file system out of inodes needs root, to mount one")
    record = play.record()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,nr_inodes=16", "tmpfs", play.path],
                   check=True)
    undo.callback(subprocess.run, ["umount", play.path], check=True)
    play.write("hi.dat", record[0])
    play.write("points.dat", record[1])
    for n in itertools.count():
        try:
            open(os.path.join(play.path, f"zapchaj-{n}"), "x").close()
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
            break
    writable(play, undo)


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


STORED = (b"Ola\r\n", b" 0 \r\n")


class AwkwardPlaces(unittest.TestCase):
    CASES = [
        # (what, how the directory is made so, what befalls it during the last round, the record
        #  stored or the report: the file it names, its closing words, whether it comes before
        #  the name prompt); the first may give a command that the game is started through
        ("a directory that takes no new files", no_new_files, nothing, STORED),
        ("a read-only name file", read_only_name_file, nothing, ("hi.dat", "", True)),
        ("nothing writable", nothing_writable, nothing, ("hi.dat", "", True)),
        ("a file system out of inodes", out_of_inodes, nothing,
         ("points.dat", ": No space left on device.", False)),
        ("a file-size limit", size_limit, nothing, ("points.dat", ": File too large.", False)),
        ("the directory moved in the last round, a new one made at its path", writable, moved,
         STORED),
    ]

    def test_the_record_is_stored_in_place_or_refused_with_the_report(self):
        for what, make, during, outcome in self.CASES:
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
                        game.type("Ola\n")
                    status = game.finish()
                os.chmod(where, 0o755)
                shown = game.shown().decode("utf-8", "replace")
                after = tuple(pathlib.Path(where, name).read_bytes()
                              for name in ("hi.dat", "points.dat"))
                if outcome == STORED:
                    self.assertEqual(status, 0, shown[-300:])
                    self.assertEqual(after, STORED)
                else:
                    file, words, before_name = outcome
                    self.assertEqual(status, 1)
                    self.assertIn(f"{WRITE_REPORT} do pliku \u201e{file}\u201d", shown)
                    self.assertIn(words + "\r\n", shown)
                    self.assertEqual(NAME_PROMPT in shown, not before_name)
                    self.assertEqual(after, before)
                if where != play.path:
                    self.assertEqual(play.files(), untouched)
                left = sorted(n for n in os.listdir(where) if not n.startswith("zapchaj-"))
                self.assertEqual(left, ["hi.dat", "points.dat"])


class SharedDirectory(unittest.TestCase):
    """A sticky directory that anybody may write, as /tmp is, played in by root: what another
    user plants there never leads the game to a file of root's."""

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
                 "nie można odczytać pliku rekordu „hi.dat”"),
                ("a link of the player's own", lambda: os.symlink(own, hi), None),
                ("a file of another user's",
                 by_nobody(lambda: play.write("hi.dat", b"Ela\r\n")), None),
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
                        self.assertNotIn(NAME_PROMPT.encode(), result.stdout)
                        self.assertEqual(os.readlink(hi), secret)
                    else:
                        self.assertEqual((result.returncode, result.stderr), (0, b""))
                        self.assertEqual(play.read("hi.dat"), b"Ola\r\n")
                        if os.path.islink(hi):
                            self.assertEqual(elsewhere.read("own.dat"), b"Ola\r\n")
                        else:  # replaced by a new file, not written into
                            self.assertNotEqual(os.lstat(hi).st_ino, before.st_ino)
                    self.assertEqual(play.stray_files(), [])
                    os.remove(hi)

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
