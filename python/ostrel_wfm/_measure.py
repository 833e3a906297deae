"""The measurement library, libOstrelWfmMeasure.so, through ctypes: the
numbers a scope shows, computed by the same C code the other hosts use, so
Python gives them bit for bit as C does."""

import ctypes
import functools
import os
from typing import Any, Dict, NamedTuple, Optional, Sequence, Tuple, Union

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


# The table of measurements (wfmMeasureFieldAt): kinds and the C type of each.
_KIND_VALUE, _KIND_STATS, _KIND_COUNT, _KIND_DELAY = 0, 1, 2, 3
_MEMBER_TYPES = {_KIND_VALUE: _Value, _KIND_STATS: _Stats, _KIND_COUNT: _int64, _KIND_DELAY: _Value}


class _Field(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("kind", _int32), ("unit", _int32), ("offset", ctypes.c_uint32),
                ("statusOffset", ctypes.c_uint32), ("key", ctypes.c_char_p), ("label", ctypes.c_char_p)]


class Field(NamedTuple):
    """One quantity of the measurement library's table: its key (the name
    every host uses), its label in words, its unit rule ("channel",
    "seconds", "hertz", "percent", "channelPerSecond", "count", "degrees")
    and its kind ("value", "statistics", "count", "delay")."""
    key: str
    label: str
    unit: str
    kind: str
    code: int  # the kind, as the C table gives it
    offset: int
    status_offset: int  # of the status saying whether the member holds a number


def _struct_over(header: Any, fields: Sequence[Field]) -> Any:
    """A ctypes struct of the header's fields and the members the table
    places after them, as bytes read through the table's offsets."""
    end = max([f.offset + ctypes.sizeof(_MEMBER_TYPES[f.code]) for f in fields] +
              [f.status_offset + ctypes.sizeof(_int32) for f in fields] + [ctypes.sizeof(header)])
    end = -(-end // 8) * 8
    return type("_" + header.__name__.strip("_") + "Struct", (header,),
                {"_fields_": [("members", ctypes.c_char * (end - ctypes.sizeof(header)))]})


class _ResultHeader(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("status", _int32), ("first", _int64), ("count", _int64)]


class _DelayHeader(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("status", _int32)]


def _member(struct: Any, field: Field) -> Any:
    value = _MEMBER_TYPES[field.code].from_buffer(struct, field.offset)
    return value.value if field.code == _KIND_COUNT else value


def _count(lib: "_Library", struct: Any, field: Field) -> Union[int, "Absent"]:
    """A count, or Absent when the edges were not looked for."""
    status = _int32.from_buffer(struct, field.status_offset).value
    return _member(struct, field) if status == _OK else Absent(lib.reason(status))


class Measurements(dict):
    """The measurements of one channel, by key in the order of the library's
    table; .statistics names the keys whose values are statistics over edges
    or cycles (a dict, or Absent)."""

    statistics: frozenset = frozenset()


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
        self.library = library  # the spectrum functions (_spectrum.py) take theirs from it
        self.defaults = library.wfmMeasureDefaults
        self.defaults.restype, self.defaults.argtypes = None, [ctypes.POINTER(_Options)]
        self.status_text = library.wfmMeasureStatusText
        self.status_text.restype, self.status_text.argtypes = ctypes.c_char_p, [_int32]
        self.channel = library.wfmMeasureChannel
        self.channel.restype = _int32
        self.channel.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(_Options), ctypes.c_void_p]
        self.delay = library.wfmMeasureDelay
        self.delay.restype = _int32
        self.delay.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(_Options),
                               ctypes.c_void_p]

        field_at = library.wfmMeasureFieldAt
        field_at.restype, field_at.argtypes = _int32, [_int32, ctypes.POINTER(_Field)]
        unit_name, kind_name = library.wfmMeasureUnitName, library.wfmMeasureKindName
        for name in (unit_name, kind_name):
            name.restype, name.argtypes = ctypes.c_char_p, [_int32]
        fields = []
        for index in range(library.wfmMeasureFieldCount()):
            entry = _Field(size=ctypes.sizeof(_Field))
            if field_at(index, ctypes.byref(entry)) != _OK or entry.size != ctypes.sizeof(_Field):
                raise MeasureError(f"{MEASURE_LIBRARY}: no entry {index} in its table of measurements")
            fields.append(Field(entry.key.decode(), entry.label.decode(), unit_name(entry.unit).decode(),
                                kind_name(entry.kind).decode(), entry.kind, entry.offset, entry.statusOffset))
        self.fields: Tuple[Field, ...] = tuple(fields)
        self.channel_fields = tuple(f for f in fields if f.code != _KIND_DELAY)
        self.delay_fields = tuple(f for f in fields if f.code == _KIND_DELAY)
        self.statistics = frozenset(f.key for f in fields if f.code == _KIND_STATS)
        self.result_type = _struct_over(_ResultHeader, self.channel_fields)
        self.delay_type = _struct_over(_DelayHeader, self.delay_fields)

    def reason(self, status: int) -> str:
        return self.status_text(status).decode()


@functools.lru_cache(maxsize=None)
def library(folder: str) -> _Library:
    """The measurement library beside the host library of folder, loaded once."""
    return _Library(folder)


_BAD_LEVELS = 14  # wfm_measure.h: WFM_MEASURE_BAD_LEVELS


def check_levels(lib: "_Library", levels: Sequence[float]) -> Tuple[float, float, float]:
    """levels as (low, mid, high): TypeError unless three numbers, and the
    MeasureError the library gives levels outside its rule (within 0..100 %,
    low < mid < high), raised before any channel is measured."""
    try:
        chosen = tuple(float(level) for level in levels)
    except (TypeError, ValueError):
        chosen = ()
    if len(chosen) != 3:
        raise TypeError(f"levels={levels!r}: not three numbers (low, mid, high), as (10, 50, 90)")
    if not (0 <= chosen[0] < chosen[1] < chosen[2] <= 100):
        raise MeasureError(f"levels={tuple(levels)!r}: {lib.reason(_BAD_LEVELS)}")
    return chosen  # type: ignore[return-value]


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
    low, mid, high = check_levels(lib, levels)
    chosen.lowPercent, chosen.midPercent, chosen.highPercent = low, mid, high
    chosen.what = _AMPLITUDE_ONLY if amplitude_only else _ALL
    return chosen


def _value(lib: _Library, value: _Value) -> Measurement:
    return value.value if value.status == _OK else Absent(lib.reason(value.status))


def _stats(lib: _Library, stats: _Stats) -> Statistics:
    if stats.status != _OK:
        return Absent(lib.reason(stats.status))
    return {"count": stats.count, "mean": stats.mean, "min": stats.min, "max": stats.max, "stddev": stats.stddev}


def measure_channel(lib: _Library, api: Any, handle: int, chosen: _Options, where: str) -> Measurements:
    """Every measurement of one channel, by the keys of the library's table, in its order."""
    result = lib.result_type(size=ctypes.sizeof(lib.result_type))
    status = lib.channel(ctypes.addressof(api), handle, ctypes.byref(chosen), ctypes.byref(result))
    if status != _OK:
        raise MeasureError(f"{where}: {lib.reason(status)}")
    measured = Measurements(first=result.first, count=result.count)
    measured.statistics = lib.statistics
    for field in lib.channel_fields:
        if field.code == _KIND_COUNT:
            measured[field.key] = _count(lib, result, field)
        else:
            member = _member(result, field)
            measured[field.key] = _stats(lib, member) if field.code == _KIND_STATS else _value(lib, member)
    return measured


def measure_delay(lib: _Library, api: Any, a: int, b: int, chosen: _Options, where: str) -> Dict[str, Measurement]:
    delay = lib.delay_type(size=ctypes.sizeof(lib.delay_type))
    status = lib.delay(ctypes.addressof(api), a, b, ctypes.byref(chosen), ctypes.byref(delay))
    if status != _OK:
        raise MeasureError(f"{where}: {lib.reason(status)}")
    return {field.key: _value(lib, _member(delay, field)) for field in lib.delay_fields}


def flat_row(measured: Measurements) -> Dict[str, Any]:
    """One table row: a statistic's fields as periodMean, periodMin, ...; an
    absent value as None, its reason in the row's "absent" column."""
    row: Dict[str, Any] = {}
    absent = []
    for name, value in measured.items():
        if name in measured.statistics:
            for field in ("mean", "min", "max", "stddev", "count"):  # as wfmtool measure --csv has them
                row[name + field.capitalize()] = None if isinstance(value, Absent) else value[field]
        else:
            row[name] = None if isinstance(value, Absent) else value
        if isinstance(value, Absent):
            absent.append(f"{name}: {value.reason}")
    row["absent"] = "; ".join(absent)
    return row
