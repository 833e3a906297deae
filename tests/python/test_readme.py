"""The examples of the user's chapters (docs/*.md, linked from README.md),
compiled and run as they stand there, so they cannot drift from the code."""

import os
import re
import shutil
import subprocess
import sys
import unittest

import ostrel_wfm
from support import LOADER_DIR, REPO, TOOL, FixtureCase, family_fixtures

C_CONSUMER = os.path.join(REPO, "tests", "consumer", "c", "wfm_summary.c")
C_HOST_CONSUMER = os.path.join(REPO, "tests", "consumer", "c", "wfm_open_any.c")


HOST_CHAPTER = "docs/loader-api.md"
HOST_LIBRARY_CHAPTER = "docs/host-library.md"
PYTHON_CHAPTER = "docs/python.md"


def fenced_blocks(chapter, language):
    """The code blocks of one language in one chapter."""
    with open(os.path.join(REPO, chapter)) as f:
        text = f.read()
    return re.findall(r"^```" + language + r"\n(.*?)^```$", text, re.M | re.S)


class ReadmeTest(FixtureCase):
    def test_the_c_host_is_the_consumer_that_ci_builds_against_the_install(self):
        blocks = fenced_blocks(HOST_CHAPTER, "c")
        self.assertEqual(len(blocks), 1)
        with open(C_CONSUMER) as f:
            self.assertEqual(blocks[0], f.read())

    def test_the_c_host_compiles_as_strict_c99_and_summarises_every_family(self):
        source = self.path("wfm_summary.c")
        with open(source, "w") as f:
            f.write(fenced_blocks(HOST_CHAPTER, "c")[0])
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
            f.write(fenced_blocks(HOST_CHAPTER, "c")[0])
        program = self.path("summary")
        subprocess.run(["cc", "-std=c99", "-I", os.path.join(REPO, "include"), source, "-o", program,
                        "-L", LOADER_DIR, "-lUlmarWfmLoader", "-Wl,-rpath," + LOADER_DIR], check=True)
        path = self.write("f.wfm", family_fixtures()["Corvel"])
        run = subprocess.run([program, path], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout), (1, ""))
        self.assertIn("not a file of this loader's family", run.stderr)

    def test_the_host_library_example_is_the_consumer_that_ci_builds(self):
        blocks = fenced_blocks(HOST_LIBRARY_CHAPTER, "c")
        self.assertEqual(len(blocks), 1)
        with open(C_HOST_CONSUMER) as f:
            self.assertEqual(blocks[0], f.read())

    def test_the_host_library_example_opens_every_family_and_says_why_not(self):
        source = self.path("wfm_open_any.c")
        with open(source, "w") as f:
            f.write(fenced_blocks(HOST_LIBRARY_CHAPTER, "c")[0])
        program = self.path("wfm_open_any")
        subprocess.run(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic", "-I", os.path.join(REPO, "include"),
                        source, "-o", program, "-L", LOADER_DIR, "-lOstrelWfmHost", "-Wl,-rpath," + LOADER_DIR],
                       check=True)
        # No folder given and no variable: the loaders beside the host library.
        env = {k: v for k, v in os.environ.items() if k != ostrel_wfm.LOADER_DIR_VARIABLE}
        for name, description in family_fixtures().items():
            with self.subTest(name):
                path = self.write("f.wfm", description)
                run = subprocess.run([program, path], capture_output=True, text=True, env=env)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                with ostrel_wfm.open(path) as f:
                    expected = [f"{path}: {f.family}"] + [
                        f"{ch.name}: {len(ch)} samples, {ch.y_inc:.17g} units per level, {ch.x_inc:.17g} s apart"
                        for ch in f]
                self.assertEqual(run.stdout.splitlines(), expected)
        readme = os.path.join(REPO, "README.md")
        run = subprocess.run([program, readme], capture_output=True, text=True, env=env)
        check = subprocess.run([TOOL, "check", readme], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout), (1, ""))
        self.assertEqual(run.stderr, check.stdout)
        held = self.write("held.wfm", family_fixtures()["Ulmar"])
        with ostrel_wfm.open(held):
            run = subprocess.run([program, held], capture_output=True, text=True, env=env)
        self.assertEqual((run.returncode, run.stderr), (3, f"{held}: busy: held open by another open of the file\n"))

    def test_the_install_commands_of_the_python_section_work_in_a_fresh_folder(self):
        # The "sh" block: the install without the package index. (The
        # "shell" block, pip's isolated build, needs the index.)
        blocks = fenced_blocks(PYTHON_CHAPTER, "sh")
        self.assertEqual(len(blocks), 1)
        self.assertEqual(len(fenced_blocks(PYTHON_CHAPTER, "shell")), 1)
        shutil.copytree(os.path.join(REPO, "python"), self.path("python"),
                        ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
        env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
        env.pop("PYTHONPATH", None)
        env["PATH"] = "/usr/bin:/bin"  # Debian's python3, as on a fresh machine
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", blocks[0]], cwd=self.folder, env=env,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        venv_python = self.path(os.path.join(".venv", "bin", "python"))
        run = subprocess.run([venv_python, "-c", "import ostrel_wfm; print(ostrel_wfm.__file__)"],
                             cwd="/", env=env, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(run.stdout.startswith(self.path(".venv")), run.stdout)

    def run_python_block(self, block):
        run = subprocess.run([sys.executable, "-c", block], cwd=REPO, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run

    def test_the_python_example_runs_in_the_source_tree(self):
        blocks = fenced_blocks(PYTHON_CHAPTER, "python")
        self.assertEqual(len(blocks), 3)
        run = self.run_python_block(blocks[0])
        self.assertEqual(run.stderr, "")
        lines = run.stdout.splitlines()
        with self.assertRaises(ostrel_wfm.WfmError) as rejected:
            ostrel_wfm.open(os.path.join(REPO, "README.md"))
        with ostrel_wfm.open(os.path.join(REPO, "samples", "tavik-4ch.wfm")) as f:
            ch = f["CH2"]
            self.assertEqual(lines[:2], [rejected.exception.reason, f"{f.family} {f.channels}"])
            self.assertEqual(len(lines), 3 + len(range(0, len(ch), 256)))

    def test_the_numpy_and_measure_example_prints_the_metadata_and_the_measurements(self):
        run = self.run_python_block(fenced_blocks(PYTHON_CHAPTER, "python")[1])
        self.assertEqual(run.stderr, "")
        lines = run.stdout.splitlines()
        with ostrel_wfm.open(os.path.join(REPO, "samples", "tavik-4ch.wfm")) as f:
            rms = f["CH1"].measure()["rms"]
            self.assertEqual(lines[0], f"Tavik {f['CH1'].metadata['sampleRate']}")
        self.assertTrue(lines[1].startswith(f"{rms} {{'count': "), lines[1])
        self.assertEqual(lines[2], "Absent('not asked for')")
        self.assertIn("path", lines[3])  # the table's header, then a row per file and channel

    def test_the_xarray_and_dask_example_reads_lazily_and_on_a_cluster(self):
        run = self.run_python_block(fenced_blocks(PYTHON_CHAPTER, "python")[2])
        lines = run.stdout.splitlines()
        with ostrel_wfm.open(os.path.join(REPO, "samples", "corvel.wfm")) as f:
            self.assertEqual(lines[0], f"V {float(f['CH2'].values[100:200].mean())}")
        self.assertEqual(lines[1], "((250, 250, 250, 250),)")
        with ostrel_wfm.open(os.path.join(REPO, "samples", "corvel.wfm")) as f:
            times = f["CH1"].times()
            self.assertEqual(lines[2], str(int(((times >= 0) & (times <= 1e-4)).sum())))
        import numpy
        import pandas
        with ostrel_wfm.open(os.path.join(REPO, "samples", "tavik-4ch.wfm")) as f:
            nanoseconds = numpy.rint(f["CH1"].times() * 1e9).astype(numpy.int64)
            bins = pandas.Series(f["CH1"].values(), index=pandas.to_timedelta(nanoseconds, "ns")).resample("1us")
            self.assertEqual(lines[3], str(len(bins.mean())))
        self.assertEqual(lines[4], "('capture', 'time') ['samples/belvo-plain.wfm' 'samples/ulmar.wfm']")
        self.assertEqual(len(lines), 7)

if __name__ == "__main__":
    unittest.main()
