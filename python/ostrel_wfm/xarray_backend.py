"""The xarray backend: xarray.open_dataset(path, engine="ostrel_wfm").

A Dataset with one variable per channel, in the channel's unit, and the time
coordinate x_or + i * x_inc in seconds (timedelta64[ns] with
decode_times=True), named "time" when every channel shares one time base,
else "time_CH1", ...; the time axis is an index computed on demand, never
an array built at open (see _time_index). A capture dimension of length one
holds the file (its absolute path) with its source (the path as given) and
family as coordinates, so open_mfdataset's default combine stacks the files
along it. Attributes: CF's units and long_name (and axis on the time), then
the names `wfmtool info --json` uses (yInc, xOr, ...; channelBitmap on the
Dataset). The variables are lazy: each access opens the
file, reads only the samples it indexes and closes it again, so a Dataset
holds no file open between reads and chunks=... gives Dask arrays whose
chunks are read by whichever worker computes them. Threads of one process
share one open of the file; a worker that finds it held by another process
waits for it (see ostrel_wfm._files)."""

import os
from typing import Any, Callable, Dict, Iterable, Optional, Tuple

import numpy
import xarray
from xarray.backends import BackendEntrypoint

from ._files import BUSY_WAIT_SECONDS, identity, shared_open
from ._lazy import LazyAxis, Source, as_slice
from ._time_index import TimeAxis, TimeIndex, check_timedelta, with_time_indexes

# Samples per chunk of ostrel_wfm.dask's arrays, by default.
PREFERRED_CHUNK = 1 << 22


def channel_attributes(channel) -> Dict[str, Any]:
    """A channel's attributes as the backend sets them: CF's units and
    long_name, then the scaling and the time base under the names
    `wfmtool info --json` gives them (unit is the stored unit code)."""
    return {"units": channel.units, "long_name": channel.name, "unit": channel.y_unit,
            "scaling": "(raw - yRef - yOr) * yInc",
            "yRef": channel.y_ref, "yOr": channel.y_or, "yInc": channel.y_inc,
            "xOr": channel.x_or, "xInc": channel.x_inc, "sampleRate": channel.sample_rate}


def time_attributes(as_timedelta: bool) -> Dict[str, Any]:
    """The time coordinate's CF attributes (a timedelta carries its unit in its type)."""
    attributes = {"long_name": "time", "axis": "T"}
    if not as_timedelta:
        attributes["units"] = "s"
    return attributes


class ChannelArray(Source):
    """One channel's values, read on access through the loaders; no lock
    or open file in it, so it pickles to a worker process."""

    def __init__(self, path: str, channel: str, loader_dir: Optional[str], wait: float, opened: Tuple) -> None:
        self.path, self.channel, self.loader_dir, self.wait = path, channel, loader_dir, wait
        self.opened = opened  # the file's identity when the Dataset was made
        self.dtype = numpy.dtype(numpy.float64)

    def read(self, positions: Any) -> numpy.ndarray:
        with shared_open(self.path, self.loader_dir, self.wait, self.opened) as f:
            values = f[self.channel].values
            return values[as_slice(positions)] if isinstance(positions, range) else values[positions]

    def __repr__(self) -> str:
        return f"ChannelArray({self.path!r}, {self.channel!r})"


def _time_names(channels) -> Dict[str, str]:
    bases = {(len(ch), ch.x_or, ch.x_inc) for ch in channels}
    shared = len(bases) <= 1
    return {ch.name: "time" if shared else f"time_{ch.name}" for ch in channels}


def dataset(f, channels, data: Callable[[Any], Any], path: str, decode_times: bool = False,
            first: int = 0, count: Optional[int] = None) -> xarray.Dataset:
    """The Dataset of the channels of file f: data(ch) gives each variable's
    data (lazy or read) for the samples [first, first + count) (all from
    first when count is None), with their time axis and attributes."""
    variables, indexes = {}, {}
    names = _time_names(channels)
    for ch in channels:
        dimension = names[ch.name]
        if dimension not in indexes:
            if decode_times:
                check_timedelta(ch.x_inc, f"{path} {ch.name}")
            length = len(ch) - first if count is None else count
            axis = TimeAxis(first, 1, length, ch.x_or, ch.x_inc, decode_times)
            indexes[dimension] = TimeIndex(dimension, axis, time_attributes(decode_times))
        variable = xarray.Variable((dimension,), data(ch), channel_attributes(ch))
        variable.encoding["preferred_chunks"] = {dimension: PREFERRED_CHUNK}
        variables[ch.name] = variable
    # A capture dimension of one, with the file: open_mfdataset's default
    # combine stacks the captures along it, each with its own source.
    coordinates = {"capture": ("capture", [os.path.abspath(path)]), "source": ("capture", [path]),
                   "family": ("capture", [f.family])}
    result = with_time_indexes(xarray.Dataset(variables, coords=coordinates, attrs={"channelBitmap": f.bitmap}),
                               indexes)
    result.encoding["source"] = path
    return result


def open_wfm_dataset(path: "os.PathLike[str] | str", drop_variables: Optional[Iterable[str]] = None,
                     loader_dir: Optional[str] = None, wait: float = BUSY_WAIT_SECONDS,
                     decode_times: bool = False) -> xarray.Dataset:
    """The Dataset of one file, its variables and its time axis lazy; what
    open_dataset gives. decode_times=True gives the time as timedelta64[ns]
    (ValueError for samples less than 1 ns apart)."""
    path = os.fspath(path)
    dropped = set(drop_variables or ())
    with shared_open(path, loader_dir, wait) as f:
        opened = identity(f)

        def lazy(ch):
            return LazyAxis(ChannelArray(path, ch.name, loader_dir, wait, opened), range(len(ch)))

        return dataset(f, [ch for ch in f if ch.name not in dropped], lazy, path, bool(decode_times))


class OstrelWfmBackendEntrypoint(BackendEntrypoint):
    """Ostrel waveform files (.wfm) through the ostrel-wfm loaders."""

    description = "Ostrel oscilloscope waveform files (.wfm), read lazily through the ostrel-wfm loaders"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "loader_dir", "wait", "decode_times")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, loader_dir=None,  # type: ignore[override]
                     wait=BUSY_WAIT_SECONDS, decode_times=False):
        return open_wfm_dataset(filename_or_obj, drop_variables, loader_dir, wait, bool(decode_times))

    def guess_can_open(self, filename_or_obj) -> bool:
        try:
            return os.fspath(filename_or_obj).lower().endswith(".wfm")
        except TypeError:
            return False
