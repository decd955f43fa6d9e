"""A power cut during a record write. One write's changes to the directory are traced (each
create, write with its bytes, truncate, fsync of a file or of the directory, rename and unlink),
and every state the disk may hold after a cut at any point is built from them
(harness/power_cuts.py): for a write by way of an entry file, and for one in place, where the
directory takes no new files, whole, stopped by a full disk or killed before each of its
changes, together with the next start that finishes or rolls back what it left.

A game started in each state shows the old record or the new one, whole (the new one where a
whole entry file is left; the one that the finishing start showed, in a state that start's own
changes left), and the next record write leaves nothing but the two record files."""

import os
import subprocess
import tempfile
import unittest

import harness.game
from harness.game import (BELOW_ZERO, ENTRY_FILE, NEW, NEW_NAME, OLD, OLD_NAME, TIMEOUT,
                          PlayDir, entry_bytes, file_changes_environment,
                          frozen_clock_environment, frozen_target, main, record_line, run_piped)
from harness.players import PLAYER, no_new_files
from harness.power_cuts import every_state, parse_trace
SHOWN = {OLD: record_line(OLD_NAME, "-1 "), NEW: record_line(NEW_NAME, " 0 ")}
NEXT = (b"Zenon\r\n", b" 20 \r\n")  # the record the game in each state stores
WIN = f"0\n0\n0\nN\n{NEW_NAME}\n".encode()  # a game lost with 0 points, which beats OLD


def traced_run(play, script, before=(), **settings):
    """A game run on `script` in `play`, its changes to the file system traced and the
    fileChanges library set by `settings`: (its result, the changes)."""
    with tempfile.TemporaryFile() as trace:
        result = subprocess.run(
            [*before, harness.game.GAME], cwd=play.path, capture_output=True, input=script,
            timeout=TIMEOUT, env=file_changes_environment(trace_fd=trace.fileno(), **settings),
            pass_fds=(trace.fileno(),))
        trace.seek(0)
        return result, parse_trace(trace.read())


def first_line(result):
    return result.stdout.decode("utf-8", "replace").split("\n", 1)[0]


class Traced:
    """What a power cut may leave of one store and, when given, of the next start after it:
    each state with the records that a game started in it may show."""

    def __init__(self, play, shown=(OLD, NEW), in_place=False):
        self.in_place = in_place  # whether the directory takes no new files
        self.start = play.files()
        self.inodes = {name: os.stat(os.path.join(play.path, name)).st_ino
                       for name in self.start}
        self.shown = [SHOWN[r] for r in shown]
        self.store, self.finish, self.finished = [], [], None

    def then(self, changes, result):
        """The changes of the next start, which showed the record in `result`."""
        self.finish, self.finished = changes, first_line(result)

    def states(self):
        """{state: the record lines a game in it may show}"""
        during = every_state(self.start, self.store, self.inodes)
        after = every_state(self.start, self.store + self.finish, self.inodes) - during
        return {**{state: set(self.shown) for state in during},
                **{state: {self.finished} for state in after}}


def entry_store():
    with PlayDir(points=BELOW_ZERO) as play:
        traced = Traced(play)
        result, traced.store = traced_run(play, WIN)
        assert result.returncode == 0 and play.record() == NEW, (result, play.files())
        return [traced]


def in_place(settings, shown=(OLD, NEW)):
    """Stores in place, the fileChanges library set so by each of `settings` in turn until one
    store goes through, each followed by a plain start; each store that does not go through
    may leave the records `shown`."""
    stores = []
    for each in settings:
        with PlayDir(points=BELOW_ZERO) as play:
            no_new_files(play.path)
            traced = Traced(play, shown, in_place=True)
            result, traced.store = traced_run(play, WIN, PLAYER, **each)
            started, changes = traced_run(play, b"", PLAYER)
            traced.then(changes, started)
            os.chmod(play.path, 0o755)
            stores.append(traced)
            if result.returncode == 0:
                assert play.record() == NEW, (result, play.files())
                traced.shown = [SHOWN[OLD], SHOWN[NEW]]
                return stores
            assert result.returncode == (1 if shown == (OLD,) else -9), result
    raise AssertionError(f"no store went through: {settings}")


STORES = [
    ("by way of an entry file", entry_store),
    ("in place", lambda: in_place([{}])),
    ("in place, the disk full after each write in turn",
     lambda: in_place([{"full_after_writes": n} for n in range(100)], shown=(OLD,))),
    ("in place, killed before each change in turn",
     lambda: in_place([{"kill_before": n} for n in range(1, 100)])),
]


class PowerCut(unittest.TestCase):
    maxDiff = None  # each fault whole
    def test_every_state_a_power_cut_may_leave(self):
        target = frozen_target()
        next_write = f"{target}\n\n0\n0\n0\nN\nZenon\n".encode()
        whole_entry = entry_bytes(*NEW)
        for what, stores in STORES:
            with self.subTest(what):
                traced = stores()
                # A state that several stores may leave shows what each of them allows.
                states = {}
                for each in traced:
                    for state, shown in each.states().items():
                        states[state] = states.get(state, shown) & shown
                changes = sum(len(each.store) + len(each.finish) for each in traced)
                self.assertIn(("fsync",), [change[:1] for each in traced for change in each.store],
                              "no change was traced: is fileChanges loaded?")
                in_place = traced[0].in_place
                faults = [fault for state in sorted(states, key=sorted)
                          if (fault := self.fault(dict(state), states[state], in_place,
                                                  next_write, whole_entry))]
                print(f"\n{what}: {len(states)} states a power cut may leave, from {changes} "
                      f"changes of {len(traced)} record writes; {len(faults)} faulty", flush=True)
                self.assertEqual(faults[:10], [])

    def fault(self, files, shown, in_place, next_write, whole_entry):
        """What is wrong with a game started in the directory `files` (one that takes no new
        files, `in_place`), and with its next write."""
        with PlayDir(files=()) as play:
            for name, data in files.items():
                play.write(name, data)
            if in_place:
                no_new_files(play.path)
            result = run_piped(next_write, play.path, frozen_clock_environment(),
                               before=PLAYER if in_place else ())
            os.chmod(play.path, 0o755)
            if files.get(ENTRY_FILE) == whole_entry:
                shown = {SHOWN[NEW]}
            problems = []
            if result.returncode != 0 or result.stderr:
                problems.append(f"the game ended with {result.returncode}: "
                                f"{result.stderr.decode(errors='replace')!r}")
            elif first_line(result) not in shown:
                problems.append(f"it showed {first_line(result)!r}")
            if sorted(os.listdir(play.path)) != ["hi.dat", "points.dat"]:
                problems.append(f"left {sorted(os.listdir(play.path))}")
            elif play.record() != NEXT:
                problems.append(f"the next record is stored as {play.record()!r}")
        return problems and f"{files!r}: " + "; ".join(problems)


if __name__ == "__main__":
    main(file_changes=True)
