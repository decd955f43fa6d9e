"""Several games in one directory, driven through random interleavings of round starts, lost
rounds, record entries, typing, kills and stops (as Ctrl-Z does): however they interleave, the
directory ends with one whole record, the highest total of the games that ended their entry,
no game stops with a write error, and the next start leaves no entry file behind.

Each interleaving has a seed of its own, shown with every fault; INTERLEAVING_SEED replays a run.
"""

import os
import random
import signal
import time
import unittest

from harness.game import (BELOW_ZERO, EXIT_DATE, INSTRUCTION, NAME_PROMPT, PLAY_AGAIN, WIN,
                          PlayDir, frozen_clock_environment, frozen_target, main, run_piped)
from harness.pty import Pty

INTERLEAVINGS = 200
GAMES = 3
STEPS = 20
WRITE_ERROR = b"zgadnij: "


class Game:
    """One game of the interleaving and what the test knows of it."""

    def __init__(self, path, name, target):
        self.pty = Pty(path, env=frozen_clock_environment())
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
                "name": ["letters", "enter", "enter", "enter and kill", "stop", "kill"]}[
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


class Interleaving:
    def __init__(self, seed, target):
        self.random = random.Random(seed)
        self.seed, self.target = seed, target
        self.started = 0
        self.ended = []       # (name, total) of entries that ended
        self.cut_short = []   # (name, total) of entries killed right after Enter
        self.faults = []

    def start(self, path):
        self.started += 1
        return Game(path, f"Gracz{self.started}", self.target)

    def check_shown(self, game, shown):
        if WRITE_ERROR in shown:
            at = shown.index(WRITE_ERROR)
            self.faults.append(f"{game.name} reported {shown[at:at + 200]!r}")

    def step(self, games, at, path):
        game = games[at]
        action = self.random.choice(game.actions())
        p = game.pty
        if action == "kill" or action == "enter and kill":
            if action == "enter and kill":
                p.type(game.typed_rest() + "\n")
                self.cut_short.append((game.name, game.points))
            self.check_shown(game, game.end())
            games[at] = self.start(path)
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
            self.ended.append((game.name, game.points))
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
                for game in games:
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
        """The highest total of the ended entries, or a higher one killed right after Enter."""
        best = max([total for _, total in self.ended], default=None)
        possible = {entry for entry in self.ended if entry[1] == best}
        possible |= {entry for entry in self.cut_short if best is None or entry[1] > best}
        files = {(name.encode() + b"\r\n", f" {total} \r\n".encode()) for name, total in possible}
        if best is None:
            files.add(old)
        if stored not in files:
            self.faults.append(f"stored {stored!r}; expected one of {sorted(files)} (ended: "
                               f"{self.ended}, killed right after Enter: {self.cut_short})")


class Interleavings(unittest.TestCase):
    def test_games_in_one_directory_keep_the_highest_record(self):
        target = frozen_target()
        base = int(os.environ.get("INTERLEAVING_SEED", time.time_ns() % 1_000_000_000))
        count = 1 if "INTERLEAVING_SEED" in os.environ else INTERLEAVINGS
        faults, entries = [], 0
        for seed in range(base, base + count):
            run = Interleaving(seed, target)
            try:
                run.run()
            except AssertionError as error:
                run.faults.append(str(error)[:600])
            entries += len(run.ended)
            faults += [f"seed {seed} (INTERLEAVING_SEED={seed}): {f}" for f in run.faults]
        print(f"\n{count} interleavings from seed {base}: {entries} record entries ended",
              flush=True)
        self.assertEqual(faults, [])


if __name__ == "__main__":
    main(slow_rename=True)
