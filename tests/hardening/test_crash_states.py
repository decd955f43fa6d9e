"""A power cut during a record write. One write's changes to the directory are traced (each
create, write with its bytes, fsync of a file or of the directory, rename and unlink), and every
state the disk may hold after a cut at any point is built from them, as POSIX allows:

- a file's bytes written since its last fsync may be lost, or cut anywhere;
- the directory's entries changed since its last fsync (creates, renames, unlinks) may have
  reached the disk in any subset and any order, each rename whole;
- what was fsynced stays.

A game started in each state shows the old record or the new one, whole (the new one where a
whole entry file is left), and the next record write leaves nothing but the two record files."""

import itertools
import os
import subprocess
import tempfile
import unittest

import harness.game
from harness.game import (BELOW_ZERO, ENTRY_FILE, NEW, NEW_NAME, OLD, OLD_NAME, TIMEOUT,
                          PlayDir, entry_bytes, file_changes_environment,
                          frozen_clock_environment, frozen_target, main, record_line, run_piped)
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
        changes = []
        for line in trace.read().decode().splitlines():
            kind, *args = line.split(" ")
            if kind == "write":
                changes.append((kind, int(args[0]), int(args[1]), bytes.fromhex(args[2])))
            elif kind in ("create", "fsync"):
                changes.append((kind, int(args[0]), *args[1:]))
            else:
                changes.append((kind, *args))
        return start, changes


class Disk:
    """What a write has changed so far, and what of it the disk is sure to hold."""

    def __init__(self, start):
        # Files by a number of their own (an inode number may come back for a later file).
        self.files = {}  # number: (durable bytes, [(offset, bytes) written since])
        self.durable = {}  # name: file number, as the directory was last fsynced
        self.current = {}  # name: file number, as the game sees it
        self.since = []  # entry changes since the directory's last fsync
        self.inodes = {}  # inode: file number
        for name, data in start.items():
            self.durable[name] = self.current[name] = self.new_file(data)

    def new_file(self, data=b""):
        self.files[len(self.files)] = (data, [])
        return len(self.files) - 1

    def change(self, change):
        kind, *args = change
        if kind == "create":
            inode, name = args
            self.inodes[inode] = number = self.new_file()
            self.entry(("bind", name, number))
        elif kind == "write":
            inode, offset, data = args
            durable, pending = self.files[self.inodes[inode]]
            self.files[self.inodes[inode]] = (durable, pending + [(offset, data)])
        elif kind == "fsync":
            number = self.inodes[args[0]]
            self.files[number] = (self.contents(number)[-1], [])
        elif kind == "syncdir":
            self.durable, self.since = dict(self.current), []
        elif kind == "rename":
            self.entry(("rename", *args, self.current[args[0]]))
        elif kind == "unlink":
            self.entry(("unlink", args[0]))
        else:
            raise AssertionError(f"a change this test does not model: {change}")

    def entry(self, change):
        self.since.append(change)
        self.current = apply(self.current, [change])

    def contents(self, number):
        """What the file may hold after a cut: its durable bytes and then the writes since,
        the last of them lost or cut anywhere; the whole of them last."""
        data, pending = self.files[number]
        held = []
        for offset, written in pending:
            held += [put(data, offset, written[:cut]) for cut in range(len(written))]
            data = put(data, offset, written)
        return held + [data]

    def states(self):
        """Every directory (name: bytes) a cut now may leave."""
        found = set()
        for size in range(len(self.since) + 1):
            for changes in itertools.permutations(self.since, size):
                entries = apply(self.durable, changes)
                numbers = sorted(set(entries.values()))
                for held in itertools.product(*(self.contents(n) for n in numbers)):
                    data = dict(zip(numbers, held))
                    found.add(frozenset((name, data[n]) for name, n in entries.items()))
        return found


def put(data, offset, written):
    return data[:offset].ljust(offset, b"\0") + written + data[offset + len(written):]


def apply(entries, changes):
    entries = dict(entries)
    for change in changes:
        if change[0] == "bind":
            entries[change[1]] = change[2]
        elif change[0] == "rename":
            entries.pop(change[1], None)
            entries[change[2]] = change[3]
        else:
            entries.pop(change[1], None)
    return entries


class PowerCut(unittest.TestCase):
    def test_every_state_a_power_cut_may_leave(self):
        start, changes = traced_write()
        self.assertIn(("syncdir",), changes, "no change was traced: is fileChanges loaded?")
        disk = Disk(start)
        states = set(disk.states())
        for change in changes:
            disk.change(change)
            states |= disk.states()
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
