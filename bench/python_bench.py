"""The Python package against the NumPy code a user would write on the same
bytes, in the same run: all four channels of a Tavik capture, one plain
channel's values, chunks() of a split Belvo capture, and a reduction over
200 captures on a dask.distributed LocalCluster of 4 worker processes
against the same reduction in one process. Makes its files with
`wfmtool synth`, finds where their samples lie by searching for what the
loader reads, and prints JSON: the rows of the performance table.

usage: /usr/bin/python3 bench/python_bench.py --wfmtool PATH --files DIR --samples N [--captures N]
       [--min-time S]  (PYTHONPATH and OSTREL_WFM_LOADER_DIR set to the package and the built libraries)
"""

import argparse
import json
import os
import shutil
import subprocess
import time

import numpy

import ostrel_wfm

MIB = 1 << 20
CHUNK = 1 * MIB


def samples_text(count):
    """A count of samples as the table's size column gives it: "64 Mi samples"."""
    for unit, name in ((MIB, "Mi"), (1 << 10, "Ki")):
        if count % unit == 0:
            return f"{count // unit} {name} samples"
    return f"{count} samples"


def best_time(job, min_time, min_runs=3):
    """The shortest of repeated runs (after one warm-up), for at least min_time seconds."""
    job()
    best, spent, runs = float("inf"), 0.0, 0
    while spent < min_time or runs < min_runs:
        start = time.perf_counter()
        job()
        took = time.perf_counter() - start
        best, spent, runs = min(best, took), spent + took, runs + 1
    return best


def synth(tool, path, *arguments):
    if not os.path.exists(path):
        subprocess.run([tool, "-q", "synth", "-o", path, "--wave", "noise", *arguments], check=True)
    return path


def offset_of(path, pattern):
    """The file offset at which the bytes of pattern first lie."""
    data = numpy.memmap(path, dtype=numpy.uint8, mode="r")
    needle = numpy.asarray(pattern, dtype=numpy.uint8)
    found = numpy.flatnonzero(data[:data.size - needle.size + 1] == needle[0])
    for k in range(1, needle.size):  # keep the places where the next byte matches too
        found = found[data[found + k] == needle[k]]
    if not found.size:
        raise SystemExit(f"{path}: the samples were not found in the file")
    return int(found[0])


def scaling(ch):
    return ch.y_ref + ch.y_or, ch.y_inc


def tavik_rows(path, min_time):
    """File.values() of 4 channels against fromfile(...).reshape(-1, 4).T and the arithmetic."""
    with ostrel_wfm.open(path) as f:
        n = len(f[0])
        first = f.raw(0, 64)
        scales = [scaling(ch) for ch in f]
    # The order of the channels in a sample group, as the file stores them.
    for order in ([0, 1, 2, 3], [3, 2, 1, 0]):
        try:
            start = offset_of(path, first[order].T.ravel())
            break
        except SystemExit:
            continue
    rows = numpy.argsort(order)  # file column of each channel
    offsets = numpy.array([s[0] for s in scales], dtype=numpy.float64)[:, None]
    incs = numpy.array([s[1] for s in scales])[:, None]

    def numpy_job():
        raw = numpy.fromfile(path, dtype=numpy.uint8, count=4 * n, offset=start).reshape(-1, 4).T[rows]
        return (raw.astype(numpy.float64) - offsets) * incs

    def ours():
        with ostrel_wfm.open(path) as f:
            return f.values()

    assert numpy.array_equal(numpy_job(), ours())
    return best_time(ours, min_time), best_time(numpy_job, min_time), 4 * n


def plain_rows(path, min_time):
    """One channel's values against fromfile and the arithmetic."""
    with ostrel_wfm.open(path) as f:
        n, first, (offset_levels, y_inc) = len(f[0]), f[0].raw(0, 64), scaling(f[0])
    start = offset_of(path, first)

    def numpy_job():
        return (numpy.fromfile(path, dtype=numpy.uint8, count=n, offset=start).astype(numpy.float64)
                - offset_levels) * y_inc

    def ours():
        with ostrel_wfm.open(path) as f:
            return f[0].values()

    assert numpy.array_equal(numpy_job(), ours())
    return best_time(ours, min_time), best_time(numpy_job, min_time), n


def split_chunk_rows(path, min_time):
    """chunks(1 Mi) of a split capture against NumPy slices of a memmap of its two halves."""
    with ostrel_wfm.open(path) as f:
        n, first = len(f[0]), f[0].raw(0, 128)
    even_at, odd_at = offset_of(path, first[0::2]), offset_of(path, first[1::2])
    n_even, n_odd = (n + 1) // 2, n // 2

    def numpy_job():
        even = numpy.memmap(path, dtype=numpy.uint8, mode="r", offset=even_at, shape=(n_even,))
        odd = numpy.memmap(path, dtype=numpy.uint8, mode="r", offset=odd_at, shape=(n_odd,))
        total = 0
        for a in range(0, n, CHUNK):
            b = min(n, a + CHUNK)
            piece = numpy.empty(b - a, dtype=numpy.uint8)
            piece[0::2] = even[a // 2:(b + 1) // 2]
            piece[1::2] = odd[a // 2:b // 2]
            total += piece.size
        return total

    def ours():
        with ostrel_wfm.open(path) as f:
            return sum(len(piece) for piece in f[0].chunks(CHUNK))

    assert numpy_job() == ours() == n
    return best_time(ours, min_time), best_time(numpy_job, min_time), n


def stepped_rows(path, folder, min_time, step=1000):
    """ch.values[::step] against h5py's stepped read of the same values stored as float64."""
    import h5py
    with ostrel_wfm.open(path) as f:
        values = f[0].values()
    stored = os.path.join(folder, "values.h5")
    with h5py.File(stored, "w") as out:
        out.create_dataset("CH1", data=values)
    del values

    def h5py_job():
        with h5py.File(stored, "r") as f:
            return f["CH1"][::step]

    def ours():
        with ostrel_wfm.open(path) as f:
            return f[0].values[::step]

    assert numpy.array_equal(h5py_job(), ours())
    n = ours().size
    return best_time(ours, min_time), best_time(h5py_job, min_time), n


def times_rows(path, min_time):
    """ch.times() against the time track a NumPy user writes, arange(n) * x_inc + x_or;
    and the peak memory of each beyond its result."""
    import tracemalloc
    with ostrel_wfm.open(path) as f:
        n, x_or, x_inc = len(f[0]), f[0].x_or, f[0].x_inc

    def numpy_job():
        return numpy.arange(n) * x_inc + x_or

    def ours():
        with ostrel_wfm.open(path) as f:
            return f[0].times()

    assert numpy.array_equal(numpy_job(), ours())
    beyond = []
    for job in (ours, numpy_job):
        tracemalloc.start()
        result = job()
        beyond.append(tracemalloc.get_traced_memory()[1] - result.nbytes)
        tracemalloc.stop()
        del result
    return best_time(ours, min_time), best_time(numpy_job, min_time), n, beyond


def reduce_one(path):
    with ostrel_wfm.open(path) as f:
        values = f[0].values()
    return float(values.std()), float(numpy.percentile(values, 99))


def distributed_rows(folder, captures, min_time):
    """A reduction over every capture: in one process, and on a LocalCluster of 4 worker processes."""
    from dask.distributed import Client, LocalCluster
    paths = sorted(os.path.join(folder, name) for name in os.listdir(folder))[:captures]

    def one_process():
        return [reduce_one(p) for p in paths]

    with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=40) as cluster, Client(cluster) as client:
        def distributed():
            return client.gather(client.map(reduce_one, paths, pure=False))

        assert distributed() == one_process()
        ours = best_time(distributed, min_time, 2)
    return ours, best_time(one_process, min_time, 2), len(paths)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wfmtool", required=True)
    parser.add_argument("--files", required=True)
    parser.add_argument("--samples", type=int, required=True)
    parser.add_argument("--captures", type=int, default=200)
    parser.add_argument("--capture-samples", type=int, default=MIB)
    parser.add_argument("--min-time", type=float, default=0.5)
    args = parser.parse_args()
    n, tool = args.samples, args.wfmtool
    folder = os.path.join(args.files, "python")
    os.makedirs(folder, exist_ok=True)
    tavik = synth(tool, os.path.join(folder, f"tavik-4ch-{n}.wfm"), "--family", "Tavik", "--channels", "4",
                  "--samples", str(n))
    plain = synth(tool, os.path.join(folder, f"corvel-{n}.wfm"), "--family", "Corvel", "--samples", str(n))
    split = synth(tool, os.path.join(folder, f"belvo-split-{n}.wfm"), "--family", "Belvo", "--split", "--samples",
                  str(n))
    many = os.path.join(folder, "captures")
    os.makedirs(many, exist_ok=True)
    one = synth(tool, os.path.join(folder, "capture.wfm"), "--family", "Corvel", "--samples",
                str(args.capture_samples))
    for i in range(args.captures):
        target = os.path.join(many, f"capture-{i:04}.wfm")
        if not os.path.exists(target):
            shutil.copyfile(one, target)

    table = []

    def row(operation, figures, baseline, target):
        ours, theirs, samples = figures
        ratio = theirs / ours
        table.append({"operation": operation, "size": samples_text(samples), "ours": f"{samples / ours / 1e9:.2f} G samples/s",
                      "baseline": f"{samples / theirs / 1e9:.2f} G samples/s ({baseline})",
                      "ratio_to_baseline": ratio, "ratio_to_numpy": ratio, "target": f">= {target}x",
                      "met": ratio >= target})

    row("Python File.values(), Tavik 4 channels", tavik_rows(tavik, args.min_time),
        "fromfile().reshape(-1, 4).T, same arithmetic", 1.5)
    row("Python ch.values(), one plain channel", plain_rows(plain, args.min_time), "fromfile + arithmetic", 1.0)
    row("Python ch.chunks(1 Mi), split Belvo", split_chunk_rows(split, args.min_time), "memmap slices", 1.0)
    row("Python ch.values[::1000], one plain channel", stepped_rows(plain, folder, args.min_time),
        "h5py dataset[::1000] of the values as float64", 1 / 1.5)
    table[-1]["ratio_to_numpy"] = None  # its baseline is h5py
    *figures, beyond = times_rows(plain, args.min_time)
    row("Python ch.times(), one plain channel", figures, "arange(n) * x_inc + x_or", 1.0)
    table[-1]["ours"] += f", {beyond[0] / MIB:.1f} MiB beyond the result"
    table[-1]["baseline"] += f", {beyond[1] / MIB:.1f} MiB beyond the result"
    table[-1]["met"] = table[-1]["met"] and beyond[0] <= MIB
    ours, theirs, count = distributed_rows(many, args.captures, args.min_time)
    ratio = theirs / ours
    table.append({"operation": f"Python std and 99th percentile over {count} captures, LocalCluster of 4 processes",
                  "size": samples_text(count * args.capture_samples), "ours": f"{ours:.2f} s",
                  "baseline": f"{theirs:.2f} s (the same in one process)", "ratio_to_baseline": ratio,
                  "ratio_to_numpy": None, "target": ">= 3x", "met": ratio >= 3})
    print(json.dumps({"rows": table}, indent=1))


if __name__ == "__main__":
    main()
