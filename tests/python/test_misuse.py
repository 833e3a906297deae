"""The package under mistakes, contention and hostile input: release on the
last reference, arguments checked, busy files, unusable libraries, odd
stored lengths, a close from another thread, and index types."""

import fcntl
import gc
import os
import pathlib
import subprocess
import sys
import threading
import unittest
import warnings

import numpy

import ostrel_wfm
from support import LOADER_DIR, REPO, FixtureCase, channel, family_fixtures, stored_arrays

HELD = "held open by another open of the file"


class ReleaseTest(FixtureCase):
    def setUp(self):
        super().setUp()
        gc.disable()  # what is released must be released without the cyclic collector
        self.addCleanup(gc.enable)
        self.file = self.write("u.wfm", family_fixtures()["Ulmar"])

    def test_a_dropped_file_is_closed_at_once(self):
        self.assertEqual(ostrel_wfm.open(self.file).family, "Ulmar")
        self.assertEqual(ostrel_wfm.open(self.file).family, "Ulmar")
        self.assertEqual(len(ostrel_wfm.open(self.file)["CH3"]), 1237)
        self.assertEqual(ostrel_wfm.open(self.file)["CH3"].raw().tolist(),
                         stored_arrays(family_fixtures()["Ulmar"])["CH3"])

    def test_a_channel_keeps_its_file_open_until_it_is_dropped_too(self):
        f = ostrel_wfm.open(self.file)
        ch = f["CH1"]
        self.assertIs(f[0], ch)
        del f
        with self.assertRaises(ostrel_wfm.WfmBusyError):
            ostrel_wfm.open(self.file)
        self.assertEqual(ch.raw(0, 3).tolist(), stored_arrays(family_fixtures()["Ulmar"])["CH1"][:3])
        del ch
        ostrel_wfm.open(self.file).close()

    def test_the_release_needs_no_collector_in_a_fresh_interpreter(self):
        code = ("import gc, ostrel_wfm, sys\ngc.disable()\n"
                "for _ in range(3): print(ostrel_wfm.open(sys.argv[1]).family, len(ostrel_wfm.open(sys.argv[1])))")
        run = subprocess.run([sys.executable, "-c", code, self.file], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "Ulmar 2\n" * 3, ""))


class PathTest(FixtureCase):
    def test_every_kind_of_path_argument(self):
        path = self.write("c.wfm", family_fixtures()["Corvel"])
        for given in (path, os.fsencode(path), pathlib.Path(path)):
            with self.subTest(given=given), ostrel_wfm.open(given) as f:
                self.assertEqual(f.family, "Corvel")
        for given in (path + "\0anything", os.fsencode(path) + b"\0", "\0"):
            with self.subTest(given=given), self.assertRaises(ValueError):
                ostrel_wfm.open(given)
        with self.assertRaises(FileNotFoundError):
            ostrel_wfm.open(self.path("missing.wfm"))
        with self.assertRaises(TypeError):
            ostrel_wfm.open(3.5)

    def test_a_name_that_is_not_utf8(self):
        path = os.path.join(os.fsencode(self.folder), b"caf\xe9\x01.wfm")
        with open(path, "wb") as out, open(self.write("t.wfm", family_fixtures()["Tavik 3 channels"]), "rb") as src:
            out.write(src.read())
        with ostrel_wfm.open(path) as f:
            self.assertEqual((f.family, f.channels), ("Tavik", ["CH1", "CH2", "CH4"]))


class BusyTest(FixtureCase):
    def test_a_file_held_elsewhere_is_busy_not_broken(self):
        path = self.write("b.wfm", family_fixtures()["Belvo plain"])
        holders = {
            "flock by another program": lambda: _Flocked(path),
            "another open of the package": lambda: ostrel_wfm.open(path),
        }
        for name, hold in holders.items():
            with self.subTest(name):
                holder = hold()
                with self.assertRaises(ostrel_wfm.WfmBusyError) as caught:
                    ostrel_wfm.open(path)
                holder.close()
                self.assertIsInstance(caught.exception, ostrel_wfm.WfmError)
                self.assertEqual((caught.exception.path, caught.exception.reason, caught.exception.family),
                                 (path, HELD, None))
                with ostrel_wfm.open(path) as f:  # free again
                    self.assertEqual(f.family, "Belvo")


class _Flocked:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def close(self):
        os.close(self.fd)


class LibraryFolderTest(FixtureCase):
    def folder_with(self, replaced):
        folder = self.path("libraries")
        os.mkdir(folder)
        for library in os.listdir(LOADER_DIR):
            if library.endswith(".so") and library not in replaced:
                os.symlink(os.path.join(LOADER_DIR, library), os.path.join(folder, library))
        for library, data in replaced.items():
            with open(os.path.join(folder, library), "wb") as out:
                out.write(data)
        return folder

    def test_an_unusable_library_is_skipped_with_a_warning(self):
        with open(os.path.join(LOADER_DIR, "libOstrelMisc.so"), "rb") as misc:
            foreign = misc.read()
        folder = self.folder_with({"libCorvelWfmLoader.so": b"\x7fELF not really" * 100,
                                   "libUlmarWfmLoader.so": foreign})
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            self.assertEqual(ostrel_wfm.families(loader_dir=folder), ["Belvo", "Tavik"])
            with ostrel_wfm.open(self.write("b.wfm", family_fixtures()["Belvo plain"]), loader_dir=folder) as f:
                self.assertEqual(f.family, "Belvo")
        lines = [str(w.message) for w in caught]
        self.assertEqual([w.category for w in caught], [RuntimeWarning, RuntimeWarning])
        self.assertTrue(lines[0].startswith(os.path.join(folder, "libCorvelWfmLoader.so") + ": skipped: "), lines)
        self.assertEqual(lines[1], os.path.join(folder, "libUlmarWfmLoader.so") + ": skipped: no function wfmOpen")

    def test_a_folder_without_any_loader(self):
        folder = self.folder_with({})
        for library in os.listdir(folder):
            if library.endswith("WfmLoader.so"):
                os.remove(os.path.join(folder, library))
        with self.assertRaises(ostrel_wfm.WfmError) as caught:
            ostrel_wfm.open(self.write("t.wfm", family_fixtures()["Ulmar"]), loader_dir=folder)
        self.assertEqual(caught.exception.reason, "no usable loader library in " + folder)


class StoredLengthTest(FixtureCase):
    def test_a_negative_stored_length_is_an_empty_channel(self):
        path = self.write("n.wfm", {"family": "Corvel", "pointCount": -5, "channels": [channel(0, 10)]})
        with ostrel_wfm.open(path) as f:
            ch = f["CH1"]
            self.assertEqual((len(ch), ch.length, ch.raw().tolist(), list(ch), ch.values().tolist()),
                             (0, 0, [], [], []))
            self.assertEqual(list(ch.chunks(4)), [])
            with self.assertRaises(IndexError):
                ch[0]


class ThreadTest(FixtureCase):
    def test_closing_while_another_thread_reads_raises_there(self):
        f = ostrel_wfm.open(self.write("c.wfm", family_fixtures()["Corvel"]))
        ch = f["CH2"]
        written = stored_arrays(family_fixtures()["Corvel"])["CH2"]
        reading, outcome = threading.Event(), []

        def read():
            try:
                for round in range(1000000):
                    if ch.raw().tolist() != written:
                        outcome.append("wrong samples")
                        return
                    if round == 20:
                        reading.set()
            except ValueError as error:
                outcome.append(str(error))
            finally:
                reading.set()

        reader = threading.Thread(target=read)
        reader.start()
        self.assertTrue(reading.wait(30))
        f.close()
        reader.join(30)
        self.assertFalse(reader.is_alive())
        self.assertEqual(outcome, [f"CH2 of {f.path} is closed (its file was closed)"])


class IndexTest(FixtureCase):
    def test_indices_through_operator_index_and_no_booleans(self):
        description = family_fixtures()["Tavik 4 channels"]
        written = stored_arrays(description)
        f = self.open(self.write("t.wfm", description))
        ch = f["CH1"]
        self.assertIs(f[numpy.int64(1)], f["CH2"])
        self.assertEqual(ch[numpy.int64(3)], written["CH1"][3])
        self.assertEqual(ch[numpy.uint8(200)], written["CH1"][200])
        self.assertEqual(ch[numpy.int32(-1)], written["CH1"][-1])
        self.assertEqual(ch.raw(numpy.int64(2), numpy.int16(3)).tolist(), written["CH1"][2:5])
        for key in (True, False, 1.0, "1", None):
            with self.subTest(key=key), self.assertRaises(TypeError):
                ch[key]
        for key in (True, False, 1.0, None):
            with self.subTest(key=key), self.assertRaises(TypeError):
                f[key]
        self.assertNotIn(True, f)
        with self.assertRaises(TypeError):
            ch.raw(True)


if __name__ == "__main__":
    unittest.main()
