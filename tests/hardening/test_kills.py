"""A record entry killed with SIGKILL at many moments, from the record check to after the exit
screen, while a second game in the same directory starts round after round: whatever moment the
kill hits, the record files hold a whole record, the old one or the new one, and the next run
starts with name and score of one and the same record."""

import os
import re
import select
import signal
import subprocess
import time
import unittest

from harness.game import (BELOW_ZERO, EXIT_DATE, INSTRUCTION, NAME_PROMPT, OLD_NAME, TIMEOUT,
                          PlayDir, frozen_target, main, record_line, run_piped,
                          slow_rename_environment)
from harness.pty import Pty, RoundsBeside

NEW_NAME = "Ola Żak"
NEW = (b"Ola \xa1ak\r\n", b" 0 \r\n")  # the name file and the score file of the new record
# The files of one entry: ".zgadnij-<tag>hi.new" and ".zgadnij-<tag>points.new".
ENTRY_FILE = re.compile(r"^\.zgadnij-([0-9]+-[0-9a-f]+-)(hi|points)\.new$")


def entry_state(left):
    """What the files left say of the entry: (), "pair", "score" or "other"."""
    matches = [ENTRY_FILE.match(name) for name in left]
    if not all(matches) or len({m.group(1) for m in matches}) > 1:
        return "other"
    kinds = tuple(sorted(m.group(2) for m in matches))
    return {(): (), ("hi", "points"): "pair", ("points",): "score"}.get(kinds, "other")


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
    """Plays to the record entry and kills the game at the moment given: whether the kill hit,
    and how many file replacements came after the game was brought there."""
    notices, notify = os.pipe()
    env = slow_rename_environment(int(RENAME_PAUSE * 1e6) if moment.slow_renames else 0, notify)
    try:
        with Pty(play.path, env=env, pass_fds=(notify,)) as game:
            os.close(notify)
            notify = None
            game.lose_round()
            delay = moment.bring(game, answer, delay, notices)
            if delay:
                time.sleep(delay)
            if game.proc.poll() is None:
                game.proc.send_signal(signal.SIGKILL)
            killed = game.finish() == -signal.SIGKILL
        os.set_blocking(notices, False)
        try:
            later = len(os.read(notices, 16))
        except BlockingIOError:
            later = 0
        return killed, later
    finally:
        os.close(notices)
        if notify is not None:
            os.close(notify)


class KilledRecordEntry(unittest.TestCase):
    def test_every_kill_leaves_one_whole_record(self):
        target = frozen_target()
        made = survived = between = rounds_beside = 0
        landed, states = {}, {}
        faults = []
        for moment, answer, delay in moments():
            with PlayDir() as play:
                play.write("points.dat", BELOW_ZERO)
                old = (play.read("hi.dat"), BELOW_ZERO)
                beside = RoundsBeside(play.path, target)
                killed, later = kill_once(play, moment, answer, delay)
                rounds, playing = beside.stop()
                rounds_beside += rounds
                if not killed:
                    continue  # the game had ended by itself
                made += 1
                case = f"{moment.name}, answer {answer}, " + (
                    f"{delay} letters" if moment is WHILE_TYPED else f"{delay * 1000:.2f} ms")
                problems = [] if playing else ["the game beside it had stopped"]
                left = play.stray_files()
                stored = (play.read("hi.dat"), play.read("points.dat"))
                entry = entry_state(left)
                state = {(): "the old record, no entry begun" if stored == old else
                         "the new record in place",
                         "pair": "the entry's files begun",
                         "score": "between the two replacements"}.get(entry, f"{left} left")
                states[state] = states.get(state, 0) + 1
                if stored[0] not in (old[0], NEW[0]) or stored[1] not in (old[1], NEW[1]):
                    problems.append(f"a file holds no whole record: {stored!r}")
                # The game beside may already have finished the entry it left; the replacements
                # tell whether the kill came between them.
                if moment is BETWEEN and later == 0:
                    between += 1
                if entry == "score" and stored == (NEW[0], old[1]):
                    expected = NEW  # the next start finishes the entry
                elif stored in (old, NEW):
                    expected = stored
                else:
                    expected = None
                    problems.append(f"name and score of different records: {stored!r} "
                                    f"with {left} left")

                try:
                    result = run_piped(b"0\n0\n0\nN\nZ\n", play.path)
                except subprocess.TimeoutExpired:
                    self.fail(f"after the kill {case}, the next run did not end: a kill leaves "
                              "something behind that later runs wait for")
                first = result.stdout.decode("utf-8", "replace").split("\n", 1)[0]
                shown = {old: record_line(OLD_NAME, "-1 "), NEW: record_line(NEW_NAME, " 0 ")}
                if result.returncode != 0 or result.stderr:
                    problems.append(f"the next run ended with {result.returncode}: "
                                    f"{result.stderr!r}")
                elif expected and first != shown[expected]:
                    problems.append(f"the next run showed {first!r}")
                if play.stray_files() or play.name_files() != ["hi.dat"]:
                    problems.append(f"files left after the next run: {sorted(play.files())}")
                after = (play.read("hi.dat"), play.read("points.dat"))
                if after not in (NEW, (b"Z\r\n", b" 0 \r\n")):
                    problems.append(f"the next run left {after!r}")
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


if __name__ == "__main__":
    main(slow_rename=True)
