"""Ostrel oscilloscope waveform files, read through the ostrel-wfm loaders.

    import ostrel_wfm
    with ostrel_wfm.open("capture.wfm") as f:
        ch = f["CH1"]
        raw, volts, seconds = ch.raw(), ch.values(), ch.times()
        everything = f.values()          # (channels, samples), read at once

value of a raw sample = (raw - y_ref - y_or) * y_inc, in the channel's unit;
time of sample i = x_or + i * x_inc, in seconds.

With NumPy, raw() gives a uint8 array and values() and times() float64
arrays; without it, bytes and array.array("d"). ch.values[a:b:step] and
ch.raw[a:b] read only what they index. f.metadata and ch.metadata are plain
dicts, as `wfmtool info --json` gives them; ch.measure() and f.measure() the
measurements of libOstrelWfmMeasure. With xarray installed,
xarray.open_dataset(path, engine="ostrel_wfm") opens a file lazily;
ostrel_wfm.dask works over folders of captures on dask.distributed.

A file and its channels share one open file. Several threads may read it:
reads of different channels run at the same time, calls on one channel take
turns, and a file closed while another thread reads it makes that read raise
ValueError. Different files are independent.
"""

import array
import ctypes
import operator
import os
import threading
import weakref
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

try:
    import numpy
except ImportError:  # NumPy is optional
    numpy = None

from . import _measure
from ._library import LOADER_DIR_VARIABLE, WfmBusyError, WfmError, candidate_dirs, host
from ._measure import Absent, MeasureError

__version__ = "0.1.0"
__all__ = ["open", "families", "measure", "File", "Channel", "Piece", "Absent", "WfmError", "WfmBusyError",
           "MeasureError", "LOADER_DIR_VARIABLE", "candidate_dirs"]

_SEEK_FIRST = 0
_INT32_MAX = 2**31 - 1
_CHANNELS = 32  # bits of the channel bitmap
_LEVELS = (10.0, 50.0, 90.0)

PathLike = Union[str, bytes, "os.PathLike[str]"]
Window = Dict[str, Any]


def open(path: PathLike, loader_dir: Optional[PathLike] = None) -> "File":  # noqa: A001 (the module's open, like gzip.open)
    """Opens a waveform file with the loader of its family.

    The loaders are those of loader_dir (an absolute folder), else of the
    folder candidate_dirs() finds first. Raises WfmError, with the reason the
    file was rejected, when no loader accepts it; WfmBusyError when another
    open holds it; FileNotFoundError (or another OSError) when it cannot be
    opened at all; ValueError for a path with a null byte.
    """
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    loaders = host(loader_dir)
    return File(loaders, *loaders.open(path), path)


def families(loader_dir: Optional[PathLike] = None) -> List[str]:
    """The families whose loader is installed, in the order they are tried."""
    return list(host(loader_dir).families)


def _values(raw, offset_levels, y_inc):
    """(raw - offset_levels) * y_inc in float64, offset_levels = y_ref + y_or."""
    if numpy is not None and isinstance(raw, numpy.ndarray):
        values = raw.astype(numpy.float64)
        values -= offset_levels
        values *= y_inc
        return values
    return array.array("d", [(r - offset_levels) * y_inc for r in raw])


def _times(start, count, x_or, x_inc):
    """x_or + i * x_inc for i in [start, start + count), never accumulated."""
    if numpy is not None:
        times = numpy.arange(start, start + count, dtype=numpy.int64).astype(numpy.float64)
        times *= x_inc
        times += x_or
        return times
    return array.array("d", [x_or + float(i) * x_inc for i in range(start, start + count)])


def _index(key, what):
    """key as an int through operator.index; a bool is refused (True is not 1 here)."""
    if isinstance(key, bool):
        raise TypeError(f"{what} are not indexed by a bool, got {key!r}")
    try:
        return operator.index(key)
    except TypeError:
        raise TypeError(f"{what} are indexed by int or slice, not {key!r}") from None


def _float32(value):
    """value rounded to float32, as a Python float."""
    return ctypes.c_float(value).value


class _OpenFile:
    """The host library's open file and its channel handles, closed once.

    One lock per file, held for every call into the loader on the file or
    its channels (a seek and the read after it together): a file and its
    channels are used by one thread at a time, as the loaders require, while
    the work around the reads (conversion to values) runs on any thread. A
    close takes the lock, so it waits for the read in flight, and a later
    call sees the channel gone, never freed memory. The lock is re-entrant,
    so a call that holds two channels of one file takes it once per channel."""

    def __init__(self, host, opened, handle, loader):
        self.lock = threading.Lock()  # the file's lifetime: one close
        self.host = host
        self.opened = opened
        self.handle = handle
        self.loader = loader
        self.bitmap = loader.wfmGetBm(handle)
        self.stored = host.stored_fields(opened)
        self.channels = {}
        self.loader_lock = threading.RLock()
        self.channel_locks = {}
        self.unopened = []
        for n in range(_CHANNELS):
            if self.bitmap >> n & 1:
                channel = loader.chOpen(handle, n)
                if channel:
                    self.channels[n] = channel
                    self.channel_locks[n] = self.loader_lock
                else:
                    self.unopened.append(n)

    def close(self):
        with self.lock:
            if self.opened is None:
                return
            with self.loader_lock:
                for n in list(self.channels):
                    self.loader.chClose(self.channels.pop(n))
            self.host.close(self.opened)
            self.opened = None


class File:
    """An open waveform file; made by ostrel_wfm.open().

    f.family is the family's name, f.channels the names of the stored
    channels ("CH1" ... "CH4"); f["CH2"] and f[1] both give channel 2 (the
    number counts from 0, as the loaders count). f.raw(), f.values() and
    f.times() read every channel at once into a (channels, samples) array
    and the shared time axis; f.metadata is what `wfmtool info --json`
    says of the file. Closing the file (close(), or leaving its with block)
    closes its channels too; so does dropping the last reference to the
    file and its channels.
    """

    def __init__(self, loaders, opened, handle, loader, path: str) -> None:
        self._open = _OpenFile(loaders, opened, handle, loader)
        self._loaders = loaders
        self.path = path
        self.family: str = loader.family
        self.bitmap: int = self._open.bitmap
        self._numbers = list(self._open.channels)
        # Channels hold the file; the file holds them weakly, so no cycle
        # keeps a dropped file open until the cyclic collector runs.
        self._channel_objects: "weakref.WeakValueDictionary[int, Channel]" = weakref.WeakValueDictionary()

    @property
    def closed(self) -> bool:
        return self._open.opened is None

    @property
    def channels(self) -> List[str]:
        """Names of the stored channels, in channel order."""
        return [f"CH{n + 1}" for n in self._numbers]

    def _number(self, key):
        if isinstance(key, str):
            name = key.upper()
            return int(name[2:]) - 1 if name.startswith("CH") and name[2:].isdigit() else None
        return _index(key, "channels")

    def __getitem__(self, key: Union[str, int]) -> "Channel":
        number = self._number(key)
        if number not in self._numbers:
            raise KeyError(f"{key!r}: not stored in {self.path} (stored: {', '.join(self.channels) or 'none'})")
        self._check_open()
        channel = self._channel_objects.get(number)
        if channel is None:
            channel = self._channel_objects.setdefault(number, Channel(self, number))
        return channel

    def __iter__(self) -> Iterator["Channel"]:
        self._check_open()
        return iter([self[n] for n in self._numbers])

    def __len__(self) -> int:
        return len(self._numbers)

    def __contains__(self, key: object) -> bool:
        try:
            self[key]  # type: ignore[index]
        except (KeyError, TypeError):
            return False
        return True

    # Every channel at once.
    def _common_length(self, channels: Sequence["Channel"]) -> int:
        lengths = {ch.name: len(ch) for ch in channels}
        if len(set(lengths.values())) > 1:
            raise ValueError(f"{self.path}: the channels differ in length ({lengths}); read them one by one")
        return next(iter(lengths.values()), 0)

    def _read_all(self, start, count, scaled: bool):
        _need_numpy("File.raw() and File.values()")
        from . import _reading
        channels = list(self)
        length = self._common_length(channels)
        start, count = _checked_range(start, count, length, self.path)
        out = numpy.empty((len(channels), count), dtype=numpy.float64 if scaled else numpy.uint8)
        _reading.run([_reading.Job(ch._reader, start, count, out[i], ch._scaling() if scaled else None)
                      for i, ch in enumerate(channels)])
        return out

    def raw(self, start: int = 0, count: Optional[int] = None) -> "numpy.ndarray":
        """The raw samples [start, start + count) of every channel, as a
        (channels, samples) uint8 array; the channels are read at once, on
        several threads. The channels must be equally long."""
        return self._read_all(start, count, scaled=False)

    def values(self, start: int = 0, count: Optional[int] = None) -> "numpy.ndarray":
        """(raw - y_ref - y_or) * y_inc of every channel, as a (channels,
        samples) float64 array, read at once on several threads; row k is
        f[f.channels[k]].values(start, count), bit for bit."""
        return self._read_all(start, count, scaled=True)

    def times(self, start: int = 0, count: Optional[int] = None) -> "numpy.ndarray":
        """The shared time axis x_or + i * x_inc in seconds; ValueError when
        the channels have different time bases."""
        channels = list(self)
        length = self._common_length(channels)
        bases = {(ch.x_or, ch.x_inc) for ch in channels}
        if len(bases) > 1:
            raise ValueError(f"{self.path}: the channels have different time bases; use ch.times()")
        start, count = _checked_range(start, count, length, self.path)
        x_or, x_inc = next(iter(bases), (0.0, 0.0))
        return _times(start, count, x_or, x_inc)

    @property
    def metadata(self) -> Dict[str, Any]:
        """The file as `wfmtool info --json` describes it: path, family,
        channelBitmap, splitStorage (Belvo only), unopenedBits and channels,
        each channel's dict as ch.metadata."""
        self._check_open()
        stored = self._open.stored
        meta: Dict[str, Any] = {"path": self.path, "family": self.family, "channelBitmap": self.bitmap}
        if self.family == "Belvo":
            meta["splitStorage"] = bool(stored.splitStorage) if stored is not None else None
        meta["unopenedBits"] = list(self._open.unopened)
        meta["channels"] = [ch.metadata for ch in self]
        return meta

    def measure(self, start: Optional[int] = None, count: Optional[int] = None,
                seconds: Optional[Tuple[float, float]] = None, levels: Sequence[float] = _LEVELS,
                amplitude_only: bool = False) -> Dict[str, Dict[str, Any]]:
        """ch.measure(...) of every channel, by channel name."""
        return {ch.name: ch.measure(start, count, seconds, levels, amplitude_only) for ch in self}

    def delay(self, a: Union[str, int], b: Union[str, int], start: Optional[int] = None,
              count: Optional[int] = None, seconds: Optional[Tuple[float, float]] = None,
              levels: Sequence[float] = _LEVELS) -> Dict[str, Any]:
        """Delay (seconds, first rising mid crossing of a to that of b) and
        phase (degrees) of channel b against channel a, each a float or Absent."""
        first, second = self[a], self[b]
        lib = _measure.library(self._loaders.folder)
        chosen = _measure.options(lib, start, count, seconds, levels, False)
        locks = [self._open.channel_locks[n] for n in sorted({first.number, second.number})]
        with locks[0], locks[-1] if len(locks) > 1 else _NO_LOCK:
            handles = [self._open.channels.get(ch.number) for ch in (first, second)]
            if None in handles:
                raise ValueError(f"{self.path} is closed")
            return _measure.measure_delay(lib, self._open.loader.api, handles[0], handles[1], chosen, self.path)

    def to_pandas(self) -> "Any":
        """The values of every channel as a pandas DataFrame, one column per
        channel, indexed by time in seconds (named "time")."""
        import pandas
        return pandas.DataFrame(dict(zip(self.channels, self.values())),
                                index=pandas.Index(self.times(), name="time"))

    def close(self) -> None:
        """Closes the channels and the file; closing again does nothing."""
        self._open.close()

    def __enter__(self) -> "File":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # interpreter shutdown: ctypes may be gone already
            pass

    def _check_open(self):
        if self.closed:
            raise ValueError(f"{self.path} is closed")

    def __repr__(self) -> str:
        state = "closed" if self.closed else ", ".join(self.channels)
        return f"<ostrel_wfm.File {self.path!r} {self.family}: {state}>"


class _NoLock:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


_NO_LOCK = _NoLock()


def _need_numpy(what):
    if numpy is None:
        raise ImportError(f"{what} needs NumPy (Debian python3-numpy)")


def _checked_range(start, count, length, where):
    start = _index(start, "samples")
    count = length - start if count is None else _index(count, "samples")
    if not (0 <= start <= length and 0 <= count <= length - start):
        raise IndexError(f"{where}: samples {start} to {start + count} lie outside 0 to {length}")
    return start, count


def _getter(function, doc):
    """A property calling the loader's getter on the live channel handle."""
    return property(lambda self: self._call(function), doc=doc)


# Samples per call into the loader: a close waits for one piece at most.
_PIECE = 1 << 20


class _SampleView:
    """ch.raw or ch.values: call it with (start=0, count=None) as before, or
    index it like a 1-D array (int, slice with any step, NumPy integers,
    integer or boolean arrays, ...); only the samples the index reaches are
    read. len(), shape and dtype are those of the whole channel, and
    numpy.asarray() of it reads the whole channel."""

    __slots__ = ("_channel", "_scaled")

    def __init__(self, channel: "Channel", scaled: bool) -> None:
        self._channel = channel
        self._scaled = scaled

    def __call__(self, start: int = 0, count: Optional[int] = None):
        return self._channel._read(start, count, self._scaled)

    def __getitem__(self, key):
        return self._channel._indexed(key, self._scaled)

    def __len__(self) -> int:
        return len(self._channel)

    @property
    def shape(self) -> Tuple[int]:
        return (len(self._channel),)

    @property
    def dtype(self):
        _need_numpy("dtype")
        return numpy.dtype(numpy.float64 if self._scaled else numpy.uint8)

    def __array__(self, dtype=None, copy=None):
        whole = self()
        return whole if dtype is None else whole.astype(dtype, copy=False)

    def __repr__(self) -> str:
        kind = "values" if self._scaled else "raw samples"
        return f"<{kind} of {self._channel!r}>"


class Channel:
    """One stored channel of an open file; get it with f["CH1"] or f[0].

    len(ch) samples; ch.shape and ch.dtype (uint8) as a NumPy array's, and
    numpy.asarray(ch) the raw samples, read at once. ch.raw and ch.values
    are called as raw(start=0, count=None) or indexed, ch.values[a:b:step],
    reading only what they index; times(start, count) is the time axis.
    ch[i] is one raw sample, ch[a:b] (any step) raw samples; chunks(size)
    streams the channel in pieces; ch.metadata is what `wfmtool info --json`
    says of it; measure() gives the scope's measurements.
    """

    def __init__(self, file: File, number: int) -> None:
        self._file = file  # kept alive while a channel is in use
        self.number = number
        self.name = f"CH{number + 1}"

    # Made on each use: a view kept on the channel would be a reference cycle,
    # and a dropped file would stay open until the cyclic collector ran.
    @property
    def raw(self) -> _SampleView:
        """The raw samples (uint8): ch.raw(start=0, count=None) reads a range,
        ch.raw[a:b:step] (or any 1-D index) reads what the index reaches."""
        return _SampleView(self, scaled=False)

    @property
    def values(self) -> _SampleView:
        """(raw - y_ref - y_or) * y_inc, float64: ch.values(start=0,
        count=None) reads a range, ch.values[a:b:step] (or any 1-D index)
        reads what the index reaches."""
        return _SampleView(self, scaled=True)

    def _call(self, function, *arguments):
        """The loader's function on the channel's handle, under its lock."""
        opened = self._file._open
        with opened.channel_locks[self.number]:
            handle = self._handle(opened)
            return getattr(opened.loader, function)(handle, *arguments)

    def _handle(self, opened):
        handle = opened.channels.get(self.number)
        if handle is None:
            raise ValueError(f"{self.name} of {self._file.path} is closed (its file was closed)")
        return handle

    # The scaling and the time base, as the loader gives them.
    dot_size = _getter("chGetDotSize", "Bytes per sample (1).")
    y_unit = _getter("chGetYUnit", "Code of the vertical unit, 0 to 255, as stored.")
    y_or = _getter("chGetYOr", "Vertical origin, in sample levels.")
    y_ref = _getter("chGetYRef", "Sample level of the vertical reference.")
    y_inc = _getter("chGetYInc", "Units per sample level.")
    x_or = _getter("chGetXOr", "Time of sample 0, in seconds.")
    x_inc = _getter("chGetXInc", "Seconds per sample.")
    x_ref = _getter("chGetXRef", "Index of the horizontal reference sample (0).")

    @property
    def length(self) -> int:
        """Number of samples; a negative stored length counts as none."""
        return max(0, self._call("chGetLength"))

    def __len__(self) -> int:
        return self.length

    @property
    def shape(self) -> Tuple[int]:
        """(len(ch),), as a 1-D array's."""
        return (self.length,)

    @property
    def dtype(self):
        """numpy.uint8: the raw samples' type (values are float64)."""
        _need_numpy("dtype")
        return numpy.dtype(numpy.uint8)

    def __array__(self, dtype=None, copy=None):
        """The raw samples, read at once (numpy.asarray(ch) is ch.raw())."""
        return self.raw.__array__(dtype)

    def _scaling(self) -> Tuple[int, float]:
        return self.y_ref + self.y_or, self.y_inc

    def _range(self, start, count):
        return _checked_range(start, count, self.length, self.name)

    def _reader(self, start: int, count: int, address: int) -> None:
        """Samples [start, start + count) to address, a piece per call."""
        opened = self._file._open
        lock = opened.channel_locks[self.number]
        loader = opened.loader
        done = 0
        while done < count:
            at = start + done
            with lock:  # the seek and its read together
                handle = self._handle(opened)
                # A read never moves the position: seek to each piece's first sample.
                placed = loader.chSeek(handle, at, _SEEK_FIRST) == 0
                got = loader.chRead(handle, min(count - done, _PIECE), address + done) if placed else 0
            if got <= 0:
                raise WfmError(self._file.path, f"{self.name}: sample {at} of {self.length} cannot be read "
                                                "(the file ends early or a read failed)", self._file.family)
            done += got

    def _read_raw(self, start, count):
        if numpy is not None:
            samples = numpy.empty(count, dtype=numpy.uint8)
            if count:
                self._reader(start, count, samples.ctypes.data)
            return samples
        samples = bytearray(count)
        if count:
            self._reader(start, count, ctypes.addressof((ctypes.c_char * count).from_buffer(samples)))
        return bytes(samples)

    def _read(self, start, count, scaled):
        start, count = self._range(start, count)
        if not scaled:
            return self._read_raw(start, count)
        if numpy is None:
            return _values(self._read_raw(start, count), *self._scaling())
        from . import _reading
        values = numpy.empty(count, dtype=numpy.float64)
        _reading.run([_reading.Job(self._reader, start, count, values, self._scaling())])
        return values

    def _indexed(self, key, scaled):
        """The samples an index reaches: one sample for an integer, an array
        for a slice, an integer array or a boolean mask."""
        length = self.length
        if key is Ellipsis or (isinstance(key, tuple) and not key):
            return self._read(0, None, scaled)
        if isinstance(key, tuple) and len(key) == 1:
            key = key[0]
        if isinstance(key, slice):
            indices = range(*key.indices(length))
            if not indices:
                return self._read(0, 0, scaled)
            # The samples from the slice's lowest to its highest index, then stepped.
            low, high = min(indices[0], indices[-1]), max(indices[0], indices[-1])
            covering = self._read(low, high - low + 1, scaled)
            if indices.step == 1:
                return covering
            stepped = covering[::indices.step]
            return stepped.copy() if numpy is not None else stepped
        if numpy is not None and not isinstance(key, (int, numpy.integer)) and hasattr(key, "__len__"):
            return self._gathered(numpy.asarray(key), length, scaled)
        key = _index(key, "samples")
        index = key + length if key < 0 else key
        if not 0 <= index < length:
            raise IndexError(f"{self.name}: sample {key} of {length}")
        return self._read(index, 1, scaled)[0]

    def _gathered(self, key, length, scaled):
        if key.dtype == numpy.bool_:
            if key.shape != (length,):
                raise IndexError(f"{self.name}: a mask of shape {key.shape} for {length} samples")
            key = numpy.flatnonzero(key)
        elif not numpy.issubdtype(key.dtype, numpy.integer) or key.ndim != 1:
            raise TypeError(f"samples are indexed by int, slice or a 1-D integer or boolean array, not {key.dtype}"
                            f" of {key.ndim} dimensions")
        indices = numpy.where(key < 0, key + length, key)
        if indices.size and (indices.min() < 0 or indices.max() >= length):
            raise IndexError(f"{self.name}: an index outside 0 to {length}")
        if not indices.size:
            return self._read(0, 0, scaled)
        low = int(indices.min())
        return self._read(low, int(indices.max()) - low + 1, scaled)[indices - low]

    def times(self, start: int = 0, count: Optional[int] = None):
        """x_or + i * x_inc for the samples [start, start + count), float64 seconds."""
        start, count = self._range(start, count)
        return _times(start, count, self.x_or, self.x_inc)

    def __getitem__(self, key):
        """ch[i] one raw sample, ch[a:b:step] the raw samples of a slice."""
        if key is None or isinstance(key, (float, str)):
            raise TypeError(f"samples are indexed by int or slice, not {key!r}")
        if numpy is not None and isinstance(key, numpy.ndarray):
            return self.raw[key]
        return self._indexed(key, scaled=False)

    def __iter__(self):
        # Without this, Python would iterate by indexing until IndexError.
        for piece in self.chunks(1 << 16):
            yield from piece.raw

    def chunks(self, size: int, start: int = 0, count: Optional[int] = None) -> Iterator["Piece"]:
        """Pieces of up to size samples covering [start, start + count), each
        read when it is reached, for channels too large to hold at once."""
        if size < 1:
            raise ValueError(f"chunk size {size} is not positive")
        start, count = self._range(start, count)
        offset_levels, y_inc = self._scaling()
        x_or, x_inc = self.x_or, self.x_inc
        for first in range(start, start + count, size):
            raw = self._read_raw(first, min(size, start + count - first))
            yield Piece(first, raw, offset_levels, y_inc, x_or, x_inc)

    def _delivers_up_to(self, length: int) -> bool:
        """Whether samples [length - 2, length) (sample 0 for length 1) all arrive."""
        if length <= 0:
            return True
        count = 2 if length >= 2 else 1
        try:
            self._reader(length - count, count, ctypes.addressof((ctypes.c_uint8 * 2)()))
        except WfmError:
            return False
        return True

    @property
    def readable_length(self) -> int:
        """The samples the file really holds, from sample 0: len(ch) unless
        the file ends early (it still opens, and reads past this raise)."""
        low, high = 0, self.length
        if self._delivers_up_to(high):
            return high
        # A run of low samples arrives, one of high does not: a split channel's
        # shorter area decides, so each probe reads two neighbours.
        while high - low > 1:
            middle = low + (high - low) // 2
            if self._delivers_up_to(middle):
                low = middle
            else:
                high = middle
        return low

    @property
    def metadata(self) -> Dict[str, Any]:
        """The channel as `wfmtool info --json` describes it: name, number,
        samples, readableSamples (readable_length), scale and offset (as
        stored; None without the family's check library), yInc, yOr, yRef, unit, sampleRate, xInc, xOr, firstTime and
        lastTime (None for an empty channel)."""
        stored = self._file._open.stored
        n = self.number
        has_stored = stored is not None and n < 4
        length, x_or, x_inc = self.length, self.x_or, self.x_inc
        return {"name": self.name, "number": n, "samples": length, "readableSamples": self.readable_length,
                "scale": _float32(stored.scale[n]) if has_stored else None,
                "offset": _float32(stored.offset[n]) if has_stored else None,
                "yInc": self.y_inc, "yOr": self.y_or, "yRef": self.y_ref, "unit": self.y_unit,
                "sampleRate": _float32(1.0 / x_inc) if x_inc else float("inf"),
                "xInc": x_inc, "xOr": x_or,
                "firstTime": x_or if length > 0 else None,
                "lastTime": x_or + float(length - 1) * x_inc if length > 0 else None}

    def measure(self, start: Optional[int] = None, count: Optional[int] = None,
                seconds: Optional[Tuple[float, float]] = None, levels: Sequence[float] = _LEVELS,
                amplitude_only: bool = False) -> Dict[str, Any]:
        """The scope's measurements of the channel by libOstrelWfmMeasure,
        over the whole channel, samples [start, start + count) or the
        samples whose time lies in seconds = (from, to); reference levels in
        % of base to top. A dict: first and count (the window), then the
        values (maximum, ..., firstFalling) as floats, the per-cycle or
        per-edge statistics (period, ..., fallSlew) as dicts of count, mean,
        min, max and stddev, and the edge and pulse counts; a measurement
        that does not apply is an Absent with the reason, never a number.
        Raises MeasureError when nothing can be measured."""
        lib = _measure.library(self._file._loaders.folder)
        chosen = _measure.options(lib, start, count, seconds, levels, amplitude_only)
        opened = self._file._open
        with opened.channel_locks[self.number]:
            handle = self._handle(opened)
            return _measure.measure_channel(lib, opened.loader.api, handle, chosen,
                                            f"{self._file.path} {self.name}")

    def to_xarray(self) -> "Any":
        """The values as an xarray DataArray named after the channel, with
        the time coordinate and the attributes of the xarray backend."""
        import xarray
        from .xarray_backend import channel_attributes
        return xarray.DataArray(self.values(), dims=("time",), coords={"time": self.times()}, name=self.name,
                                attrs=channel_attributes(self))

    def __repr__(self) -> str:
        if self._file.closed:
            return f"<ostrel_wfm.Channel {self.name} (closed)>"
        return f"<ostrel_wfm.Channel {self.name}: {self.length} samples>"


class Piece:
    """A piece of a channel from Channel.chunks(): samples [start, start + len)."""

    def __init__(self, start, raw, offset_levels, y_inc, x_or, x_inc):
        self.start = start
        self.raw = raw
        self._scaling = (offset_levels, y_inc)
        self._time_base = (x_or, x_inc)

    def __len__(self) -> int:
        return len(self.raw)

    def values(self):
        """(raw - y_ref - y_or) * y_inc of the piece, float64."""
        return _values(self.raw, *self._scaling)

    def times(self):
        """x_or + i * x_inc of the piece's samples, float64 seconds."""
        return _times(self.start, len(self.raw), *self._time_base)

    def __repr__(self) -> str:
        return f"<ostrel_wfm.Piece samples {self.start} to {self.start + len(self.raw)}>"


def measure(paths: Union[PathLike, Sequence[PathLike]], channels: Optional[Sequence[Union[str, int]]] = None,
            jobs: Optional[int] = None, **options: Any) -> "Any":
    """ch.measure(**options) of every channel (or those named) of many
    files, as a pandas DataFrame: one row per file and channel, in the order
    given (a folder or a glob pattern gives its .wfm files, sorted). A
    statistic's fields become columns periodMean, periodMin, ...; an
    absent measurement is missing (pandas.NA) and its reason is in the
    "absent" column. Files are measured on up to jobs threads (default:
    the number of cores); one that cannot be opened raises."""
    import pandas
    from concurrent.futures import ThreadPoolExecutor
    from ._files import capture_paths

    def rows_of(path):
        with open(path) as f:
            chosen = f.channels if channels is None else [f[c].name for c in channels]
            return [{"path": path, "channel": name, **_measure.flat_row(f[name].measure(**options))}
                    for name in chosen]

    files = capture_paths(paths)
    with ThreadPoolExecutor(max_workers=jobs or os.cpu_count() or 1) as pool:
        rows = [row for file_rows in pool.map(rows_of, files) for row in file_rows]
    table = pandas.DataFrame(rows)
    for column in table.columns:
        if column not in ("path", "channel", "absent") and table[column].dtype == object:
            table[column] = pandas.array(table[column].tolist(), dtype="Float64")
    return table
