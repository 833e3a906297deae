"""The host library, libOstrelWfmHost.so, through ctypes: it loads the
installed loaders, opens a file with whichever accepts it, and says why none
does. Its reasons are the ones wfmtool prints, word for word."""

import ctypes
import errno
import functools
import os
import sys
import sysconfig
import warnings

HOST_LIBRARY = "libOstrelWfmHost.so"
LOADER_DIR_VARIABLE = "OSTREL_WFM_LOADER_DIR"

# wfm_host.h: WfmHostStatus.
OK, REJECTED, BUSY, UNOPENED, NO_LOADERS, INVALID, NO_MEMORY = range(7)

_c_int32 = ctypes.c_int32
_c_double = ctypes.c_double
_handle = ctypes.c_void_p


class WfmError(OSError):
    """A file that no loader accepts, or a channel that cannot be read: an
    OSError, as h5py's and soundfile's errors on a bad file are.

    ``path`` (also ``filename``) is the file, ``reason`` (also ``strerror``)
    one line saying why (the same line ``wfmtool check`` prints);
    ``family`` is the family whose rules the file got furthest through,
    when one alone did (else None). str() is "path: reason".
    """

    _errno = None

    def __init__(self, path, reason, family=None):
        super().__init__(self._errno, reason, path)
        self.path = path
        self.reason = reason
        self.family = family

    def __str__(self):
        return f"{self.path}: {self.reason}"

    def __reduce__(self):
        return (type(self), (self.path, self.reason, self.family))


class WfmBusyError(WfmError, BlockingIOError):
    """The file is held open by another program (or another process): it
    may well be valid, and can be opened once freed; open(..., wait=)
    waits for it."""

    _errno = errno.EWOULDBLOCK


class FileChangedError(WfmError):
    """A file that a lazy reader opened before is no longer the same file
    (another device, inode, size, modification time or header): its samples
    are not mixed with the description taken before."""

    _errno = errno.ESTALE


# The seventeen functions of wfm.h, in the order of WfmLoaderApi.
_LOADER_FUNCTIONS = [
    ("wfmOpen", _handle, [ctypes.c_char_p]),
    ("wfmClose", _c_int32, [_handle]),
    ("wfmGetBm", ctypes.c_uint32, [_handle]),
    ("chOpen", _handle, [_handle, _c_int32]),
    ("chClose", _c_int32, [_handle]),
    ("chSeek", _c_int32, [_handle, _c_int32, _c_int32]),
    ("chRead", _c_int32, [_handle, _c_int32, ctypes.c_void_p]),
    ("chGetLength", _c_int32, [_handle]),
    ("chGetDotSize", _c_int32, [_handle]),
    ("chGetYUnit", _c_int32, [_handle]),
    ("chGetYOr", _c_int32, [_handle]),
    ("chGetYRef", _c_int32, [_handle]),
    ("chGetYInc", _c_double, [_handle]),
    ("chGetXRef", _c_int32, [_handle]),
    ("chGetXUnit", _c_int32, [_handle]),
    ("chGetXOr", _c_double, [_handle]),
    ("chGetXInc", _c_double, [_handle]),
]


class _LoaderApi(ctypes.Structure):
    _fields_ = [(name, ctypes.CFUNCTYPE(result, *arguments)) for name, result, arguments in _LOADER_FUNCTIONS]


class _Family(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("name", ctypes.c_char * 16), ("channelCount", _c_int32),
                ("levelsPerDiv", _c_int32), ("checksummed", _c_int32)]


class StoredFields(ctypes.Structure):
    """wfm_host.h: WfmHostStoredFields, the fields the getters give only scaled."""
    _fields_ = [("size", ctypes.c_uint32), ("channelBitmap", ctypes.c_uint32), ("splitStorage", _c_int32),
                ("scale", ctypes.c_float * 4), ("offset", ctypes.c_float * 4)]


class _Diagnosis(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("status", _c_int32), ("systemError", _c_int32),
                ("family", ctypes.c_char * 16), ("reason", ctypes.c_char * 512)]


def _text(raw):
    return raw.decode("utf-8", "replace")


def _bind(library, name, result, arguments):
    function = getattr(library, name)
    function.restype = result
    function.argtypes = arguments
    return function


class Loader:
    """One family's seventeen functions, as attributes, from the host library."""

    def __init__(self, family, api):
        self.family = family
        self.api = api  # the WfmLoaderApi itself, for the measurement library
        for name, _, _ in _LOADER_FUNCTIONS:
            setattr(self, name, getattr(api, name))


class Host:
    """The host library of one folder, with the loaders it loaded there."""

    def __init__(self, folder):
        self.folder = folder
        library = ctypes.CDLL(os.path.join(folder, HOST_LIBRARY), mode=os.RTLD_NOW | os.RTLD_LOCAL)
        pointer = ctypes.POINTER
        self._create = _bind(library, "wfmHostCreate", _handle, [ctypes.c_char_p])
        self._warning_count = _bind(library, "wfmHostWarningCount", _c_int32, [_handle])
        self._warning = _bind(library, "wfmHostWarning", ctypes.c_char_p, [_handle, _c_int32])
        self._family_count = _bind(library, "wfmHostFamilyCount", _c_int32, [_handle])
        self._family_at = _bind(library, "wfmHostFamilyAt", _c_int32, [_handle, _c_int32, pointer(_Family)])
        self._open = _bind(library, "wfmHostOpen", _c_int32,
                           [_handle, ctypes.c_char_p, pointer(_handle), pointer(_Diagnosis)])
        self.close = _bind(library, "wfmHostClose", None, [_handle])
        self._file_handle = _bind(library, "wfmHostFileHandle", _handle, [_handle])
        self._file_api = _bind(library, "wfmHostFileApi", pointer(_LoaderApi), [_handle])
        self._stored_fields = _bind(library, "wfmHostFileStoredFields", _c_int32, [_handle, pointer(StoredFields)])
        # Made once per process and kept: the loaders' functions stay valid.
        self._host = self._create(os.fsencode(folder))
        if not self._host:
            raise MemoryError("the host library cannot be set up")
        self.warnings = [_text(self._warning(self._host, i)) for i in range(self._warning_count(self._host))]
        self.families = []
        for i in range(self._family_count(self._host)):
            family = _Family(size=ctypes.sizeof(_Family))
            if self._family_at(self._host, i, ctypes.byref(family)) == OK:
                self.families.append(_text(family.name))
        self._loaders = {}

    def open(self, path):
        """(host file, WfmFile handle, Loader) for the file; raises why not."""
        encoded = os.fsencode(path)
        if b"\0" in encoded:
            raise ValueError(f"embedded null byte in the path {path!r}")
        opened = _handle()
        diagnosis = _Diagnosis(size=ctypes.sizeof(_Diagnosis))
        status = self._open(self._host, encoded, ctypes.byref(opened), ctypes.byref(diagnosis))
        if status != OK:
            raise _error(status, diagnosis, path)
        api = self._file_api(opened)
        address = ctypes.addressof(api.contents)
        loader = self._loaders.get(address)
        if loader is None:
            loader = self._loaders.setdefault(address, Loader(_text(diagnosis.family), api.contents))
        return opened.value, self._file_handle(opened), loader

    def stored_fields(self, opened):
        """The file's StoredFields, or None without the family's check library."""
        fields = StoredFields(size=ctypes.sizeof(StoredFields))
        return fields if self._stored_fields(opened, ctypes.byref(fields)) == OK else None


def _error(status, diagnosis, path):
    reason = _text(diagnosis.reason)
    family = _text(diagnosis.family) or None
    if status == UNOPENED and diagnosis.systemError:
        return OSError(diagnosis.systemError, os.strerror(diagnosis.systemError), path)
    if status == UNOPENED and os.path.isdir(path):
        return IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    if status == BUSY:
        return WfmBusyError(path, reason, family)
    if status == NO_MEMORY:
        return MemoryError(f"{path}: {reason}")
    return WfmError(path, reason, family)


def _installation_prefixes():
    """Prefixes the libraries may be installed under: the one the package lies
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
    """The folders looked in for the host library and the loaders, in order.

    $OSTREL_WFM_LOADER_DIR alone when it is set to an absolute folder; a
    relative one is ignored with a warning, never taken from the working
    directory."""
    variable = os.environ.get(LOADER_DIR_VARIABLE)
    if variable:
        if os.path.isabs(variable):
            return [variable]
        warnings.warn(f"{LOADER_DIR_VARIABLE}={variable!r} ignored: not an absolute path", RuntimeWarning,
                      stacklevel=3)
    multiarch = sysconfig.get_config_var("MULTIARCH")
    library_dirs = ([os.path.join("lib", multiarch)] if multiarch else []) + ["lib64", "lib"]
    folders = [os.path.dirname(os.path.abspath(__file__))]
    for prefix in _installation_prefixes():
        folders += [os.path.join(prefix, d) for d in library_dirs]
    return folders


def find_loader_dir():
    """The first folder of candidate_dirs() that holds the host library."""
    folders = candidate_dirs()
    for folder in folders:
        if os.path.isfile(os.path.join(folder, HOST_LIBRARY)):
            return folder
    raise WfmError(folders[0] if len(folders) == 1 else "ostrel_wfm",
                   f"no {HOST_LIBRARY} found in " + ", ".join(folders) +
                   f" (set {LOADER_DIR_VARIABLE} to the folder of it and of lib<Family>WfmLoader.so)")


@functools.lru_cache(maxsize=None)
def _host(folder):
    host = Host(folder)
    for line in host.warnings:
        warnings.warn(line, RuntimeWarning, stacklevel=4)
    return host


def host(loader_dir=None):
    """The host library of loader_dir (an absolute folder), else of the folder
    candidate_dirs() finds first; loaded once per process, its warnings given
    once with warnings.warn."""
    if loader_dir is None:
        loader_dir = find_loader_dir()
    loader_dir = os.fspath(loader_dir)
    if not os.path.isabs(loader_dir):
        raise ValueError(f"loader folder {loader_dir!r} is not an absolute path")
    if not os.path.isfile(os.path.join(loader_dir, HOST_LIBRARY)):
        raise WfmError(loader_dir, f"no {HOST_LIBRARY} in this folder")
    return _host(loader_dir)
