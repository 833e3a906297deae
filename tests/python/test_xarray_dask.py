"""xarray and Dask: open_dataset and open_mfdataset against the tool's NPY
export, exactly; lazy reads; chunks; the Dask helper; a LocalCluster of
several worker processes reading chunks of one file at once; and the
bounded wait for a file another process holds."""

import fcntl
import os
import subprocess
import threading
import time

import numpy
import xarray

import ostrel_wfm
import ostrel_wfm.dask
from ostrel_wfm import _files
from support import TOOL, FixtureCase, family_fixtures


def exported(case, paths):
    """`wfmtool export --format npy` of the files: {(stem, channel): values}."""
    folder = case.path(f"npy{len(os.listdir(case.folder))}")
    subprocess.run([TOOL, "-q", "export", "--format", "npy", "-o", folder, *paths], check=True)
    arrays = {}
    for name in os.listdir(folder):
        if name.endswith(".npy"):
            stem, channel = name[:-len(".npy")].rsplit("_", 1)
            arrays[(stem, channel)] = numpy.load(os.path.join(folder, name))
    return arrays


def stem(path):
    return os.path.splitext(os.path.basename(path))[0]


class FamilyFiles(FixtureCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("captures"))
        self.paths = [self.write(os.path.join("captures", name.replace(" ", "-") + ".wfm"), description)
                      for name, description in family_fixtures().items()]
        # Two inputs, so the export writes a folder of <stem>_CHn.npy.
        self.npy = exported(self, self.paths)


class OpenDatasetTest(FamilyFiles):
    def test_each_file_is_its_npy_export_exactly_with_time_and_attributes(self):
        for path in self.paths:
            with self.subTest(file=stem(path)):
                ds = xarray.open_dataset(path, engine="ostrel_wfm").load()  # read before the file is opened here
                with ostrel_wfm.open(path) as f:
                    self.assertEqual(list(ds.data_vars), f.channels)
                    for ch in f:
                        variable = ds[ch.name]
                        expected = self.npy[(stem(path), ch.name)]
                        self.assertEqual((variable.dtype, variable.shape), (expected.dtype, expected.shape))
                        self.assertEqual(variable.values.tobytes(), expected.tobytes())
                        self.assertEqual(variable[variable.dims[0]].values.tobytes(), ch.times().tobytes())
                        # CF's names, then those of `wfmtool info --json`.
                        info = ch.metadata
                        self.assertEqual(variable.attrs, {
                            "units": {0: "V", 1: "A"}.get(ch.y_unit, ""), "long_name": ch.name, "unit": info["unit"],
                            "scaling": "(raw - yRef - yOr) * yInc", "yRef": info["yRef"], "yOr": info["yOr"],
                            "yInc": info["yInc"], "xOr": info["xOr"], "xInc": info["xInc"],
                            "sampleRate": info["sampleRate"]})
                        self.assertEqual(ds[variable.dims[0]].attrs, {"long_name": "time", "axis": "T", "units": "s"})
                    self.assertIn("time", ds.coords)
                    self.assertEqual(ds.attrs, {"channelBitmap": f.bitmap})
                    self.assertEqual((ds["source"].values.tolist(), ds["family"].values.tolist(),
                                      ds["capture"].values.tolist()), ([path], [f.family], [os.path.abspath(path)]))

    def test_variables_are_read_on_access_and_no_file_stays_open(self):
        path = self.paths[2]  # Corvel, four channels
        ds = xarray.open_dataset(path, engine="ostrel_wfm")
        with ostrel_wfm.open(path) as f:  # the Dataset holds no open of the file
            values = f["CH3"].values()
            self.assertFalse(ds["CH3"].variable._in_memory)
            # A read while this process holds the file shares the open: no wait, no WfmBusyError.
            unwaiting = xarray.open_dataset(path, engine="ostrel_wfm", wait=0)
            self.assertEqual(unwaiting["CH3"][:50].values.tobytes(), values[:50].tobytes())
            self.assertEqual(ostrel_wfm.dask.channel(path, "CH3", chunk=100, wait=0).compute().tobytes(),
                             values.tobytes())
        numpy.testing.assert_array_equal(ds["CH3"][5:600:7].values, values[5:600:7])
        numpy.testing.assert_array_equal(ds["CH3"].isel(time=[3, 1, 900]).values, values[[3, 1, 900]])
        chunked = xarray.open_dataset(path, engine="ostrel_wfm", chunks={"time": 100})
        self.assertEqual(chunked["CH3"].data.chunks[0][:2], (100, 100))
        self.assertEqual(chunked["CH3"].values.tobytes(), values.tobytes())
        self.assertEqual(float(chunked["CH3"].sum()), float(values.sum()))
        self.assertEqual(list(xarray.open_dataset(path, engine="ostrel_wfm", drop_variables=["CH1"]).data_vars),
                         ["CH2", "CH3", "CH4"])

    def test_open_mfdataset_over_a_folder_in_parallel(self):
        # Captures of one shape: four channels of 1237 samples, two families.
        os.mkdir(self.path("four"))
        four = [self.write(os.path.join("four", f"{i}.wfm"), family_fixtures()[name])
                for i, name in enumerate(["Corvel", "Tavik 4 channels", "Corvel"])]
        npy = exported(self, four)
        ds = xarray.open_mfdataset(os.path.join(self.folder, "four", "*.wfm"), engine="ostrel_wfm", parallel=True,
                                   combine="nested", concat_dim="capture", join="override", chunks={"time": 300})
        self.assertEqual((ds.dims["capture"], ds["CH1"].data.chunks[1][0]), (3, 300))
        for row, path in enumerate(four):
            for name in ("CH1", "CH2", "CH3", "CH4"):
                self.assertEqual(ds[name].isel(capture=row).values.tobytes(), npy[(stem(path), name)].tobytes())

    def test_any_bytes_in_a_name_and_a_file_that_changed_into_garbage(self):
        name = "caf\u00e9 [1] *?\n.wfm"
        path = self.write(name, family_fixtures()["Ulmar"])
        ds = xarray.open_dataset(path, engine="ostrel_wfm")
        with ostrel_wfm.open(path) as f:
            expected = f["CH3"].values()
        numpy.testing.assert_array_equal(ds["CH3"].values, expected)
        numpy.testing.assert_array_equal(ostrel_wfm.dask.channel(path, "CH3", chunk=100).compute(), expected)
        lazy = xarray.open_dataset(path, engine="ostrel_wfm")
        with open(path, "r+b") as f:  # no longer a file of any family
            f.write(b"garbage")
        with self.assertRaises(ostrel_wfm.WfmError):
            lazy["CH1"].values

    def test_the_entry_point_is_the_one_pyproject_declares(self):
        from importlib.metadata import entry_points
        names = {e.name: e.value for e in entry_points(group="xarray.backends")}
        self.assertEqual(names.get("ostrel_wfm"), "ostrel_wfm.xarray_backend:OstrelWfmBackendEntrypoint")
        self.assertIn("ostrel_wfm", xarray.backends.list_engines())


class ReplacedFileTest(FixtureCase):
    """A capture replaced or rewritten after a lazy reader first opened it."""

    def replacements(self):
        """(name, how the file at path is changed into another capture)."""
        corvel = family_fixtures()["Corvel"]
        shorter = {**corvel, "channels": [{**c, "samples": c["samples"][:500]} for c in corvel["channels"]]}
        rescaled = {**corvel, "channels": [{**c, "scale": c["scale"] * 2} for c in corvel["channels"]]}
        tavik = family_fixtures()["Tavik 4 channels"]

        def written_over(description, keep_mtime=False):
            def change(path):
                before = os.stat(path)
                with open(self.write("new.wfm", description), "rb") as new, open(path, "r+b") as old:
                    old.truncate(0)
                    old.write(new.read())
                if keep_mtime:  # the same inode, size and time: only the header tells
                    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
            return change

        def replaced_by(description):
            return lambda path: os.replace(self.write("new.wfm", description), path)

        return {"a shorter file written over it": written_over(shorter),
                "the same length and time, another scale": written_over(rescaled, keep_mtime=True),
                "a file of another family put in its place": replaced_by(tavik)}

    def test_lazy_reads_raise_instead_of_mixing_two_captures(self):
        for name, change in self.replacements().items():
            with self.subTest(name):
                path = self.write("c.wfm", family_fixtures()["Corvel"])
                ds = xarray.open_dataset(path, engine="ostrel_wfm")
                chunked = xarray.open_dataset(path, engine="ostrel_wfm", chunks={"time": 300})
                array = ostrel_wfm.dask.channel(path, "CH2", chunk=300)
                with ostrel_wfm.open(path) as f:
                    before = f["CH2"].values()
                self.assertEqual(ds["CH2"][:10].values.tobytes(), before[:10].tobytes())  # read before the change
                change(path)
                for read in (lambda: ds["CH2"][900:1000].values, lambda: chunked["CH2"].values,
                             lambda: array.compute(scheduler="threads")):
                    with self.assertRaises(ostrel_wfm.FileChangedError) as caught:
                        read()
                    self.assertEqual(str(caught.exception), f"{path}: the file changed since it was opened")
                    self.assertIsInstance(caught.exception, OSError)
                os.remove(path)

    def test_a_touched_file_counts_as_changed_and_a_new_dataset_reads_it(self):
        path = self.write("c.wfm", family_fixtures()["Corvel"])
        ds = xarray.open_dataset(path, engine="ostrel_wfm")
        os.utime(path)  # touched: the same bytes with a new time count as changed, as in make
        with self.assertRaises(ostrel_wfm.FileChangedError):
            ds["CH1"].values
        ds = xarray.open_dataset(path, engine="ostrel_wfm")
        with ostrel_wfm.open(path) as f:
            expected = f["CH1"].values()
        self.assertEqual(ds["CH1"].values.tobytes(), expected.tobytes())


class DaskHelperTest(FamilyFiles):
    def test_channel_arrays_chunk_by_chunk_and_stacks(self):
        for path in self.paths:
            with self.subTest(file=stem(path)), ostrel_wfm.open(path) as f:
                values, raw = f[0].values(), f[0].raw()
            array = ostrel_wfm.dask.channel(path, 0, chunk=100)
            self.assertEqual(array.chunks[0][0], 100)
            self.assertEqual(array.compute(scheduler="threads").tobytes(), values.tobytes())
            numpy.testing.assert_array_equal(ostrel_wfm.dask.channel(path, "CH1", chunk=7, raw=True), raw)
        same_length = [p for p in self.paths if stem(p) in ("Corvel", "Tavik-4-channels", "Ulmar")]
        stacked = ostrel_wfm.dask.stack(same_length, "CH1", chunk=200)
        self.assertEqual(stacked.shape, (3, 1237))
        means = stacked.mean(axis=1).compute(scheduler="threads")
        for path, mean in zip(same_length, means):
            with ostrel_wfm.open(path) as f:
                self.assertAlmostEqual(mean, f["CH1"].values().mean(), delta=1e-12)  # summed chunk by chunk
        with self.assertRaises(ValueError):
            ostrel_wfm.dask.stack(os.path.join(self.folder, "captures"), "CH1")  # Belvo split is longer

    def test_a_local_cluster_of_worker_processes_reduces_a_folder(self):
        from dask.distributed import Client, LocalCluster
        folder = self.path("many")
        os.mkdir(folder)
        description = family_fixtures()["Tavik 4 channels"]
        paths = [self.write(os.path.join("many", f"c{i}.wfm"), description) for i in range(4)]
        expected = []
        for path in paths:
            with ostrel_wfm.open(path) as f:
                expected.append((f["CH2"].values().sum(), f["CH2"].values().max()))
        # Chunks of 50 samples: 25 tasks per file, spread over three processes.
        with LocalCluster(n_workers=3, threads_per_worker=2, processes=True, dashboard_address=None,
                          silence_logs=40) as cluster, Client(cluster) as client:
            stacked = ostrel_wfm.dask.stack(folder, "CH2", chunk=50)
            self.assertEqual(stacked.numblocks, (4, 25))
            sums, maxima = client.compute([stacked.sum(axis=1), stacked.max(axis=1)], sync=True)
            workers = client.run(lambda: os.getpid())
        self.assertEqual(len(set(workers.values())), 3)
        numpy.testing.assert_allclose(sums, [e[0] for e in expected], rtol=1e-12)
        self.assertEqual(list(maxima), [e[1] for e in expected])


class BusyWaitTest(FixtureCase):
    def test_an_open_waits_while_another_process_holds_the_file_then_gives_up(self):
        path = self.write("held.wfm", family_fixtures()["Ulmar"])
        holder = subprocess.Popen(["flock", "--exclusive", path, "sleep", "0.4"])
        self.addCleanup(holder.wait)
        deadline = time.monotonic() + 10
        while not self.held(path) and time.monotonic() < deadline:
            time.sleep(0.01)
        with self.assertRaises(ostrel_wfm.WfmBusyError):
            ostrel_wfm.open(path)  # at once
        with self.assertRaises(ostrel_wfm.WfmBusyError):
            ostrel_wfm.open(path, wait=0.05)
        with ostrel_wfm.open(path, wait=20) as f:  # waited for the holder to exit
            self.assertEqual(f.family, "Ulmar")
        self.assertIsNotNone(holder.poll())

    @staticmethod
    def held(path):
        with open(path, "rb") as f:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return True
            fcntl.flock(f, fcntl.LOCK_UN)
            return False

    def test_threads_of_a_process_share_one_open(self):
        path = self.write("shared.wfm", family_fixtures()["Corvel"])
        seen, entered = [], threading.Barrier(4)

        def use():
            with _files.shared_open(path, wait=5) as f:
                entered.wait(5)
                seen.append(f)
                f["CH2"].values()

        threads = [threading.Thread(target=use) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(10)
        self.assertEqual(len({id(f._open) for f in seen}), 1)
        self.assertIsNone(seen[0]._open.opened)  # closed when the last user left
