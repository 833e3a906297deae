"""The measurement library against an independent reference: plain NumPy over
the same raw codes, written from the definitions, on random captures of every
family. The library is called through ctypes, as any host calls it.

Run by ctest with OSTREL_WFM_LOADER_DIR (the built libraries) and
OSTREL_WFM_FIXTURE_WRITER (the writer's JSON front end) set."""

import ctypes
import json
import math
import os
import subprocess
import tempfile
import unittest

import numpy as np

LIB_DIR = os.environ["OSTREL_WFM_LOADER_DIR"]
FIXTURE_WRITER = os.environ["OSTREL_WFM_FIXTURE_WRITER"]

FUNCTIONS = ["wfmOpen", "wfmClose", "wfmGetBm", "chOpen", "chClose", "chSeek", "chRead", "chGetLength",
             "chGetDotSize", "chGetYUnit", "chGetYOr", "chGetYRef", "chGetYInc", "chGetXRef", "chGetXUnit",
             "chGetXOr", "chGetXInc"]
OK, NOT_ASKED, NO_SAMPLES, SINGLE_LEVEL, NO_EDGE, NO_PULSE, TOO_FEW_CYCLES = range(7)


class LoaderApi(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in FUNCTIONS]


class Options(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("window", ctypes.c_int32), ("start", ctypes.c_int64),
                ("count", ctypes.c_int64), ("from_", ctypes.c_double), ("to", ctypes.c_double),
                ("lowPercent", ctypes.c_double), ("midPercent", ctypes.c_double),
                ("highPercent", ctypes.c_double), ("what", ctypes.c_int32), ("threads", ctypes.c_int32)]


class Value(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int32), ("value", ctypes.c_double)]


class Stats(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int32), ("count", ctypes.c_int64), ("mean", ctypes.c_double),
                ("min", ctypes.c_double), ("max", ctypes.c_double), ("stddev", ctypes.c_double)]


VALUES = ["maximum", "minimum", "peakToPeak", "top", "base", "amplitude", "mean", "rms", "acRms", "overshoot",
          "preshoot", "lowLevel", "midLevel", "highLevel", "cycleMean", "cycleRms", "firstRising", "firstFalling"]
STATS = ["period", "frequency", "positiveWidth", "negativeWidth", "dutyCycle", "riseTime", "fallTime", "riseSlew",
         "fallSlew"]


class Result(ctypes.Structure):
    _fields_ = ([("size", ctypes.c_uint32), ("status", ctypes.c_int32), ("first", ctypes.c_int64),
                 ("count", ctypes.c_int64)] + [(name, Value) for name in VALUES] +
                [(name, Stats) for name in STATS] +
                [("risingEdges", ctypes.c_int64), ("fallingEdges", ctypes.c_int64), ("pulses", ctypes.c_int64)])


measure = ctypes.CDLL(os.path.join(LIB_DIR, "libOstrelWfmMeasure.so"))
measure.wfmMeasureDefaults.argtypes = [ctypes.POINTER(Options)]
measure.wfmMeasureChannel.argtypes = [ctypes.POINTER(LoaderApi), ctypes.c_void_p, ctypes.POINTER(Options),
                                      ctypes.POINTER(Result)]
measure.wfmMeasureStatusText.restype = ctypes.c_char_p


class Loader:
    def __init__(self, family):
        self.lib = ctypes.CDLL(os.path.join(LIB_DIR, f"lib{family}WfmLoader.so"))
        self.api = LoaderApi(*[ctypes.cast(getattr(self.lib, name), ctypes.c_void_p).value for name in FUNCTIONS])
        self.lib.wfmOpen.restype = ctypes.c_void_p
        self.lib.wfmOpen.argtypes = [ctypes.c_char_p]
        self.lib.wfmClose.argtypes = [ctypes.c_void_p]
        self.lib.chOpen.restype = ctypes.c_void_p
        self.lib.chOpen.argtypes = [ctypes.c_void_p, ctypes.c_int32]
        self.lib.chClose.argtypes = [ctypes.c_void_p]
        for getter in ("chGetXOr", "chGetXInc", "chGetYInc"):
            getattr(self.lib, getter).restype = ctypes.c_double
            getattr(self.lib, getter).argtypes = [ctypes.c_void_p]
        for getter in ("chGetYOr", "chGetYRef"):
            getattr(self.lib, getter).argtypes = [ctypes.c_void_p]


LOADERS = {family: Loader(family) for family in ("Belvo", "Corvel", "Ulmar", "Tavik")}


def reference(codes, c0, y_inc, x_or, x_inc, levels=(10, 50, 90)):
    """Every measurement of the codes, from the definitions."""
    n = len(codes)
    value = lambda code: (code - c0) * y_inc
    r = {}
    hist = np.bincount(codes, minlength=256)
    lo, hi = int(codes.min()), int(codes.max())
    r["maximum"], r["minimum"] = value(hi), value(lo)
    r["peakToPeak"] = value(hi) - value(lo)
    s1 = int(codes.astype(np.int64).sum())
    s2 = int((codes.astype(np.int64) ** 2).sum())

    def mean_rms(s1, s2, n):
        offset_sum = s1 - n * c0
        offset_squares = s2 - 2 * c0 * s1 + n * c0 * c0
        return float(offset_sum) / n * y_inc, math.sqrt(float(offset_squares) / n) * abs(y_inc)

    r["mean"], r["rms"] = mean_rms(s1, s2, n)
    r["acRms"] = math.sqrt(float(n * s2 - s1 * s1)) / n * abs(y_inc)
    if lo == hi:
        return r, None
    split = (lo + hi) // 2  # a code at the middle belongs to the lower half
    base = lo + int(np.argmax(hist[lo:split + 1]))
    top = split + 1 + int(np.argmax(hist[split + 1:hi + 1]))
    span = top - base
    r["top"], r["base"] = value(top), value(base)
    r["amplitude"] = value(top) - value(base)
    r["overshoot"], r["preshoot"] = 100.0 * (hi - top) / span, 100.0 * (base - lo) / span
    low, mid, high = (base + p / 100.0 * span for p in levels)
    r["lowLevel"], r["midLevel"], r["highLevel"] = ((level - c0) * y_inc for level in (low, mid, high))

    # The states: low below the low level, high at or above the high level; a
    # rising edge runs from the last low sample to the first high one after it.
    c = codes.astype(np.float64)
    state = np.where(c >= high, 1, np.where(c < low, -1, 0))
    settled = np.nonzero(state)[0]
    edges = []
    turns = np.nonzero(state[settled][1:] != state[settled][:-1])[0]
    for a, b in zip(settled[turns], settled[turns + 1]):
        rising = state[b] == 1

        def crossing(level):
            # The last crossing of the level in the transition, interpolated.
            seg = c[a:b + 1]
            side = seg >= level
            t = [t for t in np.nonzero(side[1:] != side[:-1])[0] if side[t + 1] == rising][-1]
            return a + t + (level - seg[t]) / (seg[t + 1] - seg[t])

        edges.append((bool(rising), crossing(low), crossing(mid), crossing(high)))
    rises = [(h - l) * x_inc for up, l, m, h in edges if up]
    falls = [(l - h) * x_inc for up, l, m, h in edges if not up]
    level_span = r["highLevel"] - r["lowLevel"]
    r["riseTime"], r["fallTime"] = rises, falls
    r["riseSlew"] = [level_span / t for t in rises]
    r["fallSlew"] = [-level_span / t for t in falls]
    rising_mids = [m for up, l, m, h in edges if up]
    periods = [(b - a) * x_inc for a, b in zip(rising_mids[:-1], rising_mids[1:])]
    r["period"], r["frequency"] = periods, [1 / p for p in periods]
    r["positiveWidth"] = [(e2[2] - e1[2]) * x_inc for e1, e2 in zip(edges[:-1], edges[1:]) if e1[0]]
    r["negativeWidth"] = [(e2[2] - e1[2]) * x_inc for e1, e2 in zip(edges[:-1], edges[1:]) if not e1[0]]
    # Per period: the falling mid crossing between two rising ones.
    duty = [100.0 * (e2[2] - e1[2]) / (e3[2] - e1[2])
            for e1, e2, e3 in zip(edges[:-2], edges[1:-1], edges[2:]) if e1[0] and not e2[0] and e3[0]]
    r["dutyCycle"] = duty
    counts = {"risingEdges": len(rises), "fallingEdges": len(falls), "pulses": len(r["positiveWidth"])}
    if rises:
        r["firstRising"] = x_or + rising_mids[0] * x_inc
    if falls:
        r["firstFalling"] = x_or + [m for up, l, m, h in edges if not up][0] * x_inc
    if len(rising_mids) >= 2:
        first, last = math.ceil(rising_mids[0]), math.ceil(rising_mids[-1])
        part = codes[first:last].astype(np.int64)
        r["cycleMean"], r["cycleRms"] = mean_rms(int(part.sum()), int((part ** 2).sum()), last - first)
    return r, counts


def random_capture(rng, n):
    """A pulse train of random period, levels, edges and noise; or white noise; or a flat line."""
    kind = rng.integers(0, 6)
    if kind == 0:
        return rng.integers(0, 256, n).astype(np.uint8)
    if kind == 1:
        return np.full(n, rng.integers(0, 256), dtype=np.uint8)
    base, top = sorted(rng.choice(np.arange(5, 251), 2, replace=False))
    period = rng.uniform(6, n / 3)
    high = rng.uniform(0.2, 0.8) * period
    edge = rng.uniform(0, 0.2) * period
    x = np.mod(np.arange(n) - rng.uniform(0, period), period)
    level = np.clip(np.minimum(x / max(edge, 1e-9), (high + edge - x) / max(edge, 1e-9)), 0, 1)
    noise = rng.integers(-3, 4, n) if kind >= 4 else 0
    return np.clip(np.round(base + level * (top - base)) + noise, 0, 255).astype(np.uint8)


class AgreesWithReference(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="ostrel-wfm-measure-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def write(self, description):
        path = os.path.join(self.folder, f"f{len(os.listdir(self.folder))}")
        with open(path + ".json", "w") as out:
            json.dump(description, out)
        subprocess.run([FIXTURE_WRITER, path + ".json", path + ".wfm"], check=True)
        return path + ".wfm"

    def compare(self, loader, channel, codes, options, label):
        """The library's result for the channel against the reference; its edge count."""
        getters = loader.lib
        c0 = getters.chGetYRef(channel) + getters.chGetYOr(channel)
        y_inc, x_or, x_inc = getters.chGetYInc(channel), getters.chGetXOr(channel), getters.chGetXInc(channel)
        result = Result()
        result.size = ctypes.sizeof(Result)
        status = measure.wfmMeasureChannel(ctypes.byref(loader.api), channel, ctypes.byref(options),
                                           ctypes.byref(result))
        self.assertEqual(status, OK, label)
        window = codes[result.first:result.first + result.count]
        if options.window == 1:
            self.assertEqual((result.first, result.count),
                             (min(options.start, len(codes)), max(0, min(options.count, len(codes) - options.start))))
        if len(window) == 0:
            self.assertEqual(result.mean.status, NO_SAMPLES, label)
            return 0
        levels = (options.lowPercent, options.midPercent, options.highPercent)
        expected, counts = reference(window, c0, y_inc, x_or + result.first * x_inc, x_inc, levels)
        for name in VALUES:
            got = getattr(result, name)
            with self.subTest(label=label, measure=name):
                if name not in expected:
                    self.assertNotEqual(got.status, OK, measure.wfmMeasureStatusText(got.status))
                    continue
                self.assertEqual(got.status, OK, measure.wfmMeasureStatusText(got.status))
                # The amplitude values are made of the same exact integers: equal to the bit.
                exact = name not in ("cycleMean", "cycleRms", "firstRising", "firstFalling")
                if exact:
                    self.assertEqual(got.value, expected[name])
                else:
                    self.assertAlmostEqual(got.value, expected[name], delta=1e-9 * max(1.0, abs(expected[name])))
        if counts is None:
            for name in STATS:
                self.assertEqual(getattr(result, name).status, SINGLE_LEVEL, label)
            return 0
        for name, count in counts.items():
            self.assertEqual(getattr(result, name), count, f"{label} {name}")
        for name in STATS:
            got, series = getattr(result, name), expected[name]
            with self.subTest(label=label, measure=name):
                self.assertEqual(got.count, len(series))
                if not series:
                    self.assertIn(got.status, (NO_EDGE, NO_PULSE, TOO_FEW_CYCLES))
                    continue
                a = np.array(series)
                scale = max(abs(a).max(), 1e-300)
                for field, want in (("mean", a.mean()), ("min", a.min()), ("max", a.max()), ("stddev", a.std())):
                    self.assertAlmostEqual(getattr(got, field), want, delta=1e-9 * scale, msg=field)
        return result.risingEdges + result.fallingEdges

    def test_random_captures_of_every_family(self):
        rng = np.random.default_rng(20261223)
        edges = 0
        layouts = [("Belvo", 2, False), ("Belvo", 1, True), ("Corvel", 4, False), ("Ulmar", 4, False),
                   ("Tavik", 1, False), ("Tavik", 2, False), ("Tavik", 4, False)]
        for family, channels, split in layouts:
            for trial in range(4):
                n = int(rng.integers(1, 40000))
                captures = [random_capture(rng, n) for _ in range(channels)]
                description = {"family": family}
                if split:
                    description["split"] = captures[0].tolist()
                else:
                    description["channels"] = [
                        {"number": k, "scale": float(rng.choice([0.5, 1.0, 2.0])), "offset": float(rng.uniform(-1, 1)),
                         "samples": capture.tolist()} for k, capture in enumerate(captures)]
                loader = LOADERS[family]
                handle = loader.lib.wfmOpen(self.write(description).encode())
                self.assertTrue(handle, family)
                try:
                    for k, codes in enumerate(captures):
                        channel = loader.lib.chOpen(handle, k)
                        self.assertTrue(channel)
                        try:
                            options = Options()
                            measure.wfmMeasureDefaults(ctypes.byref(options))
                            label = f"{family} {channels}ch split={split} trial {trial} CH{k + 1}"
                            edges += self.compare(loader, channel, codes, options, label + " whole")
                            options.window, options.start = 1, int(rng.integers(0, n))
                            options.count = int(rng.integers(0, n))
                            options.lowPercent, options.midPercent, options.highPercent = sorted(
                                rng.choice(np.arange(5, 96), 3, replace=False).astype(float))
                            edges += self.compare(loader, channel, codes, options, label + " window")
                        finally:
                            loader.lib.chClose(channel)
                finally:
                    loader.lib.wfmClose(handle)
        self.assertGreater(edges, 10000)  # the captures hold edges of every kind, not only flat lines


class Exports(unittest.TestCase):
    def test_only_the_functions_of_the_header_are_exported(self):
        listed = subprocess.run(["nm", "-D", "--defined-only", os.path.join(LIB_DIR, "libOstrelWfmMeasure.so")],
                                check=True, capture_output=True, text=True).stdout.splitlines()
        names = {line.split()[-1] for line in listed if line.strip()}
        self.assertEqual(names, {"wfmMeasureStatusText", "wfmMeasureDefaults", "wfmMeasureChannel", "wfmMeasureDelay",
                                 "wfmMeasureFieldCount", "wfmMeasureFieldAt", "wfmMeasureUnitName",
                                 "wfmMeasureKindName"})


class DocumentedExample(unittest.TestCase):
    def test_the_measure_chapter_shows_the_example_the_tests_compile(self):
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "..", "docs", "measure.md")) as f:
            section = f.read().split("\n## ", 1)[0]  # the library's part, before wfmtool measure
        with open(os.path.join(here, "measure_report.c")) as f:
            example = f.read().split("\n", 1)[1]  # without the line saying where it is shown
        self.assertIn("```c\n" + example + "```\n", section)


if __name__ == "__main__":
    unittest.main()
