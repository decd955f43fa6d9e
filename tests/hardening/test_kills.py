"""A record entry killed with SIGKILL: at many moments, from the record check to after the exit
screen, while a second game in the same directory starts round after round; and right before
each of its changes to the file system in turn, in a directory that takes new files and in one
that does not, followed by a plain start or by a second game that stores a higher record.
Whatever the kill hits, each record file holds a whole record, a whole entry file left is the
record the next start shows, and the next start leaves nothing but the two record files."""

import contextlib
import os
import select
import signal
import subprocess
import time
import unittest

import harness.game
from harness.game import (BELOW_ZERO, ENTRY_FILE, EXIT_DATE, INSTRUCTION, NAME_PROMPT, NEW,
                          NEW_NAME, OLD, OLD_NAME, TIMEOUT, PlayDir, entry_bytes,
                          file_changes_settings, frozen_clock, frozen_target, main, record_line,
                          run_piped)
from harness.players import (AS_ROOT, GROUP, MEMBER_A, MEMBER_B, OWNER, PLAYER, as_user, member,
                             no_new_files, owned_by_player, shared_by_a_group)
from harness.pty import Pty, RoundsBeside, SlowedStore
# Beside the record files while each is replaced.
TEMPORARIES = {".zgadnij-hi.new", ".zgadnij-points.new"}
SHOWN = {OLD[0]: OLD_NAME, NEW[0]: NEW_NAME, OLD[1]: "-1 ", NEW[1]: " 0 "}


def first_line(data):
    return data[:data.find(b"\r\n") + 2] if b"\r\n" in data else data


def after_the_kill(play, in_place=False):
    """What a kill left: (a description, the record the next start must show as (name line,
    score line) or None, problems). Each record file must begin with a whole line of the old or
    the new record (a file rewritten in place may have the old tail after it until it is
    shortened); a whole entry file is the new record."""
    problems = []
    left = set(play.stray_files())
    if left - TEMPORARIES - {ENTRY_FILE}:
        problems.append(f"unknown files left: {sorted(left)}")
    stored = play.record()
    lines = tuple(first_line(data or b"") for data in stored)
    whole = lines[0] in (OLD[0], NEW[0]) and lines[1] in (OLD[1], NEW[1])
    if not whole or (not in_place and lines != stored):
        problems.append(f"a record file holds no whole record: {stored!r}")
    entry = play.read(ENTRY_FILE) if ENTRY_FILE in left else None
    if entry == entry_bytes(*NEW):
        expected, kind = NEW, "a whole entry"
    elif in_place and lines == (NEW[0], OLD[1]):
        # Stopped between the two files: the name file's mark gives the old name back.
        expected, kind = OLD, "a store in place stopped between its files"
    else:
        # Written where they stand, the name file goes first: a stop between the two leaves
        # the new name with the old score, never the old holder with the new score.
        records = [OLD, NEW] + ([(NEW[0], OLD[1])] if in_place else [])
        expected = lines if whole and lines in records else None
        kind = "no entry" if entry is None else "an entry not yet written"
        if whole and expected is None:
            problems.append(f"name and score of different records: {stored!r}, {kind}")
    files = "/".join("new" if line in NEW else "old" for line in lines)
    state = f"name/score {files}, {kind}" + (", a replacement begun" if left & TEMPORARIES
                                                else "")
    return state, expected, problems


def check_next_start(play, expected, script=b"", before=(), left=("hi.dat", "points.dat")):
    """The next start shows the expected record first and leaves only the files `left` (the
    two record files, or all that the directory was made with)."""
    problems = []
    try:
        result = run_piped(script, play.path, before=before)
    except subprocess.TimeoutExpired:
        return ["the next start did not end: the kill left something that later starts wait for"]
    first = result.stdout.decode("utf-8", "replace").split("\n", 1)[0]
    if result.returncode != 0 or result.stderr:
        problems.append(f"the next start ended with {result.returncode}: {result.stderr!r}")
    elif expected and first != record_line(SHOWN[expected[0]], SHOWN[expected[1]]):
        problems.append(f"the next start showed {first!r}, not {expected!r}")
    if left and sorted(os.listdir(play.path)) != sorted(left):
        problems.append(f"files left after the next start: {sorted(os.listdir(play.path))}")
    return problems


# The pause after each file replacement while the kill is aimed between or after them.
RENAME_PAUSE = 0.040


def at_the_question(game, answer, delay, notices):
    return delay


def after_the_answer(game, answer, delay, notices):
    game.type(answer + "\n")
    return delay


def at_the_name_prompt(game, answer, delay, notices):
    after_the_answer(game, answer, delay, notices)
    game.expect(NAME_PROMPT)
    return delay


def while_the_name_is_typed(game, answer, letters, notices):
    """The delay is the number of letters typed before the kill, which follows at once."""
    at_the_name_prompt(game, answer, 0, notices)
    game.type(NEW_NAME[:letters])
    game.expect(NEW_NAME[:letters])
    return 0


def right_after_enter(game, answer, delay, notices):
    at_the_name_prompt(game, answer, delay, notices)
    game.type(NEW_NAME + "\n")
    return delay


def replaced(count):
    """After Enter, once `count` of the two record files have been replaced."""
    def step(game, answer, delay, notices):
        right_after_enter(game, answer, delay, notices)
        for _ in range(count):
            ready, _, _ = select.select([notices], [], [], TIMEOUT)
            assert ready and os.read(notices, 1), "no file was replaced"
        return delay
    return step


def showing(text):
    """After Enter, once the game shows `text`."""
    def step(game, answer, delay, notices):
        right_after_enter(game, answer, delay, notices)
        game.expect(text)
        return delay
    return step


class Moment:
    """Where a kill is aimed: how the game is brought there, and whether its file replacements
    pause (so that a kill can land between them)."""

    def __init__(self, name, bring, slow_renames=False):
        self.name, self.bring, self.slow_renames = name, bring, slow_renames


AT_THE_QUESTION = Moment("at the play-again question", at_the_question)
AFTER_THE_ANSWER = Moment("after the answer", after_the_answer)
AT_THE_NAME_PROMPT = Moment("at the name prompt", at_the_name_prompt)
WHILE_TYPED = Moment("while the name is typed", while_the_name_is_typed)
RIGHT_AFTER_ENTER = Moment("right after Enter", right_after_enter)
BETWEEN = Moment("between the two replacements", replaced(1), slow_renames=True)
AFTER_BOTH = Moment("after the second replacement", replaced(2), slow_renames=True)
AT_THE_EXIT_SCREEN = Moment("at the exit screen", showing(EXIT_DATE))
AT_THE_NEXT_ROUND = Moment("at the next round", showing(INSTRUCTION))


def moments():
    """(moment, answer, delay in seconds) of every kill."""
    ms = 0.001
    plan = [(AT_THE_QUESTION, "N", i * 2 * ms) for i in range(2)]
    # From the answer that leads to the record check up to the name prompt.
    plan += [(AFTER_THE_ANSWER, "NT"[i % 2], i * 0.5 * ms) for i in range(12)]
    plan += [(AT_THE_NAME_PROMPT, "NT"[i % 2], i * 2 * ms) for i in range(4)]
    plan += [(WHILE_TYPED, "NT"[i % 2], i) for i in range(1, len(NEW_NAME))]
    # Enter ends the name: the files are written, synced and replaced in the next few ms.
    plan += [(RIGHT_AFTER_ENTER, answer, i * 0.5 * ms) for i in range(41) for answer in "NT"]
    plan += [(BETWEEN, "NT"[i % 2], i * 1.5 * ms) for i in range(24)]
    plan += [(AFTER_BOTH, "NT"[i % 2], i * 3 * ms) for i in range(10)]
    plan += [(AT_THE_EXIT_SCREEN, "N", i * 0.2 * ms) for i in range(6)]
    plan += [(AT_THE_NEXT_ROUND, "T", i * ms) for i in range(4)]
    return plan


def kill_once(play, moment, answer, delay):
    """Plays to the record entry, kills the game at the moment given; True if the kill hit."""
    pause = int(RENAME_PAUSE * 1e6) if moment.slow_renames else 0
    with SlowedStore(play.path, pause) as game:
        game.lose_round()
        delay = moment.bring(game, answer, delay, game.notices)
        if delay:
            time.sleep(delay)
        if game.proc.poll() is None:
            game.proc.send_signal(signal.SIGKILL)
        return game.finish() == -signal.SIGKILL


class KilledRecordEntry(unittest.TestCase):
    def test_every_kill_leaves_one_whole_record(self):
        target = frozen_target()
        made = survived = between = rounds_beside = 0
        landed, states = {}, {}
        faults = []
        for moment, answer, delay in moments():
            with PlayDir(points=BELOW_ZERO) as play:
                beside = RoundsBeside(play.path, target)
                killed = kill_once(play, moment, answer, delay)
                rounds, playing = beside.stop()
                rounds_beside += rounds
                if not killed:
                    continue  # the game had ended by itself
                made += 1
                case = f"{moment.name}, answer {answer}, " + (
                    f"{delay} letters" if moment is WHILE_TYPED else f"{delay * 1000:.2f} ms")
                problems = [] if playing else ["the game beside it had stopped"]
                state, expected, found = after_the_kill(play)
                states[state] = states.get(state, 0) + 1
                between += play.record() == (NEW[0], OLD[1])
                problems += found + check_next_start(play, expected, b"0\n0\n0\nN\nZ\n")
                if play.record() not in (NEW, (b"Z\r\n", b" 0 \r\n")):
                    problems.append(f"the next run left {play.record()!r}")
                if problems:
                    faults.append(f"{case}: " + "; ".join(problems))
                else:
                    survived += 1
                landed[moment.name] = landed.get(moment.name, 0) + 1
        print(f"\nkills survived: {survived} of {made}; {between} between the two file "
              f"replacements; {rounds_beside} rounds started beside them", flush=True)
        print("where the kills were aimed:")
        for where, count in landed.items():
            print(f"  {count:3} {where}")
        print("what the kills found:")
        for state, count in sorted(states.items()):
            print(f"  {count:3} {state}")
        self.assertEqual(faults, [])
        self.assertGreaterEqual(between, 1, "no kill landed between the two replacements")


BEATING = b"0\n0\n0\nN\n" + NEW_NAME.encode() + b"\n"  # 0 points beat the old record
HIGHER = (b"Bartek\r\n", b" 20 \r\n")
SHOWN.update({HIGHER[0]: "Bartek", HIGHER[1]: " 20 "})


def through(player, variables):
    """The command that starts the game as `player` with `variables` set for it alone."""
    return [*player, "env", *(f"{name}={value}" for name, value in variables.items())]


class SecondGame:
    """A game that read the record, won a round and waits at the name prompt."""

    def __init__(self, path, player, target):
        # The clock is frozen in the game alone: a program it is started through would share
        # libfaketime's semaphore with it under another user.
        self.pty = Pty(path, before=through(player, frozen_clock()))
        self.pty.expect(INSTRUCTION)
        self.pty.type(f"{target}\n\n")
        self.pty.lose_round()
        self.pty.type("N\n")
        self.pty.expect(NAME_PROMPT)

    def store(self):
        """Types the name: the higher record is stored; returns the problems."""
        self.pty.type("Bartek\n")
        status = self.pty.finish()
        if status != 0 or "zgadnij:" in self.pty.shown().decode("utf-8", "replace"):
            return [f"the second game ended with {status}: {self.pty.shown()[-300:]!r}"]
        return []


class Sharing:
    """How players share a directory: the player whose store is killed, the one who plays next
    (and stores the higher record), whether the killed store writes in place, whose next start
    must leave nothing of it (None: the next player's), and what else must hold afterwards."""

    def __init__(self, killed, next_player, in_place=False, tidied_by=None,
                 check=lambda play: []):
        self.killed, self.next_player, self.in_place = killed, next_player, in_place
        self.tidied_by, self.check = tidied_by, check


def one_player(play):
    return Sharing([], [])


def in_place(play):
    no_new_files(play.path)
    return Sharing(PLAYER, PLAYER, in_place=True)


def group_directory(play):
    """Two members of a group share its 2775 directory and 664 record files, each playing under
    umask 077."""
    shared_by_a_group(play.path)

    def still_the_groups(play):
        kept = {name: (info.st_gid, oct(info.st_mode & 0o7777)) for name in ("hi.dat", "points.dat")
                if (info := os.stat(os.path.join(play.path, name)))}
        if any(gid != GROUP or mode != oct(0o664) for gid, mode in kept.values()):
            return [f"the record files no longer are the group's to write: {kept}"]
        return []
    return Sharing(member(MEMBER_A), member(MEMBER_B), check=still_the_groups)


def beside_the_owners_store(play):
    """The directory is its owner's; another player may write the record files (666) but make
    no new file beside them, and so can neither finish nor remove what the owner's store
    leaves: the owner's next start does."""
    for name in (".", "hi.dat", "points.dat"):
        os.chown(os.path.join(play.path, name), OWNER, OWNER)
        os.chmod(os.path.join(play.path, name), 0o755 if name == "." else 0o666)
    owner = as_user(OWNER, OWNER)
    return Sharing(owner, PLAYER, tidied_by=owner)


def past_a_strangers_entry(play):
    """A directory that anybody may write, as /tmp is, with the player's own record files and a
    stranger's file under the entry's name, which the player may neither use nor remove: the
    player's store goes on in place past it."""
    owned_by_player(play.path, "hi.dat", "points.dat")
    os.chmod(play.path, 0o1777)
    play.write(ENTRY_FILE, b"abcd")
    os.chown(os.path.join(play.path, ENTRY_FILE), OWNER, OWNER)

    def strangers_file_stays(play):
        return [] if play.read(ENTRY_FILE) == b"abcd" else ["the stranger's file was changed"]
    return Sharing(PLAYER, PLAYER, in_place=True, check=strangers_file_stays)


def linked_spelling(play):
    """hi.dat is a link to HI.DAT beside it."""
    os.rename(os.path.join(play.path, "hi.dat"), os.path.join(play.path, "HI.DAT"))
    os.symlink("HI.DAT", os.path.join(play.path, "hi.dat"))

    def link_and_file_stay(play):
        if os.readlink(os.path.join(play.path, "hi.dat")) != "HI.DAT":
            return ["the link hi.dat no longer leads to HI.DAT"]
        return [] if os.path.isfile(os.path.join(play.path, "HI.DAT")) else ["HI.DAT is gone"]
    return Sharing([], [], check=link_and_file_stay)


def second_spelling(play):
    """Hi.Dat, another player's old name file, stands beside hi.dat."""
    play.write("Hi.Dat", b"Inny\r\n")

    def untouched(play):
        if "Hi.Dat" in play.name_files() and play.read("Hi.Dat") == b"Inny\r\n":
            return []
        return ["Hi.Dat was changed or removed"]
    return Sharing([], [], check=untouched)


class KillBeforeEachChange(unittest.TestCase):
    """The game that beats the record kills itself right before its first change to the file
    system, then in a new run before its second, and so on until a run goes through."""

    maxDiff = None  # every fault is shown
    PLAIN, SECOND = "a plain start", "a second game storing a higher record"
    # (how players share the directory, what follows the kill)
    ONE_PLAYER = [
        ("a directory that takes new files", one_player, PLAIN),
        ("a directory that takes new files", one_player, SECOND),
        ("in place", in_place, PLAIN),
        ("in place", in_place, SECOND),
        ("hi.dat a link to HI.DAT beside it", linked_spelling, PLAIN),
        ("a second spelling of the name file beside it", second_spelling, PLAIN),
    ]
    # The players are scratch users, whom only root may play as.
    SEVERAL_PLAYERS = [
        ("two players of a group in its 2775 directory", group_directory, PLAIN),
        ("two players of a group in its 2775 directory", group_directory, SECOND),
        ("in place beside the directory owner's stopped store", beside_the_owners_store, PLAIN),
        ("in place beside the directory owner's stopped store", beside_the_owners_store, SECOND),
        ("in place past a stranger's file in the entry's way", past_a_strangers_entry, PLAIN),
        ("in place past a stranger's file in the entry's way", past_a_strangers_entry, SECOND),
    ]

    def test_each_step_of_a_record_write_killed_in_turn(self):
        self.kill_each_change(self.ONE_PLAYER)

    @unittest.skipUnless(AS_ROOT, "needs root, to play as other users")
    def test_each_step_killed_in_turn_where_players_share_the_record(self):
        self.kill_each_change(self.SEVERAL_PLAYERS)

    def kill_each_change(self, cases):
        target = frozen_target()
        faults, states, summary = [], {}, []
        for place, share, follow in cases:
            kills = 0
            for k in range(1, 100):
                with PlayDir(points=BELOW_ZERO) as play, contextlib.ExitStack() as undo:
                    undo.callback(os.chmod, play.path, 0o755)
                    players = share(play)
                    made = os.listdir(play.path)
                    second = None
                    if follow == self.SECOND:
                        second = SecondGame(play.path, players.next_player, target)
                        undo.enter_context(second.pty)
                    shim = {"LD_PRELOAD": harness.game.FILE_CHANGES,
                            **file_changes_settings(kill_before=k)}
                    status = run_piped(BEATING, play.path,
                                       before=through(players.killed, shim)).returncode
                    killed = status == -signal.SIGKILL
                    state, expected, problems = after_the_kill(play, players.in_place)
                    if not killed and (status != 0 or play.record() != NEW):
                        problems.append(f"the run went through with {status}, leaving "
                                        f"{play.record()!r}")
                    if second:
                        problems += second.store()
                        expected = HIGHER
                    tidy = players.tidied_by
                    problems += check_next_start(play, expected, before=players.next_player,
                                                 left=None if tidy else made)
                    if tidy:
                        problems += check_next_start(play, expected, before=tidy, left=made)
                    if second and play.record() != HIGHER:
                        problems.append(f"the higher record is not kept whole: {play.record()!r}")
                    problems += players.check(play)
                case = f"{place}, {follow}: kill before change {k}"
                states[state] = states.get(state, 0) + 1
                faults += [f"{case}: {p}" for p in problems]
                if not killed:
                    break
                kills += 1
            else:
                faults.append(f"{place}, {follow}: no run went through")
            summary.append(f"  {kills:3} kills, then a whole run: {place}, {follow}")
            if kills < 5:
                faults.append(f"{place}, {follow}: only {kills} changes before the run went "
                              "through: is the fileChanges library loaded?")
        print("\n" + "\n".join(summary) + "\nwhat the kills found:", flush=True)
        for state, count in sorted(states.items()):
            print(f"  {count:3} {state}")
        self.assertEqual(faults, [])


if __name__ == "__main__":
    main(file_changes=True)
