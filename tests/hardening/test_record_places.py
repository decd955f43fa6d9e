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
