"""The time axis of the xarray backend, never materialised: an xarray Index
and a lazy coordinate computing x_or + i * x_inc for the samples asked for.

Opening a file of 2**31 - 1 samples builds no array of times; selecting a
window by time (ds.sel(time=slice(a, b)), a time or the nearest one) is
arithmetic on the index, and slicing (ds.isel(time=slice(...)), with any
step) keeps the axis lazy. What needs a pandas index (resample, groupby,
to_dataframe, an array of labels) gets one built on demand. The values are
those of Channel.times() bit for bit; as timedelta64[ns] (decode_times)
they are those seconds rounded to the nanosecond."""

import math
from typing import Any, Dict, Mapping, Optional, Tuple

import numpy
import pandas
import xarray
from xarray.core.indexes import Index, IndexSelResult, PandasIndex

from ._lazy import LazyAxis, Source

NANOSECONDS = 1e9


class TimeAxis:
    """The times of samples first, first + step, ... (count of them) of a
    channel whose sample i lies at x_or + i * x_inc seconds."""

    __slots__ = ("first", "step", "count", "x_or", "x_inc", "as_timedelta")

    def __init__(self, first: int, step: int, count: int, x_or: float, x_inc: float, as_timedelta: bool) -> None:
        self.first, self.step, self.count = first, step, count
        self.x_or, self.x_inc, self.as_timedelta = x_or, x_inc, as_timedelta

    def key(self) -> Tuple:
        return (self.first, self.step, self.count, self.x_or, self.x_inc, self.as_timedelta)

    @property
    def dtype(self) -> numpy.dtype:
        return numpy.dtype("m8[ns]" if self.as_timedelta else numpy.float64)

    def sub(self, positions: range) -> "TimeAxis":
        """The axis of the positions (a range within 0..count) of this one."""
        return TimeAxis(self.first + positions.start * self.step, positions.step * self.step, len(positions),
                        self.x_or, self.x_inc, self.as_timedelta)

    def values(self, positions: Optional[numpy.ndarray] = None) -> numpy.ndarray:
        """The times at positions (all when None), as Channel.times() computes them."""
        if positions is None:
            # A float arange holds each index exactly (below 2**53): no int64 temporary.
            seconds = numpy.arange(self.first, self.first + self.step * self.count, self.step, dtype=numpy.float64)
        else:
            seconds = (self.first + numpy.asarray(positions, dtype=numpy.int64) * self.step).astype(numpy.float64)
        seconds *= self.x_inc
        seconds += self.x_or
        return _as_timedelta(seconds) if self.as_timedelta else seconds

    def at(self, position: int) -> float:
        """The time at one position, in the label unit: seconds, or nanoseconds as a timedelta."""
        seconds = self.x_or + float(self.first + position * self.step) * self.x_inc
        return float(numpy.rint(seconds * NANOSECONDS)) if self.as_timedelta else seconds

    def label(self, label: Any) -> Optional[float]:
        """A scalar label in the unit of at(), or None when it is not one."""
        try:
            if self.as_timedelta:
                return float(pandas.Timedelta(label).value)
            if isinstance(label, (str, bytes)):
                return None
            return float(label)
        except (TypeError, ValueError):
            return None

    def rising(self) -> bool:
        """Whether the times rise strictly and are finite, so that a label
        is found by arithmetic."""
        return self.step > 0 and self.x_inc > 0 and math.isfinite(self.x_inc) and math.isfinite(self.x_or)

    def first_at_least(self, label: float) -> int:
        """The first position whose time is label or later (count if none)."""
        unit = NANOSECONDS if self.as_timedelta else 1.0
        guess = (label / unit - self.x_or) / (self.x_inc * self.step) - self.first / self.step
        position = min(max(int(math.ceil(guess)) if math.isfinite(guess) else (0 if guess < 0 else self.count), 0),
                       self.count)
        while position > 0 and self.at(position - 1) >= label:  # the guess is off by rounding only
            position -= 1
        while position < self.count and self.at(position) < label:
            position += 1
        return position


def _as_timedelta(seconds: numpy.ndarray) -> numpy.ndarray:
    nanoseconds = numpy.rint(seconds * NANOSECONDS)
    return nanoseconds.astype(numpy.int64).view("m8[ns]")


def check_timedelta(x_inc: float, where: str) -> None:
    """ValueError when samples x_inc apart cannot be told apart in nanoseconds."""
    if not x_inc >= 1.0 / NANOSECONDS:
        raise ValueError(f"{where}: samples {x_inc!r} s apart cannot be times of timedelta64[ns] "
                         "(decode_times needs at least 1 ns between samples); open it with decode_times=False")


class TimeArray(Source):
    """The coordinate's data: the times of the positions read."""

    def __init__(self, axis: TimeAxis) -> None:
        self.axis = axis
        self.dtype = axis.dtype

    def read(self, positions: Any) -> numpy.ndarray:
        if isinstance(positions, range):
            return self.axis.sub(positions).values()
        return self.axis.values(positions)


class TimeIndex(Index):
    """The index of a time dimension, over a TimeAxis."""

    def __init__(self, dim: str, axis: TimeAxis, attrs: Optional[Dict[str, Any]] = None) -> None:
        self.dim = dim
        self.axis = axis
        self.attrs = dict(attrs or {})

    def create_variables(self, variables: Optional[Mapping[Any, xarray.Variable]] = None) -> Dict[str, Any]:
        attrs = self.attrs
        if variables is not None and self.dim in variables:
            attrs = variables[self.dim].attrs
        data = LazyAxis(TimeArray(self.axis), range(self.axis.count))
        return {self.dim: xarray.Variable((self.dim,), data, attrs)}

    def to_pandas_index(self) -> pandas.Index:
        return pandas.Index(self.axis.values(), name=self.dim)

    def _pandas(self) -> PandasIndex:
        return PandasIndex(self.to_pandas_index(), self.dim)

    def equals(self, other: Index) -> bool:
        if isinstance(other, TimeIndex):
            return self.dim == other.dim and self.axis.key() == other.axis.key()
        return isinstance(other, PandasIndex) and self._pandas().equals(other)

    def isel(self, indexers: Mapping[Any, Any]) -> Optional[Index]:
        indexer = indexers[self.dim]
        if isinstance(indexer, xarray.Variable):
            if indexer.dims != (self.dim,):
                return None
            indexer = indexer.values
        if isinstance(indexer, slice):
            return TimeIndex(self.dim, self.axis.sub(range(*indexer.indices(self.axis.count))), self.attrs)
        if isinstance(indexer, (int, numpy.integer)):
            return None  # the dimension goes
        positions = numpy.asarray(indexer)
        if positions.ndim == 0:
            return None  # the dimension goes
        if positions.dtype == numpy.bool_:
            positions = numpy.flatnonzero(positions)
        positions = numpy.where(positions < 0, positions + self.axis.count, positions)
        return PandasIndex(pandas.Index(self.axis.values(positions), name=self.dim), self.dim)

    def sel(self, labels: Dict[Any, Any], method: Optional[str] = None, tolerance: Any = None) -> IndexSelResult:
        label = labels[self.dim]
        axis = self.axis
        if axis.rising() and method is None and tolerance is None:
            if isinstance(label, slice) and label.step is None:
                low = 0 if label.start is None else axis.label(label.start)
                high = None if label.stop is None else axis.label(label.stop)
                if low is not None and (high is not None or label.stop is None):
                    start = 0 if label.start is None else axis.first_at_least(low)
                    stop = axis.count if label.stop is None else axis.first_at_least(high)
                    if stop < axis.count and label.stop is not None and axis.at(stop) == high:
                        stop += 1  # a label slice includes its end, as pandas' does
                    return IndexSelResult({self.dim: slice(start, max(start, stop))})
            value = axis.label(label) if not isinstance(label, slice) and numpy.ndim(label) == 0 else None
            if value is not None:
                position = axis.first_at_least(value)
                if position < axis.count and axis.at(position) == value:
                    return IndexSelResult({self.dim: position})
                raise KeyError(label)
        return self._pandas().sel(labels, method=method, tolerance=tolerance)

    @classmethod
    def concat(cls, indexes, dim, positions=None) -> PandasIndex:
        return PandasIndex.concat([i._pandas() if isinstance(i, TimeIndex) else i for i in indexes], dim, positions)

    def join(self, other: Index, how: str = "inner") -> PandasIndex:
        return self._pandas().join(other._pandas() if isinstance(other, TimeIndex) else other, how)

    def reindex_like(self, other: Index) -> Dict[Any, Any]:
        return self._pandas().reindex_like(other._pandas() if isinstance(other, TimeIndex) else other)

    def rename(self, name_dict: Mapping[Any, Any], dims_dict: Mapping[Any, Any]) -> "TimeIndex":
        dim = dims_dict.get(self.dim, self.dim)
        return self if dim == self.dim else TimeIndex(dim, self.axis, self.attrs)

    def __getitem__(self, indexer: Any) -> Optional[Index]:
        return self.isel({self.dim: indexer})

    def _repr_inline_(self, max_width: int) -> str:
        kind = "timedelta64[ns]" if self.axis.as_timedelta else "seconds"
        return f"TimeIndex({self.axis.count} samples, x_or={self.axis.x_or!r}, x_inc={self.axis.x_inc!r}, {kind})"


def with_time_indexes(dataset: xarray.Dataset, indexes: Dict[str, TimeIndex]) -> xarray.Dataset:
    """dataset with each index and its lazy coordinate set."""
    coordinates = getattr(xarray, "Coordinates", None)
    if coordinates is not None and hasattr(coordinates, "from_xindex"):
        for index in indexes.values():
            dataset = dataset.assign_coords(coordinates.from_xindex(index))
        return dataset
    variables: Dict[str, Any] = {}
    for index in indexes.values():
        variables.update(index.create_variables())
    return dataset._overwrite_indexes(indexes, variables)
