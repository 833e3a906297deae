"""What the Python tests share: the built programs, fixture files made by the
writer from arrays the test holds, and the package imported from the tree."""

import json
import os
import random
import subprocess
import tempfile
import unittest

import ostrel_wfm

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _program(variable):
    path = os.environ.get(variable)
    if not path or not os.path.isfile(path):
        raise RuntimeError(f"set {variable} to the built program (ctest -L python sets it)")
    return path


FIXTURE_WRITER = _program("OSTREL_WFM_FIXTURE_WRITER")
TOOL = _program("OSTREL_WFM_TOOL")
LOADER_DIR = os.environ.get(ostrel_wfm.LOADER_DIR_VARIABLE) or ostrel_wfm.candidate_dirs()[0]


def samples(seed, count):
    """count pseudo-random sample bytes, the same for the same seed."""
    generator = random.Random(seed)
    return [generator.randrange(256) for _ in range(count)]


def channel(number, count, scale=1.0, offset=0.0, unit=0):
    return {"number": number, "scale": scale, "offset": offset, "unit": unit,
            "samples": samples(number * 7919 + count, count)}


class FixtureCase(unittest.TestCase):
    """A test with its own temporary folder for the files it makes."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="ostrel-wfm-python-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, description):
        """Writes the file the description gives with the writer; its path."""
        description_path = self.path(name + ".json")
        with open(description_path, "w") as out:
            json.dump(description, out)
        target = self.path(name)
        subprocess.run([FIXTURE_WRITER, description_path, target], check=True)
        return target

    def open(self, path, **options):
        f = ostrel_wfm.open(path, **options)
        self.addCleanup(f.close)
        return f


# One file of each family and reader kind (plain, split, strided).
def family_fixtures():
    count = 1237
    return {
        "Belvo plain": {"family": "Belvo", "channels": [channel(0, count, 0.5, 0.25), channel(1, count, 2.0)]},
        "Belvo split": {"family": "Belvo", "split": samples(99, 2 * count + 1), "sampleRate": 2.5e6,
                        "originSpan": 1000},
        "Corvel": {"family": "Corvel", "timeMode": 2,
                   "channels": [channel(n, count, 0.1 * (n + 1), -0.3 * n, n) for n in range(4)]},
        "Ulmar": {"family": "Ulmar", "timeOffset": -123456789,
                  "channels": [channel(0, count, 5.0, 1.0), channel(2, count, 0.02)]},
        "Tavik 3 channels": {"family": "Tavik", "gigaSampleRate": 0.25, "timeOffset": 4000,
                             "channels": [channel(n, count, 0.2, 0.1) for n in (0, 1, 3)]},
        "Tavik 4 channels": {"family": "Tavik", "channels": [channel(n, count) for n in range(4)]},
    }


def stored_arrays(description):
    """The samples the file holds, by channel name: a split capture is channel 1."""
    if "split" in description:
        return {"CH1": description["split"]}
    return {f"CH{c['number'] + 1}": c["samples"] for c in description["channels"]}
