#!/usr/bin/env python3
"""The game's benchmark: start-up, idle cost, memory and sound timing, side by side.

usage: bench/run.sh [--quick] [--startup] [--json FILE]   (run.sh builds, then runs this)

Every figure is measured on the built game in a real pseudo-terminal, once without a sound
device (ALSA's default device names a card that does not exist) and once with one (ALSA's file
plugin, paced to real time by pv, as in tests/e2e/test_sound.py), and reported as the median of
several runs with their spread. The sound's cost and latency are measured through a desktop's
sound server too: a private PipeWire (tests/harness/pipewire.py) reached through ALSA's default
device. --quick runs everything once with short windows, only to show
that the benchmark still works; it exits 0 whatever the figures are.
"""

import argparse
import datetime
import fcntl
import json
import os
import pathlib
import re
import resource
import select
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

from harness import game, pipewire, sound
from harness.game import PlayDir, game_environment

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "default"
GAME = BUILD / "zgadnij"
BASELINE = BUILD / "bench" / "bench_baseline"
BASELINE_AUDIO = BUILD / "bench" / "bench_baseline_audio"
SOUND_TIMING = BUILD / "bench" / "bench_sound_timing"
QUEUE_TIMING = BUILD / "bench" / "bench_queue_timing"
AUDIO_LOAD = BUILD / "bench" / "bench_audio_load"
INSTALLED = BUILD / "bench" / "bench_installed_game"  # the game as a build to install makes it
PCM_PARAMS = BUILD / "bench" / "bench_pcm_params"
RECORD_SCALE = BUILD / "bench" / "bench_record_scale"
PACED_READER = ROOT / "bench" / "pacedReader.py"

TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")
TIMEOUT = 15.0  # seconds to wait for a screen or an exit

# The game's texts as the terminal gets them: a session reads bytes.
WIN, LOSS, TOO_SMALL, PLAY_AGAIN, NAME_PROMPT = (text.encode() for text in (
    game.WIN, game.LOSS, game.TOO_SMALL, game.PLAY_AGAIN, game.NAME_PROMPT))
GUESS_PROMPT = re.compile(re.escape(game.INSTRUCTION.encode()) + rb"\r*\n ")
HINT_OR_END = re.compile(b"|".join(re.escape(x) for x in (
    WIN, LOSS, game.TOO_BIG.encode(), game.TOO_BIG_AGAIN.encode(), TOO_SMALL)))


class BenchError(Exception):
    """The benchmark itself could not go on (a screen that never came, a game that hung)."""


# ---- Environments ----------------------------------------------------------------------------

class Setting:
    """A temporary HOME whose .asoundrc gives the game a sound device, or none, and a directory
    to start the game in, holding record files. The HOME holds the player's own record too, and
    an empty directory to start the installed game in, away from any record."""

    def __init__(self, device, points=None, fifo=False):
        self.device = device
        self._home = tempfile.TemporaryDirectory(prefix="zgadnij-bench-")
        self.home = pathlib.Path(self._home.name)
        self._play = PlayDir(points=points)
        self.play = self._play.path
        own = self.home / ".local" / "share" / "zgadnij"
        own.mkdir(parents=True)
        for name in ("hi.dat", "points.dat"):
            (own / name).write_bytes(self._play.read(name))
        self.away = self.home / "away"
        self.away.mkdir()
        self.capture = self.home / "out.raw"
        self.fifo = self.home / "device.fifo"
        if fifo:
            os.mkfifo(self.fifo)
            asoundrc = sound.fifo(self.fifo)
        elif device:
            asoundrc = sound.capture(self.capture)
        else:
            asoundrc = sound.NO_DEVICE
        sound.write_asoundrc(self.home, asoundrc)
        self.env = game_environment(HOME=str(self.home), XDG_CONFIG_HOME=str(self.home))

    @property
    def name(self):
        return "device" if self.device else "no device"

    def captured_bytes(self):
        try:
            return self.capture.stat().st_size
        except FileNotFoundError:
            return 0

    def cleanup(self):
        self._play.cleanup()
        self._home.cleanup()


class DesktopSetting:
    """The game on a private PipeWire server, which ALSA's default device reaches through
    pipewire-alsa as on a desktop, in a directory holding record files."""

    name = "PipeWire"
    device = True

    def __init__(self, server, points=None):
        self.server = server
        self._play = PlayDir(points=points)
        self.play = self._play.path
        self.env = server.environment(game_environment())

    def captured_bytes(self):
        return 0

    def cleanup(self):
        self._play.cleanup()


class Session:
    """A program on a fresh 80x25 pseudo-terminal."""

    def __init__(self, program, setting, env=None, cwd=None):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.output = bytearray()
        self.started = time.perf_counter()
        self.proc = subprocess.Popen([str(program)], cwd=cwd or setting.play,
                                     env=env or setting.env,
                                     stdin=slave, stdout=slave, stderr=slave,
                                     start_new_session=True)
        os.close(slave)
        self.pid = self.proc.pid

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                data = os.read(self.master, 65536)
            except OSError:  # the program has gone and the terminal with it
                data = b""
            self.output += data
            return bool(data)
        return True

    def wait_for(self, pattern, count=1):
        """The time at which the output first holds `count` matches of `pattern`."""
        deadline = time.perf_counter() + TIMEOUT
        regex = pattern if isinstance(pattern, re.Pattern) else re.compile(re.escape(pattern))
        found, start = 0, 0
        # Each byte looked at about once, so that a screen of megabytes costs no more to watch.
        while True:
            for match in regex.finditer(self.output, start):
                found, start = found + 1, match.end()
            if found >= count:
                break
            start = max(start, len(self.output) - 4096)  # a match still coming starts after it
            left = deadline - time.perf_counter()
            if left <= 0 or not self._read(min(left, 0.5)):
                raise BenchError(f"no {pattern!r} on the screen of {self.proc.args[0]}; "
                                 f"it showed {bytes(self.output[-300:])!r}")
        return time.perf_counter()

    def send(self, data):
        os.write(self.master, data)

    def sleep(self, seconds):
        """Waits, reading whatever the program writes meanwhile."""
        deadline = time.perf_counter() + seconds
        while (left := deadline - time.perf_counter()) > 0:
            self._read(left)

    def finish(self):
        """Ends the input (Ctrl-D) and waits for the program to exit by itself: killing it could
        leave a sound device half closed. A hang is an error. Gives the time of its exit and the
        CPU seconds that it used, all its threads."""
        used = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.send(b"\x04")
        deadline = time.perf_counter() + TIMEOUT
        # The terminal hangs up when the program exits: from then on the reads return at once.
        while self.proc.poll() is None and time.perf_counter() < deadline:
            self._read(0.05)
        ended = time.perf_counter()
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        hung = self.proc.poll() is None
        if hung:
            os.killpg(self.pid, signal.SIGKILL)
        self.proc.wait()
        os.close(self.master)
        if hung:
            raise BenchError(f"{self.proc.args[0]} did not exit within {TIMEOUT:.0f} s of the "
                             "end of its input")
        cpu = (after.ru_utime + after.ru_stime) - (used.ru_utime + used.ru_stime)
        return ended, cpu


# ---- /proc ------------------------------------------------------------------------------------

def _stat_fields(path):
    text = pathlib.Path(path).read_text()
    return text[text.rindex(")") + 2:].split()  # the fields after the command name


def process_ticks(pid):
    fields = _stat_fields(f"/proc/{pid}/stat")
    return int(fields[11]) + int(fields[12])  # utime + stime, all threads, living or not


def threads(pid):
    """tid -> (ticks, nanoseconds on a CPU, context switches, where it waits)."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        task = f"/proc/{pid}/task/{tid}"
        try:
            fields = _stat_fields(f"{task}/stat")
            nanoseconds = int(pathlib.Path(f"{task}/schedstat").read_text().split()[0])
            status = pathlib.Path(f"{task}/status").read_text()
            wchan = pathlib.Path(f"{task}/wchan").read_text().strip() or "running"
        except (FileNotFoundError, ProcessLookupError):
            continue
        switches = sum(int(m) for m in re.findall(r"ctxt_switches:\s+(\d+)", status))
        result[int(tid)] = (int(fields[11]) + int(fields[12]), nanoseconds, switches, wchan)
    return result


def children(pid):
    """The processes the game started (the pv of the file plugin): pid -> (command, ticks)."""
    result = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                fields = _stat_fields(f"/proc/{entry}/stat")
                if int(fields[1]) == pid:
                    command = pathlib.Path(f"/proc/{entry}/comm").read_text().strip()
                    result[int(entry)] = (command, int(fields[11]) + int(fields[12]))
            except (FileNotFoundError, ProcessLookupError, ValueError):
                continue
    return result


def memory(pid):
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    field = lambda name: int(re.search(rf"{name}:\s+(\d+) kB", status).group(1))
    return {"hwm_kib": field("VmHWM"), "rss_kib": field("VmRSS"),
            "threads": int(re.search(r"Threads:\s+(\d+)", status).group(1))}


class Window:
    """CPU used by the game, its threads and its children between start() and stop()."""

    def __init__(self, session, setting):
        self.session, self.setting = session, setting

    def start(self):
        pid = self.session.pid
        self.t0, self.ticks0 = time.perf_counter(), process_ticks(pid)
        self.threads0, self.children0 = threads(pid), children(pid)
        self.bytes0 = self.setting.captured_bytes()

    def stop(self):
        pid = self.session.pid
        seconds = time.perf_counter() - self.t0
        ticks, after, kids = process_ticks(pid), threads(pid), children(pid)
        captured = self.setting.captured_bytes() - self.bytes0
        per_thread = []
        for rank, tid in enumerate(sorted(after)):
            t1, ns1, sw1, wchan = after[tid]
            t0, ns0, sw0, _ = self.threads0.get(tid, (0, 0, 0, ""))
            per_thread.append({"thread": "main" if tid == pid else f"#{rank}",
                               "ticks": t1 - t0, "cpu_ms": (ns1 - ns0) / 1e6,
                               "wakeups_per_s": (sw1 - sw0) / seconds, "waits_in": wchan})
        child_ticks = sum(t - self.children0.get(c, ("", 0))[1] for c, (_, t) in kids.items())
        return {"seconds": seconds, "ticks": ticks - self.ticks0,
                "cpu_percent": sum(t["cpu_ms"] for t in per_thread) / 10 / seconds,
                "threads": per_thread,
                "children": sorted({name for name, _ in kids.values()}),
                "children_ticks": child_ticks,
                "device_samples_per_s": captured / sound.BYTES_PER_SAMPLE / seconds}


class ServerWindow:
    """Beside a Window: the CPU that the sound server and its session manager used, and then,
    while the sound still plays, the graph's cycles and the latency the game's stream asks for."""

    def __init__(self, server):
        self.server = server

    def start(self):
        self.ticks0 = {name: process_ticks(pid) for name, pid in self.server.pids().items()}

    def stop(self):
        ticks = {name: process_ticks(pid) - self.ticks0[name]
                 for name, pid in self.server.pids().items()}
        return {"ticks": ticks, "stream_latency": self.server.stream_latency(),
                "cycles": self.server.cycles()}


# ---- The measurements -------------------------------------------------------------------------

def startup(setting, runs, log):
    """Exec to the first guess prompt, the game and the baselines in turn, order rotating; and
    the installed game started away from any record, which plays in the player's own."""
    programs = [("game", GAME, setting.play), ("baseline", BASELINE, setting.play),
                ("baseline_audio", BASELINE_AUDIO, setting.play),
                ("installed_away", INSTALLED, setting.away)]
    times = {name: [] for name, _, _ in programs}
    whole = {name: [] for name, _, _ in programs}  # start to exit after a Ctrl-D at the prompt
    cpu = {name: [] for name, _, _ in programs}
    screens = {}
    for run in range(runs + 1):  # the first round warms the caches and is not counted
        turn = run % len(programs)
        for name, program, cwd in programs[turn:] + programs[:turn]:
            session = Session(program, setting, cwd=cwd)
            shown = session.wait_for(GUESS_PROMPT)
            screens.setdefault(name, bytes(session.output))
            ended, used = session.finish()
            if run > 0:
                times[name].append(shown - session.started)
                whole[name].append(ended - session.started)
                cpu[name].append(used)
    log(f"  start-up, {setting.name}: game {ms(median(times['game']))}, "
        f"baseline {ms(median(times['baseline']))}")
    return {"times": times, "whole": whole, "cpu": cpu,
            "ratios": [g / b for g, b in zip(times["game"], times["baseline"])],
            "whole_ratios": [g / b for g, b in zip(whole["game"], whole["baseline"])],
            "cpu_ratios": [g / b for g, b in zip(cpu["game"], cpu["baseline"]) if b > 0],
            "audio_ratios": [a / b for a, b in zip(times["baseline_audio"], times["baseline"])],
            "own_ratios": [g / a for g, a in zip(times["game"], times["baseline_audio"])],
            "installed_ratios": [i / g for i, g in zip(times["installed_away"], times["game"])],
            "same_screen": len(set(screens.values())) == 1}


def loader_statistics(setting):
    """The dynamic loader's own account of its start-up work, in CPU cycles."""
    result = {}
    with tempfile.TemporaryDirectory(prefix="zgadnij-bench-ld-") as directory:
        for name, program in (("game", GAME), ("baseline", BASELINE),
                              ("baseline_audio", BASELINE_AUDIO)):
            output = pathlib.Path(directory) / name
            env = dict(setting.env, LD_DEBUG="statistics", LD_DEBUG_OUTPUT=str(output))
            session = Session(program, setting, env)
            session.wait_for(GUESS_PROMPT)
            session.finish()
            text = pathlib.Path(f"{output}.{session.pid}").read_text()
            cycles = re.search(r"total startup time in dynamic loader: (\d+)", text)
            result[name] = int(cycles.group(1)) if cycles else None
    libraries = subprocess.run(["ldd", str(GAME)], capture_output=True, text=True).stdout
    result["libraries"] = sorted(re.findall(r"^\s*(\S+\.so[.\d]*) =>", libraries, re.M))
    return result


def session(setting, pre, window, settle, log, beside=None):
    """One game: idle at the first prompt once the opening tune is over, then a lost round that
    sets a record (the record file says -1), and the record tune under the name prompt; `beside`
    (a ServerWindow) is measured over the record tune's window too."""
    s = Session(GAME, setting)
    shown = s.wait_for(GUESS_PROMPT)
    s.sleep(shown + pre - time.perf_counter())
    w = Window(s, setting)
    w.start()
    s.sleep(window)
    idle = w.stop()
    for count in (1, 2):
        s.send(b"0\n")
        s.wait_for(TOO_SMALL, count)
    s.send(b"0\n")
    s.wait_for(PLAY_AGAIN)
    s.send(b"T\n")
    named = s.wait_for(NAME_PROMPT)
    s.sleep(named + settle - time.perf_counter())
    w.start()
    if beside:
        beside.start()
    s.sleep(window)
    record = w.stop()
    if beside:
        record["server"] = beside.stop()
    mem = memory(s.pid)
    s.finish()
    log(f"  game, {setting.name}: idle {idle['ticks']} ticks ({idle['cpu_percent']:.3f} %), "
        f"record tune {record['cpu_percent']:.3f} %, VmHWM {mem['hwm_kib'] / 1024:.2f} MiB")
    return {"idle": idle, "record": record, "memory": mem}


def long_name(rounds, log):
    """Round starts with a name file whose first line is 16 MiB against a short one, in turns:
    from the answer to the play-again question to the next guess prompt, each round lost with
    0, 0, 0 under a record that no round beats; and the peak memory of each game at its end."""
    names = {"short name": b"Ola\r\n", "16 MiB name line": b"x" * (16 << 20) + b"\r\n"}
    result = {}
    sessions = {}
    settings = {}
    try:
        for key, name in names.items():
            settings[key] = Setting(False, points=b" 1000000 \r\n")
            (pathlib.Path(settings[key].play) / "hi.dat").write_bytes(name)
            sessions[key] = Session(GAME, settings[key])
            sessions[key].wait_for(GUESS_PROMPT)
            result[key] = {"round_start": []}
        for _ in range(rounds + 1):  # the first round warms the caches and is not counted
            for key, s in sessions.items():
                for count in (1, 2):
                    s.send(b"0\n")
                    s.wait_for(TOO_SMALL, s.output.count(TOO_SMALL) + 1)
                prompts = len(GUESS_PROMPT.findall(s.output))
                s.send(b"0\n")
                s.wait_for(PLAY_AGAIN, s.output.count(PLAY_AGAIN) + 1)
                asked = time.perf_counter()
                s.send(b"T\n")
                result[key]["round_start"].append(s.wait_for(GUESS_PROMPT, prompts + 1) - asked)
        for key, s in sessions.items():
            result[key]["round_start"] = result[key]["round_start"][1:]
            result[key]["memory"] = memory(s.pid)
            s.finish()
    finally:
        for setting in settings.values():
            setting.cleanup()
    log("  round start: " + ", ".join(f"{key} {ms(median(r['round_start']))}, VmHWM "
                                      f"{r['memory']['hwm_kib'] / 1024:.2f} MiB"
                                      for key, r in result.items()))
    return result


def record_scale(runs, log):
    """bench_record_scale, `runs` times: a record read and store in 10,000 files against an empty
    directory, each spelling, and the installed game's start away from any record; on the file
    system of the temporary directory, and on a tmpfs (/dev/shm), where a store's syncs cost
    nothing and so cannot hide the game's own work in the disk's noise."""
    places = [("disk", None)] + ([("tmpfs", "/dev/shm")] if os.path.isdir("/dev/shm") else [])
    figures = {}
    for _ in range(runs):
        for place, parent in places:
            with tempfile.TemporaryDirectory(prefix="zgadnij-bench-scale-", dir=parent) as work:
                for line in run_json_lines([str(RECORD_SCALE), work, "10000", "101"]):
                    figures.setdefault((line["case"], line["figure"], place), []).append(line)
    for (case, figure, place), lines in figures.items():
        log(f"  {case}, {figure}, {place}: 10,000 files / empty "
            f"{median([x['full_us'] / x['empty_us'] for x in lines]):.2f}x")
    return [{"case": case, "figure": figure, "place": place, "runs": lines}
            for (case, figure, place), lines in figures.items()]


def guess_round(s):
    """Plays one round by halving the range; True for a win. Ends at the win line or the
    play-again question."""
    low, high = 1, 10
    for attempt in range(3):
        guess = (low + high + 1) // 2 if attempt < 2 else low
        mark = len(s.output)
        s.send(f"{guess}\n".encode())
        s.wait_for(HINT_OR_END, len(HINT_OR_END.findall(s.output[:mark])) + 1)
        said = HINT_OR_END.findall(s.output[mark:])[0]
        if said == WIN:
            return True
        if said == LOSS:
            s.wait_for(PLAY_AGAIN, s.output[:mark].count(PLAY_AGAIN) + 1)
            return False
        if said == TOO_SMALL:
            low = guess + 1
        else:
            high = guess - 1
    return False


def latency(wins, log, server=None):
    """The win line on the screen to the first sample of its sweep at the device: a FIFO read at
    real-time pace, through a pipe of one page, with the device idle before every win. Through
    `server`, the FIFO is fed by a capture of its sink's monitor."""
    if server:
        setting = DesktopSetting(server, points=b" 1000000 \r\n")
        fifo = server.home / "latency.raw"
        os.mkfifo(fifo)
    else:
        setting = Setting(True, points=b" 1000000 \r\n", fifo=True)
        fifo = setting.fifo
    # The capture keeps the graph's time: it is read as it comes.
    pace = 0 if server else sound.BYTES_PER_SECOND
    reader = subprocess.Popen([sys.executable, str(PACED_READER), str(fifo), str(pace)],
                              stdout=subprocess.PIPE, text=True)
    capture = None
    try:
        if reader.stdout.readline().strip() != "ready":
            raise BenchError("the paced reader did not start")
        if server:
            capture = server.record(fifo)
        s = Session(GAME, setting)
        s.wait_for(GUESS_PROMPT)
        s.sleep(3.5)  # the opening tune
        win_times = []
        while len(win_times) < wins:
            wins_before = s.output.count(WIN)
            if guess_round(s):
                win_times.append(s.wait_for(WIN, wins_before + 1))
                s.sleep(2.0)  # the sweeps play out and the device stops
                s.send(b"\n")
                s.wait_for(GUESS_PROMPT, len(GUESS_PROMPT.findall(s.output)) + 1)
            else:
                prompts = len(GUESS_PROMPT.findall(s.output))
                s.send(b"T\n")
                s.wait_for(GUESS_PROMPT, prompts + 1)
        s.finish()
        if capture:
            capture.stop()
        onsets = [float(line) for line in reader.communicate(timeout=TIMEOUT)[0].split()]
    finally:
        if capture:
            capture.stop()
        if reader.poll() is None:
            reader.kill()
            reader.wait()
        setting.cleanup()
    result = []
    for t in win_times:
        # The win line reaches the terminal when the game next flushes its screen, after the
        # sweeps are queued, and the terminal delays it too: an onset may be read before it.
        # The sweeps before came seconds earlier.
        later = [o for o in onsets if o >= t - 0.05]
        if not later or later[0] - t > 1.0:
            raise BenchError(f"no sweep reached the device after the win at {t:.3f}")
        result.append(later[0] - t)
    log(f"  latency{', ' + setting.name + ' (capture)' if server else ''}: median "
        f"{ms(median(result))}, worst {ms(max(result))}")
    return result


def desktop(game_runs, pre, window, settle, latency_wins, log):
    """The game through a private PipeWire server: idle and record-tune sessions, the latency,
    and what the device gave back for the game's buffer and period."""
    missing = pipewire.missing_tools()
    if missing:
        raise BenchError(f"the PipeWire figures need {' and '.join(missing)} "
                         "(scripts/install-deps.sh installs them)")
    with pipewire.PipeWire() as server:
        runs = []
        for _ in range(game_runs):
            setting = DesktopSetting(server, points=b" -1 \r\n")
            try:
                runs.append(session(setting, pre, window, settle, log, ServerWindow(server)))
            finally:
                setting.cleanup()
        log(f"latency, {setting.name}, {latency_wins} wins")
        late = latency(latency_wins, log, server)
        params = run_json_lines([str(PCM_PARAMS)], server.environment(game_environment()))[0]
    return {"games": runs, "latency": late, "pcm_params": params}


def run_json_lines(command, env=None):
    result = subprocess.run(command, capture_output=True, text=True, env=env, timeout=300)
    if result.returncode != 0:
        raise BenchError(f"{command[0]} exited {result.returncode}: {result.stderr[-500:]}")
    return [json.loads(line) for line in result.stdout.splitlines() if line.strip()]


# ---- The table --------------------------------------------------------------------------------

def median(values):
    return statistics.median(values) if values else float("nan")


def ms(seconds):
    return f"{seconds * 1000:.2f} ms"


def spread(values, form):
    if len(values) < 2:
        return "one run"
    return f"{form(min(values))} to {form(max(values))}"


def verdict(ok):
    return "met" if ok else "**missed**"


def table(results, quick, startup_only=False):
    rows = []
    # Quick figures mean nothing: no verdict on them.
    judge = (lambda ok: "") if quick else verdict

    def row(figure, target, values, form, ok=None):
        rows.append((figure, target, form(median(values)), spread(values, form), str(len(values)),
                     "" if ok is None else judge(ok(median(values)))))

    ratio = lambda r: f"{r:.2f}x"
    for key in ("no device", "device"):
        s = results["startup"][key]
        row(f"Start-up to the first prompt, {key}: game", "", s["times"]["game"], ms)
        row(f"Start-up, {key}: bare baseline", "", s["times"]["baseline"], ms)
        row(f"Start-up, {key}: game / baseline", "<= 1.05x", s["ratios"], ratio,
            lambda r: r <= 1.05)
        row(f"Whole process (start, Ctrl-D at the first prompt, exit), {key}: game", "",
            s["whole"]["game"], ms)
        row(f"Whole process, {key}: bare baseline", "", s["whole"]["baseline"], ms)
        row(f"Whole process, {key}: game / baseline, wall", "<= 1.2x", s["whole_ratios"], ratio,
            lambda r: r <= 1.2)
        row(f"Whole process, {key}: game / baseline, CPU", "", s["cpu_ratios"], ratio)
        row(f"Start-up, {key}: baseline linked with libasound / baseline", "",
            s["audio_ratios"], ratio)
        row(f"Start-up, {key}: game / baseline linked with libasound", "",
            s["own_ratios"], ratio)
        row(f"Start-up to the first prompt, {key}: installed game away from a record", "",
            s["times"]["installed_away"], ms)
        row(f"Start-up, {key}: installed game away / game in a record's directory", "<= 1.05x",
            s["installed_ratios"], ratio, lambda r: r <= 1.05)
    if startup_only:
        return markdown(rows, [machine(quick)] + screen_warnings(results))
    row("Loading libasound alone (dlopen)", "",
        [x["dlopen_us"] / 1e6 for x in results["audio_load"]], ms)
    ticks = lambda t: f"{t:.0f} ticks"
    percent = lambda p: f"{p:.3f} %"
    games = results["games"]
    for key in ("no device", "device"):
        g = games[key]
        window = median([x["idle"]["seconds"] for x in g])
        row(f"Idle at a prompt, {key}: CPU over {window:.0f} s", "0 ticks",
            [x["idle"]["ticks"] for x in g], ticks, lambda t: t == 0)
        row(f"Idle at a prompt, {key}: CPU", "", [x["idle"]["cpu_percent"] for x in g], percent)
        row(f"Idle at a prompt, {key}: wakeups of the sound thread", "0 a second",
            [sound_thread_wakeups(x["idle"]) for x in g], lambda w: f"{w:.1f}/s",
            lambda w: w == 0)
    late = results["latency"]
    row("Latency, device: win line to the first sample of its sweep", "<= 10 ms median", late,
        ms, lambda m: m <= 0.010)
    rows.append(("Latency, device: worst of the runs", "<= 25 ms", ms(max(late)), "",
                 str(len(late)), judge(max(late) <= 0.025)))
    for key in ("device", "no device"):
        g = games[key]
        limit = 0.1 if key == "no device" else 0.5
        row(f"Record tune playing, {key}: CPU", f"<= {limit} % of a core",
            [x["record"]["cpu_percent"] for x in g], percent, lambda p: p <= limit)
    row("Record tune passing in silence, no device: wakeups of the sound thread", "0 a second",
        [sound_thread_wakeups(x["record"]) for x in games["no device"]], lambda w: f"{w:.1f}/s",
        lambda w: w == 0)
    desktop = results["desktop"]
    d = desktop["games"]
    row("Idle at a prompt, PipeWire: CPU over "
        f"{median([x['idle']['seconds'] for x in d]):.0f} s", "0 ticks",
        [x["idle"]["ticks"] for x in d], ticks, lambda t: t == 0)
    row("Idle at a prompt, PipeWire: wakeups of the game's sound threads", "0 a second",
        [sound_thread_wakeups(x["idle"]) for x in d], lambda w: f"{w:.1f}/s", lambda w: w == 0)
    row("Record tune playing, PipeWire: the game's CPU", "<= 1 % of a core",
        [x["record"]["cpu_percent"] for x in d], percent, lambda p: p <= 1.0)
    row("Record tune playing, PipeWire: wakeups of the game's sound threads", "<= 100 a second",
        [sound_thread_wakeups(x["record"]) for x in d], lambda w: f"{w:.0f}/s",
        lambda w: w <= 100)
    row("Record tune playing, PipeWire: the server's CPU (pipewire and wireplumber)", "",
        [sum(x["record"]["server"]["ticks"].values()) * 100 / TICKS_PER_SECOND
         / x["record"]["seconds"] for x in d], percent)
    row("Record tune playing, PipeWire: the graph's shortest cycle", ">= 1024 frames",
        [min(x["record"]["server"]["cycles"]) for x in d], lambda f: f"{f:.0f} frames",
        lambda f: f >= 1024)
    late = desktop["latency"]
    row("Latency, PipeWire: win line to the capture of the sweep's first sample", "", late, ms)
    # The capture of a sink's monitor has a cycle's samples one cycle after the sink took them.
    cycle = 1024 / sound.RATE
    at_sink = [t - cycle for t in late]
    row("Latency, PipeWire: win line to the sink's cycle that takes the sweep's first sample",
        "<= 25 ms median", at_sink, ms, lambda m: m <= 0.025)
    rows.append(("Latency, PipeWire: worst of the runs, at the sink", "", ms(max(at_sink)), "",
                 str(len(late)), ""))
    for path, params in (("file plugin", results["pcm_params"]),
                         ("PipeWire", desktop["pcm_params"])):
        rows.append((f"The device's buffer and period, {path} (snd_pcm_get_params)",
                     f"period {params['asked_period_frames']} frames asked",
                     f"{params['buffer_frames']} / {params['period_frames']} frames",
                     "deterministic", "1", ""))
    mib = lambda k: f"{k / 1024:.2f} MiB"
    for key in ("device", "no device"):
        row(f"Peak resident memory (VmHWM), {key}", "<= 12 MiB" if key == "device" else "",
            [x["memory"]["hwm_kib"] for x in games[key]], mib,
            (lambda k: k <= 12 * 1024) if key == "device" else None)
    row("Peak resident memory (VmHWM), PipeWire", "", [x["memory"]["hwm_kib"] for x in d], mib)
    names = results["long_name"]
    row("Peak resident memory (VmHWM), no device, a 16 MiB name line", "< 12 MiB",
        [names["16 MiB name line"]["memory"]["hwm_kib"]], mib, lambda k: k < 12 * 1024)
    for key in ("short name", "16 MiB name line"):
        row(f"Round start (play-again answer to the guess prompt), no device, {key}", "",
            names[key]["round_start"], ms)
    long_starts = names["16 MiB name line"]["round_start"]
    row("Round start, a 16 MiB name line less a short name's", "<= 1 ms",
        [a - b for a, b in zip(long_starts, names["short name"]["round_start"])], ms,
        lambda d: d <= 0.001)
    for scale in results["record_scale"]:
        where = f"{scale['figure']}, {scale['case']}, {scale['place']}"
        row(f"Record {where}: 10,000 files / an empty directory", "<= 1.2x",
            [x["full_us"] / x["empty_us"] for x in scale["runs"]], ratio, lambda r: r <= 1.2)
        row(f"Record {where}: in 10,000 files", "", [x["full_us"] / 1e6 for x in scale["runs"]],
            ms)
    for cue in ("opening tune", "record tune", "first-try sweeps"):
        lines = [x for x in results["sound_timing"] if x["cue"] == cue]
        edge = max(x["edge_error_samples"] for x in lines)
        notes_ok = all(x["notes"] == x["expected_notes"] for x in lines)
        rates = ", ".join(str(x["rate"]) for x in lines)
        rows.append((f"Sound timing, {cue} ({rates} Hz): largest note-edge error", "0 samples",
                     f"{edge} samples" + ("" if notes_ok else " (notes missing)"),
                     "deterministic", "1", judge(edge == 0 and notes_ok)))
        freq = max(x["frequency_error_percent"] for x in lines)
        rows.append((f"Sound timing, {cue}: largest frequency error", "< 0.05 %",
                     f"{freq:.1e} %", "deterministic", "1", judge(freq < 0.05)))
    for q in results["queue_timing"]:
        us = lambda u: f"{u:.1f} µs"
        rows.append((f"Queueing 27 tones, {q['sink']} ({q['repetitions']} repetitions)", "< 1 ms",
                     us(q["median_us"]), f"{us(q['min_us'])} to {us(q['max_us'])}", str(q["repetitions"]),
                     judge(q["median_us"] < 1000)))

    notes = [machine(quick)] + screen_warnings(results)
    ld = results["loader"]
    if ld.get("game") and ld.get("baseline"):
        notes.append(f"Dynamic loader at start-up (LD_DEBUG=statistics): game {ld['game']} "
                     f"cycles, baseline {ld['baseline']}, baseline linked with libasound "
                     f"{ld['baseline_audio']}; the game loads {', '.join(ld['libraries'])}")
    for key in ("device", "no device", "PipeWire"):
        last = (d if key == "PipeWire" else games[key])[-1]
        for part, title in (("idle", "idle"), ("record", "record tune")):
            w = last[part]
            per = "; ".join(f"{t['thread']} {t['cpu_ms']:.1f} ms, {t['wakeups_per_s']:.0f} "
                            f"wakeups/s, waits in {t['waits_in']}" for t in w["threads"])
            notes.append(f"Threads, {key}, {title} ({len(w['threads'])}): {per}"
                         + (f"; children {', '.join(w['children'])}: {w['children_ticks']} ticks"
                            if w["children"] else "")
                         + (f"; the device took {w['device_samples_per_s']:.0f} samples/s"
                            if key == "device" else ""))
    server = d[-1]["record"]["server"]
    cycles = server["cycles"]
    notes.append(f"PipeWire, record tune: the game's stream asks for {server['stream_latency']} "
                 f"(node.latency); the profiler saw {len(cycles)} cycles of "
                 f"{', '.join(str(c) for c in sorted(set(cycles)))} frames; "
                 + ", ".join(f"{name} {t} ticks" for name, t in server["ticks"].items())
                 + f" over {d[-1]['record']['seconds']:.0f} s")
    return markdown(rows, notes)


def markdown(rows, notes):
    head = ("Figure", "Target", "Median", "Spread (min to max)", "Runs", "")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines + [""] + [f"- {n}" for n in notes])


def machine(quick):
    return (f"Machine: {os.cpu_count()} cores (nproc {nproc()}), {TICKS_PER_SECOND} clock ticks "
            f"a second; {datetime.date.today().isoformat()}"
            + ("; --quick: one run each, short windows, figures not meaningful" if quick else ""))


def screen_warnings(results):
    return [f"WARNING: the first screens ({key}) of the game, the baselines and the installed "
            "game differ" for key in ("no device", "device")
            if not results["startup"][key]["same_screen"]]


def sound_thread_wakeups(window):
    return sum(t["wakeups_per_s"] for t in window["threads"] if t["thread"] != "main")


def nproc():
    return subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()


# ---- Main -------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="everything once, short windows; exit 0 whatever the figures")
    parser.add_argument("--json", metavar="FILE", help="also write every measurement here")
    parser.add_argument("--startup", action="store_true",
                        help="only the start-up and whole-process figures (about half a minute)")
    args = parser.parse_args()
    game.end_as_interrupted()
    game.use(GAME, ROOT / "data")

    # Start-up is a few milliseconds, which the machine's noise moves by a few hundredths of the
    # ratio from one run to the next: many runs, which cost little, steady the median.
    startup_runs, game_runs = (1, 1) if args.quick else (201, 5)
    pre, window, settle = (3.3, 1.0, 0.3) if args.quick else (4.0, 5.0, 0.5)
    queue_runs = (3, 3) if args.quick else (21, 11)
    latency_wins = 3 if args.quick else 20
    name_rounds, scale_runs = (1, 1) if args.quick else (21, 5)
    log = lambda text: print(text, file=sys.stderr, flush=True)
    began = time.perf_counter()

    results = {"startup": {}, "games": {}}
    try:
        for device in (False, True):
            setting = Setting(device)
            try:
                log(f"start-up, {setting.name}: {startup_runs} runs of each program")
                results["startup"][setting.name] = startup(setting, startup_runs, log)
                if device:
                    results["loader"] = loader_statistics(setting)
            finally:
                setting.cleanup()
        if args.startup:
            print(table(results, args.quick, startup_only=True))
            return finish(args, results, began, log)
        for device in (False, True):
            runs = []
            for _ in range(game_runs):
                setting = Setting(device, points=b" -1 \r\n")
                try:
                    runs.append(session(setting, pre, window, settle, log))
                finally:
                    setting.cleanup()
            results["games"][setting.name] = runs
        log(f"latency, {latency_wins} wins")
        results["latency"] = latency(latency_wins, log)
        log("through PipeWire")
        results["desktop"] = desktop(game_runs, pre, window, settle, latency_wins, log)
        setting = Setting(True)
        try:
            results["pcm_params"] = run_json_lines([str(PCM_PARAMS)], setting.env)[0]
        finally:
            setting.cleanup()
        log(f"a 16 MiB name line, {name_rounds} round starts")
        results["long_name"] = long_name(name_rounds, log)
        log(f"records in 10,000 files, {scale_runs} runs")
        results["record_scale"] = record_scale(scale_runs, log)
        log("loading libasound")
        results["audio_load"] = [run_json_lines([str(AUDIO_LOAD)])[0]
                                 for _ in range(startup_runs)]
        log("sound timing, offline")
        results["sound_timing"] = run_json_lines([str(SOUND_TIMING)])
        log("queueing")
        results["queue_timing"] = []
        for device, repetitions in zip((False, True), queue_runs):
            setting = Setting(device)
            try:
                results["queue_timing"] += run_json_lines(
                    [str(QUEUE_TIMING), setting.name, str(repetitions)], setting.env)
            finally:
                setting.cleanup()
    except BenchError as error:
        log(f"bench: {error}")
        return 1

    print(table(results, args.quick))
    return finish(args, results, began, log)


def finish(args, results, began, log):
    log(f"(the benchmark took {time.perf_counter() - began:.0f} s)")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(results, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
