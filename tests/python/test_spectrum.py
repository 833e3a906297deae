"""Channel.spectrum() through import: the measurement library's Welch
spectrum as an xarray DataArray, against scipy.signal.welch on the values
the package reads, and its settings checked before anything is read."""

import unittest

import numpy as np
import scipy.signal

import ostrel_wfm
from support import FixtureCase, channel, samples

WINDOWS = {"rectangular": "boxcar", "hann": "hann", "blackman-harris": "blackmanharris", "flat-top": "flattop"}


class SpectrumTest(FixtureCase):
    def setUp(self):
        super().setUp()
        n = 50000
        tone = np.clip(np.round(128 + 90 * np.sin(2 * np.pi * 0.0371 * np.arange(n)) +
                                np.array(samples(5, n), dtype=np.float64) / 64 - 2), 0, 255).astype(np.uint8)
        self.capture = self.write("tone.wfm", {"family": "Corvel", "sampleRate": 2e6,
                                               "channels": [{**channel(0, n, scale=0.5, offset=0.25),
                                                             "samples": tone.tolist()}]})

    def test_every_bin_is_scipy_s_welch_on_the_same_values(self):
        cases = [("hann", 4096, None, "density", True), ("blackman-harris", 2000, 1500, "power", False),
                 ("flat-top", 1023, 0, "density", True), ("rectangular", 8192, 4000, "power", True)]
        with ostrel_wfm.open(self.capture) as f:
            ch = f["CH1"]
            values = ch.values()
            for window, segment, overlap, scaling, detrend in cases:
                got = ch.spectrum(segment=segment, overlap=overlap, window=window, scaling=scaling, detrend=detrend)
                frequencies, expected = scipy.signal.welch(
                    values, fs=ch.sample_rate, window=WINDOWS[window], nperseg=segment,
                    noverlap=segment // 2 if overlap is None else overlap, detrend="constant" if detrend else False,
                    scaling="density" if scaling == "density" else "spectrum")
                label = f"{window} {segment}/{overlap} {scaling}"
                self.assertEqual(got.dims, ("frequency",))
                self.assertEqual(got.name, "CH1")
                first = 1 if detrend else 0  # the DC bin after the mean is removed holds rounding alone
                np.testing.assert_allclose(got.values[first:], expected[first:], rtol=1e-9, err_msg=label)
                np.testing.assert_allclose(got["frequency"].values, frequencies, rtol=1e-12, err_msg=label)
                self.assertEqual(got.attrs["segments"], (len(values) - got.attrs["overlap"]) //
                                 (segment - got.attrs["overlap"]), label)

    def test_peaks_and_figures_come_with_it(self):
        with ostrel_wfm.open(self.capture) as f:
            got = f["CH1"].spectrum(window="blackman-harris", scaling="power")
            amplitude = 90 * f["CH1"].y_inc
        self.assertEqual(got.attrs["segment"], 50000)  # shorter than the default: one segment of the window
        peak = got.attrs["peaks"][0]
        self.assertAlmostEqual(peak["frequency"], 0.0371 * 2e6, delta=0.01 * got.attrs["binWidth"])
        self.assertAlmostEqual(peak["power"], amplitude ** 2 / 2, delta=0.01 * amplitude ** 2)
        self.assertGreater(got.attrs["sine"]["snr"], 20)
        self.assertEqual(got.attrs["units"], "V^2")

    def test_settings_are_refused_with_their_rule(self):
        with ostrel_wfm.open(self.capture) as f:
            ch = f["CH1"]
            for settings, words in (({"window": "triangle"}, "window"), ({"segment": 1}, "segment"),
                                    ({"segment": 100, "overlap": 100}, "overlap"), ({"scaling": "dB"}, "scaling")):
                with self.assertRaisesRegex(ValueError, words):
                    ch.spectrum(**settings)
            with self.assertRaisesRegex(ostrel_wfm.MeasureError, "fewer samples than one segment"):
                ch.spectrum(segment=65536)


if __name__ == "__main__":
    unittest.main()
