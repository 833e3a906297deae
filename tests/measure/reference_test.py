"""The measurement library against an independent reference: plain NumPy over
the same raw codes, written from the definitions, on random captures of every
family and on a table of scales (negative, zero, NaN, infinite, tiny, huge).
The library is called through ctypes, as any host calls it; on the table of
scales wfmtool measure (JSON and table) and ostrel_wfm's measure give the
library's numbers bit for bit.

Run by ctest with OSTREL_WFM_LOADER_DIR (the built libraries),
OSTREL_WFM_FIXTURE_WRITER (the writer's JSON front end), OSTREL_WFM_TOOL
(wfmtool) and PYTHONPATH (the package) set."""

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
NO_SCALE = 12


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
                [("risingEdges", ctypes.c_int64), ("fallingEdges", ctypes.c_int64), ("pulses", ctypes.c_int64),
                 ("edgeCounts", ctypes.c_int32)])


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
    """Every measurement of the values of the codes, (code - c0) * y_inc, from
    the definitions; the reason of each one absent: (values, counts, reasons)."""
    if not math.isfinite(y_inc):  # no sample has a value that is a number
        return {}, None, NO_SCALE
    if y_inc == 0:  # every sample is 0: a single level
        return {name: 0.0 for name in ("maximum", "minimum", "peakToPeak", "mean", "rms", "acRms")}, None, SINGLE_LEVEL
    if y_inc < 0:
        # The values fall as the codes rise: in the order of the values the
        # samples are 255 - code, of value (255 - code - (255 - c0)) * -y_inc.
        codes, c0, y_inc = (255 - codes.astype(np.int64)).astype(np.uint8), 255 - c0, -y_inc
    r, counts = order_reference(codes, c0, y_inc, x_or, x_inc, levels)
    return r, counts, SINGLE_LEVEL


def order_reference(codes, c0, y_inc, x_or, x_inc, levels):
    """reference() for codes that rise with their values (y_inc > 0)."""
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


def write_fixture(folder, description):
    """A waveform file in the folder made by the writer from its JSON description; its path."""
    path = os.path.join(folder, f"f{len(os.listdir(folder))}")
    with open(path + ".json", "w") as out:
        json.dump(description, out)
    subprocess.run([FIXTURE_WRITER, path + ".json", path + ".wfm"], check=True)
    return path + ".wfm"


class AgreesWithReference(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="ostrel-wfm-measure-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def write(self, description):
        return write_fixture(self.folder, description)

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
        expected, counts, reason = reference(window, c0, y_inc, x_or + result.first * x_inc, x_inc, levels)
        for name in VALUES:
            got = getattr(result, name)
            with self.subTest(label=label, measure=name):
                if name not in expected:
                    self.assertNotEqual(got.status, OK, measure.wfmMeasureStatusText(got.status))
                    if counts is None:
                        self.assertEqual(got.status, reason, measure.wfmMeasureStatusText(got.status))
                    continue
                self.assertEqual(got.status, OK, measure.wfmMeasureStatusText(got.status))
                # The amplitude values are made of the same exact integers: equal to the bit.
                exact = name not in ("cycleMean", "cycleRms", "firstRising", "firstFalling")
                if exact:
                    self.assertEqual(got.value, expected[name])
                else:
                    # Of the unit's order, however small the scale.
                    unit = abs(y_inc) if name.startswith("cycle") else 1.0
                    self.assertAlmostEqual(got.value, expected[name], delta=1e-9 * max(unit, abs(expected[name])))
        if counts is None:
            for name in STATS:
                self.assertEqual(getattr(result, name).status, reason, label)
            self.assertEqual(result.edgeCounts, OK if reason == SINGLE_LEVEL else reason, label)
            return 0
        self.assertEqual(result.edgeCounts, OK, label)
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


TOOL = os.environ["OSTREL_WFM_TOOL"]
# Scales of a channel (units per division, as stored: float32) and offsets.
SCALES = [(-1.0, 0.0), (-1.0, 0.5), (-2.5e-3, -0.01), (0.0, 0.0), ("NaN", 0.0), ("Infinity", 0.0),
          ("-Infinity", 0.0), (1e-40, 0.0), (-1e-40, 0.0), (3e38, 0.0), (-3e38, 1e37)]


def comparable(key):
    """A measurement's name in any of the styles: peak_to_peak, peakToPeak."""
    return key.replace("_", "").lower()


class ScalesThroughEveryInterface(AgreesWithReference):
    """A table of scales on noisy pulses with overshoot in files of every
    family: the library against the reference, the tool's JSON and table and
    the Python package against the library, bit for bit."""

    def capture(self, rng, n):
        period = rng.uniform(80, 300)
        x = np.mod(np.arange(n) - rng.uniform(0, period), period)
        edge = 0.05 * period
        level = np.clip(np.minimum(x / edge, (0.4 * period + edge - x) / edge), 0, 1)
        codes = np.round(40 + level * 170) + rng.integers(-2, 3, n)
        codes[np.nonzero(np.diff(level, prepend=0) > 0)[0][::7]] += 20  # overshoot now and then
        return np.clip(codes, 0, 255).astype(np.uint8)

    def tool(self, *args):
        run = subprocess.run([TOOL, "measure", *args], capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.decode()

    def assert_tool_json_is_the_library_s(self, path, result, label):
        document = json.loads(self.tool("--json", path))
        files = document if isinstance(document, list) else document.get("files", [document])
        channel = files[0]["channels"][0]
        shown = {comparable(k): v for k, v in channel["measurements"].items()}
        for name in VALUES:
            got, entry = getattr(result, name), shown[comparable(name)]
            with self.subTest(label=label, tool=name):
                if got.status == OK:
                    self.assertEqual(float(entry["value"]).hex(), got.value.hex())
                else:
                    self.assertEqual(entry, {"absent": measure.wfmMeasureStatusText(got.status).decode()})
        for name in STATS:
            got, entry = getattr(result, name), shown[comparable(name)]
            with self.subTest(label=label, tool=name):
                if got.status == OK:
                    self.assertEqual([entry["count"]] + [float(entry[f]).hex() for f in ("mean", "min", "max", "stddev")],
                                     [got.count] + [getattr(got, f).hex() for f in ("mean", "min", "max", "stddev")])
                else:
                    self.assertEqual(entry, {"absent": measure.wfmMeasureStatusText(got.status).decode()})
        for name in ("risingEdges", "fallingEdges", "pulses"):
            entry = shown[comparable(name)]
            if result.edgeCounts == OK:
                self.assertEqual(entry, {"value": getattr(result, name)}, label)
            else:
                self.assertEqual(entry, {"absent": measure.wfmMeasureStatusText(result.edgeCounts).decode()}, label)

    def assert_table_shows_no_number_for(self, path, reason):
        lines = self.tool(path).splitlines()[3:]  # after the name, the family and the channel's line
        self.assertGreater(len(lines), 20)
        for line in lines:
            self.assertIn("absent: " + reason, line)

    def assert_python_is_the_library_s(self, path, result, label):
        import ostrel_wfm
        with ostrel_wfm.open(path) as f:
            got = next(iter(f)).measure()
        for name in VALUES:
            with self.subTest(label=label, python=name):
                want = getattr(result, name)
                if want.status == OK:
                    self.assertEqual(got[name].hex(), want.value.hex())
                else:
                    self.assertEqual(got[name], ostrel_wfm.Absent(measure.wfmMeasureStatusText(want.status).decode()))
        for name in STATS:
            with self.subTest(label=label, python=name):
                want = getattr(result, name)
                if want.status == OK:
                    self.assertEqual([got[name]["count"]] + [got[name][f].hex() for f in ("mean", "min", "max", "stddev")],
                                     [want.count] + [getattr(want, f).hex() for f in ("mean", "min", "max", "stddev")])
                else:
                    self.assertFalse(got[name])
        # The table of many files: the same numbers, an absent one missing with its reason.
        row = ostrel_wfm.measure([path]).iloc[0]
        for name in ("maximum", "minimum", "top", "amplitude", "mean"):
            want = getattr(result, name)
            with self.subTest(label=label, table=name):
                if want.status == OK:
                    self.assertEqual(float(row[name]).hex(), want.value.hex())
                else:
                    self.assertTrue(row[name] is None or str(row[name]) == "<NA>", row[name])
                    self.assertIn(f"{name}: {measure.wfmMeasureStatusText(want.status).decode()}", row["absent"])

    def test_scales(self):
        rng = np.random.default_rng(20261225)
        for family in ("Belvo", "Corvel", "Ulmar", "Tavik"):
            loader = LOADERS[family]
            for scale, offset in SCALES:
                label = f"{family} scale {scale} offset {offset}"
                codes = self.capture(rng, int(rng.integers(3000, 9000)))
                path = self.write({"family": family, "channels": [
                    {"number": 0, "scale": scale, "offset": offset, "samples": codes.tolist()}]})
                # The loader holds the file while it is open: closed before the tool and Python open it.
                handle = loader.lib.wfmOpen(path.encode())
                self.assertTrue(handle, label)
                channel = loader.lib.chOpen(handle, 0)
                options = Options()
                measure.wfmMeasureDefaults(ctypes.byref(options))
                self.compare(loader, channel, codes, options, label)
                result = Result()
                result.size = ctypes.sizeof(Result)
                measure.wfmMeasureChannel(ctypes.byref(loader.api), channel, ctypes.byref(options),
                                          ctypes.byref(result))
                y_inc = loader.lib.chGetYInc(channel)
                c0 = loader.lib.chGetYRef(channel) + loader.lib.chGetYOr(channel)
                loader.lib.chClose(channel)
                loader.lib.wfmClose(handle)
                if math.isfinite(y_inc) and y_inc != 0:
                    # Straight from the values, whatever their order.
                    values = (codes.astype(np.float64) - c0) * y_inc
                    self.assertEqual((result.maximum.value, result.minimum.value), (values.max(), values.min()))
                    self.assertGreater(result.amplitude.value, 0, label)
                    self.assertGreater(result.riseSlew.min, 0, label)
                    self.assertLess(result.fallSlew.max, 0, label)
                    self.assertGreaterEqual(result.overshoot.value, 0, label)
                self.assert_tool_json_is_the_library_s(path, result, label)
                self.assert_python_is_the_library_s(path, result, label)
                if not math.isfinite(y_inc):
                    self.assert_table_shows_no_number_for(path, "no finite scale")


class Refusals(AgreesWithReference):
    """What the tool refuses as a usage error, the library and Python refuse
    with the rule named."""

    def test_a_window_that_ends_before_it_starts(self):
        path = self.write({"family": "Corvel", "channels": [{"number": 0, "samples": [10, 200] * 500}]})
        run = subprocess.run([TOOL, "measure", "--from", "0.001", "--to", "-0.001", path], capture_output=True)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertEqual(run.stdout, b"")
        self.assertIn(b"--to: -0.001 lies before --from 0.001: the window would end before it starts", run.stderr)
        import ostrel_wfm
        with ostrel_wfm.open(path) as f:
            with self.assertRaisesRegex(ostrel_wfm.MeasureError, "CH1: the window ends before it starts$"):
                next(iter(f)).measure(seconds=(0.001, -0.001))

    def test_levels_the_tool_refuses(self):
        path = self.write({"family": "Belvo", "channels": [{"number": 0, "samples": [10, 200] * 500}]})
        import ostrel_wfm
        for levels in ((90, 50, 10), (-5, 50, 200), (10, 50, 50), (10, float("nan"), 90)):
            with self.subTest(levels=levels):
                text = ",".join(f"{level:g}" for level in levels)
                run = subprocess.run([TOOL, "measure", "--levels", text, path], capture_output=True)
                self.assertEqual(run.returncode, 2, run.stderr)
                with ostrel_wfm.open(path) as f:
                    with self.assertRaisesRegex(ostrel_wfm.MeasureError,
                                                "levels must lie within 0..100 % with low < mid < high$"):
                        next(iter(f)).measure(levels=levels)
        with ostrel_wfm.open(path) as f:
            self.assertEqual(next(iter(f)).measure(levels=(0, 50, 100))["count"], 1000)


class Exports(unittest.TestCase):
    def test_only_the_functions_of_the_header_are_exported(self):
        listed = subprocess.run(["nm", "-D", "--defined-only", os.path.join(LIB_DIR, "libOstrelWfmMeasure.so")],
                                check=True, capture_output=True, text=True).stdout.splitlines()
        names = {line.split()[-1] for line in listed if line.strip()}
        self.assertEqual(names, {"wfmMeasureStatusText", "wfmMeasureDefaults", "wfmMeasureChannel", "wfmMeasureDelay",
                                 "wfmMeasureFieldCount", "wfmMeasureFieldAt", "wfmMeasureUnitName",
                                 "wfmMeasureKindName", "wfmSpectrumDefaults", "wfmSpectrumChannel",
                                 "wfmSpectrumPeaks", "wfmSpectrumSineFigures"})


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
