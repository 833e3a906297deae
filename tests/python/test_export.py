"""The package's values and times against wfmtool export's CSV of the same
file: both apply the loader's scaling the same way, to the last bit."""

import csv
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


if __name__ == "__main__":
    unittest.main()
