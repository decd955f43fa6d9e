"""Several games in one directory, driven through random interleavings of round starts, lost
rounds, record entries, typing, kills (some between the two file replacements of a record
write) and stops (as Ctrl-Z does): however they interleave, the directory ends with one whole
record, the one that the entries leave in the order they were made (each that ended stores a
total that beats the record; one killed after Enter may have), no game stops with a write
error, and the next start leaves no entry file behind.

Each interleaving has a seed of its own, shown with every fault; INTERLEAVING_SEED replays a run.
"""

import os
import pathlib
import random
import select
import signal
import subprocess
import time
import unittest

import harness.game
from harness.game import (BELOW_ZERO, EXIT_DATE, INSTRUCTION, NAME_PROMPT, NEW, NEW_NAME,
                          PLAY_AGAIN, TIMEOUT, WAIT_LINE, WIN, HeldRecord, PlayDir,
                          file_changes_environment, frozen_target,
                          game_environment, main, record_line, run_piped)
from harness.pty import Pty, SlowedStore
from harness.sound import FileDevice, notes

INTERLEAVINGS = 200
GAMES = 3
STEPS = 20
WRITE_ERROR = b"zgadnij: "


class Game:
    """One game of the interleaving and what the test knows of it."""

    def __init__(self, path, name, target):
        # Each file replacement pauses a moment and is told on a pipe, so that a kill can land
        # between the two of a record write.
        self.pty = SlowedStore(path, 2000, frozen=True)
        self.notices = self.pty.notices
        self.name, self.target = name, target
        self.points = 0
        self.state = "round"
        self.stopped = False
        self.pty.expect(INSTRUCTION)

    def actions(self):
        if self.stopped:
            return ["continue", "kill"]
        return {"round": ["win", "win", "lose", "lose", "stop", "kill"],
                "again": ["T", "T", "N", "stop", "kill"],
                "name": ["letters", "enter", "enter", "enter and kill", "enter and kill between",
                         "stop", "kill"]}[
                    self.state]

    def typed_rest(self):
        """The letters of the name not typed yet."""
        rest = self.name[self.letters:]
        self.letters = len(self.name)
        return rest

    def end(self):
        """Kills the game; returns what it showed."""
        if self.pty.proc.poll() is None:
            self.pty.proc.kill()
        self.pty.finish()
        return self.pty.shown()

    def between_the_replacements(self):
        """Waits until the first record file has been replaced; False when no file is, the
        total being no record by now."""
        while select.select([self.notices], [], [], 0)[0]:
            os.read(self.notices, 64)  # told of an earlier record write
        self.pty.type(self.typed_rest() + "\n")
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if select.select([self.notices], [], [], 0.01)[0]:
                return True
            shown = self.pty.shown()[self.pty.mark:]
            if INSTRUCTION.encode() in shown or EXIT_DATE.encode() in shown:
                return False
        raise AssertionError(f"{self.name}'s record write never began")


class Interleaving:
    def __init__(self, seed, target):
        self.random = random.Random(seed)
        self.seed, self.target = seed, target
        self.started = 0
        self.entries = []     # (name, total, whether it ended or was killed after Enter)
        self.between = 0      # kills between the two file replacements of a record write
        self.over_a_kill = 0  # records stored right after such a kill by a game that read before
        self.faults = []

    def start(self, path):
        self.started += 1
        return Game(path, f"Gracz{self.started}", self.target)

    def check_shown(self, game, shown):
        if WRITE_ERROR in shown:
            at = shown.index(WRITE_ERROR)
            self.faults.append(f"{game.name} reported {shown[at:at + 200]!r}")

    def step(self, games, at, path, action=None):
        game = games[at]
        if game is None:
            # A killed game's place is taken at its next turn: other games may store a record
            # over what the killed one left before a new game settles it.
            games[at] = self.start(path)
            return
        action = action or self.random.choice(game.actions())
        p = game.pty
        if action in ("kill", "enter and kill", "enter and kill between"):
            if action == "enter and kill":
                p.type(game.typed_rest() + "\n")
                self.entries.append((game.name, game.points, False))
            elif action == "enter and kill between":
                self.between += game.between_the_replacements()
                self.entries.append((game.name, game.points, False))
            self.check_shown(game, game.end())
            games[at] = None
            # A game that read the record before the kill stores one over what it left.
            waiting = [i for i, g in enumerate(games) if g and g.state == "name" and not g.stopped]
            if action == "enter and kill between" and waiting:
                self.over_a_kill += 1
                self.step(games, self.random.choice(waiting), path, "enter")
        elif action == "stop":
            os.kill(p.proc.pid, signal.SIGSTOP)
            game.stopped = True
        elif action == "continue":
            os.kill(p.proc.pid, signal.SIGCONT)
            game.stopped = False
        elif action == "win":
            p.type(f"{self.target}\n")
            p.expect(WIN)
            p.type("\n")
            p.expect(INSTRUCTION)
            game.points += 20
        elif action == "lose":
            p.type("0\n0\n0\n")
            p.expect(PLAY_AGAIN)
            game.state = "again"
        elif action in ("T", "N"):
            p.type(action + "\n")
            if p.expect_any([NAME_PROMPT, INSTRUCTION, EXIT_DATE]) == 0:
                game.state, game.answer, game.letters = "name", action, 0
                return
            self.after_round(games, at, path, action)
        elif action == "letters":
            before = game.letters
            game.letters = min(len(game.name), before + self.random.randint(1, 3))
            p.type(game.name[before:game.letters])
            p.expect(game.name[before:game.letters])
        elif action == "enter":
            p.type(game.typed_rest() + "\n")
            self.entries.append((game.name, game.points, True))
            p.expect_any([INSTRUCTION, EXIT_DATE])
            self.after_round(games, at, path, game.answer)

    def after_round(self, games, at, path, answer):
        game = games[at]
        game.points, game.state = 0, "round"
        if answer == "N":
            status = game.pty.finish()
            self.check_shown(game, game.pty.shown())
            if status != 0:
                self.faults.append(f"{game.name} ended with status {status}")
            games[at] = self.start(path)

    def run(self):
        with PlayDir() as play:
            play.write("points.dat", BELOW_ZERO)
            old = (play.read("hi.dat"), BELOW_ZERO)
            games = [self.start(play.path) for _ in range(GAMES)]
            try:
                for _ in range(STEPS):
                    self.step(games, self.random.randrange(GAMES), play.path)
            finally:
                for game in filter(None, games):
                    self.check_shown(game, game.end())
            after = run_piped(b"", play.path)
            if after.returncode != 0 or after.stderr:
                self.faults.append(f"the next start ended with {after.returncode}: "
                                   f"{after.stderr!r}")
            if play.stray_files() or play.name_files() != ["hi.dat"]:
                self.faults.append(f"left after the next start: {sorted(os.listdir(play.path))}")
                return
            self.check_record(old, (play.read("hi.dat"), play.read("points.dat")))

    def check_record(self, old, stored):
        """What the entries leave in the order they were made: one that ended stores its total
        when that beats the record; one killed after Enter may or may not have."""
        records = {(old, -1)}
        for name, total, ended in self.entries:
            entry = ((name.encode() + b"\r\n", f" {total} \r\n".encode()), total)
            stores = {entry if total > best else (files, best) for files, best in records}
            records = stores if ended else records | stores
        files = {files for files, _ in records}
        if stored not in files:
            self.faults.append(f"stored {stored!r}; expected one of {sorted(files)} (entries "
                               f"in order, False for those killed: {self.entries})")


class Interleavings(unittest.TestCase):
    def test_games_in_one_directory_keep_the_highest_record(self):
        target = frozen_target()
        base = int(os.environ.get("INTERLEAVING_SEED", time.time_ns() % 1_000_000_000))
        count = 1 if "INTERLEAVING_SEED" in os.environ else INTERLEAVINGS
        faults, entries, between, over_a_kill = [], 0, 0, 0
        for seed in range(base, base + count):
            run = Interleaving(seed, target)
            try:
                run.run()
            except AssertionError as error:
                run.faults.append(str(error)[:600])
            entries += sum(ended for _, _, ended in run.entries)
            between += run.between
            over_a_kill += run.over_a_kill
            faults += [f"seed {seed} (INTERLEAVING_SEED={seed}): {f}" for f in run.faults]
        print(f"\n{count} interleavings from seed {base}: {entries} record entries ended, "
              f"{between} killed between the two file replacements, {over_a_kill} stored over "
              "such a kill by a game that had read the record before it", flush=True)
        self.assertEqual(faults, [])


class WaitForAnotherGame(unittest.TestCase):
    def test_the_wait_is_on_the_terminal_while_it_lasts(self):
        """The record held as a game holds it (a write lock on each record file): a game that
        starts says on its terminal that it waits, plays its opening tune meanwhile, and plays
        as soon as the record is free."""
        with PlayDir() as play, FileDevice("capture") as device, HeldRecord(play.path) as held:
            with Pty(play.path, env=device.environment(game_environment())) as game:
                game.expect(WAIT_LINE)
                harness.game.wait_until(lambda: notes(device.samples()),
                                        "the opening tune during the wait")
                self.assertNotIn(INSTRUCTION.encode(), game.shown())
                held.release()
                game.expect(INSTRUCTION)
                game.type("\x04")
                self.assertEqual(game.finish(), 0)


class AStoreUnderWay(unittest.TestCase):
    def test_a_game_that_comes_between_its_renames_or_after_them_waits_for_it(self):
        """A store renames a new file over each record file, pausing after each rename: a game
        started after the first rename or after the second waits for the store's end (the
        store holds each new file's lock before its rename), and then shows the new record."""
        for renames in (1, 2):
            with self.subTest(after_renames=renames), PlayDir(points=BELOW_ZERO) as play, \
                    SlowedStore(play.path, 3_000_000) as storing:
                storing.expect(INSTRUCTION)
                storing.type("0\n0\n0\nN\n")
                storing.expect(NAME_PROMPT)
                storing.type(f"{NEW_NAME}\n")
                for _ in range(renames):
                    self.assertTrue(select.select([storing.notices], [], [], TIMEOUT)[0],
                                    "no rename")
                    os.read(storing.notices, 1)
                with Pty(play.path) as arriving:
                    arriving.expect(WAIT_LINE)
                    self.assertEqual(storing.proc.poll(), None, "the store ended first")
                    arriving.expect(INSTRUCTION)
                    self.assertIn(record_line(NEW_NAME, " 0 ").encode(), arriving.shown())
                    arriving.type("\x04")
                    self.assertEqual(arriving.finish(), 0)
                self.assertEqual(storing.finish(), 0)


class RecordsLinkedIntoOneDirectory(unittest.TestCase):
    def test_two_stores_held_before_their_renames_keep_their_own_names(self):
        """d1/hi.dat and d2/hi.dat link to two name files in one directory, each directory has
        its own points.dat: a store of each is stopped before its first rename (its new name
        file made and held beside the name file), d1 goes on first, then d2: each record ends
        with its own name, and nothing is left beside them."""
        with PlayDir(files=()) as top:
            names = os.path.join(top.path, "names")
            os.mkdir(names)
            for d, holder in (("d1", b"Ala\r\n"), ("d2", b"Bolek\r\n")):
                pathlib.Path(names, "h" + d[1]).write_bytes(holder)
                os.mkdir(os.path.join(top.path, d))
                os.symlink("../names/h" + d[1], os.path.join(top.path, d, "hi.dat"))
                pathlib.Path(top.path, d, "points.dat").write_bytes(BELOW_ZERO)
            stores = {}
            for d, name in (("d1", NEW_NAME), ("d2", "Zyta")):
                stores[d] = subprocess.Popen(
                    [harness.game.GAME], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, cwd=os.path.join(top.path, d),
                    env=file_changes_environment(stop_before_rename=1))
                stores[d].stdin.write(f"0\n0\n0\nN\n{name}\n".encode())
                stores[d].stdin.close()
                # Stopped before its rename, or (with no new file to rename) ended.
                os.waitid(os.P_PID, stores[d].pid, os.WSTOPPED | os.WEXITED | os.WNOWAIT)
            results = {}
            for d in ("d1", "d2"):
                os.kill(stores[d].pid, signal.SIGCONT)
                stderr = stores[d].stderr.read()
                stores[d].stdout.read()
                results[d] = (stores[d].wait(TIMEOUT), stderr)
            self.assertEqual(results, {"d1": (0, b""), "d2": (0, b"")})
            self.assertEqual({n: pathlib.Path(names, n).read_bytes() for n in os.listdir(names)},
                             {"h1": NEW[0], "h2": b"Zyta\r\n"})
            for d in ("d1", "d2"):
                self.assertEqual(pathlib.Path(top.path, d, "points.dat").read_bytes(), NEW[1])


if __name__ == "__main__":
    main(file_changes=True)
