"""The package for data work: every channel at once, sliceable views, the
metadata dicts against `wfmtool info --json`, measurements against the C
library as a C host gets them, and to_xarray / to_pandas; each compared with
raw(), values() and times() on captures of every family and reader kind."""

import json
import os
import subprocess
import unittest
import warnings

import numpy

import ostrel_wfm
from support import TOOL, FixtureCase, family_fixtures

MEASURE_PRINT = os.environ.get("OSTREL_WFM_MEASURE_PRINT")

# Large enough that the reads run on several threads, in several pieces.
BIG = 1_300_003


def synth(case, name, *arguments):
    """A file written by `wfmtool synth`; its path."""
    path = case.path(name)
    subprocess.run([TOOL, "synth", "-o", path, *arguments], check=True, capture_output=True)
    return path


def reference_values(ch):
    """values() from the definition, in Python's own arithmetic, on raw()."""
    return (ch.raw().astype(numpy.float64) - (ch.y_ref + ch.y_or)) * ch.y_inc


class Captures(FixtureCase):
    """Files of every family and reader kind: the writer's small fixtures and
    large synthesised ones (split Belvo, strided Tavik, plain Corvel)."""

    def setUp(self):
        super().setUp()
        self.paths = {name: self.write(name.replace(" ", "-") + ".wfm", description)
                      for name, description in family_fixtures().items()}
        self.paths["Belvo split, large"] = synth(self, "split.wfm", "--family", "Belvo", "--split", "--samples",
                                                 str(2 * BIG + 1), "--wave", "noise")
        self.paths["Tavik 4 channels, large"] = synth(self, "tavik.wfm", "--family", "Tavik", "--channels", "4",
                                                      "--samples", str(BIG), "--wave", "noise", "--seed", "7")
        self.paths["Corvel plain, large"] = synth(self, "corvel.wfm", "--family", "Corvel", "--channels", "3",
                                                  "--samples", str(BIG), "--wave", "square")

    def each_file(self):
        for name, path in self.paths.items():
            with self.subTest(file=name):
                yield self.open(path)


class AllChannelsTest(Captures):
    def test_file_arrays_are_the_channels_stacked(self):
        for f in self.each_file():
            channels = list(f)
            raw, values, times = f.raw(), f.values(), f.times()
            self.assertEqual((raw.dtype, values.dtype, times.dtype), (numpy.uint8, numpy.float64, numpy.float64))
            self.assertEqual(raw.shape, (len(channels), len(channels[0])))
            for row, ch in enumerate(channels):
                numpy.testing.assert_array_equal(raw[row], ch.raw())
                # Bit for bit the arithmetic of the definition, piece by piece on threads or not.
                self.assertEqual(values[row].tobytes(), reference_values(ch).tobytes())
                self.assertEqual(times.tobytes(), ch.times().tobytes())
            n = len(channels[0])
            for start, count in [(0, 0), (n - 1, 1), (17, n // 2), (n // 3, None)]:
                numpy.testing.assert_array_equal(f.values(start, count), values[:, start:][:, :count])
                numpy.testing.assert_array_equal(f.raw(start, count), raw[:, start:][:, :count])
                numpy.testing.assert_array_equal(f.times(start, count), times[start:][:count])
            with self.assertRaises(IndexError):
                f.values(n, 1)


class ThreadsTest(Captures):
    def test_threads_reading_channels_of_one_file_at_once_get_their_own_samples(self):
        from concurrent.futures import ThreadPoolExecutor
        f = self.open(self.paths["Tavik 4 channels, large"])
        expected = {ch.name: ch.raw() for ch in f}
        n = len(f[0])
        # Every channel, and ranges of one channel, on eight threads at once.
        jobs = [(name, start, count) for name in expected for start, count in
                [(0, n), (n // 3, 100_000), (7, n // 2), (n - 5, 5)]] * 3
        with ThreadPoolExecutor(8) as pool:
            got = list(pool.map(lambda job: f[job[0]].raw(job[1], job[2]), jobs))
            alls = list(pool.map(lambda _: f.values(), range(3)))
        for (name, start, count), raw in zip(jobs, got):
            numpy.testing.assert_array_equal(raw, expected[name][start:start + count])
        for values in alls:
            self.assertEqual(values.tobytes(), numpy.stack([reference_values(ch) for ch in f]).tobytes())


class ChannelArrayTest(Captures):
    def test_shape_dtype_len_and_asarray(self):
        for f in self.each_file():
            for ch in f:
                raw = ch.raw()
                self.assertEqual((ch.shape, ch.dtype, len(ch)), (raw.shape, raw.dtype, raw.size))
                numpy.testing.assert_array_equal(numpy.asarray(ch), raw)
                numpy.testing.assert_array_equal(numpy.asarray(ch.values), ch.values())
                self.assertEqual(numpy.asarray(ch, dtype=numpy.int16).dtype, numpy.int16)
                self.assertEqual((ch.values.shape, ch.values.dtype, len(ch.values)),
                                 ((len(ch),), numpy.dtype(numpy.float64), len(ch)))

    def test_views_index_as_the_whole_array_does(self):
        for f in self.each_file():
            ch = f[0]
            n = len(ch)
            raw, values = ch.raw(), ch.values()
            mask = numpy.zeros(n, dtype=bool)
            mask[[0, 5, n - 1]] = True
            keys = [slice(None), slice(3, 40), slice(n - 10, None), slice(None, None, 7), slice(n - 1, 2, -3),
                    slice(-5, None), slice(40, 3), 0, n - 1, -1, numpy.int64(9), numpy.uint16(2),
                    numpy.array([n - 1, 0, 3, 3]), [2, -1], numpy.array([], dtype=numpy.int64), mask, Ellipsis,
                    (Ellipsis, 3), (3, Ellipsis), (slice(2, 9),), (), (Ellipsis, slice(None, None, -2)), (-1,),
                    slice(1, None, 300001), slice(n - 1, None, -262145), slice(n - 5, 0, -1000)]
            for key in keys:
                with self.subTest(key=key):
                    numpy.testing.assert_array_equal(ch.values[key], values[key])
                    numpy.testing.assert_array_equal(ch.raw[key], raw[key])
            # Called as before.
            numpy.testing.assert_array_equal(ch.values(5, 10), values[5:15])
            numpy.testing.assert_array_equal(ch.raw(start=n - 3), raw[n - 3:])
            for key in (n, -n - 1, numpy.array([0, n]), numpy.zeros(n + 1, dtype=bool), (1, 2),
                        (Ellipsis, Ellipsis), (slice(None), 0), (Ellipsis, n)):
                with self.subTest(key=key):
                    for index in (ch.values, ch.raw, ch):  # as NumPy raises for a 1-D array
                        with self.assertRaises(IndexError):
                            index[key]
                        with self.assertRaises(IndexError):
                            raw[key]
            for key in (1.5, "1", numpy.array([0.5]), numpy.zeros((2, 2), dtype=int), True):
                with self.assertRaises(TypeError):
                    ch.raw[key]

    def test_to_xarray_and_to_pandas_over_ranges_are_the_backend_s_data(self):
        import xarray
        for f in self.each_file():
            ch = f[0]
            lazy = xarray.open_dataset(f.path, engine="ostrel_wfm", wait=0)  # shares the open of f
            xarray.testing.assert_identical(f.to_xarray(), lazy.load())
            array = ch.to_xarray()
            self.assertEqual((array.name, array.dims, array.attrs["yInc"]), (ch.name, ("time",), ch.y_inc))
            self.assertEqual(array.values.tobytes(), ch.values().tobytes())
            self.assertEqual(array["time"].values.tobytes(), ch.times().tobytes())
            window = ch.to_xarray(5, 100)
            self.assertEqual(window.values.tobytes(), ch.values(5, 100).tobytes())
            self.assertEqual(window["time"].values.tobytes(), ch.times(5, 100).tobytes())
            self.assertEqual(ch.to_xarray(-7)["time"].values.tobytes(), ch.times()[-7:].tobytes())
            with self.assertRaises(IndexError):
                ch.to_xarray(len(ch) - 3, 4)
            if len({len(c) for c in f}) == 1:
                xarray.testing.assert_identical(f.to_xarray(5, 100), lazy.isel({array.dims[0]: slice(5, 105)}))
                table = f.to_pandas()
                self.assertEqual(list(table.columns), f.channels)
                numpy.testing.assert_array_equal(table.to_numpy().T, f.values())
                numpy.testing.assert_array_equal(table.index.to_numpy(), f.times())
                last = f.channels[-1]
                window = f.to_pandas(-20, 10, channels=[last])
                self.assertEqual(list(window.columns), [last])
                self.assertEqual(window[last].to_numpy().tobytes(), f[last].values(-20, 10).tobytes())
                self.assertEqual(window.index.to_numpy().tobytes(), f[last].times(-20, 10).tobytes())


class MetadataTest(Captures):
    def test_metadata_is_what_wfmtool_info_json_says(self):
        # Files that end early too: their readable lengths, found by probing.
        for name in ("Belvo split, large", "Tavik 4 channels, large", "Corvel"):
            cut = self.path(name.replace(" ", "-").replace(",", "") + "-cut.wfm")
            with open(self.paths[name], "rb") as f, open(cut, "wb") as out:
                data = f.read()
                out.write(data[:len(data) - 1001])
            self.paths[name + ", cut"] = cut
        for name, path in self.paths.items():
            with self.subTest(file=name):
                run = subprocess.run([TOOL, "info", "--json", path], check=True, capture_output=True, text=True)
                expected = json.loads(run.stdout)["files"][0]
                with ostrel_wfm.open(path) as f:
                    metadata = f.metadata
                    self.assertEqual(metadata, expected)
                    self.assertEqual(list(metadata), list(expected))
                    self.assertEqual([ch.metadata for ch in f], expected["channels"])
                    self.assertIs(type(metadata["channels"][0]["xInc"]), float)


@unittest.skipUnless(MEASURE_PRINT, "set OSTREL_WFM_MEASURE_PRINT to the built measure printer")
class MeasureTest(Captures):
    def c_results(self, path, *arguments):
        """The C host's results, by channel and name, as the Python package gives them."""
        run = subprocess.run([MEASURE_PRINT, path, *arguments], check=True, capture_output=True, text=True)
        results = {}
        for line in run.stdout.splitlines():
            channel, name, *fields = line.split()
            results.setdefault(channel, {})[name] = fields
        return results

    def assert_same(self, python, c):
        self.assertEqual((python["first"], python["count"]), (int(c["status"][1]), int(c["status"][2])))
        for name, value in python.items():
            if name in ("first", "count"):
                continue
            fields = c[name]
            if fields[0] != "0":
                self.assertIsInstance(value, ostrel_wfm.Absent, name)
                self.assertFalse(value)
            elif name in ("risingEdges", "fallingEdges", "pulses"):
                self.assertEqual(value, int(fields[1]), name)
            elif len(fields) == 2:
                self.assertEqual(value.hex(), float.fromhex(fields[1]).hex(), name)
            else:
                got = [value["count"]] + [value[k].hex() for k in ("mean", "min", "max", "stddev")]
                self.assertEqual(got, [int(fields[1])] + [float.fromhex(x).hex() for x in fields[2:]], name)

    def test_channel_and_file_measurements_are_the_c_library_s_bit_for_bit(self):
        for name, path in self.paths.items():
            with self.subTest(file=name):
                with ostrel_wfm.open(path) as f:
                    whole, amplitude = f.measure(), f.measure(amplitude_only=True)
                    window = f[0].measure(start=3, count=501)
                c = self.c_results(path)
                for channel, measured in whole.items():
                    self.assert_same(measured, c[channel])
                c = self.c_results(path, "amplitude")
                for channel, measured in amplitude.items():
                    self.assert_same(measured, c[channel])
                    self.assertEqual(measured["period"], ostrel_wfm.Absent("not asked for"))
                first = next(iter(whole))
                self.assert_same(window, self.c_results(path, "window", "3", "501")[first])

    def test_a_flat_line_gives_absent_measurements_with_reasons(self):
        f = self.open(self.write("flat.wfm", {"family": "Ulmar", "channels": [{"number": 0, "samples": [9] * 100}]}))
        measured = f[0].measure()
        self.assertEqual((measured["top"], measured["frequency"]),
                         (ostrel_wfm.Absent("a single level"), ostrel_wfm.Absent("a single level")))
        self.assertIsInstance(measured["maximum"], float)
        with self.assertRaises(ValueError):
            f[0].measure(start=1, seconds=(0.0, 1.0))

    def test_the_table_over_many_files_holds_each_channel_s_measurements(self):
        paths = [self.paths["Corvel"], self.paths["Corvel plain, large"], self.paths["Belvo split"]]
        table = ostrel_wfm.measure(paths)
        expected = []
        for path in paths:
            with ostrel_wfm.open(path) as f:
                expected += [(path, ch.name, ch.measure()) for ch in f]
        self.assertEqual(list(zip(table["path"], table["channel"])), [(p, c) for p, c, _ in expected])
        for (_, _, measured), (_, row) in zip(expected, table.iterrows()):
            for name in ("maximum", "rms", "top"):
                value = measured[name]
                if isinstance(value, ostrel_wfm.Absent):
                    self.assertIs(row[name], __import__("pandas").NA)
                    self.assertIn(f"{name}: {value.reason}", row["absent"])
                else:
                    self.assertEqual(row[name], value)
            if not isinstance(measured["period"], ostrel_wfm.Absent):
                self.assertEqual(row["periodMean"], measured["period"]["mean"])
        folder_table = ostrel_wfm.measure(self.folder, channels=["CH1"], amplitude_only=True)
        self.assertEqual(set(folder_table["channel"]), {"CH1"})
        self.assertEqual(len(folder_table), len(self.paths))

    def test_a_batch_goes_on_past_files_it_cannot_measure(self):
        import pandas
        good, corvel = self.paths["Ulmar"], self.paths["Corvel"]
        missing, garbage = self.path("missing.wfm"), self.path("garbage.wfm")
        with open(garbage, "wb") as out:
            out.write(b"not a capture" * 100)
        paths = [missing, good, garbage, corvel]
        with ostrel_wfm.open(good) as f:
            good_channels = f.channels  # CH1 and CH3
        table = ostrel_wfm.measure(paths, channels=["CH3"])
        self.assertEqual(list(zip(table["path"], table["channel"])),
                         [(missing, None), (good, "CH3"), (garbage, None), (corvel, "CH3")])
        self.assertIn("No such file", table["error"][0])
        self.assertTrue(table["error"][2].startswith(garbage + ": "))
        self.assertTrue(pandas.isna(table["error"][1]) and pandas.isna(table["error"][3]))
        self.assertTrue(pandas.isna(table["maximum"][0]) and not pandas.isna(table["maximum"][1]))
        self.assertEqual(list(table.columns)[-1], "error")
        # A channel one file lacks is that file's row, not the end of the batch.
        lacking = ostrel_wfm.measure([good, corvel], channels=["CH2"])
        self.assertEqual(list(lacking["channel"]), ["CH2", "CH2"])
        self.assertEqual(lacking["error"][0], f"'CH2': not stored in {good} (stored: CH1, CH3)")
        self.assertTrue(pandas.isna(lacking["error"][1]))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            warned = ostrel_wfm.measure(paths, errors="warn")
        self.assertEqual(list(warned["path"]), [good] * len(good_channels) + [corvel] * 4)
        self.assertEqual(len(caught), 2)
        self.assertIn(missing, str(caught[0].message))
        self.assertIn(garbage, str(caught[1].message))
        with self.assertRaises(FileNotFoundError):
            ostrel_wfm.measure(paths, errors="raise")
        with self.assertRaises(ostrel_wfm.WfmError):
            ostrel_wfm.measure([good, garbage], errors="raise")
        with self.assertRaises(ValueError):
            ostrel_wfm.measure(paths, errors="ignore")
        with self.assertWarns(RuntimeWarning):
            self.assertEqual(list(ostrel_wfm.measure([missing], errors="warn").columns)[:2], ["path", "channel"])

    def test_levels_that_break_the_rule_are_refused_with_the_rule(self):
        f = self.open(self.paths["Ulmar"])
        rule = "levels must lie within 0..100 % with low < mid < high"  # the library's words
        refused = [((90, 50, 10), ostrel_wfm.MeasureError), ((-5, 50, 200), ostrel_wfm.MeasureError),
                   ((10, 50, 50), ostrel_wfm.MeasureError), ((float("nan"), 50, 90), ostrel_wfm.MeasureError),
                   ((0, 50, 100.5), ostrel_wfm.MeasureError), ((10, 50), TypeError), ((10, 50, 90, 95), TypeError),
                   ("10,50,90", TypeError), (None, TypeError)]
        for levels, error in refused:
            with self.subTest(levels=levels):
                for measure in (lambda: f[0].measure(levels=levels), lambda: f.delay(0, 2, levels=levels),
                                lambda: ostrel_wfm.measure([self.paths["Ulmar"]], levels=levels)):
                    with self.assertRaises(error) as caught:
                        measure()
                    self.assertIn(rule if error is ostrel_wfm.MeasureError else "not three numbers",
                                  str(caught.exception))
        self.assertIsInstance(f[0].measure(levels=(0, 50, 100))["maximum"], float)

if __name__ == "__main__":
    unittest.main()
