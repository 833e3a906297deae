"""The measurement library, libOstrelWfmMeasure.so, through ctypes: the
numbers a scope shows, computed by the same C code the other hosts use, so
Python gives them bit for bit as C does."""

import ctypes
import functools
import os
from typing import Any, Dict, Optional, Sequence, Tuple, Union

MEASURE_LIBRARY = "libOstrelWfmMeasure.so"

# wfm_measure.h
_OK = 0
_WHOLE, _SAMPLES, _SECONDS = 0, 1, 2
_ALL, _AMPLITUDE_ONLY = 0, 1

_int32, _int64, _double = ctypes.c_int32, ctypes.c_int64, ctypes.c_double


class _Options(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("window", _int32), ("start", _int64), ("count", _int64),
                ("from_", _double), ("to", _double), ("lowPercent", _double), ("midPercent", _double),
                ("highPercent", _double), ("what", _int32), ("threads", _int32)]


class _Value(ctypes.Structure):
    _fields_ = [("status", _int32), ("value", _double)]


class _Stats(ctypes.Structure):
    _fields_ = [("status", _int32), ("count", _int64), ("mean", _double), ("min", _double), ("max", _double),
                ("stddev", _double)]


# The fields of WfmMeasureResult after its header, in order, with their kind.
VALUES = ("maximum", "minimum", "peakToPeak", "top", "base", "amplitude", "mean", "rms", "acRms", "overshoot",
          "preshoot", "lowLevel", "midLevel", "highLevel", "cycleMean", "cycleRms", "firstRising", "firstFalling")
STATS = ("period", "frequency", "positiveWidth", "negativeWidth", "dutyCycle", "riseTime", "fallTime", "riseSlew",
         "fallSlew")
COUNTS = ("risingEdges", "fallingEdges", "pulses")


class _Result(ctypes.Structure):
    _fields_ = ([("size", ctypes.c_uint32), ("status", _int32), ("first", _int64), ("count", _int64)] +
                [(name, _Value) for name in VALUES] + [(name, _Stats) for name in STATS] +
                [(name, _int64) for name in COUNTS] + [("edgeCounts", _int32)])


class _Delay(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("status", _int32), ("delay", _Value), ("phase", _Value)]


class Absent:
    """A measurement that does not apply to the window, with the reason
    ("no edge", "too few cycles", ...). It is falsy and never a number."""

    __slots__ = ("reason",)

    def __init__(self, reason: str) -> None:
        self.reason = reason

    def __bool__(self) -> bool:
        return False

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Absent) and other.reason == self.reason

    def __hash__(self) -> int:
        return hash(("Absent", self.reason))

    def __repr__(self) -> str:
        return f"Absent({self.reason!r})"


Measurement = Union[float, Absent]
Statistics = Union[Dict[str, float], Absent]


class MeasureError(Exception):
    """Nothing could be measured: a read failed, or the options were refused."""


class _Library:
    def __init__(self, folder: str) -> None:
        library = ctypes.CDLL(os.path.join(folder, MEASURE_LIBRARY), mode=os.RTLD_NOW | os.RTLD_LOCAL)
        self.defaults = library.wfmMeasureDefaults
        self.defaults.restype, self.defaults.argtypes = None, [ctypes.POINTER(_Options)]
        self.status_text = library.wfmMeasureStatusText
        self.status_text.restype, self.status_text.argtypes = ctypes.c_char_p, [_int32]
        self.channel = library.wfmMeasureChannel
        self.channel.restype = _int32
        self.channel.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(_Options), ctypes.POINTER(_Result)]
        self.delay = library.wfmMeasureDelay
        self.delay.restype = _int32
        self.delay.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(_Options),
                               ctypes.POINTER(_Delay)]

    def reason(self, status: int) -> str:
        return self.status_text(status).decode()


@functools.lru_cache(maxsize=None)
def library(folder: str) -> _Library:
    """The measurement library beside the host library of folder, loaded once."""
    return _Library(folder)


def options(lib: _Library, start: Optional[int], count: Optional[int], seconds: Optional[Tuple[float, float]],
            levels: Sequence[float], amplitude_only: bool) -> _Options:
    """WfmMeasureOptions for a window of samples (start, count), of seconds
    (from, to) or the whole channel."""
    chosen = _Options()
    lib.defaults(ctypes.byref(chosen))
    if seconds is not None:
        if start is not None or count is not None:
            raise ValueError("a window is given in samples or in seconds, not both")
        chosen.window, (chosen.from_, chosen.to) = _SECONDS, (float(seconds[0]), float(seconds[1]))
    elif start is not None or count is not None:
        chosen.window, chosen.start = _SAMPLES, 0 if start is None else int(start)
        chosen.count = 2**62 if count is None else int(count)  # a count past the end stops there
        if chosen.start < 0 or chosen.count < 0:
            raise ValueError(f"window start {chosen.start} and count {chosen.count} must not be negative")
    low, mid, high = (float(level) for level in levels)
    chosen.lowPercent, chosen.midPercent, chosen.highPercent = low, mid, high
    chosen.what = _AMPLITUDE_ONLY if amplitude_only else _ALL
    return chosen


def _value(lib: _Library, value: _Value) -> Measurement:
    return value.value if value.status == _OK else Absent(lib.reason(value.status))


def _stats(lib: _Library, stats: _Stats) -> Statistics:
    if stats.status != _OK:
        return Absent(lib.reason(stats.status))
    return {"count": stats.count, "mean": stats.mean, "min": stats.min, "max": stats.max, "stddev": stats.stddev}


def measure_channel(lib: _Library, api: Any, handle: int, chosen: _Options, where: str) -> Dict[str, Any]:
    """Every measurement of one channel, as a dict in the order of the C result."""
    result = _Result(size=ctypes.sizeof(_Result))
    status = lib.channel(ctypes.addressof(api), handle, ctypes.byref(chosen), ctypes.byref(result))
    if status != _OK:
        raise MeasureError(f"{where}: {lib.reason(status)}")
    measured: Dict[str, Any] = {"first": result.first, "count": result.count}
    measured.update((name, _value(lib, getattr(result, name))) for name in VALUES)
    measured.update((name, _stats(lib, getattr(result, name))) for name in STATS)
    counted = result.edgeCounts == _OK  # else the edges were not looked for: no count
    measured.update((name, getattr(result, name) if counted else Absent(lib.reason(result.edgeCounts)))
                    for name in COUNTS)
    return measured


def measure_delay(lib: _Library, api: Any, a: int, b: int, chosen: _Options, where: str) -> Dict[str, Measurement]:
    delay = _Delay(size=ctypes.sizeof(_Delay))
    status = lib.delay(ctypes.addressof(api), a, b, ctypes.byref(chosen), ctypes.byref(delay))
    if status != _OK:
        raise MeasureError(f"{where}: {lib.reason(status)}")
    return {"delay": _value(lib, delay.delay), "phase": _value(lib, delay.phase)}


def flat_row(measured: Dict[str, Any]) -> Dict[str, Any]:
    """One table row: a statistic's fields as name_mean, name_min, ...; an
    absent value as None, its reason in the row's "absent" column."""
    row: Dict[str, Any] = {}
    absent = []
    for name, value in measured.items():
        if name in STATS:
            for field in ("count", "mean", "min", "max", "stddev"):
                row[f"{name}_{field}"] = None if isinstance(value, Absent) else value[field]
        else:
            row[name] = None if isinstance(value, Absent) else value
        if isinstance(value, Absent):
            absent.append(f"{name}: {value.reason}")
    row["absent"] = "; ".join(absent)
    return row
