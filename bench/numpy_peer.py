"""The jobs of the benchmarks done the way a NumPy user does them, on the same
files and with the same buffer policies: numpy.fromfile (or readinto a kept
array) for a plain channel, two of them and an interleave for a split
capture, a fresh numpy.memmap with [k::stride] copied out (into a new or a
kept array) for a strided channel, numpy.savetxt for CSV. Prints JSON: the best time of each job
and its samples per second.

usage: /usr/bin/python3 bench/numpy_peer.py --files DIR --max-size BYTES [--min-time S]
"""

import argparse
import json
import os
import time

import numpy

KIB = 1024
MIB = 1024 * KIB
CSV_SAMPLES = 1 * MIB
SAMPLE_RATE = 1.0e6  # the writer's default sample rate of the files
SIZES = (4 * KIB, 64 * KIB, 1 * MIB, 16 * MIB, 64 * MIB, 256 * MIB)
POLICIES = ("reused", "fresh")


def best_time(job, min_time, min_runs=3):
    """The shortest of repeated runs, repeated for at least min_time seconds."""
    if min_runs > 1:
        job()  # warm up
    best = float("inf")
    spent = 0.0
    runs = 0
    while spent < min_time or runs < min_runs:
        start = time.perf_counter()
        job()
        took = time.perf_counter() - start
        best = min(best, took)
        spent += took
        runs += 1
    return best


# Each job runs under a buffer policy, as ours do: "reused" fills arrays made
# (and touched) once, "fresh" makes new arrays for every read.

def plain_read(path, size, start, policy):
    out = numpy.ones(size, dtype=numpy.uint8)

    def job():
        with open(path, "rb") as f:
            if policy == "fresh":
                samples = numpy.fromfile(f, dtype=numpy.uint8, count=size, offset=start)
            else:
                f.seek(start)
                samples = out[:f.readinto(out)]
        assert samples.size == size
    return job


def split_read(path, size, even_start, odd_start, policy):
    n_even, n_odd = (size + 1) // 2, size // 2
    kept = (numpy.ones(n_even, dtype=numpy.uint8), numpy.ones(n_odd, dtype=numpy.uint8),
            numpy.ones(size, dtype=numpy.uint8))

    def job():
        with open(path, "rb") as f:
            if policy == "fresh":
                f.seek(even_start)
                even = numpy.fromfile(f, dtype=numpy.uint8, count=n_even)
                f.seek(odd_start)
                odd = numpy.fromfile(f, dtype=numpy.uint8, count=n_odd)
                samples = numpy.empty(size, dtype=numpy.uint8)
            else:
                even, odd, samples = kept
                f.seek(even_start)
                f.readinto(even)
                f.seek(odd_start)
                f.readinto(odd)
        samples[0::2] = even
        samples[1::2] = odd
    return job


def strided_read(path, size, start, stride, policy):
    out = numpy.ones(size, dtype=numpy.uint8)

    def job():
        # The memmap starts at the channel's own byte of its first group.
        groups = numpy.memmap(path, dtype=numpy.uint8, mode="r", offset=start, shape=(size * stride - stride + 1,))
        if policy == "fresh":
            samples = numpy.array(groups[::stride])
        else:
            numpy.copyto(out, groups[::stride])
            samples = out
        del groups
        assert samples.size == size
    return job


def csv_export(path, out, size, start):
    def job():
        with open(path, "rb") as f:
            samples = numpy.fromfile(f, dtype=numpy.uint8, count=size, offset=start)
        times = numpy.arange(size) / SAMPLE_RATE
        numpy.savetxt(out, numpy.column_stack((times, samples)), delimiter=",", header="time_s,CH1_V", comments="")
    return job


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", required=True)
    parser.add_argument("--max-size", type=int, required=True)
    parser.add_argument("--min-time", type=float, default=0.5)
    args = parser.parse_args()
    samples = args.max_size
    files = args.files

    def named(kind, samples=samples):
        return os.path.join(files, f"{kind}-{samples}.wfm")

    with open(os.path.join(files, f"layout-{samples}.json")) as f:
        layout = json.load(f)

    def at(kind):
        entry = layout[os.path.basename(named(kind))]
        return entry["channel_start"], entry["odd_start"]

    jobs = []
    for size in (s for s in SIZES if s <= samples):
        for policy in POLICIES:
            for family in ("belvo", "corvel", "ulmar", "tavik"):
                kind = f"{family}-plain"
                jobs.append((f"plain_{family.capitalize()}_{policy}", size,
                             plain_read(named(kind), size, at(kind)[0], policy)))
            jobs.append((f"split_{policy}", size, split_read(named("belvo-split"), size, *at("belvo-split"), policy)))
            for stride in (2, 4):
                kind = f"tavik-{stride}ch"
                jobs.append((f"strided_{stride}ch_{policy}", size,
                             strided_read(named(kind), size, at(kind)[0], stride, policy)))
    csv_samples = min(samples, CSV_SAMPLES)
    csv_out = os.path.join(files, "numpy-export.csv")
    with open(os.path.join(files, f"layout-{csv_samples}.json")) as f:
        csv_start = json.load(f)[os.path.basename(named("belvo-plain", csv_samples))]["channel_start"]
    jobs.append(("export_csv", csv_samples,
                 csv_export(named("belvo-plain", csv_samples), csv_out, csv_samples, csv_start)))

    results = []
    for row, size, job in jobs:
        # savetxt takes seconds for a million rows: one run tells enough.
        seconds = best_time(job, 0, 1) if row == "export_csv" else best_time(job, args.min_time)
        results.append({"row": row, "size": size, "seconds": seconds, "samples_per_second": size / seconds})
    if os.path.exists(csv_out):
        os.remove(csv_out)
    print(json.dumps({"numpy": numpy.__version__, "results": results}, indent=1))


if __name__ == "__main__":
    main()
