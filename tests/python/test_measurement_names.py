"""The names of the measurements in Python are the measurement library's:
ch.measure()'s keys and ostrel_wfm.measure()'s columns follow its table
(read here through ctypes, as any C host reads it), and the columns are the
ones `wfmtool measure --csv` writes."""

import csv
import ctypes
import io
import os
import re
import subprocess

import ostrel_wfm
from support import LOADER_DIR, TOOL, FixtureCase


class _Field(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("kind", ctypes.c_int32), ("unit", ctypes.c_int32),
                ("offset", ctypes.c_uint32), ("statusOffset", ctypes.c_uint32), ("key", ctypes.c_char_p),
                ("label", ctypes.c_char_p)]


def library_table():
    """(key, kind name) of every entry, from the C interface."""
    lib = ctypes.CDLL(os.path.join(LOADER_DIR, "libOstrelWfmMeasure.so"))
    lib.wfmMeasureFieldAt.argtypes = [ctypes.c_int32, ctypes.POINTER(_Field)]
    lib.wfmMeasureKindName.restype = ctypes.c_char_p
    table = []
    for index in range(lib.wfmMeasureFieldCount()):
        field = _Field(size=ctypes.sizeof(_Field))
        assert lib.wfmMeasureFieldAt(index, ctypes.byref(field)) == 0
        table.append((field.key.decode(), lib.wfmMeasureKindName(field.kind).decode()))
    return table


class MeasurementNamesTest(FixtureCase):
    def setUp(self):
        super().setUp()
        self.capture = self.path("square.wfm")
        subprocess.run([TOOL, "synth", "-o", self.capture, "--channels", "2", "--samples", "5000", "--wave", "square"],
                       check=True, capture_output=True)
        self.table = library_table()

    def test_a_channel_s_measurements_are_the_table_s_keys_in_its_order(self):
        with ostrel_wfm.open(self.capture) as f:
            measured = f["CH2"].measure()
            delay = f.delay("CH1", "CH2")
        self.assertEqual(list(measured), ["first", "count"] + [k for k, kind in self.table if kind != "delay"])
        self.assertEqual(list(delay), [k for k, kind in self.table if kind == "delay"])
        for key, kind in self.table:
            if kind == "statistics":
                self.assertIsInstance(measured[key], (dict, ostrel_wfm.Absent), key)
            elif kind == "count":
                self.assertIsInstance(measured[key], int, key)

    def test_the_table_of_many_files_has_the_tool_s_csv_columns_in_camel_case(self):
        columns = list(ostrel_wfm.measure(self.capture).columns)
        for column in columns:
            self.assertRegex(column, r"^[a-z][A-Za-z0-9]*$")
        self.assertIn("periodMean", columns)
        run = subprocess.run([TOOL, "measure", "--csv", "-q", self.capture], check=True, capture_output=True, text=True)
        header = next(csv.reader(io.StringIO(run.stdout)))
        tool_only = {"family", "unit", "delayReference"} | {k for k, kind in self.table if kind == "delay"}
        # The tool says on stderr which files it could not measure; the table in its own column.
        self.assertEqual([c for c in header if c not in tool_only] + ["error"], columns)
        # A statistic absent in a row leaves all its columns missing, its reason said once.
        flat = self.path("flat.wfm")
        subprocess.run([TOOL, "synth", "-o", flat, "--amplitude", "0"], check=True, capture_output=True)
        row = ostrel_wfm.measure(flat).iloc[0]
        for part in ("Mean", "Min", "Max", "Stddev", "Count"):
            self.assertIs(row["frequency" + part], __import__("pandas").NA)
        self.assertEqual(len(re.findall(r"\bfrequency: ", row["absent"])), 1)
