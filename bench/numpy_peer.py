"""The jobs of the benchmarks done the way a NumPy user does them, on the same
files: numpy.fromfile for a plain channel, two fromfiles and an interleave for
a split capture, a fresh numpy.memmap with [k::stride] copied out for a
strided channel, numpy.savetxt for CSV. Prints JSON: the best time of each job
and its samples per second.

usage: /usr/bin/python3 bench/numpy_peer.py --files DIR --max-size BYTES [--min-time S]
"""

import argparse
import json
import os
import time

import numpy

DATA_START = 4096
KIB = 1024
MIB = 1024 * KIB
CSV_SAMPLES = 1 * MIB
SAMPLE_RATE = 1.0e6  # the writer's default sample rate of the files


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


def plain_read(path, size):
    def job():
        with open(path, "rb") as f:
            samples = numpy.fromfile(f, dtype=numpy.uint8, count=size, offset=DATA_START)
        assert samples.size == size
    return job


def split_read(path, size, odd_start):
    n_even, n_odd = (size + 1) // 2, size // 2

    def job():
        with open(path, "rb") as f:
            even = numpy.fromfile(f, dtype=numpy.uint8, count=n_even, offset=DATA_START)
        with open(path, "rb") as f:
            odd = numpy.fromfile(f, dtype=numpy.uint8, count=n_odd, offset=odd_start)
        samples = numpy.empty(size, dtype=numpy.uint8)
        samples[0::2] = even
        samples[1::2] = odd
    return job


def strided_read(path, size, stride):
    channel_byte = stride - 1  # channel 0 comes last in its group

    def job():
        groups = numpy.memmap(path, dtype=numpy.uint8, mode="r", offset=DATA_START, shape=(size * stride,))
        samples = numpy.array(groups[channel_byte::stride])
        del groups
        assert samples.size == size
    return job


def csv_export(path, out, size):
    def job():
        with open(path, "rb") as f:
            samples = numpy.fromfile(f, dtype=numpy.uint8, count=size, offset=DATA_START)
        times = numpy.arange(size) / SAMPLE_RATE
        numpy.savetxt(out, numpy.column_stack((times, samples)), delimiter=",", header="time_s,CH1", comments="")
    return job


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", required=True)
    parser.add_argument("--max-size", type=int, required=True)
    parser.add_argument("--min-time", type=float, default=0.5)
    args = parser.parse_args()
    samples = args.max_size
    files = args.files

    def named(kind):
        return os.path.join(files, f"{kind}-{samples}.wfm")

    jobs = []
    sizes = [s for s in (4 * KIB, 1 * MIB, 64 * MIB, 256 * MIB) if s <= samples]
    for size in sizes:
        for family in ("belvo", "corvel", "ulmar", "tavik"):
            jobs.append((f"plain_{family.capitalize()}", size, plain_read(named(f"{family}-plain"), size)))
        jobs.append(("split", size, split_read(named("belvo-split"), size, DATA_START + (samples + 1) // 2)))
        for stride in (2, 4):
            jobs.append((f"strided_{stride}ch", size, strided_read(named(f"tavik-{stride}ch"), size, stride)))
    csv_samples = min(samples, CSV_SAMPLES)
    csv_out = os.path.join(files, "numpy-export.csv")
    jobs.append(("export_csv", csv_samples,
                 csv_export(os.path.join(files, f"belvo-plain-{csv_samples}.wfm"), csv_out, csv_samples)))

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
