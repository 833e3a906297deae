"""The measurement library gives the very bits it gave before its passes were
spread over more threads and its sums taken from the histogram: on captures
of several pieces (pulses of 1000 and of 100 samples per period, and a
stretch of random codes with an edge every few samples), over windows that
put a piece's end at every position within a period, with any number of
threads. Each result is hashed field by field; unchanged_results.json holds
the hashes the library gave before.

Run by ctest as reference_test.py is; OSTREL_WFM_WRITE_UNCHANGED=1 writes the
file anew from the library found (only ever from a library known good)."""

import ctypes
import hashlib
import json
import os
import struct
import tempfile
import unittest

import numpy as np

from reference_test import LOADERS, STATS, VALUES, FIXTURE_WRITER, Options, Result, measure

PIECE = 1 << 20
HERE = os.path.dirname(os.path.abspath(__file__))
RESULTS = os.path.join(HERE, "unchanged_results.json")


def pulses(rng, n, period, edge):
    x = np.mod(np.arange(n), period)
    level = np.clip(np.minimum(x / edge, (0.4 * period + edge - x) / edge), 0, 1)
    return np.clip(np.round(40 + 170 * level) + rng.integers(-3, 4, n), 0, 255).astype(np.uint8)


def captures():
    rng = np.random.default_rng(20261225)
    n = 3 * PIECE + 12345
    slow, fast = pulses(rng, n, 1000, 20), pulses(rng, n, 100, 2)
    noisy = slow.copy()
    noisy[PIECE - 70000:PIECE + 90000] = rng.integers(0, 256, 160000)  # edges every few samples across a cut
    return {"period1000": (slow, range(0, 1000, 37)), "period100": (fast, range(0, 100)), "random": (noisy, range(0, 3))}


def digest(result):
    """The bytes of every field the library filled before edgeCounts, padding left out."""
    h = hashlib.sha256(struct.pack("<iqq", result.status, result.first, result.count))
    for name in VALUES:
        v = getattr(result, name)
        h.update(struct.pack("<id", v.status, v.value))
    for name in STATS:
        s = getattr(result, name)
        h.update(struct.pack("<iqdddd", s.status, s.count, s.mean, s.min, s.max, s.stddev))
    h.update(struct.pack("<qqq", result.risingEdges, result.fallingEdges, result.pulses))
    return h.hexdigest()


def results():
    loader = LOADERS["Belvo"]
    got = {}
    with tempfile.TemporaryDirectory(prefix="ostrel-wfm-unchanged-") as folder:
        for name, (codes, starts) in captures().items():
            description, path = os.path.join(folder, name + ".json"), os.path.join(folder, name + ".wfm")
            with open(description, "w") as out:
                json.dump({"family": "Belvo", "channels": [{"number": 0, "scale": 0.5, "offset": 0.1,
                                                            "samples": codes.tolist()}]}, out)
            os.spawnv(os.P_WAIT, FIXTURE_WRITER, [FIXTURE_WRITER, description, path])
            handle = loader.lib.wfmOpen(path.encode())
            assert handle, path
            channel = loader.lib.chOpen(handle, 0)
            try:
                for start in starts:
                    for levels in ((10, 50, 90), (20, 50, 80)):
                        for threads in (0, 1, 3):
                            options = Options()
                            measure.wfmMeasureDefaults(ctypes.byref(options))
                            options.window, options.start, options.count = 1, start, 1 << 40
                            options.lowPercent, options.midPercent, options.highPercent = levels
                            options.threads = threads
                            result = Result()
                            result.size = ctypes.sizeof(Result)
                            measure.wfmMeasureChannel(ctypes.byref(loader.api), channel, ctypes.byref(options),
                                                      ctypes.byref(result))
                            assert result.count > 2 * PIECE
                            got[f"{name} start {start} levels {levels} threads {threads}"] = digest(result)
            finally:
                loader.lib.chClose(channel)
                loader.lib.wfmClose(handle)
    return got


class Unchanged(unittest.TestCase):
    def test_the_bits_of_before(self):
        got = results()
        if os.environ.get("OSTREL_WFM_WRITE_UNCHANGED") == "1":
            with open(RESULTS, "w") as out:
                json.dump(got, out, indent=0, sort_keys=True)
                out.write("\n")
        with open(RESULTS) as f:
            before = json.load(f)
        self.assertEqual(sorted(got), sorted(before))
        changed = [case for case in before if got[case] != before[case]]
        self.assertEqual(changed, [])


if __name__ == "__main__":
    unittest.main()
