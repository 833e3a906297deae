"""Ostrel oscilloscope waveform files, read through the ostrel-wfm loaders.

    import ostrel_wfm
    with ostrel_wfm.open("capture.wfm") as f:
        ch = f["CH1"]
        raw, volts, seconds = ch.raw(), ch.values(), ch.times()

value of a raw sample = (raw - y_ref - y_or) * y_inc, in the channel's unit;
time of sample i = x_or + i * x_inc, in seconds.

With NumPy, raw() gives a uint8 array and values() and times() float64
arrays; without it, bytes and array.array("d").

A file and its channels share one open file; calls into it from several
threads take turns, and a file closed while another thread reads it makes
that read raise ValueError. Different files are independent.
"""

import array
import ctypes
import operator
import os
import threading
import weakref

try:
    import numpy
except ImportError:  # NumPy is optional
    numpy = None

from ._library import LOADER_DIR_VARIABLE, WfmBusyError, WfmError, candidate_dirs, host

__version__ = "0.1.0"
__all__ = ["open", "families", "File", "Channel", "Piece", "WfmError", "WfmBusyError", "LOADER_DIR_VARIABLE",
           "candidate_dirs"]

_SEEK_FIRST = 0
_INT32_MAX = 2**31 - 1
_CHANNELS = 32  # bits of the channel bitmap


def open(path, loader_dir=None):  # noqa: A001 (the module's open, like gzip.open)
    """Opens a waveform file with the loader of its family.

    The loaders are those of loader_dir (an absolute folder), else of the
    folder candidate_dirs() finds first. Raises WfmError, with the reason the
    file was rejected, when no loader accepts it; WfmBusyError when another
    open holds it; FileNotFoundError (or another OSError) when it cannot be
    opened at all; ValueError for a path with a null byte.
    """
    path = os.fspath(path)
    loaders = host(loader_dir)
    return File(loaders, *loaders.open(path), path)


def families(loader_dir=None):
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


class _OpenFile:
    """The host library's open file and its channel handles, closed once.

    Every call into the loader takes the lock, so a close from one thread
    waits for a read in another and that read's next call sees the file
    closed, never freed memory."""

    def __init__(self, host, opened, handle, loader):
        self.lock = threading.Lock()
        self.host = host
        self.opened = opened
        self.handle = handle
        self.loader = loader
        self.bitmap = loader.wfmGetBm(handle)
        self.channels = {}
        for n in range(_CHANNELS):
            if self.bitmap >> n & 1:
                channel = loader.chOpen(handle, n)
                if channel:
                    self.channels[n] = channel

    def close(self):
        with self.lock:
            if self.opened is None:
                return
            for channel in self.channels.values():
                self.loader.chClose(channel)
            self.channels = {}
            self.host.close(self.opened)
            self.opened = None


class File:
    """An open waveform file; made by ostrel_wfm.open().

    f.family is the family's name, f.channels the names of the stored
    channels ("CH1" ... "CH4"); f["CH2"] and f[1] both give channel 2 (the
    number counts from 0, as the loaders count). Closing the file (close(),
    or leaving its with block) closes its channels too; so does dropping the
    last reference to the file and its channels.
    """

    def __init__(self, loaders, opened, handle, loader, path):
        self._open = _OpenFile(loaders, opened, handle, loader)
        self.path = path
        self.family = loader.family
        self.bitmap = self._open.bitmap
        self._numbers = list(self._open.channels)
        # Channels hold the file; the file holds them weakly, so no cycle
        # keeps a dropped file open until the cyclic collector runs.
        self._channel_objects = weakref.WeakValueDictionary()

    @property
    def closed(self):
        return self._open.opened is None

    @property
    def channels(self):
        """Names of the stored channels, in channel order."""
        return [f"CH{n + 1}" for n in self._numbers]

    def _number(self, key):
        if isinstance(key, str):
            name = key.upper()
            return int(name[2:]) - 1 if name.startswith("CH") and name[2:].isdigit() else None
        return _index(key, "channels")

    def __getitem__(self, key):
        number = self._number(key)
        if number not in self._numbers:
            raise KeyError(f"{key!r}: not stored in {self.path} (stored: {', '.join(self.channels) or 'none'})")
        self._check_open()
        channel = self._channel_objects.get(number)
        if channel is None:
            channel = self._channel_objects.setdefault(number, Channel(self, number))
        return channel

    def __iter__(self):
        self._check_open()
        return iter([self[n] for n in self._numbers])

    def __len__(self):
        return len(self._numbers)

    def __contains__(self, key):
        try:
            self[key]
        except (KeyError, TypeError):
            return False
        return True

    def close(self):
        """Closes the channels and the file; closing again does nothing."""
        self._open.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # interpreter shutdown: ctypes may be gone already
            pass

    def _check_open(self):
        if self.closed:
            raise ValueError(f"{self.path} is closed")

    def __repr__(self):
        state = "closed" if self.closed else ", ".join(self.channels)
        return f"<ostrel_wfm.File {self.path!r} {self.family}: {state}>"


def _getter(function, doc):
    """A property calling the loader's getter on the live channel handle."""
    return property(lambda self: self._call(function), doc=doc)


# Samples per call into the loader: a close waits for one piece at most.
_PIECE = 1 << 20


class Channel:
    """One stored channel of an open file; get it with f["CH1"] or f[0].

    len(ch) samples. raw(), values() and times() read [start, start + count)
    (count None: to the end); ch[i] is one raw sample, ch[a:b] (any step)
    the raw samples of a slice; chunks(size) streams the channel in pieces.
    """

    def __init__(self, file, number):
        self._file = file  # kept alive while a channel is in use
        self.number = number
        self.name = f"CH{number + 1}"

    def _call(self, function, *arguments):
        """The loader's function on the channel's handle, under the file's lock."""
        opened = self._file._open
        with opened.lock:
            handle = opened.channels.get(self.number)
            if handle is None:
                raise ValueError(f"{self.name} of {self._file.path} is closed (its file was closed)")
            return getattr(opened.loader, function)(handle, *arguments)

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
    def length(self):
        """Number of samples; a negative stored length counts as none."""
        return max(0, self._call("chGetLength"))

    def __len__(self):
        return self.length

    def _range(self, start, count):
        start = _index(start, "samples")
        length = self.length
        count = length - start if count is None else _index(count, "samples")
        if not (0 <= start <= length and 0 <= count <= length - start):
            raise IndexError(f"{self.name}: samples {start} to {start + count} lie outside 0 to {length}")
        return start, count

    def _read_into(self, address, start, count):
        done = 0
        while done < count:
            at = start + done
            # A read never moves the position: seek to each piece's first sample.
            placed = self._call("chSeek", at, _SEEK_FIRST) == 0
            got = self._call("chRead", min(count - done, _PIECE), address + done) if placed else 0
            if got <= 0:
                raise WfmError(self._file.path, f"{self.name}: sample {at} of {self.length} cannot be read "
                                                "(the file ends early or a read failed)", self._file.family)
            done += got

    def raw(self, start=0, count=None):
        """The raw samples [start, start + count), read straight into a new
        uint8 array (bytes without NumPy)."""
        start, count = self._range(start, count)
        if numpy is not None:
            samples = numpy.empty(count, dtype=numpy.uint8)
            if count:
                self._read_into(samples.ctypes.data, start, count)
            return samples
        samples = bytearray(count)
        if count:
            self._read_into(ctypes.addressof((ctypes.c_char * count).from_buffer(samples)), start, count)
        return bytes(samples)

    def values(self, start=0, count=None):
        """(raw - y_ref - y_or) * y_inc for the samples [start, start + count), float64."""
        return _values(self.raw(start, count), self.y_ref + self.y_or, self.y_inc)

    def times(self, start=0, count=None):
        """x_or + i * x_inc for the samples [start, start + count), float64 seconds."""
        start, count = self._range(start, count)
        return _times(start, count, self.x_or, self.x_inc)

    def __getitem__(self, key):
        length = self.length
        if isinstance(key, slice):
            indices = range(*key.indices(length))
            if not indices:
                return self.raw(0, 0)
            # The samples from the slice's lowest to its highest index, then stepped.
            low, high = min(indices[0], indices[-1]), max(indices[0], indices[-1])
            covering = self.raw(low, high - low + 1)
            return covering if indices.step == 1 else covering[::indices.step]
        key = _index(key, "samples")
        index = key + length if key < 0 else key
        if not 0 <= index < length:
            raise IndexError(f"{self.name}: sample {key} of {length}")
        return self.raw(index, 1)[0]

    def __iter__(self):
        # Without this, Python would iterate by indexing until IndexError.
        for piece in self.chunks(1 << 16):
            yield from piece.raw

    def chunks(self, size, start=0, count=None):
        """Pieces of up to size samples covering [start, start + count), each
        read when it is reached, for channels too large to hold at once."""
        if size < 1:
            raise ValueError(f"chunk size {size} is not positive")
        start, count = self._range(start, count)
        offset_levels, y_inc = self.y_ref + self.y_or, self.y_inc
        x_or, x_inc = self.x_or, self.x_inc
        for first in range(start, start + count, size):
            raw = self.raw(first, min(size, start + count - first))
            yield Piece(first, raw, offset_levels, y_inc, x_or, x_inc)

    def __repr__(self):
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

    def __len__(self):
        return len(self.raw)

    def values(self):
        return _values(self.raw, *self._scaling)

    def times(self):
        return _times(self.start, len(self.raw), *self._time_base)

    def __repr__(self):
        return f"<ostrel_wfm.Piece samples {self.start} to {self.start + len(self.raw)}>"
