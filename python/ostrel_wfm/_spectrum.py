"""Spectra through the measurement library's spectrum functions
(wfm_spectrum.h), by ctypes: the Welch estimate, its peaks and a sine's
figures of merit, as the tool and C give them."""

import ctypes
from typing import Any, Dict, List, Optional, Tuple

from . import _measure

_int32, _int64, _double = ctypes.c_int32, ctypes.c_int64, ctypes.c_double

# wfm_spectrum.h
TAPERS = {"rectangular": 0, "hann": 1, "blackman-harris": 2, "flat-top": 3}
SCALINGS = {"density": 0, "power": 1}
_MAX_SEGMENT = 1 << 24


class _Options(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("window", _int32), ("start", _int64), ("count", _int64),
                ("from_", _double), ("to", _double), ("segment", _int64), ("overlap", _int64),
                ("taper", _int32), ("scaling", _int32), ("detrend", _int32), ("threads", _int32)]


class _Result(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("status", _int32), ("first", _int64), ("count", _int64),
                ("segments", _int64), ("bins", _int64), ("binWidth", _double), ("sampleRate", _double),
                ("noiseBandwidth", _double), ("taper", _int32), ("scaling", _int32)]


class _Peak(ctypes.Structure):
    _fields_ = [("bin", _int64), ("frequency", _double), ("level", _double), ("power", _double)]


_FIGURES = ("thd", "snr", "sinad", "sfdr", "enob", "noise")


class _Sine(ctypes.Structure):
    _fields_ = ([("size", ctypes.c_uint32), ("status", _int32), ("frequency", _measure._Value),
                 ("power", _measure._Value), ("harmonics", _int32)] +
                [(name, _measure._Value) for name in _FIGURES])


def _functions(lib: Any) -> Any:
    c = lib.library
    if not getattr(c, "_spectrum_typed", False):
        c.wfmSpectrumDefaults.argtypes = [ctypes.POINTER(_Options)]
        c.wfmSpectrumChannel.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(_Options),
                                         ctypes.POINTER(_Result), ctypes.POINTER(_double), _int64]
        c.wfmSpectrumPeaks.argtypes = [ctypes.POINTER(_Result), ctypes.POINTER(_double), _int32,
                                       ctypes.POINTER(_Peak), ctypes.POINTER(_int32)]
        c.wfmSpectrumSineFigures.argtypes = [ctypes.POINTER(_Result), ctypes.POINTER(_double), _int32,
                                             ctypes.POINTER(_Sine)]
        c._spectrum_typed = True
    return c


def options(lib: Any, start: Optional[int], count: Optional[int], seconds: Optional[Tuple[float, float]],
            segment: int, overlap: Optional[int], window: str, scaling: str, detrend: bool) -> _Options:
    """WfmSpectrumOptions, checked here so a bad setting says which."""
    if window not in TAPERS:
        raise ValueError(f"window={window!r}: not one of {', '.join(TAPERS)}")
    if scaling not in SCALINGS:
        raise ValueError(f"scaling={scaling!r}: not one of {', '.join(SCALINGS)}")
    if not 2 <= int(segment) <= _MAX_SEGMENT:
        raise ValueError(f"segment={segment}: a segment holds 2 to {_MAX_SEGMENT} samples")
    if overlap is not None and not 0 <= int(overlap) < int(segment):
        raise ValueError(f"overlap={overlap}: consecutive segments share 0 to segment - 1 samples")
    window_of = _measure.options(lib, start, count, seconds, (10.0, 50.0, 90.0), True)
    chosen = _Options()
    _functions(lib).wfmSpectrumDefaults(ctypes.byref(chosen))
    chosen.window, chosen.start, chosen.count = window_of.window, window_of.start, window_of.count
    chosen.from_, chosen.to = window_of.from_, window_of.to
    chosen.segment, chosen.overlap = int(segment), -1 if overlap is None else int(overlap)
    chosen.taper, chosen.scaling, chosen.detrend = TAPERS[window], SCALINGS[scaling], 1 if detrend else 0
    return chosen


def spectrum(lib: Any, api: Any, handle: int, chosen: _Options, peaks: int, harmonics: int,
             where: str) -> Tuple[Dict[str, Any], Any, List[Dict[str, Any]], Dict[str, Any]]:
    """(what the bins are, the bins as a float64 array, the peaks, the sine's figures)."""
    import numpy  # only a spectrum needs it

    c = _functions(lib)
    bins = numpy.zeros(chosen.segment // 2 + 1, dtype=numpy.float64)
    result = _Result()
    result.size = ctypes.sizeof(_Result)
    status = c.wfmSpectrumChannel(ctypes.addressof(api), handle, ctypes.byref(chosen), ctypes.byref(result),
                                  bins.ctypes.data_as(ctypes.POINTER(_double)), len(bins))
    if status == _WINDOW_TOO_SHORT:
        raise WindowTooShort(f"{where}: {lib.reason(status)} ({result.count} samples in the window, segments of "
                             f"{chosen.segment})", result.count)
    if status != _measure._OK:
        raise _measure.MeasureError(f"{where}: {lib.reason(status)}")
    pointer = bins.ctypes.data_as(ctypes.POINTER(_double))
    found, table = _int32(), (_Peak * max(peaks, 1))()
    c.wfmSpectrumPeaks(ctypes.byref(result), pointer, peaks, table, ctypes.byref(found))
    peak_list = [{"frequency": p.frequency, "level": p.level, "power": p.power, "bin": p.bin}
                 for p in table[:found.value]]
    sine = _Sine()
    sine.size = ctypes.sizeof(_Sine)
    c.wfmSpectrumSineFigures(ctypes.byref(result), pointer, harmonics, ctypes.byref(sine))
    figures: Dict[str, Any]
    if sine.status != _measure._OK:
        figures = {"absent": lib.reason(sine.status)}
    else:
        figures = {"frequency": _measure._value(lib, sine.frequency), "power": _measure._value(lib, sine.power),
                   "harmonics": sine.harmonics}
        figures.update({name: _measure._value(lib, getattr(sine, name)) for name in _FIGURES})
    described = {"first": result.first, "count": result.count, "segment": chosen.segment,
                 "overlap": chosen.segment // 2 if chosen.overlap == -1 else chosen.overlap,
                 "segments": result.segments, "binWidth": result.binWidth, "sampleRate": result.sampleRate,
                 "noiseBandwidth": result.noiseBandwidth}
    return described, bins, peak_list, figures


_WINDOW_TOO_SHORT = 17  # wfm_measure.h: WFM_MEASURE_WINDOW_TOO_SHORT


class WindowTooShort(_measure.MeasureError):
    """Fewer samples in the window than one segment holds."""

    def __init__(self, message: str, samples: int) -> None:
        super().__init__(message)
        self.samples = samples
