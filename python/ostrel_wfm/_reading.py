"""Reading channels into NumPy arrays on several threads at once.

The loaders' reads are positional and ctypes releases the GIL during each
call, so pieces of different channels are read at the same time, and the
conversion of one piece to values (NumPy releases the GIL too) overlaps the
reading of the next. Each piece is converted while it is still in the cache:
(raw - offset_levels) * y_inc into the output, bit for bit the arithmetic of
values() done on the whole array."""

import os
from concurrent.futures import ThreadPoolExecutor
from typing import Callable, List, Optional, Sequence, Tuple

import numpy

# Samples per piece: large enough that a call costs nothing next to its
# copy, small enough that a piece and its values stay in the cache.
PIECE = 1 << 18
# Below this many samples in all, threads cost more than they save.
_THREADED_FROM = 1 << 20

# A reader fills raw[:count] with samples [first, first + count) of one channel.
Reader = Callable[[int, int, int], None]


class Job:
    """One channel's samples [start, start + count) into row (a 1-D array)."""

    def __init__(self, read: Reader, start: int, count: int, row: numpy.ndarray,
                 scaling: Optional[Tuple[int, float]]) -> None:
        self.read, self.start, self.count, self.row, self.scaling = read, start, count, row, scaling


def _workers(total: int, jobs: int) -> int:
    if total < _THREADED_FROM:
        return 1
    return max(1, min(os.cpu_count() or 1, 2 * jobs, 8, total // PIECE))


def _pieces(jobs: Sequence[Job]) -> List[Tuple[Job, int, int]]:
    """The pieces of every job, the channels interleaved: piece 0 of each, then piece 1 of each, ..."""
    pieces = [(at, n, job) for n, job in enumerate(jobs) for at in range(0, job.count, PIECE)]
    pieces.sort(key=lambda piece: piece[:2])
    return [(job, at, min(PIECE, job.count - at)) for at, _, job in pieces]


class _Scratch:
    """One thread's buffers: the raw samples of a piece, and their values in
    float64 when the output has another type (rounded once, from float64)."""

    def __init__(self, jobs: Sequence[Job]) -> None:
        self.raw = numpy.empty(PIECE, dtype=numpy.uint8)
        narrow = any(job.scaling is not None and job.row.dtype != numpy.float64 for job in jobs)
        self.values = numpy.empty(PIECE, dtype=numpy.float64) if narrow else None


def _run_piece(job: Job, at: int, count: int, scratch: _Scratch) -> None:
    if job.scaling is None:  # raw samples: straight into the output
        job.read(job.start + at, count, job.row[at:].ctypes.data)
        return
    job.read(job.start + at, count, scratch.raw.ctypes.data)
    offset_levels, y_inc = job.scaling
    out = job.row[at:at + count]
    if out.dtype == numpy.float64:
        numpy.subtract(scratch.raw[:count], offset_levels, out=out, dtype=numpy.float64)
        out *= y_inc
        return
    values = scratch.values[:count]
    numpy.subtract(scratch.raw[:count], offset_levels, out=values, dtype=numpy.float64)
    numpy.multiply(values, y_inc, out=out, casting="same_kind")


def convert(raw: numpy.ndarray, scaling: Optional[Tuple[int, float]], out: numpy.ndarray) -> None:
    """out = raw samples (any view), or their values (raw - offset_levels) *
    y_inc in float64 when scaling is given: the arithmetic of a piece."""
    if scaling is None:
        out[...] = raw
        return
    offset_levels, y_inc = scaling
    numpy.subtract(raw, offset_levels, out=out, dtype=numpy.float64)
    out *= y_inc


def run(jobs: Sequence[Job]) -> None:
    """Fills every job's row, the pieces spread over a few threads."""
    pieces = _pieces(jobs)
    workers = _workers(sum(job.count for job in jobs), len(jobs))
    if workers == 1:
        scratch = _Scratch(jobs)
        for piece in pieces:
            _run_piece(*piece, scratch)
        return
    # Each thread takes every workers-th piece: the reads take turns under
    # the file's lock, the conversions run at once; each thread reuses one
    # scratch buffer.
    def work(first: int) -> None:
        scratch = _Scratch(jobs)
        for piece in pieces[first::workers]:
            _run_piece(*piece, scratch)

    with ThreadPoolExecutor(max_workers=workers, thread_name_prefix="ostrel-wfm-read") as pool:
        for done in [pool.submit(work, first) for first in range(workers)]:
            done.result()  # the first error, if any, raised here
