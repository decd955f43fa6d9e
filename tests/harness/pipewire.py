"""A private PipeWire sound server, as a desktop runs one, for the sound tests and the benchmark:
its own runtime directory, configuration and session bus, WirePlumber as its session manager,
one null sink and no hardware. ALSA's default device reaches it through pipewire-alsa, as on a
desktop; pw-record captures what the sink plays from its monitor.

Everything it starts it stops by process id, and it removes its directory: use it as a context
manager. Every wait is on a condition the server shows (a socket, an object, a link) and is
bounded: a server that does not come up fails at once with what its log says."""

import json
import os
import pathlib
import signal
import subprocess
import tempfile

from harness import game
from harness.game import wait_until as wait_for
from harness.sound import RATE, read_samples

TOOLS = ("pipewire", "wireplumber", "pw-record", "pw-dump", "pw-profiler", "dbus-daemon")
SINK = "zgadnij-test-sink"
TIMEOUT = 10.0  # seconds for the server, its session manager or a stream to come up

# The sink: mono at 48000 Hz, so that the game's samples reach the monitor untouched.
_SINK_CONF = """\
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = "%s"
      node.description = "zgadnij test sink"
      media.class = Audio/Sink
      audio.position = [ MONO ]
      audio.rate = 48000
    }
  }
]
""" % SINK
# No hardware: WirePlumber leaves the machine's cards, cameras and Bluetooth alone.
_HEADLESS = {
    "main.lua.d": "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
                  "libcamera_monitor.enabled = false\n",
    "bluetooth.lua.d": "bluez_monitor.enabled = false\n",
}
# ALSA's configuration that makes its default device PipeWire (pipewire-alsa's).
ALSA_DEFAULT = pathlib.Path("/usr/share/alsa/alsa.conf.d/99-pipewire-default.conf")


def missing_tools():
    missing = game.missing_tools(TOOLS)
    if not ALSA_DEFAULT.exists():
        missing.append("pipewire-alsa")
    return missing


# The longest path of a socket in a session's runtime directory, after the temporary directory,
# and the most that a socket's address holds (sockaddr_un's 108 bytes, its end included).
_LONGEST_SOCKET = len("/zgadnij-pipewire-xxxxxxxx/runtime/pipewire-0-manager.lock")
_SOCKET_PATH_MAX = 107


def _socket_parent():
    """The temporary directory, or /tmp where the sockets would not fit under it (a long TMPDIR)."""
    fits = len(tempfile.gettempdir()) + _LONGEST_SOCKET <= _SOCKET_PATH_MAX
    return None if fits else "/tmp"


class PipeWire:
    """The server, its session manager and a session bus, in a temporary directory."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="zgadnij-pipewire-", dir=_socket_parent())
        root = pathlib.Path(self._dir.name)
        self.runtime, self.home = root / "runtime", root / "home"
        self._logs = root / "logs"
        config, state = root / "config", root / "state"
        for directory in (self.runtime, self.home, self._logs, config, state):
            directory.mkdir(mode=0o700)
        (config / "pipewire" / "pipewire.conf.d").mkdir(parents=True)
        (config / "pipewire" / "pipewire.conf.d" / "zgadnij-sink.conf").write_text(_SINK_CONF)
        for part, text in _HEADLESS.items():
            (config / "wireplumber" / part).mkdir(parents=True)
            (config / "wireplumber" / part / "51-zgadnij-headless.lua").write_text(text)
        bus = f"unix:path={self.runtime / 'bus'}"
        # What a desktop session gives every program in it.
        self.session = {"XDG_RUNTIME_DIR": str(self.runtime), "XDG_CONFIG_HOME": str(config),
                        "XDG_STATE_HOME": str(state), "XDG_DATA_HOME": str(root / "data"),
                        "HOME": str(self.home), "DBUS_SESSION_BUS_ADDRESS": bus}
        self._env = {k: v for k, v in os.environ.items()
                     if not k.startswith(("PIPEWIRE", "PULSE", "JACK", "LD_PRELOAD", "XDG_"))}
        self._env.update(self.session, PIPEWIRE_LOG_SYSTEMD="false")
        self._bus = self._server = self._manager = None
        self._recorders = []

    def __enter__(self):
        try:
            self._start_bus()
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def environment(self, env):
        """`env` (a game's environment) inside this desktop session.

        For a user who is not root, the client's real-time module asks for its priority over
        D-Bus and is unloaded again, libdbus with it, before a sanitizer build's leak check at
        exit: libdbus is preloaded so that what its globals hold is still seen as held."""
        preload = " ".join(filter(None, [env.get("LD_PRELOAD"), "libdbus-1.so.3"]))
        return {**env, **self.session, "LD_PRELOAD": preload}

    # ---- The processes ------------------------------------------------------------------------

    def _spawn(self, name, command, **kwargs):
        log = open(self._logs / f"{name}.log", "ab")
        try:
            return subprocess.Popen(command, env=self._env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=log, **kwargs)
        finally:
            log.close()

    def _log(self, name):
        try:
            return (self._logs / f"{name}.log").read_text(errors="replace")[-800:]
        except FileNotFoundError:
            return ""

    def _start_bus(self):
        read, write = os.pipe()
        try:
            self._bus = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                 f"--address={self.session['DBUS_SESSION_BUS_ADDRESS']}", f"--print-address={write}"],
                env=self._env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, pass_fds=(write,))
            os.close(write)
            write = None
            # The address is printed once the bus listens; an exit closes the pipe.
            with os.fdopen(read, "rb") as address:
                read = None
                if not address.readline():
                    raise AssertionError("the session bus did not start")
        finally:
            for fd in (read, write):
                if fd is not None:
                    os.close(fd)

    def start(self):
        """Starts the server and its session manager and waits until a stream played on ALSA's
        default device would be linked to the sink."""
        self._server = self._spawn("pipewire", ["pipewire"])
        gone = lambda: self._exited("pipewire", self._server)
        wait_for(lambda: self.node(SINK), "the PipeWire server and its sink", failed=gone)
        self._manager = self._spawn("wireplumber", ["wireplumber"])
        wait_for(self._default_sink_set, "WirePlumber to choose the sink",
                 failed=lambda: gone() or self._exited("wireplumber", self._manager))

    def _exited(self, name, process):
        if process.poll() is None:
            return None
        return f"{name} exited with status {process.returncode}: {self._log(name)}"

    def stop(self, sig=signal.SIGTERM):
        """Stops the server and its session manager with `sig`, and waits for their ends."""
        for process in (self._manager, self._server):
            _end(process, sig)
        self._manager = self._server = None

    def pids(self):
        """The server's and its session manager's process ids, while they run."""
        return {name: process.pid for name, process in
                (("pipewire", self._server), ("wireplumber", self._manager)) if process}

    def close(self):
        for recorder in self._recorders:
            recorder.stop()
        self.stop()
        _end(self._bus, signal.SIGTERM)
        self._bus = None
        self._dir.cleanup()

    # ---- What the server shows ----------------------------------------------------------------

    def objects(self):
        result = subprocess.run(["pw-dump"], env=self._env, capture_output=True, timeout=TIMEOUT)
        try:
            return json.loads(result.stdout) if result.returncode == 0 else []
        except json.JSONDecodeError:  # the server went away in the middle
            return []

    def node(self, name, objects=None):
        """The node of that name, or None."""
        for o in self.objects() if objects is None else objects:
            if o.get("type") == "PipeWire:Interface:Node":
                if o.get("info", {}).get("props", {}).get("node.name") == name:
                    return o
        return None

    def _default_sink_set(self):
        for o in self.objects():
            if o.get("type") == "PipeWire:Interface:Metadata":
                for entry in o.get("metadata") or []:
                    if entry.get("key") == "default.audio.sink":
                        return SINK in json.dumps(entry.get("value"))
        return False

    def linked(self, name):
        """Whether the node of that name is linked to the sink and its links are active."""
        objects = self.objects()
        node, sink = self.node(name, objects), self.node(SINK, objects)
        if node is None or sink is None:
            return False
        ends = {node["id"], sink["id"]}
        links = [o for o in objects if o.get("type") == "PipeWire:Interface:Link"
                 and {o["info"].get("output-node-id"), o["info"].get("input-node-id")} == ends]
        return bool(links) and all(o["info"].get("state") == "active" for o in links)

    def cycles(self):
        """The graph's cycles, in frames, over a second or so, as the server's profiler reports
        them (pw-profiler, which writes its log a batch of cycles at a time)."""
        log = self.home / "profiler.log"
        log.unlink(missing_ok=True)
        profiler = self._spawn("pw-profiler", ["pw-profiler", "-o", str(log)], cwd=self.home)
        try:
            wait_for(lambda: log.exists() and log.stat().st_size > 0, "the profiler's log",
                     failed=lambda: self._exited("pw-profiler", profiler))
        finally:
            _end(profiler, signal.SIGINT)
        # The fourth column is the cycle's length in microseconds.
        return [round(float(line.split()[3]) * RATE / 1e6)
                for line in log.read_text().splitlines() if len(line.split()) > 3]

    def stream_latency(self, name="ALSA Playback"):
        """The latency the node of that name asks the graph for ("1024/48000"), or None."""
        node = self.node(name)
        return node["info"]["props"].get("node.latency") if node else None

    # ---- Capture ------------------------------------------------------------------------------

    def record(self, out):
        """Starts capturing the sink's monitor into `out` (float mono samples, no header: its
        name must end in .raw) and waits until the capture runs."""
        recorder = Recorder(self, out)
        self._recorders.append(recorder)
        return recorder


class Recorder:
    """pw-record on the sink's monitor. It asks for the graph's default cycle, as a desktop's
    other sound would, rather than pw-record's own 100 ms, which lets the graph run slower
    between the game's sounds."""

    def __init__(self, server, out):
        self.out = pathlib.Path(out)
        self.name = f"zgadnij-capture-{len(server._recorders)}"
        self._process = server._spawn(
            self.name, ["pw-record", f"--target={SINK}", "--latency=1024", "--rate", str(RATE),
                        "--channels", "1",
                        "--format", "f32", "-P", f"{{ stream.capture.sink=true "
                        f"node.name={self.name} }}", str(self.out)])
        wait_for(lambda: server.linked(self.name), "the capture of the sink's monitor",
                 failed=lambda: server._exited(self.name, self._process))

    def samples(self):
        """What has been captured so far."""
        return read_samples(self.out)

    def stop(self):
        _end(self._process, signal.SIGINT)  # pw-record's own way to end a capture


def _end(process, sig):
    """Sends `sig` to a process this fixture started, waits for it, and kills it if it stays."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(sig)
    try:
        process.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
