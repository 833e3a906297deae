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
from support import LOADER_DIR, FixtureCase, channel, family_fixtures, stored_arrays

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
        opened = f._open
        del f
        self.assertIsNotNone(opened.opened)
        self.assertEqual(ch.raw(0, 3).tolist(), stored_arrays(family_fixtures()["Ulmar"])["CH1"][:3])
        del ch
        self.assertIsNone(opened.opened)
        self.assertFalse(held_elsewhere(self.file))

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


def held_elsewhere(path):
    """Whether another open holds path: what a second process would find."""
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return True
    finally:
        os.close(fd)
    return False


class _HeldByAnotherProcess:
    """A python3 that opens path with the package and holds it until closed."""

    def __init__(self, path):
        code = "import ostrel_wfm, sys\nf = ostrel_wfm.open(sys.argv[1])\nprint('held', flush=True)\nsys.stdin.read()"
        self.process = subprocess.Popen([sys.executable, "-c", code, path], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline() == "held\n"

    def close(self):
        self.process.stdin.close()
        self.process.wait(30)


class BusyTest(FixtureCase):
    def test_a_file_held_elsewhere_is_busy_not_broken(self):
        path = self.write("b.wfm", family_fixtures()["Belvo plain"])
        holders = {
            "flock by another program": lambda: _Flocked(path),
            "an open of the package in another process": lambda: _HeldByAnotherProcess(path),
        }
        for name, hold in holders.items():
            with self.subTest(name):
                holder = hold()
                with self.assertRaises(ostrel_wfm.WfmBusyError) as caught:
                    ostrel_wfm.open(path)
                holder.close()
                self.assertIsInstance(caught.exception, ostrel_wfm.WfmError)
                self.assertIsInstance(caught.exception, BlockingIOError)
                self.assertEqual((caught.exception.path, caught.exception.reason, caught.exception.family),
                                 (path, HELD, None))
                with ostrel_wfm.open(path) as f:  # free again
                    self.assertEqual(f.family, "Belvo")

    def test_two_opens_in_one_process_share_the_file(self):
        path = self.write("c.wfm", family_fixtures()["Corvel"])
        first = ostrel_wfm.open(path)
        again = ostrel_wfm.open(pathlib.Path(path))  # a notebook cell run twice
        via_link = self.path("link.wfm")
        os.symlink(path, via_link)
        linked = ostrel_wfm.open(via_link)
        self.assertIs(first._open, again._open)
        self.assertIs(first._open, linked._open)
        expected = stored_arrays(family_fixtures()["Corvel"])["CH2"]
        first.close()  # the others read on
        self.assertTrue(first.closed)
        with self.assertRaises(ValueError):
            first["CH2"]
        self.assertEqual(again["CH2"].raw().tolist(), expected)
        again.close()
        self.assertTrue(held_elsewhere(path))  # linked still holds it
        self.assertEqual(linked["CH2"].raw().tolist(), expected)
        channel = linked["CH2"]
        linked.close()
        with self.assertRaises(ValueError):  # a channel of a closed File, although its open was shared
            channel.raw()
        self.assertFalse(held_elsewhere(path))
        with ostrel_wfm.open(path) as reopened:  # a new open once the last closed
            self.assertIsNot(reopened._open, first._open)

    def test_a_replaced_file_is_another_open(self):
        path = self.write("c.wfm", family_fixtures()["Corvel"])
        old = self.open(path)
        os.replace(self.write("t.wfm", family_fixtures()["Tavik 3 channels"]), path)
        with ostrel_wfm.open(path) as new:
            self.assertEqual((old.family, new.family), ("Corvel", "Tavik"))

    def test_a_file_replaced_while_it_is_opened_is_not_shared_as_the_one_before(self):
        from unittest import mock
        from ostrel_wfm import _open_files
        path = self.write("c.wfm", family_fixtures()["Corvel"])
        before = self.path("before.wfm")
        os.link(path, before)  # the first file stays reachable by this name
        tavik = self.write("t.wfm", family_fixtures()["Tavik 3 channels"])
        waiting = _open_files._waiting

        def replaced_then_opened(make, wait, busy):
            os.replace(tavik, path)  # after the open looked the file up, before the loader opens it
            return waiting(make, wait, busy)

        with mock.patch.object(_open_files, "_waiting", replaced_then_opened):
            new = self.open(path)
        old = self.open(before)
        self.assertEqual((new.family, old.family), ("Tavik", "Corvel"))
        self.assertIsNot(new._open, old._open)

    def test_threads_opening_one_file_at_once_share_one_open(self):
        path = self.write("c.wfm", family_fixtures()["Corvel"])
        start, files, errors = threading.Barrier(8), [], []

        def open_it():
            start.wait(10)
            try:
                files.append(ostrel_wfm.open(path))
            except Exception as error:  # collected: the assertion below names it
                errors.append(error)

        threads = [threading.Thread(target=open_it) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual((errors, len({id(f._open) for f in files})), ([], 1))
        for f in files:
            f.close()
        self.assertFalse(held_elsewhere(path))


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


class NamespaceTest(unittest.TestCase):
    def test_dir_shows_the_api_only(self):
        names = dir(ostrel_wfm)
        self.assertEqual(names, sorted(ostrel_wfm.__all__ + ["__version__"]))
        for name in ("Any", "Dict", "ctypes", "os", "numpy", "array", "threading"):
            self.assertNotIn(name, names)
        for name in ostrel_wfm.__all__:
            self.assertTrue(hasattr(ostrel_wfm, name), name)
        code = "import ostrel_wfm\nfrom ostrel_wfm import *\nprint(sorted(k for k in dir() if not k.startswith('_')))"
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
        self.assertEqual(eval(run.stdout), sorted(ostrel_wfm.__all__ + ["ostrel_wfm"]))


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
