"""Spectra against independent references: `wfmtool spectrum --json` against
scipy.signal.welch on the same values and settings, and the library's peaks
and figures of merit, through its C interface, against closed forms on
synthesised sines with known harmonics and noise.

Run by ctest with OSTREL_WFM_LOADER_DIR, OSTREL_WFM_FIXTURE_WRITER and
OSTREL_WFM_TOOL set."""

import ctypes
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import scipy.signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reference_test import LOADERS, LIB_DIR, LoaderApi, write_fixture  # noqa: E402

TOOL = os.environ["OSTREL_WFM_TOOL"]
OK, INVALID, NO_TIME_BASE, NO_SCALE, WINDOW_TOO_SHORT = 0, 8, 7, 12, 17
RECTANGULAR, HANN, BLACKMAN_HARRIS, FLAT_TOP = range(4)
DENSITY, POWER = 0, 1
SCIPY_WINDOWS = {"rectangular": "boxcar", "hann": "hann", "blackman-harris": "blackmanharris",
                 "flat-top": "flattop"}


class Options(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("window", ctypes.c_int32), ("start", ctypes.c_int64),
                ("count", ctypes.c_int64), ("from_", ctypes.c_double), ("to", ctypes.c_double),
                ("segment", ctypes.c_int64), ("overlap", ctypes.c_int64), ("taper", ctypes.c_int32),
                ("scaling", ctypes.c_int32), ("detrend", ctypes.c_int32), ("threads", ctypes.c_int32)]


class Result(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("status", ctypes.c_int32), ("first", ctypes.c_int64),
                ("count", ctypes.c_int64), ("segments", ctypes.c_int64), ("bins", ctypes.c_int64),
                ("binWidth", ctypes.c_double), ("sampleRate", ctypes.c_double),
                ("noiseBandwidth", ctypes.c_double), ("taper", ctypes.c_int32), ("scaling", ctypes.c_int32)]


class Peak(ctypes.Structure):
    _fields_ = [("bin", ctypes.c_int64), ("frequency", ctypes.c_double), ("level", ctypes.c_double),
                ("power", ctypes.c_double)]


class Value(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int32), ("value", ctypes.c_double)]


SINE_VALUES = ["thd", "snr", "sinad", "sfdr", "enob", "noise"]


class Sine(ctypes.Structure):
    _fields_ = ([("size", ctypes.c_uint32), ("status", ctypes.c_int32), ("frequency", Value), ("power", Value),
                 ("harmonics", ctypes.c_int32)] + [(name, Value) for name in SINE_VALUES])


measure = ctypes.CDLL(os.path.join(LIB_DIR, "libOstrelWfmMeasure.so"))
measure.wfmSpectrumDefaults.argtypes = [ctypes.POINTER(Options)]
measure.wfmSpectrumChannel.argtypes = [ctypes.POINTER(LoaderApi), ctypes.c_void_p, ctypes.POINTER(Options),
                                       ctypes.POINTER(Result), ctypes.POINTER(ctypes.c_double), ctypes.c_int64]
measure.wfmSpectrumPeaks.argtypes = [ctypes.POINTER(Result), ctypes.POINTER(ctypes.c_double), ctypes.c_int32,
                                     ctypes.POINTER(Peak), ctypes.POINTER(ctypes.c_int32)]
measure.wfmSpectrumSineFigures.argtypes = [ctypes.POINTER(Result), ctypes.POINTER(ctypes.c_double), ctypes.c_int32,
                                           ctypes.POINTER(Sine)]


class Files:
    def __init__(self, test):
        folder = tempfile.TemporaryDirectory(prefix="ostrel-wfm-spectrum-")
        test.addCleanup(folder.cleanup)
        self.folder = folder.name

    def write(self, description):
        return write_fixture(self.folder, description)

    def capture(self, codes, family="Corvel", scale=1.0, offset=0.0, sample_rate=1e6):
        if not math.isfinite(scale):
            scale = "NaN" if math.isnan(scale) else "Infinity" if scale > 0 else "-Infinity"
        return self.write({"family": family, "sampleRate": sample_rate,
                           "channels": [{"number": 0, "scale": scale, "offset": offset, "samples": codes.tolist()}]})


class OpenChannel:
    """Channel 0 of a file through its loader, with its scaling."""

    def __init__(self, test, path, family="Corvel", number=0):
        self.loader = LOADERS[family]
        lib = self.loader.lib
        self.file = lib.wfmOpen(path.encode())
        test.assertTrue(self.file, path)
        self.handle = lib.chOpen(self.file, number)
        test.assertTrue(self.handle)
        test.addCleanup(self.close)
        self.origin = lib.chGetYRef(self.handle) + lib.chGetYOr(self.handle)
        self.y_inc, self.x_inc = lib.chGetYInc(self.handle), lib.chGetXInc(self.handle)

    def close(self):
        """Lets other programs (the tool) open the file again."""
        if self.file:
            self.loader.lib.chClose(self.handle)
            self.loader.lib.wfmClose(self.file)
            self.file = self.handle = None

    def values(self, codes):
        return (codes.astype(np.float64) - self.origin) * self.y_inc

    def spectrum(self, **settings):
        options = Options()
        measure.wfmSpectrumDefaults(ctypes.byref(options))
        for name, value in settings.items():
            setattr(options, name, value)
        result = Result()
        result.size = ctypes.sizeof(Result)
        bins = (ctypes.c_double * (options.segment // 2 + 1))()
        status = measure.wfmSpectrumChannel(ctypes.byref(self.loader.api), self.handle, ctypes.byref(options),
                                            ctypes.byref(result), bins, len(bins))
        return status, result, bins


def run_tool(*args):
    return subprocess.run([TOOL, "-q", "spectrum", *args], capture_output=True, text=True)


def tool_spectra(*args):
    run = run_tool("--json", *args)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)["files"][0]["channels"]


def sine_codes(n, cycles_per_sample, amplitude, centre=128.0, harmonics=(), noise=0.0, seed=1):
    """Quantised codes of a sine with (order, relative amplitude) harmonics and Gaussian noise."""
    t = np.arange(n)
    phase = 2 * np.pi * cycles_per_sample * t + 0.3
    x = centre + amplitude * np.sin(phase)
    for order, relative in harmonics:
        x += amplitude * relative * np.sin(order * phase + 0.7)
    if noise:
        x += np.random.default_rng(seed).normal(0, noise, n)
    return np.clip(np.round(x), 0, 255).astype(np.uint8)


class AgreesWithWelch(unittest.TestCase):
    """Every bin of the tool's spectrum against scipy.signal.welch on the loader's values."""

    def compare(self, path, codes, family, args, window, segment, overlap, scaling, detrend, number=0, start=0,
                count=None):
        got = tool_spectra(path, "-c", str(number + 1), "--window", window, "--segment", str(segment), "--overlap",
                           str(overlap), "--scaling", scaling, *([] if detrend else ["--no-detrend"]), *args)[0]
        channel = OpenChannel(self, path, family, number)
        channel.close()
        part = codes[start:len(codes) if count is None else start + count]
        frequencies, expected = scipy.signal.welch(
            channel.values(part), fs=1 / channel.x_inc, window=SCIPY_WINDOWS[window], nperseg=segment,
            noverlap=overlap, detrend="constant" if detrend else False,
            scaling="density" if scaling == "density" else "spectrum")
        ours = np.array(got["bins"], dtype=np.float64)
        label = f"{family} {window} {segment}/{overlap} {scaling} detrend={detrend} {args}"
        self.assertEqual(got["segments"], (len(part) - overlap) // (segment - overlap), label)
        self.assertEqual(ours.shape, expected.shape, label)
        # Relative on every bin; the DC bin after the mean is removed holds
        # rounding alone, so it is held to the scale of the spectrum instead.
        check = slice(1, None) if detrend else slice(None)
        np.testing.assert_allclose(ours[check], expected[check], rtol=1e-9, atol=0, err_msg=label)
        if detrend:
            self.assertLess(abs(ours[0] - expected[0]), 1e-12 * expected.max(), label)
        np.testing.assert_allclose(np.arange(len(ours)) * got["binWidth"], frequencies, rtol=1e-12, err_msg=label)

    def test_settings_of_every_kind_on_every_family(self):
        rng = np.random.default_rng(20261225)
        files = Files(self)
        cases = [  # family, channels stored, split, window, segment, overlap, scaling, detrend
            ("Corvel", 1, False, "hann", 4096, 2048, "density", True),
            ("Corvel", 1, False, "rectangular", 1000, 0, "power", False),
            ("Ulmar", 2, False, "blackman-harris", 2048, 1500, "density", False),
            ("Ulmar", 1, False, "flat-top", 999, 333, "power", True),
            ("Belvo", 1, True, "hann", 2048, 1024, "power", True),
            ("Belvo", 2, False, "flat-top", 512, 511, "density", True),
            ("Tavik", 4, False, "blackman-harris", 4096, 1024, "power", True),
            ("Tavik", 2, False, "rectangular", 3, 1, "density", True),
        ]
        for family, stored, split, window, segment, overlap, scaling, detrend in cases:
            n = int(rng.integers(20000, 60000))
            captures = [sine_codes(n, rng.uniform(0.001, 0.45), rng.uniform(20, 120), noise=rng.uniform(0.5, 8),
                                   harmonics=[(3, 0.01)], seed=int(rng.integers(1 << 30))) for _ in range(stored)]
            description = {"family": family, "sampleRate": float(rng.choice([1e6, 2.5e8]))}
            if family == "Tavik":
                description = {"family": family, "gigaSampleRate": float(rng.choice([0.001, 2.5]))}
            if split:
                description["split"] = captures[0].tolist()
            else:
                description["channels"] = [
                    {"number": k, "scale": float(rng.choice([0.5, 2.0])), "offset": float(rng.uniform(-1, 1)),
                     "samples": c.tolist()} for k, c in enumerate(captures)]
            path = files.write(description)
            number = stored - 1
            self.compare(path, captures[number], family, [], window, segment, overlap, scaling, detrend, number)
            start, count = int(rng.integers(0, n // 3)), int(rng.integers(n // 3, n // 2))
            self.compare(path, captures[number], family, ["--start", str(start), "--count", str(count)], window,
                         segment, overlap, scaling, detrend, number, start, count)

    def test_any_number_of_threads_gives_the_same_bytes(self):
        files = Files(self)
        codes = sine_codes(3_000_000, 0.0123, 90, noise=3)
        channel = OpenChannel(self, files.capture(codes))
        spectra = []
        for threads in (1, 2, 7, 0):
            status, result, bins = channel.spectrum(segment=4096, threads=threads)
            self.assertEqual(status, OK)
            self.assertEqual(result.segments, (len(codes) - 2048) // 2048)
            spectra.append(bytes(bins))
        self.assertEqual(len(set(spectra)), 1)


class FiguresOfMerit(unittest.TestCase):
    """Peaks and figures against closed forms, through the C interface."""

    def figures(self, codes, taper=BLACKMAN_HARRIS, segment=65536, harmonics=5):
        channel = OpenChannel(self, Files(self).capture(codes))
        status, result, bins = channel.spectrum(segment=segment, taper=taper, scaling=POWER)
        self.assertEqual(status, OK)
        sine = Sine()
        sine.size = ctypes.sizeof(Sine)
        self.assertEqual(measure.wfmSpectrumSineFigures(ctypes.byref(result), bins, harmonics, ctypes.byref(sine)), OK)
        return channel, result, bins, sine

    def test_thd_of_a_sine_with_a_third_harmonic_40_db_down(self):
        codes = sine_codes(1 << 20, 0.0173, 100, harmonics=[(3, 0.01)], noise=0.5)
        # Every taper, Hann too, whose skirt beside the tone is no spur.
        for taper in (HANN, BLACKMAN_HARRIS, FLAT_TOP):
            _, _, _, sine = self.figures(codes, taper=taper)
            self.assertAlmostEqual(sine.thd.value, -40.0, delta=0.2, msg=taper)
            self.assertEqual(sine.harmonics, 5)
            self.assertAlmostEqual(sine.sfdr.value, 40.0, delta=0.2, msg=taper)
            self.assertAlmostEqual(sine.frequency.value, 0.0173e6, delta=0.002 * 1e6 / 65536, msg=taper)

    def test_snr_of_a_known_noise_level(self):
        amplitude, sigma = 100.0, 4.0
        codes = sine_codes(1 << 21, 0.0311, amplitude, noise=sigma, seed=7)
        channel, _, _, sine = self.figures(codes)
        # Noise of sigma codes plus the quantisation's 1/12 code squared.
        theory = 10 * math.log10((amplitude ** 2 / 2) / (sigma ** 2 + 1 / 12))
        self.assertAlmostEqual(sine.snr.value, theory, delta=0.1)
        self.assertAlmostEqual(sine.noise.value, (sigma ** 2 + 1 / 12) * channel.y_inc ** 2,
                               delta=0.03 * sigma ** 2 * channel.y_inc ** 2)
        self.assertAlmostEqual(sine.power.value, amplitude ** 2 / 2 * channel.y_inc ** 2,
                               delta=0.005 * amplitude ** 2 / 2 * channel.y_inc ** 2)

    def test_enob_of_an_8_bit_quantised_full_scale_sine(self):
        codes = sine_codes(1 << 21, 0.1234567, 127.49, centre=127.5)
        _, _, _, sine = self.figures(codes)
        self.assertAlmostEqual(sine.enob.value, 8.0, delta=0.1)
        self.assertAlmostEqual(sine.sinad.value, 6.02 * 8 + 1.76, delta=0.6)

    def test_peaks_of_two_tones_at_their_frequency_and_power(self):
        n, rate = 1 << 20, 1e6
        t = np.arange(n)
        x = 128 + 60 * np.sin(2 * np.pi * 0.10007 * t) + 20 * np.sin(2 * np.pi * 0.31113 * t + 1)
        codes = np.round(x + np.random.default_rng(3).normal(0, 0.5, n)).astype(np.uint8)
        channel = OpenChannel(self, Files(self).capture(codes, sample_rate=rate))
        for taper in (HANN, BLACKMAN_HARRIS, FLAT_TOP):
            status, result, bins = channel.spectrum(segment=16384, taper=taper, scaling=POWER)
            self.assertEqual(status, OK)
            peaks, found = (Peak * 4)(), ctypes.c_int32()
            self.assertEqual(measure.wfmSpectrumPeaks(ctypes.byref(result), bins, 4, peaks, ctypes.byref(found)), OK)
            self.assertEqual(found.value, 4)
            for peak, (f, amplitude) in zip(peaks, [(0.10007, 60), (0.31113, 20)]):
                self.assertAlmostEqual(peak.frequency, f * rate, delta=0.002 * result.binWidth, msg=taper)
                expected = amplitude ** 2 / 2 * channel.y_inc ** 2
                self.assertAlmostEqual(10 * math.log10(peak.power / expected), 0.0, delta=0.1, msg=taper)
            # The other peaks are noise, far below the tones.
            self.assertLess(peaks[2].power, 1e-3 * peaks[1].power)


class Refusals(unittest.TestCase):
    def test_bad_settings_are_usage_errors_that_say_why(self):
        files = Files(self)
        path = files.capture(sine_codes(1000, 0.01, 50))
        cases = [  # arguments, words the message holds
            (["--window", "triangle"], "triangle"),
            (["--segment", "4096"], "fewer samples than one segment"),
            (["--segment", "100", "--overlap", "100"], "--overlap"),
            (["--segment", "1"], "--segment"),
            (["-c", "3"], "CH3 is not stored"),
            (["--from", "0.001", "--to", "0.0005"], "the window would end before it starts"),
        ]
        for args, words in cases:
            run = run_tool(path, *args)
            self.assertEqual(run.returncode, 2, f"{args}: {run.stderr}")
            self.assertIn(words, run.stderr, args)
            self.assertEqual(run.stdout, "", args)

    def test_a_short_capture_takes_one_segment_of_the_whole_window(self):
        path = Files(self).capture(sine_codes(1000, 0.01, 50))
        got = tool_spectra(path)[0]
        self.assertEqual((got["segments"], len(got["bins"])), (1, 501))

    def test_what_cannot_be_measured_is_said_not_computed(self):
        files = Files(self)
        codes = sine_codes(5000, 0.01, 50)
        for scale, words in ((float("nan"), "no finite scale"),
                             (float("inf"), "no finite scale")):
            run = run_tool(files.capture(codes, scale=scale))
            self.assertEqual(run.returncode, 1)
            self.assertIn(words, run.stderr)
        flat = tool_spectra(files.capture(np.full(5000, 77, dtype=np.uint8)))[0]
        self.assertEqual(flat["sine"], {"absent": "a single level"})
        self.assertEqual(flat["peaks"], [])
        channel = OpenChannel(self, files.capture(codes))
        status, _, _ = channel.spectrum(segment=1 << 25)
        self.assertEqual(status, INVALID)
        status, result, _ = channel.spectrum(segment=8192)
        self.assertEqual((status, result.count), (WINDOW_TOO_SHORT, 5000))


if __name__ == "__main__":
    unittest.main()
