"""wfmtool check and ostrel_wfm word the same rejected or busy file the same,
word for word: both take the reason from the host library."""

import fcntl
import os
import subprocess

import ostrel_wfm
from support import LOADER_DIR, TOOL, FixtureCase, family_fixtures


class SameReasonTest(FixtureCase):
    def broken_files(self):
        """Files no loader accepts, each for another rule: cut, changed, foreign."""
        broken = {"foreign": b"\x01\x02\x03 not a capture", "empty": b""}
        for name, description in family_fixtures().items():
            with open(self.write(name.replace(" ", "_") + ".wfm", description), "rb") as f:
                image = f.read()
            broken[name + " cut in the header"] = image[:60]
            broken[name + " cut in the block"] = image[:200]
            changed = bytearray(image)
            changed[8] ^= 0xFF
            broken[name + " header changed"] = bytes(changed)
            changed = bytearray(image)
            changed[150] ^= 0x5A
            broken[name + " block changed"] = bytes(changed)
        paths = {}
        for n, (name, image) in enumerate(sorted(broken.items())):
            paths[name] = self.path(f"broken{n:02d}.wfm")
            with open(paths[name], "wb") as f:
                f.write(image)
        return paths

    def tool_lines(self, paths):
        run = subprocess.run([TOOL, "--loaders", LOADER_DIR, "-j", "1", "check", *paths],
                             capture_output=True, check=False)
        return run.returncode, run.stdout.decode().splitlines()

    def test_a_rejected_file_has_one_reason(self):
        paths = self.broken_files()
        status, lines = self.tool_lines(list(paths.values()))
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), len(paths))
        rejected = 0
        for (name, path), line in zip(paths.items(), lines):
            with self.subTest(name):
                try:
                    ostrel_wfm.open(path, loader_dir=LOADER_DIR).close()
                except ostrel_wfm.WfmBusyError:
                    self.fail("a file nobody holds is busy")
                except ostrel_wfm.WfmError as e:
                    self.assertTrue(e.reason)
                    self.assertEqual(line, f"{path}: rejected: {e.reason}")
                    rejected += 1
                else:
                    # A change the loader does not look at: accepted by both.
                    self.assertRegex(line, rf"^{path}: (ok|ends early), ")
        self.assertGreater(rejected, 2 * len(family_fixtures()))

    def test_a_held_file_is_busy_in_both(self):
        path = self.write("held.wfm", family_fixtures()["Ulmar"])
        with open(path, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            status, lines = self.tool_lines([path])
            with self.assertRaises(ostrel_wfm.WfmBusyError) as caught:
                ostrel_wfm.open(path, loader_dir=LOADER_DIR)
        self.assertEqual(status, 3)
        self.assertEqual(lines, [f"{path}: busy: {caught.exception.reason}"])
