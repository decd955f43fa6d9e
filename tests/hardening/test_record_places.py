"""Record files in awkward places: a directory that takes no new files, record files that
cannot be written, and a working directory that is gone.

Permissions do not bind root, so as root the game is run as nobody (setpriv)."""

import os
import shutil
import unittest

import harness.game
from harness.game import BELOW_ZERO, NAME_PROMPT, PlayDir, main, run_piped

AS_ROOT = os.geteuid() == 0
PLAYER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] if AS_ROOT else []
NOBODY = 65534
LOSS = b"0\n0\n0\nN\nOla\n"  # a game lost with 0 points, which beats BELOW_ZERO
WRITE_REPORT = "nie można zapisać nowego rekordu"


def play_as_player(path, script):
    return run_piped(script, path, before=PLAYER)


def owned_by_player(path, *names):
    if AS_ROOT:
        for name in names:
            os.chown(os.path.join(path, name), NOBODY, NOBODY)


def no_new_files(play):
    owned_by_player(play.path, "hi.dat", "points.dat")
    os.chmod(play.path, 0o755 if AS_ROOT else 0o555)


def read_only_name_file(play):
    owned_by_player(play.path, ".", "hi.dat", "points.dat")
    os.chmod(play.path, 0o755)
    os.chmod(os.path.join(play.path, "hi.dat"), 0o444)


def nothing_writable(play):
    no_new_files(play)
    for name in ("hi.dat", "points.dat"):
        os.chmod(os.path.join(play.path, name), 0o444)


class AwkwardPlaces(unittest.TestCase):
    CASES = [
        # (what, how the directory is made so, the record stored or None for the report)
        ("a directory that takes no new files", no_new_files, (b"Ola\r\n", b" 0 \r\n")),
        ("a read-only name file", read_only_name_file, None),
        ("nothing writable", nothing_writable, None),
    ]

    def test_the_record_is_stored_in_place_or_refused_with_the_report(self):
        for what, make, stored in self.CASES:
            with self.subTest(what), PlayDir() as play:
                play.write("points.dat", BELOW_ZERO)
                os.chmod(play.path, 0o755)
                before = (play.read("hi.dat"), play.read("points.dat"))
                make(play)
                result = play_as_player(play.path, LOSS)
                os.chmod(play.path, 0o755)
                report = result.stderr.decode()
                after = (play.read("hi.dat"), play.read("points.dat"))
                if stored:
                    self.assertEqual((result.returncode, report), (0, ""))
                    self.assertEqual(after, stored)
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(WRITE_REPORT, report)
                    self.assertIn("hi.dat", report)
                    self.assertNotIn(NAME_PROMPT.encode(), result.stdout)  # refused before the name
                    self.assertEqual(after, before)
                self.assertEqual(play.stray_files(), [])
                self.assertEqual(play.name_files(), ["hi.dat"])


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
    main(slow_rename=True)
