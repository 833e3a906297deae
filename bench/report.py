"""Joins one run of the benchmarks, the NumPy peer and the memory figures into
one table (Markdown, on standard output) and one JSON file, and says of each
target whether it is met.

usage: /usr/bin/python3 bench/report.py --ours OURS.json --numpy NUMPY.json
           --memory MEMORY.jsonl [--export EXPORT.json] [--viewer VIEWER.json] --json OUT.json [--load TEXT]
           [--python PYTHON.json] [--info INFO.txt]
"""

import argparse
import json
import platform
import re

KIB = 1024
MIB = 1024 * KIB

FAMILIES = ("Belvo", "Corvel", "Ulmar", "Tavik")


def size_text(size):
    if size == 0:
        return ""
    if size % MIB == 0:
        return f"{size // MIB} MiB"
    if size % KIB == 0:
        return f"{size // KIB} KiB"
    return f"{size} B"


def load_ours(path):
    """name -> {bytes_per_second, seconds}: the median of the repetitions when
    there are several, else the one run."""
    with open(path) as f:
        data = json.load(f)
    figures = {}
    for entry in data["benchmarks"]:
        if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") != "median":
            continue
        name = entry.get("run_name", entry["name"]).split("/real_time")[0].split("/iterations:")[0]
        if entry.get("error_occurred"):
            raise SystemExit(f"benchmark {name} failed: {entry.get('error_message')}")
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry["time_unit"]]
        figures[name] = {"seconds": entry["real_time"] * scale, "bytes_per_second": entry.get("bytes_per_second")}
    return data.get("context", {}), figures


def load_numpy(path):
    with open(path) as f:
        data = json.load(f)
    return data["numpy"], {(r["row"], r["size"]): r for r in data["results"]}


def load_memory(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


class Table:
    def __init__(self):
        self.rows = []

    def add(self, operation, size, ours, baseline, ratio, numpy_ratio, target, met):
        self.rows.append({"operation": operation, "size": size, "ours": ours, "baseline": baseline,
                          "ratio_to_baseline": ratio, "ratio_to_numpy": numpy_ratio, "target": target, "met": met})


def rate(value, unit="GB/s"):
    if unit == "GB/s":
        return f"{value / 1e9:.2f} GB/s"
    if unit == "MB/s":
        return f"{value / 1e6:.1f} MB/s"
    return f"{value / 1e9:.2f} GS/s"


def ratio_text(value):
    return "" if value is None else f"{value:.2f}"


def build(ours, numpy_rows, memory):
    table = Table()
    figures = []  # raw numbers for the JSON

    def figure(name):
        if name not in ours:
            return None
        return ours[name]

    def numpy_rate(row, size):
        entry = numpy_rows.get((row, size))
        return None if entry is None else entry["samples_per_second"]

    def throughput_row(label, row, size, baseline_role, baseline_label, unit, checks, numpy_row=None):
        mine = figure(f"{row}/ours/{size}")
        base = figure(f"{row}/{baseline_role}/{size}")
        if mine is None or base is None:
            return
        ours_rate, base_rate = mine["bytes_per_second"], base["bytes_per_second"]
        ratio = ours_rate / base_rate
        np_rate = numpy_rate(numpy_row, size) if numpy_row else None
        np_ratio = None if np_rate is None else ours_rate / np_rate
        target, met = checks(size, ratio, np_ratio)
        table.add(label, size_text(size), rate(ours_rate, unit), f"{rate(base_rate, unit)} ({baseline_label})",
                  ratio, np_ratio, target, met)
        figures.append({"operation": label, "size": size, "ours_samples_per_second": ours_rate,
                        "baseline": baseline_label, "baseline_samples_per_second": base_rate,
                        "numpy_samples_per_second": np_rate})

    sizes = sorted({int(name.rsplit("/", 1)[1]) for name in ours if name.startswith("plain_Belvo_reused/ours/")})
    policies = (("reused", "reused buffer"), ("fresh", "fresh buffer per read"))

    def plain_check(size, ratio, np_ratio):
        return "≥ 0.95 × pread", ratio >= 0.95

    for family in FAMILIES:
        for policy, policy_label in policies:
            for size in sizes:
                row = f"plain_{family}_{policy}"
                throughput_row(f"plain read, {family}, {policy_label}", row, size, "pread", "pread", "GB/s",
                               plain_check, numpy_row=row)
    for skew in (0, 8, 48, 2048):
        for size in sizes:
            throughput_row(f"plain read, Belvo, skew {skew}", f"skew{skew}", size, "pread", "pread", "GB/s",
                           plain_check)

    def split_check(policy):
        def check(size, ratio, np_ratio):
            if policy == "fresh":
                return "≥ 0.5 × 2 preads", ratio >= 0.5
            floor = 0.35 if size >= 64 * MIB else 0.5 if size >= MIB else None
            target = "≥ 2 × NumPy" + (f", ≥ {floor} × 2 preads" if floor else "")
            return target, (np_ratio is None or np_ratio >= 2) and (floor is None or ratio >= floor)
        return check

    for policy, policy_label in policies:
        for size in sizes:
            row = f"split_{policy}"
            throughput_row(f"split read, Belvo, {policy_label}", row, size, "pread2", "2 preads", "GB/s",
                           split_check(policy), numpy_row=row)
    for size in sizes:
        throughput_row("split read of a whole channel, reused buffer", "split_whole", size, "windowed",
                       "the same in 1 MiB windows", "GB/s", lambda size, ratio, np_ratio: ("≥ 0.9 × windowed", ratio >= 0.9))

    def strided_check(size, ratio, np_ratio):
        return "≥ 1.1 × NumPy", np_ratio is None or np_ratio >= 1.1

    for channels in (2, 4):
        for policy, policy_label in policies:
            row = f"strided_{channels}ch_{policy}"
            for size in sizes:
                throughput_row(f"strided read, Tavik {channels} ch, {policy_label}", row, size, "pread",
                               "pread of the groups", "GS/s", strided_check, numpy_row=row)

    open_times = {}
    for row, label in (("open_1KiB", "wfmOpen + wfmClose, 1 KiB"), ("open_4GiB", "wfmOpen + wfmClose, 4 GiB sparse")):
        mine, base = figure(f"{row}/ours/0"), figure(f"{row}/syscalls/0")
        if mine is None or base is None:
            continue
        open_times[row] = mine["seconds"]
        time_ratio = mine["seconds"] / base["seconds"]
        table.add(label, "", f"{mine['seconds'] * 1e6:.1f} µs", f"{base['seconds'] * 1e6:.1f} µs (raw calls)",
                  base["seconds"] / mine["seconds"], None, "≤ 1.3 × the raw calls' time", time_ratio <= 1.3)
        figures.append({"operation": label, "ours_seconds": mine["seconds"], "baseline_seconds": base["seconds"]})
    if len(open_times) == 2:
        growth = open_times["open_4GiB"] / open_times["open_1KiB"]
        table.add("  open time, 4 GiB over 1 KiB", "", f"{growth:.2f} ×", "", None, None, "the same (≤ 1.1 ×)",
                  growth <= 1.1)

    mine, base = figure("call_chRead64/ours/64"), figure("call_chRead64/pread/64")
    if mine and base:
        table.add("chRead of 64 bytes", "64 B", f"{mine['seconds'] * 1e9:.0f} ns", f"{base['seconds'] * 1e9:.0f} ns (pread)",
                  base["seconds"] / mine["seconds"], None, "", None)
    getter = figure("call_getter/ours/0")
    if getter:
        table.add("one getter (chGetYInc)", "", f"{getter['seconds'] * 1e9:.1f} ns", "", None, None, "", None)

    for name in ours:
        if name.startswith("minmax/ours/"):
            size = int(name.rsplit("/", 1)[1])
            value = ours[name]["bytes_per_second"]
            table.add("plot min/max pass (read + columns)", size_text(size), rate(value), "", None, None, "≥ 1 GB/s",
                      value >= 1e9)
            figures.append({"operation": "minmax", "size": size, "ours_samples_per_second": value})
        if name.startswith("export_csv/ours/"):
            size = int(name.rsplit("/", 1)[1])
            value = ours[name]["bytes_per_second"]
            np_rate = numpy_rate("export_csv", size)
            np_ratio = None if np_rate is None else value / np_rate
            table.add("wfmtool export to CSV", size_text(size), rate(value, "MB/s"),
                      "" if np_rate is None else f"{rate(np_rate, 'MB/s')} (numpy.savetxt)", None, np_ratio,
                      "≥ 10 × NumPy", np_ratio is not None and np_ratio >= 10)
            figures.append({"operation": "export_csv", "size": size, "ours_samples_per_second": value,
                            "numpy_samples_per_second": np_rate})

    # wfmtool against the system's programs on the same files, in the same run.
    def tool_row(label, mine_name, base_name, base_label, target, bound):
        mine, base = figure(mine_name), figure(base_name)
        if mine is None or base is None:
            return
        size = int(mine_name.rsplit("/", 1)[1])
        ratio = base["seconds"] / mine["seconds"]
        def ms(seconds):  # start-ups take a few milliseconds: their tenths count
            return f"{seconds * 1e3:.2f} ms" if seconds < 0.01 else f"{seconds * 1e3:.0f} ms"

        table.add(label, size_text(size), ms(mine["seconds"]), f"{ms(base['seconds'])} ({base_label})",
                  ratio, None, target, None if bound is None else ratio >= bound)
        figures.append({"operation": mine_name.split("/")[0], "size": size, "ours_seconds": mine["seconds"],
                        "baseline_seconds": base["seconds"]})

    for name in sorted(ours):
        size = name.rsplit("/", 1)[-1]
        if name.startswith("tool_help/ours/"):
            tool_row("wfmtool --help (start-up)", name, f"tool_help/empty/{size}", "an empty C++ program",
                     "≤ 1.5 × its time", 1 / 1.5)
            # The floor under the row above: loading the shared C++ runtime alone.
            tool_row("empty program with the C++ runtime loaded", f"tool_help/runtime/{size}",
                     f"tool_help/empty/{size}", "an empty C++ program", "(the start-up's limit)", None)
        if name.startswith("tool_plot/ours/"):
            tool_row("wfmtool plot, one channel", name, f"tool_plot/cat/{size}", "cat of the file", "≥ 0.85 × cat", 0.85)
        if name.startswith("tool_plot4/ours/"):
            tool_row("wfmtool plot, 4 Tavik channels", name, f"tool_plot4/one/{size}", "plot of one of them",
                     "≤ 1.5 × one's time", 1 / 1.5)
        if name.startswith("tool_csv/ours/"):
            tool_row("wfmtool export to CSV", name, f"tool_csv/dd/{size}", "dd of the same bytes", "≥ 0.5 × dd", 0.5)

    bounds = {"plain": ("plain read", lambda m: m["peak_extra_bytes"] <= 1 * MIB, "a staging block at most"),
              "split": ("split read", lambda m: m["peak_extra_bytes"] <= 1.1 * m["size"] + 4 * MIB, "about the request"),
              "strided2": ("strided read, 2 ch", lambda m: m["peak_extra_bytes"] <= 2 * MIB, "one bounded piece"),
              "strided4": ("strided read, 4 ch", lambda m: m["peak_extra_bytes"] <= 2 * MIB, "one bounded piece")}
    for entry in memory:
        label, check, target = bounds[entry["kind"]]
        table.add(f"peak extra memory, {label}", size_text(entry["size"]),
                  f"{entry['peak_extra_bytes'] / MIB:.2f} MiB", "", None, None, target, check(entry))
        figures.append({"operation": f"memory {entry['kind']}", **entry})
    return table, figures


EXPORT_LABELS = {"csv": "CSV", "npy": "NumPy arrays", "raw": "bare binary", "hdf5": "HDF5", "mat": "MATLAB", "wav": "WAV", "npz": "NumPy bundle", "sigrok": "sigrok session"}


def add_export_rows(table, figures, path):
    """Each format's export against writing as many bytes with write() to the
    same file system: the median repetition when there are several."""
    with open(path) as f:
        entries = json.load(f)["benchmarks"]
    for entry in entries:
        if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") != "median":
            continue
        if entry.get("error_occurred"):
            raise SystemExit(f"benchmark {entry['name']} failed: {entry.get('error_message')}")
        _, fmt, content = entry.get("run_name", entry["name"]).split("/")[:3]
        value, ratio = entry["bytes_per_second"], entry["write_ratio"]
        table.add(f"export to {EXPORT_LABELS[fmt]}, {'raw codes' if content == 'raw' else 'values'}",
                  "2 ch", rate(value, "MB/s"), f"{rate(value / ratio, 'MB/s')} (write of the same bytes)", ratio,
                  None, "≥ 0.5 × the write", ratio >= 0.5)
        figures.append({"operation": f"export {fmt} {content}", "output_bytes_per_second": value,
                        "write_ratio": ratio})


def add_viewer_rows(table, figures, path):
    """The viewer's pyramid build and its answer for a whole channel against a
    plain read of the same channel in the same pieces (bench/viewer_bench.cpp)."""
    _, viewer = load_ours(path)
    plain, build_, answer = (viewer.get(name) for name in ("PlainRead", "PyramidBuild", "WholeChannelAt2000Columns"))
    if plain is None or build_ is None:
        return
    size = round(plain["bytes_per_second"] * plain["seconds"])
    ratio = build_["bytes_per_second"] / plain["bytes_per_second"]
    table.add("viewer pyramid build (one streaming pass)", size_text(size), rate(build_["bytes_per_second"]),
              f"{rate(plain['bytes_per_second'])} (plain chRead, same pieces)", ratio, None, "≥ 0.8 × the read",
              ratio >= 0.8)
    figures.append({"operation": "viewer pyramid build", "size": size, "ours_samples_per_second": build_["bytes_per_second"],
                    "baseline_samples_per_second": plain["bytes_per_second"]})
    if answer is not None:
        share = answer["seconds"] / plain["seconds"]
        table.add("viewer answer, whole channel at 2000 columns", size_text(size), f"{answer['seconds'] * 1e6:.0f} µs",
                  f"{plain['seconds'] * 1e3:.2f} ms (plain read)", plain["seconds"] / answer["seconds"], None,
                  "below 1/100 of the read", share < 0.01)
        figures.append({"operation": "viewer answer 2000 columns", "size": size, "ours_seconds": answer["seconds"],
                        "baseline_seconds": plain["seconds"]})


def add_info_rows(table, figures, path):
    """info and check with -j N against -j 1, from bench/info_jobs.sh's lines:
    'info  10000 files: -j 1 0.158 s, -j 15 0.051 s, 3.12x'."""
    pattern = re.compile(r"^(\w+)\s+(\d+) files: -j 1 ([\d.]+) s, -j (\d+) ([\d.]+) s")
    with open(path) as f:
        for line in f:
            match = pattern.match(line)
            if not match:
                continue
            command, files, one, jobs, many = match.groups()
            ratio = float(one) / float(many)
            table.add(f"wfmtool {command} -j {jobs}, {files} small files", "", f"{float(many) * 1e3:.0f} ms",
                      f"{float(one) * 1e3:.0f} ms (-j 1)", ratio, None, "≥ 5 × -j 1", ratio >= 5)
            figures.append({"operation": f"{command} -j {jobs}", "files": int(files), "seconds_one_job": float(one),
                            "seconds": float(many)})


def markdown(table):
    lines = ["| operation | size | ours | baseline | × baseline | × NumPy | target | met |",
             "|---|---|---|---|---|---|---|---|"]
    for r in table.rows:
        met = "" if r["met"] is None else ("yes" if r["met"] else "**no**")
        lines.append(f"| {r['operation']} | {r['size']} | {r['ours']} | {r['baseline']} | "
                     f"{ratio_text(r['ratio_to_baseline'])} | {ratio_text(r['ratio_to_numpy'])} | {r['target']} | {met} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ours", required=True)
    parser.add_argument("--numpy", required=True)
    parser.add_argument("--memory", required=True)
    parser.add_argument("--export")
    parser.add_argument("--viewer", help="the viewer's pyramid figures, from ostrel_viewer_bench")
    parser.add_argument("--json", required=True)
    parser.add_argument("--load", default="")
    parser.add_argument("--python", help="the Python package's rows, from bench/python_bench.py")
    parser.add_argument("--info", help="the lines of bench/info_jobs.sh")
    args = parser.parse_args()
    context, ours = load_ours(args.ours)
    numpy_version, numpy_rows = load_numpy(args.numpy)
    table, figures = build(ours, numpy_rows, load_memory(args.memory))
    if args.export:
        add_export_rows(table, figures, args.export)
    if args.viewer:
        add_viewer_rows(table, figures, args.viewer)
    if args.info:
        add_info_rows(table, figures, args.info)
    if args.python:
        with open(args.python) as f:
            table.rows += json.load(f)["rows"]
    print(markdown(table))
    missed = [r for r in table.rows if r["met"] is False]
    print(f"\n{len(missed)} of {sum(r['met'] is not None for r in table.rows)} targets missed. "
          "Throughput counts samples delivered (1 byte each); × baseline and × NumPy are speed ratios from this run.")
    with open(args.json, "w") as f:
        json.dump({"machine": {"cpus": context.get("num_cpus"), "mhz": context.get("mhz_per_cpu"),
                               "system": platform.platform(), "load": args.load},
                   "numpy": numpy_version, "table": table.rows, "figures": figures}, f, indent=1)


if __name__ == "__main__":
    main()
