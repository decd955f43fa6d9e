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

import game_pty
from game_pty import (BELOW_ZERO, EXIT_DATE, INSTRUCTION, NAME_PROMPT, PlayDir, Pty,
                      RoundsBeside, frozen_target, game_environment, run_piped, stray_files)

NEW_NAME = "Ola Żak"
NEW = (b"Ola \xa1ak\r\n", b" 0 \r\n")  # the name file and the score file of the new record
OLD_NAME = "Jaś Wędrowniczek"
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


def record_line(name, score):
    return f" Najlepszy gracz to {name}, ma aż {score}  punktów!           "


def moments():
    """(where, answer, delay in seconds) of every kill."""
    ms = 0.001
    plan = [("at the play-again question", "N", i * 2 * ms) for i in range(2)]
    # From the answer that leads to the record check up to the name prompt.
    plan += [("after the answer", "NT"[i % 2], i * 0.5 * ms) for i in range(12)]
    plan += [("at the name prompt", "NT"[i % 2], i * 2 * ms) for i in range(4)]
    # The delay of these is the number of letters typed.
    plan += [("while the name is typed", "NT"[i % 2], i) for i in range(1, len(NEW_NAME))]
    # Enter ends the name: the files are written, synced and replaced in the next few ms.
    plan += [("right after Enter", answer, i * 0.5 * ms) for i in range(41) for answer in "NT"]
    plan += [("between the two replacements", "NT"[i % 2], i * 1.5 * ms) for i in range(24)]
    plan += [("after the second replacement", "NT"[i % 2], i * 3 * ms) for i in range(10)]
    plan += [("at the exit screen", "N", i * 0.2 * ms) for i in range(6)]
    plan += [("at the next round", "T", i * ms) for i in range(4)]
    return plan


def kill_once(play, where, answer, delay):
    """Plays to the record entry, kills the game at the moment given; True if the kill hit."""
    notices, notify = os.pipe()
    slow = where in ("between the two replacements", "after the second replacement")
    env = game_environment(LD_PRELOAD=game_pty.SLOW_RENAME,
                           SLOW_RENAME_PAUSE_US=str(int(RENAME_PAUSE * 1e6) if slow else 0),
                           SLOW_RENAME_NOTIFY_FD=str(notify))
    try:
        with Pty(play.path, env=env, pass_fds=(notify,)) as game:
            os.close(notify)
            notify = None
            game.lose_round()
            if where == "while the name is typed":
                game.type(answer + "\n")
                game.expect(NAME_PROMPT)
                game.type(NEW_NAME[:delay])
                game.expect(NEW_NAME[:delay])
                delay = 0
            elif where == "at the play-again question":
                pass
            elif where == "after the answer":
                game.type(answer + "\n")
            else:
                game.type(answer + "\n")
                game.expect(NAME_PROMPT)
                if where != "at the name prompt":
                    game.type(NEW_NAME + "\n")
                if where in ("between the two replacements", "after the second replacement"):
                    for _ in range(1 if where.startswith("between") else 2):
                        ready, _, _ = select.select([notices], [], [], game_pty.TIMEOUT)
                        assert ready and os.read(notices, 1), "no file was replaced"
                elif where == "at the exit screen":
                    game.expect(EXIT_DATE)
                elif where == "at the next round":
                    game.expect(INSTRUCTION)
            if delay:
                time.sleep(delay)
            if game.proc.poll() is None:
                game.proc.send_signal(signal.SIGKILL)
            return game.finish() == -signal.SIGKILL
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
        for where, answer, delay in moments():
            with PlayDir() as play:
                play.write("points.dat", BELOW_ZERO)
                old = (play.read("hi.dat"), BELOW_ZERO)
                beside = RoundsBeside(play.path, target)
                killed = kill_once(play, where, answer, delay)
                rounds, playing = beside.stop()
                rounds_beside += rounds
                if not killed:
                    continue  # the game had ended by itself
                made += 1
                case = f"{where}, answer {answer}, " + (
                    f"{delay} letters" if where.startswith("while") else f"{delay * 1000:.2f} ms")
                problems = [] if playing else ["the game beside it had stopped"]
                left = stray_files(play.path)
                stored = (play.read("hi.dat"), play.read("points.dat"))
                entry = entry_state(left)
                state = {(): "the old record, no entry begun" if stored == old else
                         "the new record in place",
                         "pair": "the entry's files begun",
                         "score": "between the two replacements"}.get(entry, f"{left} left")
                states[state] = states.get(state, 0) + 1
                if stored[0] not in (old[0], NEW[0]) or stored[1] not in (old[1], NEW[1]):
                    problems.append(f"a file holds no whole record: {stored!r}")
                if entry == "score" and stored == (NEW[0], old[1]):
                    between += 1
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
                shown = {old: record_line(OLD_NAME, "-1"), NEW: record_line(NEW_NAME, " 0")}
                if result.returncode != 0 or result.stderr:
                    problems.append(f"the next run ended with {result.returncode}: "
                                    f"{result.stderr!r}")
                elif expected and first != shown[expected]:
                    problems.append(f"the next run showed {first!r}")
                if stray_files(play.path) or play.name_files() != ["hi.dat"]:
                    problems.append(f"files left after the next run: {sorted(play.files())}")
                after = (play.read("hi.dat"), play.read("points.dat"))
                if after not in (NEW, (b"Z\r\n", b" 0 \r\n")):
                    problems.append(f"the next run left {after!r}")
                if problems:
                    faults.append(f"{case}: " + "; ".join(problems))
                else:
                    survived += 1
                landed[where] = landed.get(where, 0) + 1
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
    game_pty.main()
