"""Opening captures from many tasks: the paths a folder or pattern names,
and an open for the span of one read that waits while another process
holds the file.

The loaders open a file unshared (an exclusive lock), so two processes
cannot read one file at the same time; the threads of one process share one
open of each file (see _open_files). A task that finds the file held by
another process waits and tries again, with a growing pause, for up to a
bounded time, then raises the WfmBusyError. Each task holds the file only
while it reads.

A lazy reader remembers the file's identity when it first opens it (the
device, inode, size and modification time, and the header as the loader
read it) and compares it on every later open: a file replaced or rewritten
in between raises FileChangedError, never a mix of two captures."""

import glob
import os
from contextlib import contextmanager
from typing import Iterator, List, Optional, Sequence, Tuple, Union

# How long a task waits for a file another process holds, in all.
BUSY_WAIT_SECONDS = 60.0


def capture_paths(paths: Union[str, "os.PathLike[str]", Sequence[Union[str, "os.PathLike[str]"]]]) -> List[str]:
    """The files paths names: a folder gives its *.wfm files (recursively),
    a glob pattern its matches, both sorted; a list is taken as it is."""
    if isinstance(paths, (str, os.PathLike)):
        path = os.fspath(paths)
        if os.path.isdir(path):
            return sorted(glob.glob(os.path.join(glob.escape(path), "**", "*.wfm"), recursive=True))
        if glob.has_magic(path):
            return sorted(glob.glob(path, recursive=True))
        return [path]
    return [os.fspath(p) for p in paths]


CHANGED = "the file changed since it was opened"


def identity(f) -> Tuple:
    """What a later open of f's path must find again: the file's device,
    inode, size and modification time, and its header as the loader read
    it (family, channels, their lengths, scaling and time base, and the
    stored scale and offset)."""
    stat = os.stat(f.path)
    stored = f._open.stored
    header = (f.family, f.bitmap,
              tuple((ch.number, len(ch), ch.y_unit, ch.y_ref, ch.y_or, ch.y_inc, ch.x_or, ch.x_inc) for ch in f),
              None if stored is None else (stored.splitStorage, tuple(stored.scale), tuple(stored.offset)))
    return (stat.st_dev, stat.st_ino, stat.st_size, stat.st_mtime_ns, header)


def check_identity(f, expected: Optional[Tuple]) -> None:
    """Raises FileChangedError when f is not the file expected describes."""
    if expected is not None and identity(f) != expected:
        from ._library import FileChangedError
        raise FileChangedError(f.path, CHANGED, f.family)


@contextmanager
def shared_open(path: str, loader_dir: Optional[str] = None, wait: float = BUSY_WAIT_SECONDS,
                expected: Optional[Tuple] = None) -> Iterator:
    """ostrel_wfm.open(path, loader_dir, wait) for the block: shared with the
    other users of the file in this process, waiting for up to wait seconds
    while another process holds it; FileChangedError when it is no longer
    the file of identity expected."""
    from . import open as open_file
    with open_file(path, loader_dir, wait) as f:
        check_identity(f, expected)
        yield f
