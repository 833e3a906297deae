"""The xarray backend's time axis: lazy at open (a 2**31 - 1-sample channel
in little memory), exact against ch.times() through selections by position
and by time, as timedelta on request, and open_mfdataset's default combine
over captures on a LocalCluster."""

import json
import os
import subprocess
import sys
import unittest

import numpy
import pandas
import xarray

import ostrel_wfm
from support import FixtureCase, family_fixtures

HUGE = 2**31 - 1


class LazyTimeTest(FixtureCase):
    def huge(self):
        """A Corvel file of one channel of 2**31 - 1 samples, sparse: the 8
        written, then zeros up to its full length."""
        path = self.write("huge.wfm", {"family": "Corvel", "pointCount": HUGE, "timeMode": 2,
                                       "channels": [{"number": 0, "samples": [10, 20, 30, 40, 50, 60, 70, 80]}]})
        os.truncate(path, os.path.getsize(path) - 8 + HUGE)
        return path

    def test_opening_2_31_samples_builds_no_time_array(self):
        code = ("import json, resource, sys, time, xarray\n"
                "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
                "start = time.perf_counter()\n"
                "ds = xarray.open_dataset(sys.argv[1], engine='ostrel_wfm')\n"
                "took = time.perf_counter() - start\n"
                "last = float(ds['time'][-1]), float(ds.isel(time=slice(None, None, 2**30))['time'][-1])\n"
                "stepped = ds['CH1'][3::2**28].values.tolist(), float(ds['CH1'][-3:][::-1][-1])\n"
                "grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before\n"
                "print(json.dumps({'kib': grown, 'seconds': took, 'samples': ds.sizes['time'], 'last': last,"
                " 'stepped': stepped}))\n")
        path = self.huge()
        run = subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        figures = json.loads(run.stdout)
        with ostrel_wfm.open(path) as f:
            ch = f["CH1"]
            self.assertEqual(figures["last"], [ch.times(HUGE - 1, 1)[0], ch.times(2**30, 1)[0]])
            self.assertEqual(figures["stepped"], [[ch.values(i, 1)[0] for i in range(3, HUGE, 2**28)],
                                                  ch.values(-3, 1)[0]])
        self.assertEqual(figures["samples"], HUGE)
        self.assertLess(figures["kib"], 256 * 1024, figures)  # a time array alone would be 16 GiB

    def test_selections_give_the_times_of_ch_times_bit_for_bit(self):
        path = self.write("c.wfm", family_fixtures()["Corvel"])
        ds = xarray.open_dataset(path, engine="ostrel_wfm")
        with ostrel_wfm.open(path) as f:
            times, values = f["CH2"].times(), f["CH2"].values()
        n = len(times)
        self.assertEqual(ds["time"].values.tobytes(), times.tobytes())
        for key in (slice(5, 900, 7), slice(None, None, -3), slice(n - 1, 0, -250), slice(-10, None),
                    [4, 0, n - 1], numpy.arange(n) % 5 == 0):
            with self.subTest(key=key):
                picked = ds.isel(time=key)
                self.assertEqual(picked["time"].values.tobytes(), times[key].tobytes())
                self.assertEqual(picked["CH2"].values.tobytes(), values[key].tobytes())
                self.assertEqual(picked.indexes["time"].to_numpy().tobytes(), times[key].tobytes())
        # By time: a slice includes both ends, as pandas' index does; an exact
        # time is one sample; nearest through the pandas index.
        reference = pandas.Index(times)
        for start, stop in [(times[10], times[20]), (times[10] + 1e-12, times[20] - 1e-12), (None, times[3]),
                            (times[-3], None), (times[0] - 1.0, times[5]), (times[-1] + 1, None), (5.0, -5.0)]:
            with self.subTest(start=start, stop=stop):
                expected = reference.slice_indexer(start, stop)
                picked = ds.sel(time=slice(start, stop))
                self.assertEqual(picked["time"].values.tobytes(), times[expected].tobytes())
                self.assertEqual(picked["CH2"].values.tobytes(), values[expected].tobytes())
        self.assertEqual(float(ds["CH2"].sel(time=times[77])), values[77])
        with self.assertRaises(KeyError):
            ds.sel(time=times[77] + 1e-12)
        self.assertEqual(float(ds["CH2"].sel(time=times[77] + 1e-12, method="nearest")), values[77])
        self.assertTrue(ds.indexes["time"].equals(reference))

    def test_times_as_timedelta_on_request(self):
        path = self.write("t.wfm", family_fixtures()["Tavik 3 channels"])  # 4 ns per sample, from 4000 ns
        with ostrel_wfm.open(path) as f:
            seconds, values = f["CH1"].times(), f["CH1"].values()
        ds = xarray.open_dataset(path, engine="ostrel_wfm", decode_times=True)
        self.assertEqual(ds["time"].dtype, numpy.dtype("m8[ns]"))
        numpy.testing.assert_array_equal(ds["time"].values.astype(numpy.int64), numpy.rint(seconds * 1e9))
        self.assertNotIn("units", ds["time"].attrs)  # a timedelta holds its unit
        window = ds["CH1"].sel(time=slice(pandas.Timedelta(seconds[10], "s"), pandas.Timedelta(seconds[19], "s")))
        self.assertEqual(window.values.tobytes(), values[10:20].tobytes())
        self.assertEqual(ds["CH1"].sel(time=ds["time"].values[-1]).item(), values[-1])
        resampled = ds["CH1"].resample(time="400ns").mean()
        series = pandas.Series(values, index=pandas.to_timedelta(numpy.rint(seconds * 1e9).astype(numpy.int64), "ns"))
        reference = series.resample("400ns").mean()
        self.assertEqual(resampled["time"].values.tolist(), reference.index.to_numpy().tolist())
        numpy.testing.assert_allclose(resampled.values, reference.to_numpy(), rtol=1e-14, atol=0)  # summed apart
        fast = self.write("fast.wfm", {"family": "Tavik", "gigaSampleRate": 5.0,
                                       "channels": [{"number": 0, "samples": [1, 2, 3]}]})
        with self.assertRaises(ValueError) as caught:  # 0.2 ns apart: not distinct nanoseconds
            xarray.open_dataset(fast, engine="ostrel_wfm", decode_times=True)
        self.assertIn("decode_times=False", str(caught.exception))
        self.assertEqual(xarray.open_dataset(fast, engine="ostrel_wfm")["time"].dtype, numpy.float64)


class MultiFileTest(FixtureCase):
    def test_open_mfdataset_with_default_arguments_on_a_local_cluster(self):
        from dask.distributed import Client, LocalCluster
        description = family_fixtures()["Tavik 4 channels"]
        paths = []
        for i in range(4):
            changed = {**description, "channels": [{**c, "samples": c["samples"][i:] + c["samples"][:i]}
                                                   for c in description["channels"]]}
            paths.append(self.write(f"c{i}.wfm", changed))
        expected = []
        for path in paths:
            with ostrel_wfm.open(path) as f:
                expected.append(f.values())
                times = f.times()
        with LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None,
                          silence_logs=40) as cluster, Client(cluster):
            ds = xarray.open_mfdataset(os.path.join(self.folder, "c*.wfm"), engine="ostrel_wfm")
            self.assertEqual(dict(ds.sizes), {"capture": 4, "time": len(times)})
            self.assertEqual(ds["source"].values.tolist(), paths)
            self.assertEqual(ds["capture"].values.tolist(), [os.path.abspath(p) for p in paths])
            self.assertEqual(ds["time"].values.tobytes(), times.tobytes())
            for k, name in enumerate(("CH1", "CH2", "CH3", "CH4")):
                self.assertEqual(ds[name].dims, ("capture", "time"))
                computed = ds[name].values
                for row in range(4):
                    self.assertEqual(computed[row].tobytes(), expected[row][k].tobytes(), (name, row))
            means = ds["CH2"].mean("time").compute()
            numpy.testing.assert_allclose(means.values, [e[1].mean() for e in expected], rtol=1e-12)


if __name__ == "__main__":
    unittest.main()
