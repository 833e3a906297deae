"""The package's values and times against wfmtool export's CSV of the same
file: both apply the loader's scaling the same way, to the last bit."""

import csv
import os
import re
import subprocess
import unittest

from support import TOOL, FixtureCase, family_fixtures


class ExportTest(FixtureCase):
    def exported_columns(self, path):
        out = self.path("export.csv")
        subprocess.run([TOOL, "--quiet", "export", path, "-o", out], check=True)
        with open(out, newline="") as f:
            rows = list(csv.reader(f))
        header, body = rows[0], rows[1:]
        return {name: [float(row[k]) for row in body if k < len(row) and row[k] != ""]
                for k, name in enumerate(header)}

    def test_values_and_times_match_the_export_of_every_family(self):
        for name, description in family_fixtures().items():
            with self.subTest(name):
                path = self.write(name.replace(" ", "-") + ".wfm", description)
                columns = self.exported_columns(path)
                f = self.open(path)
                self.assertTrue(f.channels)
                for ch in f:
                    times = columns.get(ch.name + "_time_s", columns.get("time_s"))
                    # The value column is named with its unit: CH1_V, CH2_A, CH3_unit7.
                    values = [v for k, v in columns.items()
                              if k.startswith(ch.name + "_") and k != ch.name + "_time_s"]
                    self.assertEqual(len(values), 1)
                    self.assertEqual(ch.values().tolist(), values[0])
                    self.assertEqual(ch.times().tolist(), times)


    def test_the_documented_readers_give_every_value_back(self):
        """docs/export.md's lines: pandas with float_precision='round_trip' on
        the CSV, and the NPY description's example run from another folder."""
        import pandas
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "..", "docs", "export.md"), encoding="utf-8") as f:
            docs = f.read()
        example = re.search(r"```python\n(# after: wfmtool export capture.wfm --format npy.*?)```", docs, re.S).group(1)
        self.assertIn('description = "out.json"', example)
        for name, description in family_fixtures().items():
            with self.subTest(name):
                path = self.write(name.replace(" ", "-") + ".wfm", description)
                out = self.path("pandas.csv")
                subprocess.run([TOOL, "--quiet", "export", path, "-o", out], check=True)
                os.makedirs(self.path("arrays"), exist_ok=True)
                os.makedirs(self.path("elsewhere"), exist_ok=True)
                subprocess.run([TOOL, "--quiet", "export", path, "--format", "npy", "-o", self.path("arrays/out")],
                               check=True)
                f = self.open(path)  # after the exports: the tool refuses a file another process holds
                table = pandas.read_csv(out, float_precision="round_trip")
                for ch in f:
                    column = [c for c in table.columns if c.startswith(ch.name + "_") and not c.endswith("_time_s")]
                    self.assertEqual(table[column[0]].dropna().tolist(), ch.values().tolist())
                code = example.replace('"out.json"', repr(os.path.join("..", "arrays", "out.json")))
                scope = {}
                cwd = os.getcwd()
                os.chdir(self.path("elsewhere"))
                try:
                    exec(code, scope)  # noqa: S102 (the documented example, as a user runs it)
                finally:
                    os.chdir(cwd)
                first = next(iter(f))
                self.assertEqual(scope["values"].tolist(), first.values().tolist())
                self.assertEqual(scope["times"].tolist(), first.times().tolist())


if __name__ == "__main__":
    unittest.main()
