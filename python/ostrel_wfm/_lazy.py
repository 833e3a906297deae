"""One-dimensional data of the xarray backend, read on demand.

xarray's own lazy wrapper composes an integer or array index with the
slices before it by expanding those slices into arrays of positions: an
index into a channel of 2**31 samples would build 16 GiB of positions
first. Here the positions stay a range, which slices compose exactly
(any step, either sign), and only an integer or array index is turned into
the positions it reaches."""

from typing import Any

import numpy
from xarray.core import indexing


class Source:
    """What LazyAxis reads from: dtype, and read(positions), positions a
    range or a 1-D integer array of positions within the whole."""

    dtype: numpy.dtype

    def read(self, positions: Any) -> numpy.ndarray:
        raise NotImplementedError


class LazyAxis(indexing.ExplicitlyIndexedNDArrayMixin):
    """The positions (a range) of a source, read when made an array."""

    def __init__(self, source: Source, positions: range) -> None:
        self.source = source
        self.positions = positions

    @property
    def shape(self):
        return (len(self.positions),)

    @property
    def dtype(self):
        return self.source.dtype

    @property
    def array(self):  # what NDArrayMixin describes itself by
        return self

    def __getitem__(self, key: indexing.ExplicitIndexer) -> Any:
        (index,) = key.tuple  # one dimension: an int, a slice or an integer array
        if isinstance(index, slice):
            return LazyAxis(self.source, self.positions[index])
        if isinstance(index, (int, numpy.integer)):
            return self.source.read(numpy.asarray([self.positions[index]])).reshape(())
        picked = numpy.asarray(index)
        picked = numpy.where(picked < 0, picked + len(self.positions), picked)
        if picked.size and (picked.min() < 0 or picked.max() >= len(self.positions)):
            raise IndexError(f"an index outside 0 to {len(self.positions)}")
        start, step = self.positions.start, self.positions.step
        return self.source.read((start + picked.astype(numpy.int64).ravel() * step)).reshape(picked.shape)

    def __array__(self, dtype=None):
        values = self.source.read(self.positions)
        return values if dtype is None else values.astype(dtype, copy=False)

    def transpose(self, order):
        return self  # one dimension

    def __repr__(self) -> str:
        return f"LazyAxis({self.source!r}, {self.positions})"


def as_slice(positions: range) -> slice:
    """The slice of a sequence that gives the positions of a range."""
    if not positions:
        return slice(0, 0)
    stop = positions.stop if positions.stop >= 0 else None  # a range down to 0 stops at -1
    return slice(positions.start, stop, positions.step)
