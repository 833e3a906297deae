"""The examples of README.md, compiled and run as they stand there, so they
cannot drift from the code."""

import os
import re
import subprocess
import sys
import unittest

import ostrel_wfm
from support import LOADER_DIR, REPO, FixtureCase, family_fixtures

C_CONSUMER = os.path.join(REPO, "tests", "consumer", "c", "wfm_summary.c")


HOST_SECTION = "Using a loader from a host"
PYTHON_SECTION = "Python"


def fenced_blocks(section, language):
    """The code blocks of one language in one "## " section of README.md."""
    with open(os.path.join(REPO, "README.md")) as f:
        text = f.read()
    sections = re.split(r"^## ", text, flags=re.M)
    body = next(s for s in sections if s.startswith(section + "\n"))
    return re.findall(r"^```" + language + r"\n(.*?)^```$", body, re.M | re.S)


class ReadmeTest(FixtureCase):
    def test_the_c_host_is_the_consumer_that_ci_builds_against_the_install(self):
        blocks = fenced_blocks(HOST_SECTION, "c")
        self.assertEqual(len(blocks), 1)
        with open(C_CONSUMER) as f:
            self.assertEqual(blocks[0], f.read())

    def test_the_c_host_compiles_as_strict_c99_and_summarises_every_family(self):
        source = self.path("wfm_summary.c")
        with open(source, "w") as f:
            f.write(fenced_blocks(HOST_SECTION, "c")[0])
        for name, description in family_fixtures().items():
            with self.subTest(name):
                family = description["family"]
                program = self.path(f"summary_{family}")
                if not os.path.exists(program):
                    subprocess.run(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic",
                                    "-I", os.path.join(REPO, "include"), source, "-o", program,
                                    "-L", LOADER_DIR, f"-l{family}WfmLoader", "-Wl,-rpath," + LOADER_DIR],
                                   check=True)
                path = self.write("f.wfm", description)
                run = subprocess.run([program, path], capture_output=True, text=True)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                self.assertEqual(run.stdout.splitlines(), self.expected_summary(path))

    def expected_summary(self, path):
        lines = []
        with ostrel_wfm.open(path) as f:
            for ch in f:
                values, times = ch.values(), ch.times()
                low, high = int(values.argmin()), int(values.argmax())  # first of equal values, as in C
                lines.append(f"{ch.name}: {len(ch)} of {len(ch)} samples, min {values[low]:.17g} at "
                             f"{times[low]:.17g} s, max {values[high]:.17g} at {times[high]:.17g} s")
        return lines

    def test_the_c_host_refuses_a_file_of_another_family(self):
        source = self.path("wfm_summary.c")
        with open(source, "w") as f:
            f.write(fenced_blocks(HOST_SECTION, "c")[0])
        program = self.path("summary")
        subprocess.run(["cc", "-std=c99", "-I", os.path.join(REPO, "include"), source, "-o", program,
                        "-L", LOADER_DIR, "-lUlmarWfmLoader", "-Wl,-rpath," + LOADER_DIR], check=True)
        path = self.write("f.wfm", family_fixtures()["Corvel"])
        run = subprocess.run([program, path], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout), (1, ""))
        self.assertIn("not a file of this loader's family", run.stderr)

    def test_the_python_example_runs_in_the_source_tree(self):
        blocks = fenced_blocks(PYTHON_SECTION, "python")
        self.assertEqual(len(blocks), 1)
        run = subprocess.run([sys.executable, "-c", blocks[0]], cwd=REPO, capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        lines = run.stdout.splitlines()
        with self.assertRaises(ostrel_wfm.WfmError) as rejected:
            ostrel_wfm.open(os.path.join(REPO, "README.md"))
        with ostrel_wfm.open(os.path.join(REPO, "samples", "tavik-4ch.wfm")) as f:
            ch = f["CH2"]
            self.assertEqual(lines[:2], [rejected.exception.reason, f"{f.family} {f.channels}"])
            self.assertEqual(len(lines), 3 + len(range(0, len(ch), 256)))


if __name__ == "__main__":
    unittest.main()
