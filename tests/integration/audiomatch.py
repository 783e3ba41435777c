"""Finding a fed signal in recorded audio: loudness envelopes, correlation, and where in a
looped reference a recording matches best (standard library only)."""
import math
import struct
import subprocess


def envelope(samples, block):
    """RMS per block."""
    return [math.sqrt(sum(x * x for x in samples[i:i + block]) / block)
            for i in range(0, len(samples) - block + 1, block)]


def correlation(a, b):
    n = len(a)
    ma, mb = sum(a) / n, sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    saa = sum((x - ma) ** 2 for x in a)
    sbb = sum((y - mb) ** 2 for y in b)
    return sab / math.sqrt(saa * sbb + 1e-12)


def best_lag(recorded, reference, lags, start, length):
    """The lag into the looped reference at which recorded[start:start+length] matches best,
    and the correlation there."""
    window = recorded[start:start + length]
    n = len(reference)
    best = (-2.0, 0)
    for lag in lags:
        c = correlation(window, [reference[(start + i + lag) % n] for i in range(length)])
        best = max(best, (c, lag))
    return best[1], best[0]


def mono_samples(path, rate, fmt_args):
    """An audio file as mono 16-bit samples at `rate`, converted by sox; fmt_args describe a
    raw input (e.g. ["-t", "s16", "-r", "48000", "-c", "2"]), empty for a file with a header."""
    out = subprocess.run(["/usr/bin/sox", "-D"] + list(fmt_args) + [path, "-r", str(rate), "-t", "s16", "-",
                          "remix", "-"], check=True, capture_output=True).stdout
    return struct.unpack("<%dh" % (len(out) // 2), out[:len(out) // 2 * 2])


def match_speech(samples, reference, rate, starts, env_length=200, seconds=1.0):
    """Where the recording finds the looped reference: for each start (in 10 ms blocks), the
    10 ms loudness envelope of env_length blocks finds the place, then the samples of `seconds`
    there correlate. Returns a list of (sample correlation, envelope correlation, start, lag)."""
    block = rate // 100
    env_rec, env_ref = envelope(samples, block), envelope(reference, block)
    results = []
    for start in starts:
        if (start + env_length) * block > len(samples):
            break
        lag, c_env = best_lag(env_rec, env_ref, range(len(env_ref)), start, env_length)
        lag, c = best_lag(samples, reference, range(lag * block - 2 * block, lag * block + 2 * block),
                          start * block, int(rate * seconds))
        results.append((c, c_env, start, lag))
    return results
