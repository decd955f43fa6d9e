"""What a power cut may leave of a game's changes to a directory, as POSIX allows: a file's
bytes written since its last fsync may be lost, or cut anywhere, and a change of its length
since then made or not; the directory's entries changed since its last fsync (creates, renames,
unlinks) may have reached the disk in any subset and any order, each rename whole; what was
fsynced stays. The changes are those that the fileChanges library traces."""

import itertools


def parse_trace(trace):
    """The changes that a trace (bytes) tells, each a tuple: ("create", inode, name), ("write",
    inode, offset, bytes), ("truncate", inode, length), ("fsync", inode), ("syncdir",),
    ("rename", from, to), ("unlink", name)."""
    changes = []
    for line in trace.decode().splitlines():
        kind, *args = line.split(" ")
        if kind == "write":
            changes.append((kind, int(args[0]), int(args[1]), bytes.fromhex(args[2])))
        elif kind == "truncate":
            changes.append((kind, int(args[0]), int(args[1])))
        elif kind in ("create", "fsync"):
            changes.append((kind, int(args[0]), *args[1:]))
        else:
            changes.append((kind, *args))
    return changes


def every_state(start, changes, inodes=None):
    """Every directory (a frozenset of (name, bytes)) that a cut at any point of `changes`,
    made to the files `start` (name: bytes), may leave; `inodes` (name: inode) tells which of
    them a change to a file that was there before names."""
    disk = Disk(start, inodes or {})
    states = set(disk.states())
    for change in changes:
        disk.change(change)
        states |= disk.states()
    return states


class Disk:
    """What a write has changed so far, and what of it the disk is sure to hold."""

    def __init__(self, start, inodes):
        # Files by a number of their own (an inode number may come back for a later file).
        self.files = {}  # number: (durable bytes, [(offset, bytes) or length, since])
        self.durable = {}  # name: file number, as the directory was last fsynced
        self.current = {}  # name: file number, as the game sees it
        self.since = []  # entry changes since the directory's last fsync
        self.inodes = {}  # inode: file number
        for name, data in start.items():
            self.durable[name] = self.current[name] = self.new_file(data)
            if name in inodes:
                self.inodes[inodes[name]] = self.current[name]

    def new_file(self, data=b""):
        self.files[len(self.files)] = (data, [])
        return len(self.files) - 1

    def change(self, change):
        kind, *args = change
        if kind == "create":
            inode, name = args
            self.inodes[inode] = number = self.new_file()
            self.entry(("bind", name, number))
        elif kind in ("write", "truncate"):
            inode, *written = args
            durable, pending = self.files[self.inodes[inode]]
            self.files[self.inodes[inode]] = (durable, pending + [tuple(written)])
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
        """What the file may hold after a cut: its durable bytes and then the changes since, in
        their order, the last of them lost (a write also cut anywhere); the whole of them last."""
        data, pending = self.files[number]
        held = []
        for change in pending:
            if len(change) == 1:
                held.append(data)
                data = data[:change[0]].ljust(change[0], b"\0")
                continue
            offset, written = change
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
