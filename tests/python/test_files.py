"""Opening files: the family found by trying the loaders, the channels, why a
file is rejected, closing, and where the loaders are looked for."""

import errno
import os
import shutil
import subprocess
import sys
import unittest

import ostrel_wfm
from support import LOADER_DIR, REPO, TOOL, FixtureCase, channel, family_fixtures, stored_arrays

# Header fields, from the start of a Belvo, Corvel or Ulmar file.
FORMAT_VERSION_AT = 46
BLOCK_AT = 56


class FamilyTest(FixtureCase):
    def test_every_family_is_found_and_its_channels_hold_the_written_samples(self):
        for name, description in family_fixtures().items():
            with self.subTest(name):
                arrays = stored_arrays(description)
                with ostrel_wfm.open(self.write("f.wfm", description)) as f:
                    self.assertEqual(f.family, description["family"])
                    self.assertEqual(f.channels, sorted(arrays))
                    self.assertEqual(len(f), len(arrays))
                    for channel_name, written in arrays.items():
                        ch = f[channel_name]
                        self.assertIs(ch, f[int(channel_name[2:]) - 1])
                        self.assertEqual(len(ch), len(written))
                        self.assertEqual(ch.raw().tolist(), written)

    def test_channels_are_found_by_name_or_number_and_missing_ones_are_key_errors(self):
        f = self.open(self.write("c.wfm", {"family": "Corvel", "channels": [channel(1, 50), channel(3, 50)]}))
        self.assertEqual(f.channels, ["CH2", "CH4"])
        self.assertEqual([c.name for c in f], ["CH2", "CH4"])
        self.assertIs(f["ch4"], f[3])
        self.assertIn("CH2", f)
        self.assertNotIn("CH1", f)
        for key in ("CH1", 0, 2, 4, -1, "CH", "X2", "CH0"):
            with self.subTest(key=key), self.assertRaises(KeyError):
                f[key]
        with self.assertRaises(TypeError):
            f[1.0]

    def test_the_scaling_and_time_base_are_the_loaders(self):
        # Corvel: 32 levels per division; time mode 2 puts the last sample one interval before 0.
        f = self.open(self.write("s.wfm", {"family": "Corvel", "timeMode": 2, "sampleRate": 1e6,
                                           "channels": [channel(0, 1000, scale=2.0, offset=1.0, unit=7)]}))
        ch = f["CH1"]
        self.assertEqual((ch.y_ref, ch.y_or, ch.y_inc, ch.y_unit, ch.dot_size), (127, 16, 0.0625, 7, 1))
        self.assertEqual((ch.x_inc, ch.x_ref), (1.0 / 1e6, 0))
        self.assertEqual(ch.x_or, -1000 * (1.0 / 1e6))


class RejectionTest(FixtureCase):
    def valid_image(self, family):
        with open(self.write("valid.wfm", {"family": family, "channels": [channel(0, 100)]}), "rb") as f:
            return bytearray(f.read())

    def file_with(self, name, data):
        with open(self.path(name), "wb") as out:
            out.write(data)
        return self.path(name)

    def rejected(self, path, error_type=ostrel_wfm.WfmError, **options):
        with self.assertRaises(error_type) as caught:
            ostrel_wfm.open(path, **options)
        error = caught.exception
        self.assertEqual(error.path, path)
        self.assertEqual(str(error), f"{path}: {error.reason}")
        return error

    def test_the_reason_is_the_line_wfmtool_check_prints(self):
        corvel_version = self.valid_image("Corvel")
        corvel_version[FORMAT_VERSION_AT] = 25
        belvo_block = self.valid_image("Belvo")
        belvo_block[BLOCK_AT + 100] ^= 0xFF
        tavik_short = self.valid_image("Tavik")[:100]
        cases = [
            # name, bytes, family, the reason
            ("corvel-version.wfm", corvel_version, "Corvel", "Corvel header, format version 25, expected 24"),
            ("belvo-checksum.wfm", belvo_block, "Belvo", None),
            ("tavik-short.wfm", tavik_short, "Tavik", "Tavik header, file ends at byte 100, block needs 280"),
            ("text.wfm", b"just some text" * 10, None,
             "not a waveform file, it begins 6A 75 73 74 20 73 6F 6D: Belvo, Corvel, Ulmar: magic 0x756A, "
             "expected 0xA5A5; Tavik: lead-in 0x7473756A, expected 0xFFFFFF01"),
            ("empty.wfm", b"", None,
             "not a waveform file: Belvo, Corvel, Ulmar, Tavik: file is 0 bytes long, a header needs 56"),
        ]
        for name, data, family, reason in cases:
            with self.subTest(name):
                path = self.file_with(name, data)
                error = self.rejected(path)
                self.assertIs(type(error), ostrel_wfm.WfmError)
                self.assertEqual(error.family, family)
                if reason is not None:
                    self.assertEqual(error.reason, reason)
                check = subprocess.run([TOOL, "check", path], capture_output=True, text=True)
                self.assertEqual((check.returncode, check.stdout), (1, f"{path}: rejected: {error.reason}\n"))

    def test_files_that_cannot_be_opened(self):
        missing = self.path("missing.wfm")
        with self.assertRaises(FileNotFoundError) as caught:
            ostrel_wfm.open(missing)
        self.assertEqual((caught.exception.errno, caught.exception.filename), (errno.ENOENT, missing))
        with self.assertRaises(IsADirectoryError) as caught:  # as Python's own open says it
            ostrel_wfm.open(self.folder)
        self.assertEqual((caught.exception.errno, caught.exception.filename), (errno.EISDIR, self.folder))
        fifo = self.path("fifo.wfm")
        os.mkfifo(fifo)
        rejected = self.rejected(fifo)
        self.assertEqual(rejected.reason, "not a regular file")
        self.assertIsInstance(rejected, OSError)  # WfmError is one, as h5py's and soundfile's errors are
        self.assertEqual((rejected.filename, rejected.strerror), (fifo, rejected.reason))

    def test_without_the_check_libraries_the_loaders_still_open_their_files(self):
        loaders_only = self.path("loaders")
        os.mkdir(loaders_only)
        for library in os.listdir(LOADER_DIR):
            if library.endswith("WfmLoader.so") or library in ("libOstrelMisc.so", "libOstrelWfmHost.so"):
                os.symlink(os.path.join(LOADER_DIR, library), os.path.join(loaders_only, library))
        text = self.file_with("text.wfm", b"x" * 1000)
        self.assertEqual(self.rejected(text, loader_dir=loaders_only).reason,
                         "no installed loader accepts it (no check library is installed to say why)")
        with self.assertRaises(FileNotFoundError):
            ostrel_wfm.open(self.path("missing.wfm"), loader_dir=loaders_only)
        with ostrel_wfm.open(self.write("t.wfm", family_fixtures()["Tavik 4 channels"]), loader_dir=loaders_only) as f:
            self.assertEqual(f.family, "Tavik")


class ClosingTest(FixtureCase):
    def test_closing_twice_and_leaving_a_with_block(self):
        path = self.write("c.wfm", family_fixtures()["Ulmar"])
        f = ostrel_wfm.open(path)
        f.close()
        f.close()
        self.assertTrue(f.closed)
        with ostrel_wfm.open(path) as g:
            self.assertFalse(g.closed)
        self.assertTrue(g.closed)
        with self.assertRaises(ValueError):
            g["CH1"]
        with self.assertRaises(ValueError):
            list(g)
        ostrel_wfm.open(path).close()  # the file is free again

    def test_a_channel_used_after_its_file_was_closed_raises(self):
        f = ostrel_wfm.open(self.write("c.wfm", family_fixtures()["Belvo split"]))
        ch = f["CH1"]
        f.close()
        uses = {"raw": lambda: ch.raw(), "values": lambda: ch.values(), "times": lambda: ch.times(),
                "len": lambda: len(ch), "slice": lambda: ch[0:10], "index": lambda: ch[0],
                "chunks": lambda: next(ch.chunks(10)), "y_inc": lambda: ch.y_inc, "x_or": lambda: ch.x_or}
        for name, use in uses.items():
            with self.subTest(name), self.assertRaises(ValueError):
                use()
        self.assertIn("closed", repr(ch))

    def test_a_channel_keeps_its_file_alive_when_the_file_object_is_dropped(self):
        path = self.write("c.wfm", family_fixtures()["Corvel"])
        ch = ostrel_wfm.open(path)["CH3"]
        self.assertEqual(ch.raw().tolist(), stored_arrays(family_fixtures()["Corvel"])["CH3"])


class LoaderLookupTest(FixtureCase):
    def run_python(self, code, env):
        return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)

    def test_the_variable_names_the_folder_and_an_empty_one_is_an_error(self):
        empty = self.path("empty")
        os.mkdir(empty)
        env = dict(os.environ, OSTREL_WFM_LOADER_DIR=empty, PYTHONPATH=os.path.join(REPO, "python"))
        run = self.run_python("import ostrel_wfm\nostrel_wfm.open('x.wfm')", env)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn(f"ostrel_wfm._library.WfmError: {empty}: no libOstrelWfmHost.so found in {empty} "
                      "(set OSTREL_WFM_LOADER_DIR", run.stderr)

    def test_a_relative_folder_is_never_taken_from_the_working_directory(self):
        env = dict(os.environ, OSTREL_WFM_LOADER_DIR=os.path.basename(LOADER_DIR),
                   PYTHONPATH=os.path.join(REPO, "python"))
        # From the folder above the loaders, the relative name would find them.
        run = subprocess.run([sys.executable, "-c", "import ostrel_wfm\nprint(ostrel_wfm.candidate_dirs()[0])"],
                             env=env, cwd=os.path.dirname(LOADER_DIR), capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(f"RuntimeWarning: OSTREL_WFM_LOADER_DIR='{os.path.basename(LOADER_DIR)}' ignored: "
                      "not an absolute path", run.stderr)
        self.assertEqual(run.stdout, os.path.join(REPO, "python", "ostrel_wfm") + "\n")
        with self.assertRaises(ValueError):
            ostrel_wfm.open(self.path("x.wfm"), loader_dir=os.path.basename(LOADER_DIR))

    def test_loaders_beside_the_package_are_found(self):
        # A copy of the package with the libraries inside its folder, as a bundle would ship it.
        site = self.path("site")
        package = os.path.join(site, "ostrel_wfm")
        shutil.copytree(os.path.join(REPO, "python", "ostrel_wfm"), package,
                        ignore=shutil.ignore_patterns("__pycache__"))
        for library in os.listdir(LOADER_DIR):
            if library.endswith(".so"):
                os.symlink(os.path.join(LOADER_DIR, library), os.path.join(package, library))
        env = {k: v for k, v in os.environ.items() if k != "OSTREL_WFM_LOADER_DIR"}
        env["PYTHONPATH"] = site
        sample = os.path.join(REPO, "samples", "tavik-4ch.wfm")
        run = self.run_python(f"import ostrel_wfm\nprint(ostrel_wfm.open({sample!r}).family)", env)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "Tavik\n", ""))


if __name__ == "__main__":
    unittest.main()
