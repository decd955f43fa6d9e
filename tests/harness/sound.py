"""ALSA devices made of files, for the sound tests and the benchmark: a temporary HOME whose
.asoundrc makes ALSA's default device its file plugin (captured at real-time pace through pv,
or a FIFO), or a card that does not exist; and the analysis of captured float samples."""

import array
import os
import pathlib
import tempfile

RATE = 48000
BYTES_PER_SAMPLE = 4  # mono, 32-bit float
BYTES_PER_SECOND = RATE * BYTES_PER_SAMPLE

_FILE_DEVICE = """\
pcm.!default {{ type plug; slave {{ pcm "rec"; format FLOAT_LE; rate {rate}; channels 1 }} }}
pcm.rec {{ type file; slave.pcm "null"; format "raw"; file "{file}" }}
"""


def capture(out):
    """The device's samples go to `out`, paced to real time by pv (which must not inherit a
    preloaded library)."""
    return _FILE_DEVICE.format(
        rate=RATE, file=f"|exec env -u LD_PRELOAD pv -q -B 4096 -L {BYTES_PER_SECOND} > {out}")


def fifo(path):
    """The device's samples go into the FIFO at `path`, as fast as its reader takes them."""
    return _FILE_DEVICE.format(rate=RATE, file=path)


# A configuration directory (XDG_CONFIG_HOME) whose ALSA configuration names a card that does not
# exist as the default device; and that configuration, for an .asoundrc.
NO_SOUND = pathlib.Path(__file__).resolve().parent / "no-sound"
NO_DEVICE = (NO_SOUND / "alsa" / "asoundrc").read_text()


def write_asoundrc(home, text):
    (pathlib.Path(home) / ".asoundrc").write_text(text)


class FileDevice:
    """A temporary HOME whose .asoundrc makes ALSA's default device one of these: "capture" (the
    samples go into `out`, at real-time pace), "fifo" (into the FIFO `fifo`, as fast as its
    reader takes them) or "none" (a card that does not exist). Use it as a context manager."""

    def __init__(self, kind):
        self._dir = tempfile.TemporaryDirectory(prefix="zgadnij-sound-")
        self.home = pathlib.Path(self._dir.name)
        self.out, self.fifo = self.home / "out.raw", self.home / "device.fifo"
        if kind == "fifo":
            os.mkfifo(self.fifo)
        write_asoundrc(self.home, {"capture": lambda: capture(self.out),
                                   "fifo": lambda: fifo(self.fifo),
                                   "none": lambda: NO_DEVICE}[kind]())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._dir.cleanup()

    def environment(self, env):
        """`env` (a game's environment) with this device: ALSA reads the .asoundrc in HOME and
        finds no configuration of its own under XDG_CONFIG_HOME."""
        return {**env, "HOME": str(self.home), "XDG_CONFIG_HOME": str(self.home)}

    def samples(self):
        """What the capture holds so far."""
        return read_samples(self.out)


def read_samples(path):
    """The float samples in a file; none when there is no file."""
    samples = array.array("f")
    try:
        data = pathlib.Path(path).read_bytes()
    except FileNotFoundError:
        return samples
    samples.frombytes(data[:len(data) // BYTES_PER_SAMPLE * BYTES_PER_SAMPLE])
    return samples


def pitch(semitone, octave):
    """Octave 3 begins at middle C; A in octave 3 is 440 Hz."""
    return 440.0 * 2 ** ((semitone - 9) / 12 + (octave - 3))


TICK = 1 / 18.2  # seconds: the length unit of single tones
E3, DS3, B2, D3, C3, A2 = (pitch(s, o) for s, o in ((4, 3), (3, 3), (11, 2), (2, 3), (0, 3), (9, 2)))
# (onset, sounding length, frequency) of the opening tune at tempo 120: eighths, then a half.
INTRO_NOTES = [(0.25 * i, 0.25 * 7 / 8, f) for i, f in enumerate([E3, DS3, E3, DS3, E3, B2, D3, C3])]
INTRO_NOTES.append((2.0, 1.0 * 7 / 8, A2))


def notes(samples):
    """(first, last + 1) sample of each note: silences shorter than 5 ms join, so that a
    dropout shows as a note too many."""
    return sounding_runs(samples, min_gap=RATE // 200)


def note_errors(samples, runs, expected, tolerance=2):
    """What the notes `runs` of `samples` have wrong against `expected` ((onset from the first
    note's, sounding length, frequency)): a note missing or too many, an onset or a length more
    than `tolerance` samples off, a pitch more than 0.1 % off."""
    errors = [] if len(runs) == len(expected) else [
        f"{len(runs)} notes instead of {len(expected)}"]
    for (first, last), (onset, length, hz) in zip(runs, expected):
        got_onset, got_length = first - runs[0][0], last - first
        got_hz = frequency(samples, first, last)
        if abs(got_onset - onset * RATE) > tolerance:
            errors.append(f"onset at sample {got_onset}, not {onset * RATE:.0f}")
        if abs(got_length - length * RATE) > tolerance:
            errors.append(f"{got_length} samples long, not {length * RATE:.0f}")
        if abs(got_hz / hz - 1) > 0.001:
            errors.append(f"{got_hz:.3f} Hz, not {hz:.3f} Hz")
    return errors


def sweep_errors(samples, run, sweeps, tolerance=2):
    """What the one unbroken run `run` of `samples` has wrong against `sweeps` rising sweeps of
    a win: nine tones of one tick each from 300 to 380 Hz, in steps of 10, without a gap."""
    first, last = run
    errors = []
    length = 9 * sweeps * TICK * RATE
    if abs(last - first - length) > tolerance:
        errors.append(f"the sweeps last {last - first} samples, not {length:.0f}")
    for k in range(9 * sweeps):
        start, end = first + round(k * TICK * RATE), first + round((k + 1) * TICK * RATE)
        hz, want = frequency(samples, start, min(end, last)), 300 + 10 * (k % 9)
        if abs(hz / want - 1) > 0.001:
            errors.append(f"tone {k}: {hz:.3f} Hz, not {want} Hz")
    return errors


def sounding_runs(samples, min_gap):
    """(first, last + 1) sample of each stretch of sound; silences shorter than min_gap join."""
    runs = []
    for i, x in enumerate(samples):
        if x != 0.0:
            if runs and i - runs[-1][1] < min_gap:
                runs[-1][1] = i + 1
            else:
                runs.append([i, i + 1])
    return runs


def frequency(samples, first, last):
    """From the zero crossings, interpolated between samples: the slope of a fitted line."""
    crossings = []
    for i in range(first + 1, last):
        a, b = samples[i - 1], samples[i]
        if (a > 0) != (b > 0):
            crossings.append(i - 1 + a / (a - b))
    n = len(crossings)
    mean_k, mean_t = (n - 1) / 2, sum(crossings) / n
    slope = sum((k - mean_k) * (t - mean_t) for k, t in enumerate(crossings)) / sum(
        (k - mean_k) ** 2 for k in range(n))
    return RATE / (2 * slope)
