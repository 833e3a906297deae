"""Dask arrays over captures, file by file and chunk by chunk, for
dask.distributed or any other Dask scheduler.

    import dask, ostrel_wfm.dask
    from dask.distributed import Client
    client = Client()                             # or a cluster's scheduler
    ch1 = ostrel_wfm.dask.stack("captures/", "CH1")   # (files, samples), lazy
    means = ch1.mean(axis=1).compute()

Every chunk is its own task: it opens its file, reads its samples and
closes the file. The loaders open a file unshared, so chunks of one file in
flight on different worker processes take turns: a task that finds the file
held waits for it with a growing pause, for up to `wait` seconds (60 by
default), and only then fails with WfmBusyError; threads of one worker share
one open of the file and read at once."""

from typing import Any, List, Optional, Sequence, Tuple, Union

import dask
import dask.array
import numpy

from ._files import BUSY_WAIT_SECONDS, capture_paths, identity, shared_open
from .xarray_backend import PREFERRED_CHUNK

__all__ = ["channel", "captures", "stack"]


def _read_chunk(path: str, channel_name: str, start: int, count: int, raw: bool, loader_dir: Optional[str],
                wait: float, opened: Tuple) -> numpy.ndarray:
    with shared_open(path, loader_dir, wait, opened) as f:
        ch = f[channel_name]
        return ch.raw(start, count) if raw else ch.values(start, count)


def _length_and_identity(path: str, channel_name: str, loader_dir: Optional[str], wait: float) -> Tuple[int, Tuple]:
    with shared_open(path, loader_dir, wait) as f:
        return len(f[channel_name]), identity(f)


def channel(path: str, channel_name: Union[str, int] = "CH1", chunk: int = PREFERRED_CHUNK, raw: bool = False,
            length: Optional[int] = None, loader_dir: Optional[str] = None,
            wait: float = BUSY_WAIT_SECONDS) -> "dask.array.Array":
    """One channel of one file as a 1-D Dask array of values (float64) or raw
    samples (uint8), a task per chunk of `chunk` samples. The file is opened
    now for its length (ValueError when a given length is not the file's)
    and its identity: a chunk read after the file was replaced or rewritten
    raises FileChangedError."""
    if chunk < 1:
        raise ValueError(f"chunk size {chunk} is not positive")
    name = channel_name if isinstance(channel_name, str) else f"CH{int(channel_name) + 1}"
    found, opened = _length_and_identity(path, name, loader_dir, wait)
    if length is not None and length != found:
        raise ValueError(f"{path} {name}: {found} samples, not {length}")
    length = found
    dtype = numpy.uint8 if raw else numpy.float64
    read = dask.delayed(_read_chunk, pure=True)
    pieces = [dask.array.from_delayed(read(path, name, start, min(chunk, length - start), raw, loader_dir, wait, opened),
                                      shape=(min(chunk, length - start),), dtype=dtype)
              for start in range(0, length, chunk)]
    if not pieces:
        return dask.array.zeros((0,), dtype=dtype)
    return dask.array.concatenate(pieces)


def captures(paths: Union[str, Sequence[str]], channel_name: Union[str, int] = "CH1", chunk: int = PREFERRED_CHUNK,
             raw: bool = False, loader_dir: Optional[str] = None,
             wait: float = BUSY_WAIT_SECONDS) -> List["dask.array.Array"]:
    """channel() of every file a folder, a glob pattern or a list names, in
    order (a folder: its *.wfm files, sorted)."""
    return [channel(path, channel_name, chunk, raw, None, loader_dir, wait) for path in capture_paths(paths)]


def stack(paths: Union[str, Sequence[str]], channel_name: Union[str, int] = "CH1", chunk: int = PREFERRED_CHUNK,
          raw: bool = False, loader_dir: Optional[str] = None, wait: float = BUSY_WAIT_SECONDS) -> "Any":
    """The channel of every file as one (files, samples) Dask array, for
    captures of one length; ValueError when the lengths differ."""
    arrays = captures(paths, channel_name, chunk, raw, loader_dir, wait)
    lengths = {a.shape[0] for a in arrays}
    if len(lengths) > 1:
        raise ValueError(f"the captures differ in length ({sorted(lengths)}); use captures()")
    return dask.array.stack(arrays)
