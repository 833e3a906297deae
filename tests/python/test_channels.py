"""Reading channels: raw samples of every reader kind against the writer's
arrays, slices, pieces, the values and times, without NumPy, and files that
end early."""

import array
import os
import unittest
from unittest import mock

import numpy

import ostrel_wfm
from support import FixtureCase, channel, family_fixtures, samples, stored_arrays


class ReadTest(FixtureCase):
    def setUp(self):
        super().setUp()
        self.files = {}
        for name, description in family_fixtures().items():
            self.files[name] = (self.open(self.write(name.replace(" ", "-") + ".wfm", description)),
                                stored_arrays(description))

    def each_channel(self):
        for name, (f, arrays) in self.files.items():
            for channel_name, written in arrays.items():
                with self.subTest(file=name, channel=channel_name):
                    yield f[channel_name], written

    def test_raw_reads_any_range_into_a_new_uint8_array(self):
        for ch, written in self.each_channel():
            whole = ch.raw()
            self.assertEqual((whole.dtype, whole.shape), (numpy.uint8, (len(written),)))
            self.assertEqual(whole.tolist(), written)
            n = len(written)
            for start, count in [(0, 1), (1, 7), (n - 1, 1), (n // 2, None), (n, 0), (3, 0), (-1, 1), (-n, None),
                                 (-10, None), (-10, 4)]:
                # A negative start counts from the end, as Python's indexing does.
                expected = written[start:] if count is None else written[start:start + count or None]
                self.assertEqual(ch.raw(start, count).tolist(), expected)
                self.assertEqual(ch.values(start, count).tobytes(), ch.values()[start:][:count].tobytes())
            for start, count in [(-n - 1, 1), (n + 1, None), (0, n + 1), (n - 2, 3), (0, -1), (-1, 2)]:
                with self.assertRaises(IndexError):
                    ch.raw(start, count)

    def test_slices_and_indices_are_those_of_the_written_list(self):
        for ch, written in self.each_channel():
            n = len(written)
            for key in [slice(100, 200), slice(None), slice(-10, None), slice(5, 500, 7), slice(None, None, -1),
                        slice(n - 1, 3, -13), slice(200, 100), slice(n, n + 5), slice(-n - 50, 3)]:
                self.assertEqual(ch[key].tolist(), written[key], key)
            for index in (0, 1, n - 1, -1, -n):
                self.assertEqual(ch[index], written[index])
            for index in (n, -n - 1):
                with self.assertRaises(IndexError):
                    ch[index]
            self.assertEqual(list(ch), written)

    def test_values_and_times_follow_the_scaling_and_the_time_base(self):
        for ch, written in self.each_channel():
            offset, y_inc, x_or, x_inc = ch.y_ref + ch.y_or, ch.y_inc, ch.x_or, ch.x_inc
            values, times = ch.values(), ch.times()
            self.assertEqual((values.dtype, times.dtype), (numpy.float64, numpy.float64))
            self.assertEqual(values.tolist(), [(raw - offset) * y_inc for raw in written])
            self.assertEqual(times.tolist(), [x_or + i * x_inc for i in range(len(written))])
            self.assertEqual(ch.values(10, 5).tolist(), values[10:15].tolist())
            self.assertEqual(ch.times(10, 5).tolist(), times[10:15].tolist())

    def test_pieces_cover_the_channel_in_order(self):
        for ch, written in self.each_channel():
            values, times = ch.values(), ch.times()
            for size, start, count in [(1, 0, 20), (7, 0, None), (500, 3, 1001), (len(written) + 9, 0, None)]:
                pieces = list(ch.chunks(size, start, count))
                end = len(written) if count is None else start + count
                self.assertEqual([p.start for p in pieces], list(range(start, end, size)))
                self.assertTrue(all(len(p) == size for p in pieces[:-1]))
                self.assertEqual(numpy.concatenate([p.raw for p in pieces]).tolist(), written[start:end])
                self.assertEqual(numpy.concatenate([p.values() for p in pieces]).tolist(), values[start:end].tolist())
                self.assertEqual(numpy.concatenate([p.times() for p in pieces]).tolist(), times[start:end].tolist())
            self.assertEqual(list(ch.chunks(10, len(written))), [])
            with self.assertRaises(ValueError):
                next(ch.chunks(0))

    def test_without_numpy_bytes_and_float64_arrays(self):
        expected = {}
        for ch, written in self.each_channel():
            expected[id(ch._file), ch.name] = (ch.values().tolist(), ch.times().tolist(), ch[5:50:3].tolist())
        with mock.patch.object(ostrel_wfm, "numpy", None):
            for ch, written in self.each_channel():
                values, times, stepped = expected[id(ch._file), ch.name]
                raw = ch.raw()
                self.assertIsInstance(raw, bytes)
                self.assertEqual(list(raw), written)
                self.assertEqual(list(ch.raw(3, 4)), written[3:7])
                for got, want in [(ch.values(), values), (ch.times(), times)]:
                    self.assertIsInstance(got, array.array)
                    self.assertEqual((got.typecode, got.tolist()), ("d", want))
                self.assertEqual(list(ch[5:50:3]), stepped)
                piece = next(ch.chunks(100, 10))
                self.assertEqual((list(piece.raw), piece.values().tolist()), (written[10:110], values[10:110]))


class ArgumentTest(FixtureCase):
    """dtype=, out= and channels= against the plain reads."""

    def setUp(self):
        super().setUp()
        self.f = self.open(self.write("c.wfm", family_fixtures()["Corvel"]))
        self.ch = self.f["CH3"]

    def test_dtype_and_out_give_the_plain_read_s_samples(self):
        ch = self.ch
        values, raw = ch.values(), ch.raw()
        cases = [  # (read, expected)
            (lambda: ch.values(dtype=numpy.float32), values.astype(numpy.float32)),
            (lambda: ch.values(-100, 50, dtype="float16"), values[-100:-50].astype(numpy.float16)),
            (lambda: ch.values(dtype=numpy.float64), values),
            (lambda: ch.values(5, out=numpy.empty(20)), values[5:25]),  # out's length is the count
            (lambda: ch.values(5, 20, out=numpy.empty(20, numpy.float32)), values[5:25].astype(numpy.float32)),
            (lambda: ch.raw(7, out=numpy.empty(9, numpy.uint8)), raw[7:16]),
            (lambda: self.f.values(channels=["CH3", 0]), numpy.stack([values, self.f[0].values()])),
            (lambda: self.f.values(10, 30, channels=[2], dtype=numpy.float32), values[None, 10:40].astype("f4")),
            (lambda: self.f.raw(-5, channels=("CH4", "CH3"), out=numpy.empty((2, 5), numpy.uint8)),
             numpy.stack([self.f["CH4"].raw()[-5:], raw[-5:]])),
            (lambda: self.f.times(channels=["CH2"]), self.f["CH2"].times()),
        ]
        for n, (read, expected) in enumerate(cases):
            with self.subTest(case=n):
                got = read()
                self.assertEqual((got.dtype, got.shape), (expected.dtype, expected.shape))
                self.assertEqual(got.tobytes(), expected.tobytes())
        out = numpy.full(len(ch), numpy.nan)
        self.assertIs(ch.values(out=out), out)
        self.assertEqual(out.tobytes(), values.tobytes())
        big = self.write("big.wfm", {"family": "Tavik", "channels": [channel(n, 600_000, 0.37, 0.1) for n in range(4)]})
        with ostrel_wfm.open(big) as f:  # read in pieces on several threads
            whole = f.values()
            self.assertEqual(f.values(dtype=numpy.float32).tobytes(), whole.astype(numpy.float32).tobytes())

    def test_arguments_that_do_not_fit_are_refused(self):
        ch = self.ch
        refused = [  # (read, error)
            (lambda: ch.values(dtype=numpy.int16), TypeError),
            (lambda: ch.raw(dtype=numpy.int16), TypeError),
            (lambda: ch.values(out=numpy.empty(10, numpy.uint8)), TypeError),
            (lambda: ch.raw(out=numpy.empty(10)), TypeError),
            (lambda: ch.values(out=[0.0] * 10), TypeError),
            (lambda: ch.values(0, 5, out=numpy.empty(6)), ValueError),
            (lambda: ch.values(out=numpy.empty(20)[::2]), ValueError),
            (lambda: ch.values(out=numpy.empty(10), dtype=numpy.float32), TypeError),
            (lambda: ch.values(len(ch) - 3, out=numpy.empty(4)), IndexError),
            (lambda: self.f.values(out=numpy.empty((3, len(ch))), channels=["CH1", "CH2"]), ValueError),
            (lambda: self.f.values(channels="CH1"), TypeError),
            (lambda: self.f.values(channels=["CH9"]), KeyError),
        ]
        readonly = numpy.empty(10)
        readonly.flags.writeable = False
        refused.append((lambda: ch.values(out=readonly), ValueError))
        for n, (read, error) in enumerate(refused):
            with self.subTest(case=n), self.assertRaises(error):
                read()

    def test_names_units_and_rate(self):
        f = self.f
        self.assertEqual((f.keys(), [name for name, _ in f.items()]), (f.channels, f.channels))
        self.assertIs(f.items()[1][1], f["CH2"])
        for ch in f:
            self.assertEqual(ch.sample_rate, ch.metadata["sampleRate"])
            self.assertEqual(ch.units, {0: "V", 1: "A"}.get(ch.y_unit, ""))
        self.assertEqual([ch.units for ch in f], ["V", "A", "", ""])  # unit codes 0, 1, 2, 3

    def test_a_file_and_a_channel_pickle_as_their_path(self):
        import pickle
        for obj in (self.f, self.ch):
            again = pickle.loads(pickle.dumps(obj))
            self.addCleanup(getattr(again, "_file", again).close)
            self.assertEqual(type(again), type(obj))
            self.assertEqual(getattr(again, "path", None) or again._file.path, self.f.path)
        self.assertEqual(pickle.loads(pickle.dumps(self.ch)).raw().tobytes(), self.ch.raw().tobytes())
        odd = os.path.join(os.fsencode(self.folder), b"\xff\x01 [x].wfm")  # not UTF-8
        with open(odd, "wb") as out, open(self.f.path, "rb") as source:
            out.write(source.read())
        with ostrel_wfm.open(odd) as f:
            with pickle.loads(pickle.dumps(f)) as again:
                self.assertEqual((os.fsencode(again.path), again._open), (odd, f._open))
        error = pickle.loads(pickle.dumps(ostrel_wfm.WfmError("x.wfm", "why", "Ulmar")))
        self.assertEqual((str(error), error.family, type(error)), ("x.wfm: why", "Ulmar", ostrel_wfm.WfmError))
        self.f.close()
        with self.assertRaises(ValueError):
            pickle.dumps(self.f)


class EarlyEndTest(FixtureCase):
    def test_a_file_that_ends_inside_the_samples_reads_up_to_its_end(self):
        path = self.write("cut.wfm", {"family": "Corvel", "channels": [channel(0, 1000)]})
        written = stored_arrays({"channels": [channel(0, 1000)]})["CH1"]
        os.truncate(path, os.path.getsize(path) - 100)
        f = self.open(path)
        ch = f["CH1"]
        self.assertEqual(len(ch), 1000)
        self.assertEqual(ch.raw(0, 900).tolist(), written[:900])
        for read in (lambda: ch.raw(), lambda: ch.values(850, 60), lambda: list(ch.chunks(300))):
            with self.assertRaises(ostrel_wfm.WfmError) as caught:
                read()
            self.assertIn("CH1: sample 900 of 1000 cannot be read", caught.exception.reason)


class LargeChannelTest(FixtureCase):
    def test_a_split_capture_of_a_million_samples_streams_in_pieces(self):
        capture = samples(5, 1 << 20)
        f = self.open(self.write("big.wfm", {"family": "Belvo", "split": capture}))
        ch = f["CH1"]
        self.assertEqual(ch.raw().tolist(), capture)
        joined = numpy.concatenate([p.raw for p in ch.chunks(65521)])
        self.assertEqual(joined.tolist(), capture)


if __name__ == "__main__":
    unittest.main()
