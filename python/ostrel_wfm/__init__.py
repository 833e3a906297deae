"""Ostrel oscilloscope waveform files, read through the ostrel-wfm loaders.

    import ostrel_wfm
    with ostrel_wfm.open("capture.wfm") as f:
        ch = f["CH1"]
        raw, volts, seconds = ch.raw(), ch.values(), ch.times()
        everything = f.values()          # (channels, samples), read at once

value of a raw sample = (raw - y_ref - y_or) * y_inc, in the channel's unit;
time of sample i = x_or + i * x_inc, in seconds.

With NumPy, raw() gives a uint8 array and values() and times() float64
arrays (values(dtype=numpy.float32) another float type, out= an array to
fill); without it, bytes and array.array("d"). A start counts from the end
when negative, as Python's indexing does; a (start, count) that passes the
end raises IndexError, while ch.values[a:b:step] and ch.raw[a:b] clip as
slices do and read only what they index. f.metadata and ch.metadata are
plain dicts, as `wfmtool info --json` gives them; ch.measure() and
f.measure() the measurements of libOstrelWfmMeasure, ostrel_wfm.measure()
a table over many files. With xarray installed, xarray.open_dataset(path,
engine="ostrel_wfm") opens a file lazily and open_mfdataset stacks many;
ostrel_wfm.dask works over folders of captures on dask.distributed.

Opening a file this process has open already shares that open; a file
another program holds raises WfmBusyError at once, or after up to wait=
seconds. Errors are OSErrors: WfmError for a file no loader accepts,
FileNotFoundError, IsADirectoryError and the like for one that cannot be
opened at all.

A file and its channels share one open file. Several threads may read it:
reads of different channels run at the same time, calls on one channel take
turns, and a file closed while another thread reads it makes that read raise
ValueError. Different files are independent.
"""

import array
import ctypes
import operator
import os
import warnings
import weakref
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

try:
    import numpy
except ImportError:  # NumPy is optional
    numpy = None

from . import _measure
from . import _spectrum
from ._open_files import OpenFile, OpenFiles
from ._library import LOADER_DIR_VARIABLE, FileChangedError, WfmBusyError, WfmError, candidate_dirs, host
from ._measure import Absent, MeasureError

__version__ = "0.1.0"
__all__ = ["open", "families", "measure", "File", "Channel", "Piece", "Absent", "WfmError", "WfmBusyError",
           "FileChangedError", "MeasureError", "LOADER_DIR_VARIABLE", "candidate_dirs"]


def __dir__() -> List[str]:
    """The API only: what the package's own imports and helpers are stays out."""
    return sorted(__all__ + ["__version__"])

_SEEK_FIRST = 0
_UNIT_SYMBOLS = {0: "V", 1: "A"}  # the vertical unit codes that have a symbol, as wfmtool plot labels them
_OPEN_FILES = OpenFiles()  # this process's open files, shared by the File objects over them
_LEVELS = (10.0, 50.0, 90.0)

PathLike = Union[str, bytes, "os.PathLike[str]"]
Window = Dict[str, Any]


def open(path: PathLike, loader_dir: Optional[PathLike] = None, wait: float = 0.0) -> "File":  # noqa: A001 (the module's open, like gzip.open)
    """Opens a waveform file with the loader of its family.

    The loaders are those of loader_dir (an absolute folder), else of the
    folder candidate_dirs() finds first. A file this process has open
    already is shared: the new File reads through the same open, and the
    file closes when the last File over it does. Raises WfmError (an
    OSError), with the reason the file was rejected, when no loader accepts
    it; WfmBusyError when another program or process holds it, at once or
    after trying again for up to wait seconds; FileNotFoundError,
    IsADirectoryError (or another OSError) when it cannot be opened at all;
    ValueError for a path with a null byte.
    """
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    loaders = host(loader_dir)
    opened = _OPEN_FILES.open(loaders.folder, path, wait, lambda: OpenFile(loaders, *loaders.open(path)),
                              WfmBusyError)
    return File(loaders, opened, path, None if loader_dir is None else loaders.folder)


def _reopened(path: str, loader_dir: Optional[str], channel: Optional[str] = None) -> Union["File", "Channel"]:
    """What a pickled File (or Channel) becomes: the file opened again by
    its path, in this process, or the channel of it."""
    f = open(path, loader_dir)
    return f if channel is None else f[channel]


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
        # A float arange holds each index exactly (below 2**53): no int64 temporary.
        times = numpy.arange(start, start + count, dtype=numpy.float64)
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

    def __init__(self, loaders, opened: OpenFile, path: str, loader_dir: Optional[str] = None) -> None:
        self._open = opened
        self._closed = False
        self._loaders = loaders
        self._loader_dir = loader_dir  # as given to open(): what a pickle opens with
        self.path = path
        self.family: str = opened.loader.family
        self.bitmap: int = self._open.bitmap
        self._numbers = list(self._open.channels)
        # Channels hold the file; the file holds them weakly, so no cycle
        # keeps a dropped file open until the cyclic collector runs.
        self._channel_objects: "weakref.WeakValueDictionary[int, Channel]" = weakref.WeakValueDictionary()

    @property
    def closed(self) -> bool:
        return self._closed or self._open.opened is None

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

    def keys(self) -> List[str]:
        """The names of the stored channels, as f.channels: f[name] for each."""
        return self.channels

    def items(self) -> List[Tuple[str, "Channel"]]:
        """(name, channel) of every stored channel, in channel order."""
        return [(ch.name, ch) for ch in self]

    def _chosen(self, channels: Optional[Sequence[Union[str, int]]]) -> List["Channel"]:
        if channels is None:
            return list(self)
        if isinstance(channels, (str, int)):
            raise TypeError(f"channels= is a list of names or numbers, not {channels!r}")
        return [self[c] for c in channels]

    def _read_all(self, start, count, channels, scaled: bool, dtype, out):
        _need_numpy("File.raw() and File.values()")
        from . import _reading
        chosen = self._chosen(channels)
        length = self._common_length(chosen)
        shape_count = None if out is None or numpy.ndim(out) != 2 else numpy.shape(out)[1]
        start, count = _checked_range(start, count if count is not None else shape_count, length, self.path)
        out = _output(out, (len(chosen), count), dtype, scaled)
        _reading.run([_reading.Job(ch._reader, start, count, out[i], ch._scaling() if scaled else None)
                      for i, ch in enumerate(chosen)])
        return out

    def raw(self, start: int = 0, count: Optional[int] = None, channels: Optional[Sequence[Union[str, int]]] = None,
            out: Optional["numpy.ndarray"] = None) -> "numpy.ndarray":
        """The raw samples [start, start + count) of every channel (or of
        those channels names), as a (channels, samples) uint8 array; the
        channels are read at once, on several threads, and must be equally
        long. A negative start counts from the end; out= is a C-contiguous
        uint8 array of that shape to read into (its width is the count
        when count is None), returned."""
        return self._read_all(start, count, channels, False, None, out)

    def values(self, start: int = 0, count: Optional[int] = None,
               channels: Optional[Sequence[Union[str, int]]] = None, dtype: Any = None,
               out: Optional["numpy.ndarray"] = None) -> "numpy.ndarray":
        """(raw - y_ref - y_or) * y_inc of every channel (or of those
        channels names), as a (channels, samples) array, read at once on
        several threads; row k is that channel's values(start, count, dtype),
        bit for bit. dtype is float64 (the default) or another float type,
        to which each float64 value is rounded once; out= as in raw(), of a
        float type."""
        return self._read_all(start, count, channels, True, dtype, out)

    def times(self, start: int = 0, count: Optional[int] = None,
              channels: Optional[Sequence[Union[str, int]]] = None) -> "numpy.ndarray":
        """The shared time axis x_or + i * x_inc in seconds; ValueError when
        the channels (or those named) have different time bases."""
        chosen = self._chosen(channels)
        length = self._common_length(chosen)
        bases = {(ch.x_or, ch.x_inc) for ch in chosen}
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
            handles = [first._handle(self._open), second._handle(self._open)]
            return _measure.measure_delay(lib, self._open.loader.api, handles[0], handles[1], chosen, self.path)

    def to_pandas(self, start: int = 0, count: Optional[int] = None,
                  channels: Optional[Sequence[Union[str, int]]] = None) -> "Any":
        """The values of every channel (or of those named) over samples
        [start, start + count) as a pandas DataFrame, one column per
        channel, indexed by time in seconds (named "time")."""
        import pandas
        chosen = [ch.name for ch in self._chosen(channels)]
        return pandas.DataFrame(dict(zip(chosen, self.values(start, count, chosen))),
                                index=pandas.Index(self.times(start, count, chosen), name="time"))

    def to_xarray(self, start: int = 0, count: Optional[int] = None,
                  channels: Optional[Sequence[Union[str, int]]] = None, decode_times: bool = False) -> "Any":
        """The values of every channel (or of those named) over samples
        [start, start + count), read now, as the xarray Dataset that
        xarray.open_dataset(path, engine="ostrel_wfm") gives lazily: the
        same variables, time axis, coordinates and attributes."""
        from .xarray_backend import dataset
        chosen = self._chosen(channels)
        ranges = {ch.name: _checked_range(start, count, len(ch), ch.name) for ch in chosen}
        first = {r[0] for r in ranges.values()}
        if len(first) > 1:  # a negative start from the ends of channels of different lengths
            raise ValueError(f"{self.path}: start {start} is not one sample of channels of different lengths")
        return dataset(self, chosen, lambda ch: ch.values(*ranges[ch.name]), self.path, bool(decode_times),
                       first.pop() if first else 0, count)

    def close(self) -> None:
        """Closes the channels and the file (once no other File of this
        process shares its open); closing again does nothing."""
        with self._open.lock:
            if self._closed:
                return
            self._closed = True
        self._open.release()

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

    def __reduce__(self):
        """A File pickles as its path: unpickled, it is opened again (a
        closed File does not pickle)."""
        self._check_open()
        return (_reopened, (self.path, self._loader_dir))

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
    """(start, count) within a channel of length samples: a negative start
    counts from the end, as Python's indexing does; count None runs to the
    end. A range that does not lie within the channel is an IndexError: a
    call asks for exactly count samples (a slice clips instead)."""
    given = start = _index(start, "samples")
    if start < 0:
        start += length
    count = length - start if count is None else _index(count, "samples")
    if not (0 <= start <= length and 0 <= count <= length - start):
        raise IndexError(f"{where}: samples {given} to {given + count} lie outside 0 to {length}"
                         if given >= 0 else f"{where}: start {given} of {length} samples")
    return start, count


_FLOAT64 = None if numpy is None else numpy.dtype(numpy.float64)


def _output(out, shape, dtype, scaled):
    """The array a read fills: out when given (checked: C-contiguous,
    writable, of that shape and a type the read can fill), else a new one
    of dtype (uint8 for raw samples, float64 values by default)."""
    if dtype is not None:
        if not scaled:
            raise TypeError("raw samples are uint8: dtype= is for values")
        dtype = numpy.dtype(dtype)
        if dtype.kind != "f":
            raise TypeError(f"values are read into a float type, not {dtype}")
    if out is None:
        return numpy.empty(shape, dtype=dtype or (_FLOAT64 if scaled else numpy.uint8))
    if not isinstance(out, numpy.ndarray):
        raise TypeError(f"out= is a NumPy array, not {type(out).__name__}")
    wanted = "a float type" if scaled else "uint8"
    if (out.dtype.kind != "f") if scaled else (out.dtype != numpy.uint8):
        raise TypeError(f"out= has type {out.dtype}, not {wanted}")
    if dtype is not None and out.dtype != dtype:
        raise TypeError(f"out= has type {out.dtype}, not dtype={dtype}")
    if out.shape != shape:
        raise ValueError(f"out= has shape {out.shape}, the read {shape}")
    if not (out.flags.c_contiguous and out.flags.writeable):
        raise ValueError("out= must be a C-contiguous, writable array")
    return out


def _one_dimensional(key):
    """The index of the one dimension a tuple key holds, as NumPy reads it
    for a 1-D array: a single ... stands for the whole axis, () and (...,)
    are the whole channel, and two indices are an IndexError."""
    if not isinstance(key, tuple):
        return key
    if sum(1 for k in key if k is Ellipsis) > 1:
        raise IndexError("an index can only have a single ellipsis ('...')")
    rest = tuple(k for k in key if k is not Ellipsis)
    if len(rest) > 1:
        raise IndexError(f"too many indices: a channel is 1-dimensional, but {len(rest)} were indexed")
    return rest[0] if rest else Ellipsis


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

    def __call__(self, start: int = 0, count: Optional[int] = None, dtype: Any = None,
                 out: Optional["numpy.ndarray"] = None):
        return self._channel._read(start, count, self._scaled, dtype, out)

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
        handle = None if self._file._closed else opened.channels.get(self.number)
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
    def units(self) -> str:
        """The symbol of the vertical unit ("V", "A"), "" for a code without one."""
        return _UNIT_SYMBOLS.get(self.y_unit, "")

    @property
    def sample_rate(self) -> float:
        """Samples per second, as metadata["sampleRate"] and `wfmtool info`
        give it (1 / x_inc rounded to float32; inf for x_inc 0): x_inc is
        the exact interval."""
        x_inc = self.x_inc
        return _float32(1.0 / x_inc) if x_inc else float("inf")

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

    def _read(self, start, count, scaled, dtype=None, out=None):
        if numpy is None:
            if dtype is not None or out is not None:
                _need_numpy("dtype= and out=")
            start, count = self._range(start, count)
            raw = self._read_raw(start, count)
            return _values(raw, *self._scaling()) if scaled else raw
        if out is not None and count is None and numpy.ndim(out) == 1:
            count = len(out)
        start, count = self._range(start, count)
        out = _output(out, (count,), dtype, scaled)
        if count:
            from . import _reading
            _reading.run([_reading.Job(self._reader, start, count, out, self._scaling() if scaled else None)])
        return out

    def _stepped(self, indices: range, scaled):
        """The samples of a range of indices with a step other than 1:
        read piece by piece from the lowest to the highest, only the stepped
        samples converted; a step longer than a piece reads each sample."""
        from . import _reading
        count, step = len(indices), abs(indices.step)
        low = min(indices[0], indices[-1])
        out = numpy.empty(count, dtype=numpy.float64 if scaled else numpy.uint8)
        filled = out if indices.step > 0 else out[::-1]
        per_piece = max(1, _reading.PIECE // step)
        scratch = numpy.empty(min((per_piece - 1) * step + 1, (count - 1) * step + 1), dtype=numpy.uint8)
        scaling = self._scaling() if scaled else None
        for k in range(0, count, per_piece):
            n = min(per_piece, count - k)
            covering = (n - 1) * step + 1
            self._reader(low + k * step, covering, scratch.ctypes.data)
            _reading.convert(scratch[:covering:step], scaling, filled[k:k + n])
        return out

    def _indexed(self, key, scaled):
        """The samples an index reaches: one sample for an integer, an array
        for a slice, an integer array or a boolean mask."""
        length = self.length
        key = _one_dimensional(key)
        if key is Ellipsis:
            return self._read(0, None, scaled)
        if isinstance(key, slice):
            indices = range(*key.indices(length))
            if not indices:
                return self._read(0, 0, scaled)
            if indices.step == 1:
                return self._read(indices.start, len(indices), scaled)
            if numpy is not None:
                return self._stepped(indices, scaled)
            low, high = min(indices[0], indices[-1]), max(indices[0], indices[-1])
            return self._read(low, high - low + 1, scaled)[indices.start - low::indices.step]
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
        # The raw samples from the lowest to the highest index; only those indexed converted.
        from . import _reading
        low = int(indices.min())
        picked = self._read(low, int(indices.max()) - low + 1, False)[indices - low]
        if not scaled:
            return picked
        out = numpy.empty(picked.size, dtype=numpy.float64)
        _reading.convert(picked, self._scaling(), out)
        return out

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
                "sampleRate": self.sample_rate,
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

    def spectrum(self, start: Optional[int] = None, count: Optional[int] = None,
                 seconds: Optional[Tuple[float, float]] = None, segment: Optional[int] = None,
                 overlap: Optional[int] = None, window: str = "hann", scaling: str = "density",
                 detrend: bool = True, peaks: int = 5, harmonics: int = 5) -> "Any":
        """The Welch-averaged spectrum of the channel by libOstrelWfmMeasure
        (scipy.signal.welch's estimate, bin for bin), over the whole channel,
        samples [start, start + count) or the samples whose time lies in
        seconds = (from, to): segments of `segment` samples (65536, or the
        whole window when shorter) overlapping by `overlap` (half), each with
        its mean removed unless detrend is False, tapered by `window`
        ("rectangular", "hann", "blackman-harris", "flat-top"), scaled as a
        density (unit**2/Hz) or a power (unit**2 per bin).

        An xarray DataArray over a "frequency" coordinate in hertz, named
        after the channel; its attrs say how it was taken (segment, overlap,
        segments, binWidth, sampleRate, noiseBandwidth, window, scaling),
        list the largest peaks (frequency, level, power) and hold a sine's
        figures of merit (thd, snr, sinad, sfdr in dB, enob in bits; absent
        ones as Absent). Raises MeasureError when there is no spectrum (a
        window shorter than a segment, no time base, no finite scale)."""
        import numpy
        import xarray

        lib = _measure.library(self._file._loaders.folder)
        opened = self._file._open
        where = f"{self._file.path} {self.name}"
        with opened.channel_locks[self.number]:
            handle = self._handle(opened)
            try:
                chosen = _spectrum.options(lib, start, count, seconds, segment or 65536, overlap, window, scaling,
                                           detrend)
                taken = _spectrum.spectrum(lib, opened.loader.api, handle, chosen, int(peaks), int(harmonics), where)
            except _spectrum.WindowTooShort as short:
                # A window shorter than the default segment is one segment of its own.
                if segment is not None or short.samples < 2:
                    raise
                chosen = _spectrum.options(lib, start, count, seconds, short.samples, overlap, window, scaling,
                                           detrend)
                taken = _spectrum.spectrum(lib, opened.loader.api, handle, chosen, int(peaks), int(harmonics), where)
        described, bins, peak_list, figures = taken
        unit = self.units or "unit"
        attrs = {"long_name": f"{self.name} power {'spectral density' if scaling == 'density' else 'spectrum'}",
                 "units": f"{unit}^2/Hz" if scaling == "density" else f"{unit}^2",
                 "window": window, "scaling": scaling, **described, "peaks": peak_list, "sine": figures}
        frequency = numpy.arange(len(bins), dtype=numpy.float64) * described["binWidth"]
        return xarray.DataArray(bins, dims=("frequency",), name=self.name, attrs=attrs,
                                coords={"frequency": ("frequency", frequency, {"units": "Hz",
                                                                               "long_name": "frequency"})})

    def __reduce__(self):
        """A Channel pickles as its file's path and its name."""
        self._file._check_open()
        return (_reopened, (self._file.path, self._file._loader_dir, self.name))

    def to_xarray(self, start: int = 0, count: Optional[int] = None, decode_times: bool = False) -> "Any":
        """The values of samples [start, start + count), read now, as an
        xarray DataArray named after the channel: the variable of
        f.to_xarray(), with its time coordinate and attributes."""
        return self._file.to_xarray(start, count, [self.name], decode_times)[self.name]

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


_ERROR_CHOICES = ("row", "warn", "raise")


def measure(paths: Union[PathLike, Sequence[PathLike]], channels: Optional[Sequence[Union[str, int]]] = None,
            jobs: Optional[int] = None, errors: str = "row", **options: Any) -> "Any":
    """ch.measure(**options) of every channel (or those named) of many
    files, as a pandas DataFrame: one row per file and channel, in the order
    given (a folder or a glob pattern gives its .wfm files, sorted). A
    statistic's fields become columns periodMean, periodMin, ...; an
    absent measurement is missing (pandas.NA) and its reason is in the
    "absent" column. Files are measured on up to jobs threads (default:
    the number of cores).

    A file that cannot be opened or measured, or lacks a channel asked for,
    does not stop the batch: with errors="row" (the default) it has a row
    whose "error" column says why (its channel is None when the file could
    not be opened), with errors="warn" it has no row and a RuntimeWarning
    names it, and errors="raise" raises at the first such file. Levels
    that no file could take raise at once."""
    import pandas
    from concurrent.futures import ThreadPoolExecutor
    from ._files import capture_paths

    if errors not in _ERROR_CHOICES:
        raise ValueError(f"errors={errors!r}: one of {', '.join(map(repr, _ERROR_CHOICES))}")
    _measure.check_levels(_measure.library(host().folder), options.get("levels", _LEVELS))

    def failed(path, name, error):
        if errors == "raise":
            raise error
        message = error.args[0] if isinstance(error, KeyError) else str(error)  # a KeyError's str() is quoted
        return [{"path": path, "channel": name, "error": message}]

    def channel_rows(f, path, key):
        try:
            ch = f[key]
            return [{"path": path, "channel": ch.name, **_measure.flat_row(ch.measure(**options)), "error": None}]
        except KeyError as error:
            return failed(path, key if isinstance(key, str) else f"CH{key + 1}", error)
        except MeasureError as error:
            return failed(path, f[key].name, error)

    def rows_of(path):
        try:
            f = open(path)
        except (OSError, MemoryError) as error:
            return failed(path, None, error)
        with f:
            return [row for key in (f.channels if channels is None else channels)
                    for row in channel_rows(f, path, key)]

    files = capture_paths(paths)
    with ThreadPoolExecutor(max_workers=jobs or os.cpu_count() or 1) as pool:
        rows = [row for file_rows in pool.map(rows_of, files) for row in file_rows]
    if errors == "warn":  # in the order of the files, from the caller's thread
        for row in rows:
            if row["error"] is not None:
                warnings.warn(f"not measured: {row['error']}", RuntimeWarning, stacklevel=2)
        rows = [row for row in rows if row["error"] is None]
    table = pandas.DataFrame(rows, columns=None if rows else ["path", "channel", "error"])
    if "error" in table.columns:  # last, after the measurements
        table = table[[c for c in table.columns if c != "error"] + ["error"]]
    for column in table.columns:
        if column not in ("path", "channel", "absent", "error") and table[column].dtype == object:
            table[column] = pandas.array(table[column].tolist(), dtype="Float64")
    return table
