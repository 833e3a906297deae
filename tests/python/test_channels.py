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
            for start, count in [(0, 1), (1, 7), (n - 1, 1), (n // 2, None), (n, 0), (3, 0)]:
                expected = written[start:] if count is None else written[start:start + count]
                self.assertEqual(ch.raw(start, count).tolist(), expected)
            for start, count in [(-1, 1), (n + 1, None), (0, n + 1), (n - 2, 3), (0, -1)]:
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
