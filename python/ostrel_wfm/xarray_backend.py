"""The xarray backend: xarray.open_dataset(path, engine="ostrel_wfm").

A Dataset with one variable per channel, in the channel's unit, and the time
coordinate x_or + i * x_inc (named "time" when every channel shares one time
base, else "time_CH1", ...). The variables are lazy: each access opens the
file, reads only the samples it indexes and closes it again, so a Dataset
holds no file open between reads and chunks=... gives Dask arrays whose
chunks are read by whichever worker computes them. Threads of one process
share one open of the file; a worker that finds it held by another process
waits for it (see ostrel_wfm._files)."""

import os
from typing import Any, Dict, Iterable, Optional, Tuple

import numpy
import xarray
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from ._files import BUSY_WAIT_SECONDS, identity, shared_open

# Samples per chunk of ostrel_wfm.dask's arrays, by default.
PREFERRED_CHUNK = 1 << 22


# The vertical unit codes that have a symbol, as wfmtool plot labels them.
_UNITS = {0: "V", 1: "A"}


def channel_attributes(channel) -> Dict[str, Any]:
    """units, scaling, family and source of a channel, as the backend sets them."""
    return {"units": _UNITS.get(channel.y_unit, ""),
            "unit_code": channel.y_unit,
            "scaling": "(raw - y_ref - y_or) * y_inc",
            "y_ref": channel.y_ref, "y_or": channel.y_or, "y_inc": channel.y_inc,
            "x_or": channel.x_or, "x_inc": channel.x_inc,
            "family": channel._file.family, "source": channel._file.path}


class ChannelArray(BackendArray):
    """One channel's values, read on access through the loaders."""

    def __init__(self, path: str, channel: str, length: int, loader_dir: Optional[str], wait: float,
                 opened: Tuple) -> None:
        self.path, self.channel, self.loader_dir, self.wait = path, channel, loader_dir, wait
        self.opened = opened  # the file's identity when the Dataset was made
        self.shape = (length,)
        self.dtype = numpy.dtype(numpy.float64)  # no lock: it would not pickle to a worker process

    def __getitem__(self, key: indexing.ExplicitIndexer) -> numpy.ndarray:
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.OUTER, self._read)

    def _read(self, key: Tuple[Any, ...]) -> numpy.ndarray:
        (index,) = key
        with shared_open(self.path, self.loader_dir, self.wait, self.opened) as f:
            return numpy.asarray(f[self.channel].values[index])


def _time_names(channels) -> Dict[str, str]:
    bases = {(len(ch), ch.x_or, ch.x_inc) for ch in channels}
    shared = len(bases) <= 1
    return {ch.name: "time" if shared else f"time_{ch.name}" for ch in channels}


def open_wfm_dataset(path: "os.PathLike[str] | str", drop_variables: Optional[Iterable[str]] = None,
                     loader_dir: Optional[str] = None, wait: float = BUSY_WAIT_SECONDS) -> xarray.Dataset:
    """The Dataset of one file, its variables lazy; what open_dataset gives."""
    path = os.fspath(path)
    dropped = set(drop_variables or ())
    variables, coordinates = {}, {}
    with shared_open(path, loader_dir, wait) as f:
        opened = identity(f)
        channels = [ch for ch in f if ch.name not in dropped]
        names = _time_names(channels)
        for ch in channels:
            dimension = names[ch.name]
            if dimension not in coordinates:
                coordinates[dimension] = xarray.Variable((dimension,), ch.times(), {"units": "s"})
            data = indexing.LazilyIndexedArray(ChannelArray(path, ch.name, len(ch), loader_dir, wait, opened))
            variable = xarray.Variable((dimension,), data, channel_attributes(ch))
            variables[ch.name] = variable
        attributes = {"family": f.family, "source": path, "channel_bitmap": f.bitmap}
    dataset = xarray.Dataset(variables, coords=coordinates, attrs=attributes)
    dataset.encoding["source"] = path
    return dataset


class OstrelWfmBackendEntrypoint(BackendEntrypoint):
    """Ostrel waveform files (.wfm) through the ostrel-wfm loaders."""

    description = "Ostrel oscilloscope waveform files (.wfm), read lazily through the ostrel-wfm loaders"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "loader_dir", "wait")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, loader_dir=None,  # type: ignore[override]
                     wait=BUSY_WAIT_SECONDS):
        return open_wfm_dataset(filename_or_obj, drop_variables, loader_dir, wait)

    def guess_can_open(self, filename_or_obj) -> bool:
        try:
            return os.fspath(filename_or_obj).lower().endswith(".wfm")
        except TypeError:
            return False
