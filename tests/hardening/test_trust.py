"""What other users made never steers the player's game: every kind of record directory, by
everybody who may reach it, with everything a user may leave there, then the player's game
started and a game won and stored; what they may hold of a lock, held meanwhile.

Each planter plants as themselves (setpriv), so only what the kernel lets them make is made; and
as themselves, beforehand, they tell whether they could have changed the record by hand: the
oracle that every cell's promises are checked against. Runs as root, with scratch users of no
account."""

import itertools
import json
import os
import subprocess
import tempfile
import unittest

from harness.game import (BELOW_ZERO, ENTRY_FILE, NAME_PROMPT, WAIT_LINE, entry_bytes, main,
                          record_line, run_piped)
from harness.players import AS_ROOT, GROUP, MEMBER_A, MEMBER_B, OWNER, as_user

PLAYER, STRANGER = MEMBER_A, 4204
USERS = {  # who may plant, as the command that starts a program as them
    "the player": as_user(PLAYER, PLAYER, groups=[GROUP]),
    "another member": as_user(MEMBER_B, MEMBER_B, groups=[GROUP]),
    "a stranger": as_user(STRANGER, STRANGER),
    "the directory's owner": as_user(OWNER, OWNER),
}
PLAYS_AS = USERS["the player"]

# (what, the directory's owner, group and mode, the record files' owner, group and mode)
DIRECTORIES = [
    ("the player's own", PLAYER, PLAYER, 0o700, PLAYER, PLAYER, 0o644),
    ("a group's", OWNER, GROUP, 0o2775, PLAYER, GROUP, 0o664),
    ("a sticky group's", OWNER, GROUP, 0o3775, PLAYER, GROUP, 0o644),
    # Another member's record, which the group may write but only its owner replace: what that
    # member leaves, the player may finish but not clear away.
    ("a sticky group's, the files another member's", OWNER, GROUP, 0o3775, MEMBER_B, GROUP,
     0o664),
    ("one anybody may write, sticky", OWNER, OWNER, 0o1777, PLAYER, PLAYER, 0o644),
    ("one that takes no new files", OWNER, GROUP, 0o2755, PLAYER, GROUP, 0o664),
]

HOLDER, SCORE = b"Ala\r\n", BELOW_ZERO  # the player's record, which a lost game beats
PLANTED_NAME, PLANTED_SCORE = b"Oszust\r\n", b" 999 \r\n"
STORED = (b"Ola\r\n", b" 0 \r\n")
LOSS = b"0\n0\n0\nN\nOla\n"
SECRET = b"echo tajne\n"

# Run as the planter in the record directory: tells whether they could change the record by
# hand (write each record file, or replace it in a directory they may write, where a sticky one
# lets them), then plants; what the kernel refuses them is not planted. A held lock is every
# lock they can take on the directory and each file in it (flock on whatever they may open, a
# write lock of the open file on whatever they may open for writing), held while the player
# plays, for HOLD seconds at most.
PLANTER = r"""
import fcntl, json, os, select, stat, struct, sys
HOLD = 1.5
held = []
def hold():
    lock = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
    takes = ((os.O_RDONLY, lambda fd: fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)),
             (os.O_RDWR, lambda fd: fcntl.fcntl(fd, fcntl.F_OFD_SETLK, lock)))
    for name, (flags, take) in ((n, t) for n in [".", *os.listdir(".")] for t in takes):
        try:
            held.append(os.open(name, flags | os.O_NOFOLLOW | os.O_NONBLOCK))
            take(held[-1])
        except OSError:
            pass
plant, victim, where = json.loads(sys.argv[1])
try:
    os.chdir(where)
except OSError:
    print("false\nready")
    sys.exit()
sticky = os.stat(".").st_mode & stat.S_ISVTX
owns_directory = os.stat(".").st_uid == os.getuid()
def may_change(name):
    mine = os.lstat(name).st_uid == os.getuid()
    return (os.access(name, os.W_OK) or owns_directory or
            os.access(".", os.W_OK | os.X_OK) and (not sticky or mine))
names = [n for n in os.listdir(".") if n.lower() == "hi.dat"] + ["points.dat"]
print(json.dumps(all(may_change(n) for n in names)), flush=True)
def write(name, data):
    with open(name, "xb") as f:
        f.write(data.encode("latin-1"))
try:
    for step, *args in plant:
        if step == "remove": os.remove(args[0])
        elif step == "link": os.symlink(victim if args[1] == "victim" else args[1], args[0])
        elif step == "write": write(*args)
        elif step == "hold": hold()
except OSError:
    pass
print("ready", flush=True)
if held:
    select.select([sys.stdin], [], [], HOLD)
"""


def steps(*plant):
    return [list(step) for step in plant]


def latin(data):
    return data.decode("latin-1")


# (what is planted, the steps, whether it stands under a record file's name: a game may refuse
# such a record with a report, never one that is beside it)
PLANTS = [
    ("a link to a file of the player's outside",
     steps(("remove", "hi.dat"), ("link", "hi.dat", "victim")), True),
    ("a link to another spelling",
     steps(("remove", "hi.dat"), ("write", "HI.DAT", latin(PLANTED_NAME)),
           ("link", "hi.dat", "HI.DAT")), True),
    ("a whole entry with a higher score",
     steps(("write", ENTRY_FILE, "ENTRY")), False),
    ("an empty entry", steps(("write", ENTRY_FILE, "")), False),
    ("stray temporary files",
     steps(("write", ".zgadnij-hi.new", "abcd"), ("write", ".zgadnij-points.new", "abcd")),
     False),
    ("another spelling of the name file, the player's being HI.DAT",
     steps(("write", "hi.dat", latin(PLANTED_NAME))), False),
    ("a file under the score file's name",
     steps(("remove", "points.dat"), ("write", "points.dat", latin(PLANTED_SCORE))), True),
    ("a held lock", steps(("hold",)), False),
]

ACTIONS = [("starts", b""), ("wins and stores", LOSS)]


def shown_record(stdout):
    """The record line that heads the first round, as (name, score) in display form."""
    for name, score in itertools.product(("Ala", "Oszust", "Ola"), ("-1 ", " 999 ", " 0 ")):
        if stdout.startswith(record_line(name, score).encode()):
            return name, score
    return None


def record_in(path):
    """The record files as the directory holds them: the name file under each spelling there
    (a link followed) and the score file."""
    def read(name):
        try:
            with open(os.path.join(path, name), "rb") as f:
                return f.read()
        except OSError:
            return None
    names = sorted(n for n in os.listdir(path) if n.lower() == "hi.dat")
    return {n: read(n) for n in names}, read("points.dat")


class TrustMatrix(unittest.TestCase):
    def setUp(self):
        if not AS_ROOT:
            self.skipTest("needs root, to plant as other users")

    def test_nothing_another_user_made_steers_the_players_game(self):
        entry = latin(entry_bytes(latin(PLANTED_NAME), latin(PLANTED_SCORE)))
        for (kind, *directory), planter, (plant, plan, under_a_name), (action, script) in \
                itertools.product(DIRECTORIES, USERS, PLANTS, ACTIONS):
            if kind == "the player's own" and planter == "the directory's owner":
                continue  # the player
            plan = [[s, *(entry if a == "ENTRY" else a for a in args)] for s, *args in plan]
            with self.subTest(directory=kind, planter=planter, plant=plant, action=action):
                self.cell(directory, planter, plan, plant, under_a_name, script)

    def cell(self, directory, planter, plan, plant, under_a_name, script):
        """Plants as `planter` and plays; then checks what every cell promises."""
        owner, group, mode, files_owner, files_group, files_mode = directory
        with tempfile.TemporaryDirectory(prefix="zgadnij-trust-") as top:
            play, home = os.path.join(top, "play"), os.path.join(top, "home")
            os.chmod(top, 0o755)
            # A file of the player's that no record file is: their shell's start-up file.
            os.mkdir(home, 0o700)
            victim = os.path.join(home, ".bashrc")
            with open(victim, "wb") as f:
                f.write(SECRET)
            for path in (home, victim):
                os.chown(path, PLAYER, PLAYER)
            os.mkdir(play)
            name_file = "HI.DAT" if "HI.DAT" in plant else "hi.dat"
            for name, data in ((name_file, HOLDER), ("points.dat", SCORE)):
                with open(os.path.join(play, name), "wb") as f:
                    f.write(data)
                os.chown(os.path.join(play, name), files_owner, files_group)
                os.chmod(os.path.join(play, name), files_mode)
            os.chown(play, owner, group)
            os.chmod(play, mode)
            planting = subprocess.Popen(
                [*USERS[planter], "python3", "-c", PLANTER, json.dumps([plan, victim, play])],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            try:
                may_change = json.loads(planting.stdout.readline())
                self.assertEqual(planting.stdout.readline(), b"ready\n")
                before = record_in(play)
                result = run_piped(script, play, before=PLAYS_AS)
                after = record_in(play)
            finally:
                planting.stdin.close()  # a held lock is let go
                self.assertEqual(planting.wait(), 0)
                planting.stdout.close()

            # Only the player aims a record file's link at a file outside: the directory's
            # owner may change only what is in their directory.
            if planter != "the player":
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), SECRET, "a file outside the record")
            self.assertEqual(os.listdir(home), [".bashrc"])
            refused = result.returncode == 1
            self.assertIn(result.returncode, (0, 1), result.stderr)
            if refused:
                # Refused with a report, and before the name.
                self.assertTrue(result.stderr.startswith("zgadnij: ".encode()), result.stderr)
                self.assertNotIn(NAME_PROMPT.encode(), result.stdout)
                self.assertEqual(after, before)
            if NAME_PROMPT.encode() in result.stdout:
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(after[1], STORED[1], "a record once asked for is stored")
                self.assertIn(STORED[0], after[0].values())
            if may_change:
                return  # the planted record is one that its maker might have made by hand
            # Nor does anything of theirs make the player's game wait for them.
            self.assertNotIn(WAIT_LINE.encode(), result.stdout)
            # Another's doing, who could not have changed the record: the player's record
            # stands, is shown, and a higher one is stored; only a file under a record
            # file's name may make the game refuse, with a report.
            if not under_a_name:
                self.assertFalse(refused, result.stderr)
            if refused:
                return
            self.assertEqual(shown_record(result.stdout), ("Ala", "-1 "), result.stdout[:200])
            if script:
                self.assertEqual(after[1], STORED[1], result.stderr)
                self.assertIn(STORED[0], after[0].values())
            else:
                self.assertIn(HOLDER, after[0].values())
                self.assertEqual(after[1], SCORE)


class ChainedLinks(unittest.TestCase):
    """The player's own record files are links into a group's 2775 directory, `scores` in
    another 2775 one, where the group's record files lie; there, a link is put at the end of
    the player's link, or in the path it names, by the player or by another member. Each link
    on the way counts by the same rule as a link in the record directory."""

    def setUp(self):
        if not AS_ROOT:
            self.skipTest("needs root, to plant as other users")

    def test_a_link_on_the_way_of_the_players_link_leads_only_where_its_maker_may_write(self):
        # (who plants, the shell commands run in `shared`, whether the game stores)
        cases = [
            ("the player", "cd scores && rm hi.dat && ln -s HI.DAT hi.dat", True),
            ("another member", 'cd scores && rm hi.dat && ln -s "$HOME_FILE" hi.dat', False),
            ("another member", 'mv scores old && ln -s "$HOME_DIR" scores', False),
        ]
        for planter, plant, stores in cases:
            with self.subTest(planter=planter, plant=plant), \
                    tempfile.TemporaryDirectory(prefix="zgadnij-trust-") as top:
                os.chmod(top, 0o755)
                home, shared = os.path.join(top, "home"), os.path.join(top, "shared")
                scores, play = os.path.join(shared, "scores"), os.path.join(home, "zgadnij")
                victim = os.path.join(home, ".bashrc")
                os.makedirs(play)
                with open(victim, "wb") as f:
                    f.write(SECRET)
                os.makedirs(scores)
                for name, data in (("hi.dat", HOLDER), ("HI.DAT", HOLDER), ("points.dat", SCORE)):
                    with open(os.path.join(scores, name), "wb") as f:
                        f.write(data)
                    os.chown(os.path.join(scores, name), PLAYER, GROUP)
                    os.chmod(os.path.join(scores, name), 0o664)
                for directory in (shared, scores):
                    os.chown(directory, OWNER, GROUP)
                    os.chmod(directory, 0o2775)
                for name in ("hi.dat", "points.dat"):
                    os.symlink(os.path.join(scores, name), os.path.join(play, name))
                    os.lchown(os.path.join(play, name), PLAYER, PLAYER)
                for path in (home, victim, play):
                    os.chown(path, PLAYER, PLAYER)
                os.chmod(home, 0o700)
                subprocess.run([*USERS[planter], "env", f"HOME_FILE={victim}", f"HOME_DIR={home}",
                                "sh", "-c", plant], cwd=shared, check=True)
                result = run_piped(LOSS, play, before=PLAYS_AS)
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), SECRET, "a file outside the record")
                self.assertEqual(sorted(os.listdir(home)), [".bashrc", "zgadnij"])
                if stores:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(record_in(scores)[0]["HI.DAT"], STORED[0])
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("należy do innego użytkownika".encode(), result.stderr)
                    self.assertNotIn(NAME_PROMPT.encode(), result.stdout)

if __name__ == "__main__":
    main(file_changes=True)
