"""A power cut during a record write. One write's changes to the directory are traced (each
create, write with its bytes, fsync of a file or of the directory, rename and unlink), and every
state the disk may hold after a cut at any point is built from them (harness/power_cuts.py).

A game started in each state shows the old record or the new one, whole (the new one where a
whole entry file is left), and the next record write leaves nothing but the two record files."""

import os
import subprocess
import tempfile
import unittest

import harness.game
from harness.game import (BELOW_ZERO, ENTRY_FILE, NEW, NEW_NAME, OLD, OLD_NAME, TIMEOUT,
                          PlayDir, entry_bytes, file_changes_environment,
                          frozen_clock_environment, frozen_target, main, record_line, run_piped)
from harness.power_cuts import every_state, parse_trace
SHOWN = {OLD: record_line(OLD_NAME, "-1 "), NEW: record_line(NEW_NAME, " 0 ")}
NEXT = (b"Zenon\r\n", b" 20 \r\n")  # the record the game in each state stores


def traced_write():
    """The starting files and the changes of one record write that beats them, each a tuple:
    ("create", inode, name), ("write", inode, offset, bytes), ("fsync", inode), ("syncdir",),
    ("rename", from, to), ("unlink", name)."""
    with PlayDir(points=BELOW_ZERO) as play, tempfile.TemporaryFile() as trace:
        start = play.files()
        result = subprocess.run(
            [harness.game.GAME], cwd=play.path, capture_output=True,
            input=f"0\n0\n0\nN\n{NEW_NAME}\n".encode(), timeout=TIMEOUT,
            env=file_changes_environment(trace_fd=trace.fileno()), pass_fds=(trace.fileno(),))
        assert result.returncode == 0 and play.record() == NEW, (result, play.files())
        trace.seek(0)
        return start, parse_trace(trace.read())


class PowerCut(unittest.TestCase):
    def test_every_state_a_power_cut_may_leave(self):
        start, changes = traced_write()
        self.assertIn(("syncdir",), changes, "no change was traced: is fileChanges loaded?")
        states = every_state(start, changes)
        target = frozen_target()
        next_write = f"{target}\n\n0\n0\n0\nN\nZenon\n".encode()
        whole_entry = entry_bytes(*NEW)
        faults = []
        for state in sorted(states, key=sorted):
            files = dict(state)
            with PlayDir(files=()) as play:
                for name, data in files.items():
                    play.write(name, data)
                result = run_piped(next_write, play.path, frozen_clock_environment())
                first = result.stdout.decode("utf-8", "replace").split("\n", 1)[0]
                shown = [SHOWN[NEW]] if files.get(ENTRY_FILE) == whole_entry else SHOWN.values()
                problems = []
                if result.returncode != 0 or result.stderr:
                    problems.append(f"the game ended with {result.returncode}: "
                                    f"{result.stderr.decode(errors='replace')!r}")
                elif first not in shown:
                    problems.append(f"it showed {first!r}")
                if sorted(os.listdir(play.path)) != ["hi.dat", "points.dat"]:
                    problems.append(f"left {sorted(os.listdir(play.path))}")
                elif play.record() != NEXT:
                    problems.append(f"the next record is stored as {play.record()!r}")
                if problems:
                    faults.append(f"{files!r}: " + "; ".join(problems))
        print(f"\n{len(states)} states a power cut may leave, from {len(changes)} changes of "
              f"one record write; {len(faults)} faulty", flush=True)
        self.assertEqual(faults[:10], [])


if __name__ == "__main__":
    main(file_changes=True)
