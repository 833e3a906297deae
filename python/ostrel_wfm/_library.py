"""Finding and loading the loader libraries and their check libraries."""

import ctypes
import functools
import os
import sys
import sysconfig

FAMILIES = ("Belvo", "Corvel", "Ulmar", "Tavik")
LOADER_DIR_VARIABLE = "OSTREL_WFM_LOADER_DIR"

# wfm_check.h: how far a file got through a family's rules.
CHECK_ACCEPTED = 0
CHECK_UNOPENED = 1
CHECK_FOREIGN = 2

_REASON_SIZE = 512

_c_int32 = ctypes.c_int32
_c_double = ctypes.c_double
_handle = ctypes.c_void_p

# The seventeen functions of wfm.h: result type and argument types.
_LOADER_FUNCTIONS = {
    "wfmOpen": (_handle, [ctypes.c_char_p]),
    "wfmClose": (_c_int32, [_handle]),
    "wfmGetBm": (ctypes.c_uint32, [_handle]),
    "chOpen": (_handle, [_handle, _c_int32]),
    "chClose": (_c_int32, [_handle]),
    "chSeek": (_c_int32, [_handle, _c_int32, _c_int32]),
    "chRead": (_c_int32, [_handle, _c_int32, ctypes.c_void_p]),
    "chGetLength": (_c_int32, [_handle]),
    "chGetDotSize": (_c_int32, [_handle]),
    "chGetYUnit": (_c_int32, [_handle]),
    "chGetYOr": (_c_int32, [_handle]),
    "chGetYRef": (_c_int32, [_handle]),
    "chGetYInc": (_c_double, [_handle]),
    "chGetXRef": (_c_int32, [_handle]),
    "chGetXUnit": (_c_int32, [_handle]),
    "chGetXOr": (_c_double, [_handle]),
    "chGetXInc": (_c_double, [_handle]),
}


class WfmError(Exception):
    """A file that no loader accepts, or a channel that cannot be read.

    ``path`` is the file, ``reason`` one line saying why; when the check
    libraries are installed, ``family`` is the family whose rules the file
    got furthest through (None when it could not be opened at all).
    """

    def __init__(self, path, reason, family=None):
        super().__init__(f"{path}: {reason}")
        self.path = path
        self.reason = reason
        self.family = family


def _bind(library, name, result, arguments):
    function = getattr(library, name)
    function.restype = result
    function.argtypes = arguments
    return function


class Loader:
    """One family's loader library, its functions as attributes."""

    def __init__(self, family, path):
        self.family = family
        self.path = path
        # RTLD_LOCAL: every loader exports the same names.
        library = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
        for name, (result, arguments) in _LOADER_FUNCTIONS.items():
            setattr(self, name, _bind(library, name, result, arguments))


class CheckLibrary:
    """The family's check library: why its loader rejects a file."""

    def __init__(self, family, path):
        self.family = family
        library = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
        self._check = _bind(library, "wfmCheck", _c_int32, [ctypes.c_char_p, ctypes.c_char_p, _c_int32])
        # The rule number ranks two families that stopped at the same stage.
        try:
            self._check_rule = _bind(library, "wfmCheckRule", _c_int32,
                                     [ctypes.c_char_p, ctypes.c_char_p, _c_int32, ctypes.POINTER(_c_int32)])
        except AttributeError:
            self._check_rule = None

    def check(self, encoded_path):
        """(stage, rule, reason) for the file."""
        reason = ctypes.create_string_buffer(_REASON_SIZE)
        rule = _c_int32(0)
        if self._check_rule is not None:
            stage = self._check_rule(encoded_path, reason, _REASON_SIZE, ctypes.byref(rule))
        else:
            stage = self._check(encoded_path, reason, _REASON_SIZE)
        return stage, rule.value, reason.value.decode("utf-8", "replace")


def _loader_name(family):
    return f"lib{family}WfmLoader.so"


def _has_loader(folder):
    return any(os.path.isfile(os.path.join(folder, _loader_name(f))) for f in FAMILIES)


def _installation_prefixes():
    """Prefixes the loaders may be installed under: the one the package lies
    in (.../lib/pythonX.Y/site-packages/ostrel_wfm), Python's, /usr/local, /usr."""
    prefixes = []
    here = os.path.dirname(os.path.abspath(__file__))
    parts = here.split(os.sep)
    for lib in ("lib", "lib64"):
        if lib in parts:
            prefixes.append(os.sep.join(parts[: len(parts) - 1 - parts[::-1].index(lib)]) or os.sep)
    prefixes += [sys.prefix, sys.base_prefix, "/usr/local", "/usr"]
    return list(dict.fromkeys(prefixes))


def candidate_dirs():
    """The folders looked in for the loaders, in order."""
    variable = os.environ.get(LOADER_DIR_VARIABLE)
    if variable:
        return [variable]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    library_dirs = ([os.path.join("lib", multiarch)] if multiarch else []) + ["lib64", "lib"]
    folders = [os.path.dirname(os.path.abspath(__file__))]
    for prefix in _installation_prefixes():
        folders += [os.path.join(prefix, d) for d in library_dirs]
    return folders


def find_loader_dir():
    """The first folder of candidate_dirs() that holds a loader."""
    folders = candidate_dirs()
    for folder in folders:
        if _has_loader(folder):
            return folder
    raise WfmError(folders[0] if len(folders) == 1 else "ostrel_wfm",
                   "no ostrel-wfm loader library found in " + ", ".join(folders) +
                   f" (set {LOADER_DIR_VARIABLE} to the folder of lib<Family>WfmLoader.so)")


class LoaderSet:
    """The loaders of one folder, with the check libraries found beside them."""

    def __init__(self, folder):
        self.folder = folder
        self.loaders = []
        self.checks = []
        for family in FAMILIES:
            path = os.path.join(folder, _loader_name(family))
            if os.path.isfile(path):
                self.loaders.append(Loader(family, path))
            check_path = os.path.join(folder, f"lib{family}WfmCheck.so")
            if os.path.isfile(check_path):
                self.checks.append(CheckLibrary(family, check_path))
        if not self.loaders:
            raise WfmError(folder, "no ostrel-wfm loader library in this folder")

    def open(self, path):
        """(loader, WfmFile handle) of the first loader that accepts the file."""
        encoded = os.fsencode(path)
        for loader in self.loaders:
            handle = loader.wfmOpen(encoded)
            if handle:
                return loader, handle
        raise self.rejection(path, encoded)

    def rejection(self, path, encoded):
        """The WfmError saying why no loader accepts the file."""
        verdicts = [(c.check(encoded), c.family) for c in self.checks]
        verdicts = [(stage, rule, reason, family) for (stage, rule, reason), family in verdicts
                    if stage != CHECK_ACCEPTED]
        if not verdicts:
            return WfmError(path, _generic_reason(path))
        furthest = max((stage, rule) for stage, rule, _, _ in verdicts)
        best = [(reason, family) for stage, rule, reason, family in verdicts if (stage, rule) == furthest]
        if furthest[0] == CHECK_UNOPENED:
            return WfmError(path, best[0][0])
        # Families that got equally far are all named, those with one reason together.
        families = {}
        for reason, family in best:
            families.setdefault(reason, []).append(family)
        reason = "; ".join(", ".join(names) + ": " + reason for reason, names in families.items())
        if furthest[0] == CHECK_FOREIGN:
            reason = "not a waveform file of any family (" + reason + ")"
        return WfmError(path, reason, best[0][1] if len(best) == 1 else None)


def _generic_reason(path):
    try:
        with open(path, "rb"):
            pass
    except OSError as error:
        return f"cannot be opened: {error.strerror}"
    return "not a valid waveform file of any family (" + ", ".join(FAMILIES) + ")"


@functools.lru_cache(maxsize=None)
def loader_set(folder):
    """The loaders of a folder, loaded once per process."""
    return LoaderSet(folder)
