"""The installed command as a new player meets it: installed into a scratch root, started in a
real terminal by a user who is not root (as root, a scratch uid that no account has), with a
fresh HOME, from an empty directory and from a directory that holds a record.

Run as `test_command.py <install build directory> [unittest args]`."""

import os
import pwd
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness.game import OLD_NAME, record_line
from harness.tmux import Terminal, in_shell, is_guess_prompt, lose_round

BUILD = ""
PREFIX = "/usr"
NAME_PROMPT_ROW = 13


def scratch_uid():
    """A uid and gid of no account, so that nothing is made for the test or left after it."""
    for uid in range(64000, 65000):
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
    raise AssertionError("no free uid in 64000-64999")


class InstalledCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._base = tempfile.TemporaryDirectory(prefix="zgadnij-command-")
        cls.base = cls._base.name
        os.chmod(cls.base, 0o755)
        root = os.path.join(cls.base, "root")
        installed = subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX],
                                   env={**os.environ, "DESTDIR": root},
                                   capture_output=True, text=True)
        if installed.returncode != 0:
            raise AssertionError(f"cmake --install failed:\n{installed.stdout}"
                                 f"{installed.stderr}")
        games = "games" if os.path.exists("/etc/debian_version") else "bin"
        cls.command = os.path.join(root, PREFIX.lstrip("/"), games, "zgadnij")
        cls.uid = scratch_uid() if os.geteuid() == 0 else None

    @classmethod
    def tearDownClass(cls):
        cls._base.cleanup()

    def player_dir(self, name):
        """A new directory of the player's."""
        path = tempfile.mkdtemp(prefix=f"{name}-", dir=self.base)
        os.chmod(path, 0o755)
        if self.uid is not None:
            os.chown(path, self.uid, self.uid)
        return path

    def start(self, cwd, home, **variables):
        """The installed command in a terminal of 80x25, as the player, with an environment
        that holds nothing but HOME, PATH, the terminal, the locale and `variables`."""
        env = {"HOME": home, "PATH": "/usr/local/bin:/usr/bin:/bin", "TERM": "tmux-256color",
               "LC_ALL": "C.UTF-8", **variables}
        player = (f"setpriv --reuid={self.uid} --regid={self.uid} --clear-groups -- "
                  if self.uid is not None else "")
        words = " ".join(f"{k}={shlex.quote(v)}" for k, v in env.items())
        return Terminal(in_shell(f"{player}env -i {words} {shlex.quote(self.command)}"), cwd)

    def first_record_line(self, cwd, home, **variables):
        """The record line of the first round, after which the game is ended by Ctrl-D."""
        with self.start(cwd, home, **variables) as t:
            screen = t.wait_for(lambda s: is_guess_prompt(s, 5), "the first guess prompt")
            t.key("C-d")
            t.wait_for_text("DONE-0")
            return screen.line(0)

    def test_plays_with_the_players_own_record_made_on_first_use(self):
        for case in ("~/.local/share", "XDG_DATA_HOME"):
            with self.subTest(case):
                home, empty = self.player_dir("home"), self.player_dir("empty")
                variables = {}
                record = os.path.join(home, ".local", "share", "zgadnij")
                if case == "XDG_DATA_HOME":
                    variables["XDG_DATA_HOME"] = self.player_dir("data")
                    record = os.path.join(variables["XDG_DATA_HOME"], "zgadnij")

                # The first start makes the record from the starting pair and plays with it.
                self.assertEqual(self.first_record_line(empty, home, **variables),
                                 record_line(OLD_NAME, " 25 ").rstrip())
                self.assertEqual(sorted(os.listdir(record)), ["hi.dat", "points.dat"])
                self.assertEqual(os.stat(record).st_uid,
                                 os.geteuid() if self.uid is None else self.uid)
                if case == "XDG_DATA_HOME":
                    self.assertFalse(os.path.exists(os.path.join(home, ".local")))

                # A record of -1, which a lost round beats: the new one is stored there...
                with open(os.path.join(record, "points.dat"), "wb") as f:
                    f.write(b" -1 \r\n")
                with self.start(empty, home, **variables) as t:
                    lose_round(t)
                    t.enter("N")
                    t.wait_for(lambda s: s.line(NAME_PROMPT_ROW).startswith(" Wpisz"),
                               "the name prompt")
                    t.enter("Ola")
                    t.wait_for_text("DONE-0")
                with open(os.path.join(record, "hi.dat"), "rb") as f:
                    self.assertEqual(f.read(), b"Ola\r\n")

                # ...and the next start, from anywhere, shows it; the empty directory stays so.
                self.assertEqual(self.first_record_line(self.player_dir("elsewhere"), home,
                                                        **variables),
                                 record_line("Ola", " 0 ").rstrip())
                self.assertEqual(os.listdir(empty), [])

    def test_plays_in_a_directory_that_holds_a_record(self):
        # (what the directory holds, the screen's first line)
        cases = [
            ({"hi.dat": b"Ewa\r\n", "points.dat": b" 7 \r\n"}, record_line("Ewa", " 7 ")),
            ({"HI.DAT": b"Ewa\r\n", "points.dat": b" 7 \r\n"}, record_line("Ewa", " 7 ")),
            # Half a record: the game's own report, for this directory.
            ({"points.dat": b" 7 \r\n"}, "zgadnij: nie znaleziono pliku rekordu „hi.dat”"),
        ]
        for files, first_line in cases:
            with self.subTest(sorted(files)):
                home, here = self.player_dir("home"), self.player_dir("here")
                for name, content in files.items():
                    with open(os.path.join(here, name), "wb") as f:
                        f.write(content)
                with self.start(here, home) as t:
                    if "zgadnij:" in first_line:
                        screen = t.wait_for_text("DONE-1")
                        shown = "".join(c.char for row in screen.rows for c in row)
                        self.assertIn(f" w katalogu {here}.", shown)
                    else:
                        screen = t.wait_for(lambda s: is_guess_prompt(s, 5), "the first round")
                        t.key("C-d")
                        t.wait_for_text("DONE-0")
                    self.assertTrue(screen.line(0).startswith(first_line.rstrip()),
                                    str(screen))
                self.assertEqual(sorted(os.listdir(here)), sorted(files))
                self.assertEqual(os.listdir(home), [])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} <install build directory> [unittest args]")
    BUILD = os.path.abspath(sys.argv[1])
    if not shutil.which("tmux"):
        sys.exit("FAILED: these tests need tmux (scripts/install-deps.sh installs it)")
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
