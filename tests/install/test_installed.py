"""The packaged game as a new player meets it. The package's files are put in place of /usr in
a mount namespace of the test's own, and /usr/games/zgadnij is started there by a user who is
not root (as root, a scratch uid that no account has; otherwise the user's own, from a user
namespace), with a fresh HOME: its first start, the directories that hold a record, every way
its start can fail, and the desktop entry's command in a terminal. Beside it, the development
build, which plays only where it is started.

Run as `test_installed.py <directory of the package build> <zgadnij of this tree>
<data directory of this tree> <fileChanges library> [unittest args]`."""

import glob
import itertools
import os
import pathlib
import pwd
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from harness.game import (ENTRY_FILE, OLD_NAME, missing_tools, no_sound_config, record_line,
                          require, run_tests, wait_until)
from harness.power_cuts import every_state, parse_trace
from harness.players import AS_ROOT, as_user
from harness.tmux import Terminal, in_shell, is_guess_prompt, lose_round

OUT = ""
TREE_GAME = ""
TREE_DATA = ""
FILE_CHANGES = ""
COMMAND = "/usr/games/zgadnij"
STARTING = "/usr/share/zgadnij"
NAME_PROMPT_ROW = 13


def scratch_uid():
    """A uid and gid of no account, so that nothing is made for the test or left after it."""
    for uid in range(64000, 65000):
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
    raise AssertionError("no free uid in 64000-64999")


def advice(starting):
    """The lines after the report of a missing record file, wrapped to 80 columns."""
    return [f"         Skopiuj pliki startowe hi.dat i points.dat z {starting} do tego",
            "         katalogu i uruchom grę ponownie."]


def no_home_report():
    return ["zgadnij: nie wiadomo, gdzie jest katalog rekordu gracza: zmienna HOME nie jest "
            "ustawiona na ścieżkę bezwzględną."]


def snapshot(top):
    """Every entry under `top`: its mode and, for a file, its bytes."""
    entries = {}
    for directory, subdirectories, files in os.walk(top):
        for name in subdirectories + files:
            path = os.path.join(directory, name)
            info = os.lstat(path)
            data = pathlib.Path(path).read_bytes() if name in files and not os.path.islink(
                path) and os.access(path, os.R_OK) else None
            entries[os.path.relpath(path, top)] = (oct(info.st_mode), data)
    return entries


def exec_arguments(value):
    """The argument list of a desktop entry's Exec value: words split at blanks, double-quoted
    words with their backslash escapes undone."""
    words, word, quoted, escaped, started = [], "", False, False, False
    for c in value:
        if escaped:
            word, escaped = word + c, False
        elif quoted and c == "\\":
            escaped = True
        elif c == '"':
            quoted, started = not quoted, True
        elif c == " " and not quoted:
            if started or word:
                words.append(word)
            word, started = "", False
        else:
            word += c
    if started or word:
        words.append(word)
    return words


def process_tree(pid):
    """The process `pid` and those below it, parents first: (command name, state, where it
    waits) of each."""
    processes = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            text = pathlib.Path(f"/proc/{entry}/stat").read_text()
        except (FileNotFoundError, ProcessLookupError):
            continue
        state, parent = text[text.rindex(")") + 2:].split()[:2]
        try:
            waits = pathlib.Path(f"/proc/{entry}/wchan").read_text()
        except OSError:
            waits = ""
        processes[int(entry)] = (int(parent), text[text.index("(") + 1:text.rindex(")")], state,
                                 waits)
    tree, frontier = [], {pid}
    while frontier:
        tree += [processes[p][1:] for p in frontier if p in processes]
        frontier = {p for p, (parent, *_) in processes.items() if parent in frontier}
    return tree


def open_up(top):
    """Gives the test back every directory under `top` that a case closed."""
    os.chmod(top, 0o755)
    for entry in os.scandir(top):
        if entry.is_dir(follow_symlinks=False):
            open_up(entry.path)


def joined(lines):
    return " ".join(" ".join(lines).split())


class InstalledGame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._base = tempfile.TemporaryDirectory(prefix="zgadnij-installed-")
        cls.base = cls._base.name
        os.chmod(cls.base, 0o755)
        cls.root = os.path.join(cls.base, "root")
        debs = glob.glob(os.path.join(OUT, "zgadnij_*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"no single zgadnij_*.deb in {OUT}: {debs}")
        subprocess.run(["dpkg-deb", "-x", debs[0], cls.root], check=True)
        cls.uid = scratch_uid() if AS_ROOT else os.getuid()
        cls.gid = cls.uid if AS_ROOT else os.getgid()
        tried = subprocess.run(cls.installed(["test", "-x", COMMAND]), capture_output=True,
                               text=True)
        if tried.returncode != 0:
            cls._base.cleanup()
            raise unittest.SkipTest("the package's files cannot be put in place of /usr here "
                                    f"(needs root, or user namespaces): {tried.stderr.strip()}")

    @classmethod
    def tearDownClass(cls):
        cls._base.cleanup()

    @classmethod
    def installed(cls, command):
        """`command` with the package's /usr in place of the system's, run as the player."""
        mount = 'mount -t overlay overlay -o "lowerdir=$0/usr:/usr" /usr'
        if AS_ROOT:
            become = shlex.join(as_user(cls.uid, cls.gid))
            namespaces = ["unshare", "--mount", "--propagation", "private"]
        else:
            become = f"unshare --user --map-user={cls.uid} --map-group={cls.gid} --"
            namespaces = ["unshare", "--user", "--map-root-user", "--mount"]
        return [*namespaces, "--", "sh", "-c", f'{mount} && exec {become} "$@"', cls.root,
                *command]

    @staticmethod
    def environment(home, **variables):
        """Nothing but HOME (None: unset), PATH, the terminal, the locale, no sound device and
        `variables`."""
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin:/usr/games", "TERM": "tmux-256color",
               "LC_ALL": "C.UTF-8", "XDG_CONFIG_HOME": no_sound_config(), **variables}
        if home is not None:
            env["HOME"] = home
        return ["env", "-i", *(f"{k}={v}" for k, v in env.items())]

    def player_dir(self, name):
        """A new directory of the player's."""
        path = tempfile.mkdtemp(prefix=f"{name}-", dir=self.base)
        os.chmod(path, 0o755)
        self.give(path)
        return path

    def give(self, top):
        """What the test made under `top` becomes the player's."""
        if AS_ROOT:
            for directory, _, files in os.walk(top):
                for path in [directory, *(os.path.join(directory, f) for f in files)]:
                    os.lchown(path, self.uid, self.gid)

    def fill(self, directory, files):
        os.makedirs(directory, exist_ok=True)
        for name, data in files.items():
            pathlib.Path(directory, name).write_bytes(data)
        self.give(directory)

    def run_piped(self, cwd, home, **variables):
        """The installed command with its input and output pipes, and no input."""
        return subprocess.run(self.installed([*self.environment(home, **variables), COMMAND]),
                              stdin=subprocess.DEVNULL, capture_output=True, cwd=cwd,
                              timeout=30)

    def terminal(self, cwd, home, command=(COMMAND,), shell=True, **variables):
        """The command in a terminal of 80x25; `shell` shows its status as DONE-<status>."""
        words = shlex.join(self.installed([*self.environment(home, **variables), *command]))
        return Terminal(in_shell(words) if shell else words, cwd)

    def first_record_line(self, cwd, home, **variables):
        """The record line of the first round, after which the game is ended by Ctrl-D."""
        with self.terminal(cwd, home, **variables) as t:
            screen = t.wait_for(lambda s: is_guess_prompt(s, 5), "the first guess prompt")
            t.key("C-d")
            t.wait_for_text("DONE-0")
            return screen.line(0)

    def library(self):
        """The fileChanges library where the player may read it, whatever the checkout's path
        allows."""
        library = os.path.join(self.base, "fileChanges.so")
        shutil.copyfile(FILE_CHANGES, library)
        os.chmod(library, 0o755)
        return library

    def starting_pair(self):
        return {name: pathlib.Path(self.root, STARTING.lstrip("/"), name).read_bytes()
                for name in ("hi.dat", "points.dat")}

    def test_first_start_makes_the_players_record_and_plays_with_it(self):
        for case in ("~/.local/share", "XDG_DATA_HOME"):
            with self.subTest(case):
                home, empty = self.player_dir("home"), self.player_dir("empty")
                variables = {}
                made = [".local", ".local/share", ".local/share/zgadnij"]
                top = home
                if case == "XDG_DATA_HOME":
                    top = self.player_dir("data")
                    variables["XDG_DATA_HOME"] = os.path.join(top, "games", "data")
                    made = ["games", "games/data", "games/data/zgadnij"]
                record = os.path.join(top, made[-1])

                # The first start makes the directory and its parents, 0700, copies the
                # starting pair in and plays with it.
                self.assertEqual(self.first_record_line(empty, home, **variables),
                                 record_line(OLD_NAME, " 25 ").rstrip())
                self.assertEqual({n: pathlib.Path(record, n).read_bytes()
                                  for n in os.listdir(record)}, self.starting_pair())
                for directory in made:
                    info = os.stat(os.path.join(top, directory))
                    self.assertEqual((oct(info.st_mode & 0o7777), info.st_uid),
                                     (oct(0o700), self.uid), directory)
                if case == "XDG_DATA_HOME":
                    self.assertEqual(os.listdir(home), [])

                # A record of -1, which a lost round beats: the new one is stored there...
                pathlib.Path(record, "points.dat").write_bytes(b" -1 \r\n")
                with self.terminal(empty, home, **variables) as t:
                    lose_round(t)
                    t.enter("N")
                    t.wait_for(lambda s: s.line(NAME_PROMPT_ROW).startswith(" Wpisz"),
                               "the name prompt")
                    t.enter("Ola")
                    t.wait_for_text("DONE-0")
                self.assertEqual(pathlib.Path(record, "hi.dat").read_bytes(), b"Ola\r\n")

                # ...and the next start, from anywhere, shows it; the empty directory stays so.
                self.assertEqual(self.first_record_line(self.player_dir("elsewhere"), home,
                                                        **variables),
                                 record_line("Ola", " 0 ").rstrip())
                self.assertEqual(os.listdir(empty), [])

    def test_a_first_start_killed_before_any_change_leaves_what_the_next_start_plays_with(self):
        library = self.library()
        left = []
        for change in itertools.count(1):
            home = self.player_dir("home")
            record = os.path.join(home, ".local/share/zgadnij")
            killed = self.run_piped(self.player_dir("away"), home, LD_PRELOAD=library,
                                    FILE_CHANGES_KILL_BEFORE=str(change))
            if killed.returncode != -signal.SIGKILL:
                self.assertEqual(killed.returncode, 0, killed.stderr)
                break
            left.append(set(os.listdir(record)) if os.path.isdir(record) else set())
            with self.subTest(killed_before_change=change):
                # Whatever the kill left, the next start plays with the whole starting pair and
                # leaves nothing else.
                self.assertEqual(self.first_record_line(self.player_dir("away"), home),
                                 record_line(OLD_NAME, " 25 ").rstrip())
                self.assertEqual({n: pathlib.Path(record, n).read_bytes()
                                  for n in os.listdir(record)}, self.starting_pair())
        # The kills reached into the seeding: one of them left its entry.
        self.assertTrue(any(ENTRY_FILE in names for names in left), left)

    def test_a_power_cut_in_a_first_start_leaves_what_the_next_start_plays_with(self):
        home = self.player_dir("home")
        record = os.path.join(home, ".local/share/zgadnij")
        with tempfile.TemporaryFile() as trace:
            os.set_inheritable(trace.fileno(), True)
            first = subprocess.run(
                self.installed([*self.environment(home, LD_PRELOAD=self.library(),
                                                  FILE_CHANGES_TRACE_FD=str(trace.fileno())),
                                COMMAND]),
                stdin=subprocess.DEVNULL, capture_output=True, cwd=self.player_dir("away"),
                timeout=30, pass_fds=(trace.fileno(),))
            self.assertEqual(first.returncode, 0, first.stderr)
            trace.seek(0)
            changes = parse_trace(trace.read())
        self.assertIn(("syncdir",), changes, "no change was traced")
        for state in sorted(every_state({}, changes), key=sorted):
            with self.subTest(state=dict(state)):
                shutil.rmtree(record)
                self.fill(record, dict(state))
                os.chmod(record, 0o700)
                result = self.run_piped(self.player_dir("away"), home)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout.decode().split("\n", 1)[0],
                                 record_line(OLD_NAME, " 25 "))
                self.assertEqual({n: pathlib.Path(record, n).read_bytes()
                                  for n in os.listdir(record)}, self.starting_pair())

    def test_plays_in_a_directory_that_holds_a_record_file(self):
        # (what the directory holds, what the game shows first)
        cases = [
            ({"hi.dat": b"Ewa\r\n", "points.dat": b" 7 \r\n"}, record_line("Ewa", " 7 ")),
            ({"HI.DAT": b"Ewa\r\n", "points.dat": b" 7 \r\n"}, record_line("Ewa", " 7 ")),
            # Half a record: the game's own report, for this directory.
            ({"points.dat": b" 7 \r\n"}, None),
        ]
        for files, first_line in cases:
            with self.subTest(sorted(files)):
                home, here = self.player_dir("home"), self.player_dir("here")
                self.fill(here, files)
                result = self.run_piped(here, home)
                if first_line is None:
                    self.assertEqual(result.stderr.decode().splitlines(), [
                        f"zgadnij: nie znaleziono pliku rekordu „hi.dat” w katalogu {here}.",
                        *advice(STARTING)])
                    self.assertEqual(result.returncode, 1)
                else:
                    self.assertIn(first_line.rstrip(), result.stdout.decode())
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(sorted(os.listdir(here)), sorted(files))
                self.assertEqual(os.listdir(home), [])

    def test_in_a_sticky_directory_only_the_players_record_files_choose_it(self):
        """A directory anybody may write, sticky as /tmp is: a stranger's record files there
        are not the player's record, so the game plays the player's own; the player's own
        pair there is played."""
        if not AS_ROOT:
            self.skipTest("needs root, for a stranger's files")
        stranger = self.uid + 1
        # (the files there and whose they are, what the game shows first)
        cases = [
            ("a stranger's lone name file", {"hi.dat": b"Oszust\r\n"}, stranger,
             record_line(OLD_NAME, " 25 ")),
            ("a stranger's pair", {"hi.dat": b"Oszust\r\n", "points.dat": b" 7 \r\n"},
             stranger, record_line(OLD_NAME, " 25 ")),
            ("the player's own pair", {"hi.dat": b"Ewa\r\n", "points.dat": b" 7 \r\n"},
             self.uid, record_line("Ewa", " 7 ")),
        ]
        for what, files, owner, first_line in cases:
            with self.subTest(what):
                home, here = self.player_dir("home"), self.player_dir("sticky")
                self.fill(here, files)
                os.chown(here, 0, 0)
                os.chmod(here, 0o1777)
                for name in files:
                    os.chown(os.path.join(here, name), owner, owner)
                before = snapshot(here)
                result = self.run_piped(here, home)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout.decode().split("\n", 1)[0], first_line)
                self.assertEqual(snapshot(here), before)

    def test_a_relative_xdg_data_home_is_not_used(self):
        for value in ("data", "./data", ""):
            with self.subTest(value):
                home, here = self.player_dir("home"), self.player_dir("here")
                self.fill(os.path.join(home, ".local/share/zgadnij"),
                          {"hi.dat": b"Ewa\r\n", "points.dat": b" 7 \r\n"})
                result = self.run_piped(here, home, XDG_DATA_HOME=value)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertIn(record_line("Ewa", " 7 ").rstrip(), result.stdout.decode())
                self.assertEqual(os.listdir(here), [])

    def test_every_way_to_fail_is_one_report_of_the_game_and_status_1(self):
        unwritable = "Permission denied"

        def own(home):
            return os.path.join(home, ".local/share/zgadnij")

        def unreadable_record_directory(home, _):
            self.fill(own(home), self.starting_pair())
            os.chmod(own(home), 0)

        def half_a_record(name):
            return lambda home, _: self.fill(own(home), {name: self.starting_pair()[name]})

        def record_directory_not_writable(home, _):
            os.makedirs(own(home))
            self.give(home)
            os.chmod(own(home), 0o500)

        def local_a_plain_file(home, _):
            pathlib.Path(home, ".local").write_bytes(b"")
            self.give(home)

        # (the way, what it sets up in HOME and the working directory, HOME's value (None:
        # unset), the report's lines)
        cases = [
            ("an unreadable record directory", unreadable_record_directory, "$HOME",
             lambda home, _: [f"zgadnij: nie można otworzyć katalogu {own(home)}, w którym "
                              f"leżą pliki rekordu: {unwritable}."]),
            ("a HOME that may not be written", lambda home, _: os.chmod(home, 0o555), "$HOME",
             lambda home, _: [f"zgadnij: nie można utworzyć katalogu {home}/.local, w którym "
                              f"ma leżeć rekord gracza: {unwritable}."]),
            ("~/.local a plain file", local_a_plain_file, "$HOME",
             lambda home, _: [f"zgadnij: nie można utworzyć katalogu {home}/.local, w którym "
                              "ma leżeć rekord gracza: Not a directory."]),
            ("no HOME", lambda home, _: None, None, lambda home, _: no_home_report()),
            ("a relative HOME", lambda home, _: None, "home", lambda home, _: no_home_report()),
            ("a record directory that may not be written", record_directory_not_writable,
             "$HOME",
             lambda home, _: [f"zgadnij: nie można skopiować pliku startowego „hi.dat” z "
                              f"{STARTING} do katalogu {own(home)}: {unwritable}."]),
            # Never filled up over the file that is there: the missing one is reported.
            ("only points.dat", half_a_record("points.dat"), "$HOME",
             lambda home, _: [f"zgadnij: nie znaleziono pliku rekordu „hi.dat” w katalogu "
                              f"{own(home)}.", *advice(STARTING)]),
            ("only hi.dat", half_a_record("hi.dat"), "$HOME",
             lambda home, _: [f"zgadnij: nie znaleziono pliku rekordu „points.dat” w katalogu "
                              f"{own(home)}.",
                              f"         Skopiuj plik startowy points.dat z {STARTING} do tego "
                              "katalogu",
                              "         i uruchom grę ponownie."]),
        ]
        for way, set_up, home_value, report in cases:
            with self.subTest(way):
                home, here = self.player_dir("home"), self.player_dir("here")
                set_up(home, here)
                before = snapshot(self.base)
                try:
                    result = self.run_piped(here, home if home_value == "$HOME" else home_value)
                    self.assertEqual(result.stderr.decode().splitlines(), report(home, here))
                    self.assertEqual((result.returncode, result.stdout), (1, b""))
                    self.assertEqual(snapshot(self.base), before)
                finally:
                    open_up(home)

    def test_the_desktop_entry_keeps_a_report_until_enter_and_a_game_only_until_its_end(self):
        desktop = pathlib.Path(self.root, "usr/share/applications/zgadnij.desktop").read_text()
        exec_value = next(line.split("=", 1)[1] for line in desktop.splitlines()
                          if line.startswith("Exec="))
        command = exec_arguments(exec_value)

        # A report (~/.local is a plain file): it stays on the screen, the game has ended and
        # the shell it ran in is left, asleep on the terminal (not waiting for a child); Enter
        # closes the window.
        home, here = self.player_dir("home"), self.player_dir("here")
        pathlib.Path(home, ".local").write_bytes(b"")
        with self.terminal(here, home, command, shell=False) as t:
            t.wait_for_text("zgadnij: nie można utworzyć katalogu")
            wait_until(lambda: all(name != "zgadnij" for name, *_ in process_tree(t.pid)),
                       "the game's end")
            name, state, waits = process_tree(t.pid)[-1]
            self.assertEqual((name, state), ("sh", "S"))
            self.assertNotEqual(waits, "do_wait")
            self.assertTrue(t.alive())
            # The report whole, wherever the window's edge broke its lines: between words, and
            # within a path longer than a line (the temporary directory's may be).
            shown = "".join("".join(t.screen().lines()).split())
            self.assertIn("".join(f"zgadnij: nie można utworzyć katalogu {home}/.local, w którym "
                                  "ma leżeć rekord gracza: Not a directory.".split()), shown)
            self.assertIn("Enterzamykaokno.", shown)
            t.enter()
            wait_until(lambda: not t.alive(), "the window to close after Enter")

        # A game that ends well closes the window at once.
        home = self.player_dir("home")
        self.fill(os.path.join(home, ".local/share/zgadnij"), self.starting_pair())
        with self.terminal(self.player_dir("here"), home, command, shell=False) as t:
            t.wait_for(lambda s: is_guess_prompt(s, 5), "the first guess prompt")
            t.key("C-d")
            wait_until(lambda: not t.alive(), "the window to close at the game's end")


class DevelopmentBuild(unittest.TestCase):
    def test_plays_only_where_it_is_started(self):
        with tempfile.TemporaryDirectory(prefix="zgadnij-tree-") as base:
            here, home, data = (os.path.join(base, n) for n in ("here", "home", "data"))
            for record in (os.path.join(home, ".local/share/zgadnij"),
                           os.path.join(data, "zgadnij")):
                os.makedirs(record)
                for name in ("hi.dat", "points.dat"):
                    shutil.copy(os.path.join(TREE_DATA, name), record)
            os.mkdir(here)
            before = snapshot(base)
            result = subprocess.run([TREE_GAME], stdin=subprocess.DEVNULL, capture_output=True,
                                    cwd=here, env={"HOME": home, "XDG_DATA_HOME": data,
                                                   "LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"})
            report = result.stderr.decode().splitlines()
            self.assertEqual(report[0], "zgadnij: nie znaleziono pliku rekordu „points.dat” "
                                        f"w katalogu {here}.")
            self.assertEqual(joined(report[1:]), joined(advice(TREE_DATA)))
            self.assertEqual(result.returncode, 1)
            self.assertEqual(snapshot(base), before)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(f"usage: {sys.argv[0]} <directory of the package build> <zgadnij of this tree> "
                 "<data directory of this tree> <fileChanges library> [unittest args]")
    OUT, TREE_GAME, TREE_DATA, FILE_CHANGES = (os.path.abspath(a) for a in sys.argv[1:5])
    require(missing_tools(["tmux"]))
    run_tests(sys.argv[5:])
