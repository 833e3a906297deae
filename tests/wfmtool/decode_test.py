"""wfmtool decode through its binary: captures from `wfmtool synth` whose
payload is known, decoded back by the sigrok project's decoders, alone and
stacked; settings it cannot use refused as usage errors that say why.

Run by ctest with OSTREL_WFM_TOOL set."""

import json
import os
import subprocess
import tempfile
import unittest

TOOL = os.environ["OSTREL_WFM_TOOL"]


def tool(*args):
    return subprocess.run([TOOL, "-q", *args], capture_output=True)


class Decode(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="ostrel-wfm-decode-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def synth(self, name, wave, data, baud, rate, channels=1, family="Corvel", extra=()):
        path = os.path.join(self.folder, name)
        seconds = (len(data) + 3) * 12 / baud
        run = tool("synth", "-o", path, "--family", family, "--channels", str(channels), "--wave", wave,
                   "--data-hex", data.hex(), "--baud", str(baud), "--sample-rate", str(rate), "--samples", str(int(seconds * rate) + 100),
                   "--low", "0", "--high", "3.3", "--scale", "1", *extra)
        self.assertEqual(run.returncode, 0, run.stderr)
        return path

    def annotations(self, path, *args):
        run = tool("decode", path, "--json", *args)
        self.assertEqual(run.returncode, 0, run.stderr)
        return json.loads(run.stdout)["files"][0]["annotations"]

    def payload(self, annotations, decoder, cls):
        # The last word of the longest text: "48", "Data write: 48".
        return bytes(int(a["text"].split()[-1], 16) for a in annotations if a["decoder"] == decoder and a["class"] == cls)

    def test_each_protocol_gives_its_payload_back(self):
        data = b"Hi\xff\x00there"  # bytes of every kind, 0x00 and 0xFF among them
        cases = [  # wave, channels, baud, rate, decoder stack, decoder, class, family, synth extras
            ("uart", 1, 115200, 1e7, "uart:rx=CH1:baudrate=115200", "uart", "rx-data", "Corvel", ()),
            ("uart", 1, 9600, 1e6, "uart:rx=CH1:baudrate=9600", "uart", "rx-data", "Belvo", ("--split",)),
            ("spi", 3, 1e6, 1e8, "spi:clk=CH1:mosi=CH2:cs=CH3", "spi", "mosi-data", "Tavik", ()),
            ("i2c", 2, 100000, 1e7, "i2c:scl=CH1:sda=CH2", "i2c", "data-write", "Ulmar", ()),
        ]
        for wave, channels, baud, rate, stack, decoder, cls, family, extra in cases:
            path = self.synth(f"{wave}-{family}.wfm", wave, data, baud, rate, channels, family, extra)
            got = self.payload(self.annotations(path, "-P", stack), decoder, cls)
            self.assertEqual(got, data, f"{wave} on {family}")

    def test_levels_given_decode_a_noisy_line_and_times_are_seconds(self):
        path = self.synth("noisy.wfm", "uart", b"OK", 19200, 1e6, extra=("--noise", "0.6"))
        found = self.annotations(path, "-P", "uart:rx=CH1:baudrate=19200", "--levels", "CH1=1.2:2.1")
        self.assertEqual(self.payload(found, "uart", "rx-data"), b"OK")
        first = next(a for a in found if a["class"] == "rx-data")
        # The first byte's data bits start one bit time after the frame's two idle bits,
        # on the time axis of the capture (synth puts sample 0 half the capture before 0 s).
        x_or = json.loads(tool("info", "--json", path).stdout)["files"][0]["channels"][0]["xOr"]
        self.assertAlmostEqual(first["end"] - first["start"], 8 / 19200, delta=2e-6)
        self.assertAlmostEqual(first["start"], x_or + 3 / 19200, delta=2e-6)
        self.assertAlmostEqual(first["start"], x_or + first["startSample"] * 1e-6, delta=1e-12)

    def test_the_logic_exported_to_a_sigrok_session_decodes_the_same_in_sigrok_cli(self):
        # Two independent paths: our decode, and sigrok-cli on the session's logic lines.
        data = b"\x00Ok\xff"
        cases = [  # wave, channels, baud, rate, stack as sigrok-cli names the lines, decoder, class, logic option
            ("uart", 1, 115200, 1e7, "uart:rx={1}:baudrate=115200", "uart", "rx-data", "--logic-only"),
            ("spi", 3, 1e6, 1e8, "spi:clk={1}:mosi={2}:cs={3}", "spi", "mosi-data", "--logic"),
            ("i2c", 2, 100000, 1e7, "i2c:scl={1}:sda={2}", "i2c", "data-write", "--logic"),
        ]
        for wave, channels, baud, rate, stack, decoder, cls, logic in cases:
            path = self.synth(f"{wave}.wfm", wave, data, baud, rate, channels, "Corvel", ("--noise", "0.3"))
            ours = sorted((a["startSample"], a["endSample"], a["text"])
                          for a in self.annotations(path, "-P", stack.format(*[f"CH{k}" for k in range(5)]))
                          if a["decoder"] == decoder and a["class"] == cls)
            self.assertEqual(len(ours), len(data) + (0 if wave != "i2c" else 0), wave)
            session = os.path.join(self.folder, f"{wave}.sr")
            run = tool("export", path, "-o", session, logic)
            self.assertEqual(run.returncode, 0, run.stderr)
            names = [f"CH{k}" + ("L" if logic == "--logic" else "") for k in range(5)]
            cli = subprocess.run(["sigrok-cli", "-i", session, "-P", stack.format(*names), "-A", f"{decoder}={cls}",
                                  "--protocol-decoder-samplenum"], capture_output=True, text=True)
            self.assertEqual(cli.returncode, 0, cli.stderr)
            theirs = []
            for line in cli.stdout.splitlines():  # "261-956 uart-1: 48"
                span, _, text = line.partition(" ")
                start, end = span.split("-")
                theirs.append((int(start), int(end), text.split(": ", 1)[1]))
            self.assertEqual(ours, sorted(theirs), wave)

    def test_logic_options_are_for_sigrok_sessions_with_a_logic_option(self):
        path = self.synth("opts.wfm", "uart", b"x", 9600, 1e6)
        for args, words in (((os.path.join(self.folder, "o.csv"), "--logic"), "--logic"),
                            ((os.path.join(self.folder, "o.sr"), "--levels", "1:2"), "--logic or --logic-only")):
            run = tool("export", path, "-o", *args)
            self.assertEqual(run.returncode, 2, run.stderr)
            self.assertIn(words, run.stderr.decode())

    def test_decoders_stack_as_sigrok_cli_stacks_them(self):
        note_on = b"\x90\x3c\x40"  # note on, channel 1, middle C, velocity 64
        path = self.synth("midi.wfm", "uart", note_on, 31250, 1e6)
        found = self.annotations(path, "-P", "uart:rx=CH1:baudrate=31250,midi")
        midi = [a["text"] for a in found if a["decoder"] == "midi"]
        self.assertTrue(any("note" in t.lower() and "on" in t.lower() for t in midi), midi)

    def test_table_and_csv_hold_the_same_annotations(self):
        path = self.synth("csv.wfm", "uart", b"ab", 9600, 1e6)
        stack = ("-P", "uart:rx=CH1:baudrate=9600")
        rows = tool("decode", path, "--csv", *stack).stdout.decode().splitlines()
        self.assertEqual(rows[0], "start,end,startSample,endSample,decoder,class,text")
        table = tool("decode", path, *stack).stdout.decode().splitlines()
        self.assertEqual(len(rows) - 1, len(table))
        self.assertEqual(len(rows) - 1, len(self.annotations(path, *stack)))

    def test_what_it_cannot_use_is_a_usage_error_that_says_why(self):
        path = self.synth("one.wfm", "uart", b"x", 9600, 1e6)
        cases = [  # decode arguments, words of the message
            (("-P", "nosuchdecoder:rx=CH1"), "unknown decoder nosuchdecoder"),
            (("-P", "uart:rx=CH3:baudrate=9600"), "CH3 is not stored"),
            (("-P", "uart:rx=CH1:baudrate=fast"), "not a whole number"),
            (("-P", "uart:rx=CH1:parity=sometimes"), "not one of"),
            (("-P", "uart:rx=CH1:nosuchoption=1"), "no option or channel nosuchoption"),
            (("-P", "i2c:scl=CH1"), "needs its channel sda"),
            (("-P", "uart:rx=CH1", "--levels", "CH1=7:9"), "outside the channel's range"),
            (("-P", "uart:rx=CH1", "--levels", "2:1"), "--levels"),
            (("-P", "uart:baudrate=9600"), "no decoder names a channel"),
            (("-P", "uart:rx=CH9"), "'CH9' is not one of 1, 2, 3, 4"),
            (("-P", "uart:rx=1"), "no decoder names a channel"),
        ]
        for args, words in cases:
            run = tool("decode", path, *args)
            self.assertEqual(run.returncode, 2, (args, run.stderr))
            self.assertIn(words, run.stderr.decode(), args)
            self.assertEqual(run.stdout, b"", args)

    def test_only_chn_names_a_channel_so_a_number_stays_an_options_value(self):
        path = self.synth("spi.wfm", "spi", b"\x5a", 1e6, 1e8, channels=3, family="Tavik")
        stack = "spi:clk=CH1:mosi=CH2:cs=CH3"
        # cpol=1 is the clock's polarity, not CH1 (which it was once taken for).
        both = {cpol: self.annotations(path, "-P", f"{stack}:cpol={cpol}") for cpol in ("0", "1")}
        self.assertTrue(both["0"] and both["1"])
        self.assertNotEqual(both["0"], both["1"])
        run = tool("decode", path, "-P", "spi:clk=CH1:mosi=2")
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn("mosi=2: not a channel of the file", run.stderr.decode())

    def test_a_flat_line_without_levels_says_to_give_them(self):
        path = os.path.join(self.folder, "flat.wfm")
        self.assertEqual(tool("synth", "-o", path, "--wave", "sine", "--amplitude", "0").returncode, 0)
        run = tool("decode", path, "-P", "uart:rx=CH1")
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn("give --levels", run.stderr.decode())


if __name__ == "__main__":
    unittest.main()
