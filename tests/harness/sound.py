"""ALSA devices made of files, for the sound tests and the benchmark: a temporary HOME whose
.asoundrc makes ALSA's default device its file plugin (captured at real-time pace through pv,
or a FIFO), or a card that does not exist; and the analysis of captured float samples."""

import pathlib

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


# The default device names a card that does not exist.
NO_DEVICE = "pcm.!default { type hw; card 99; device 0 }\nctl.!default { type hw; card 99 }\n"


def write_asoundrc(home, text):
    (pathlib.Path(home) / ".asoundrc").write_text(text)


def pitch(semitone, octave):
    """Octave 3 begins at middle C; A in octave 3 is 440 Hz."""
    return 440.0 * 2 ** ((semitone - 9) / 12 + (octave - 3))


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
