"""The open files of this process: one loader open of each file, shared by
every File object that opens it, closed when the last of them closes.

The loaders open a file unshared (an exclusive lock), so a second open of
a file this process holds would find it busy; a notebook cell run twice, or
a lazy reader beside an open File, would fail or wait for itself. Here a
file is known by its device and inode: opening it again while it is open
gives another File over the same open, and only another program (or
process) holding it makes an open busy. open(..., wait=seconds) waits for
such a holder with a growing pause, and raises WfmBusyError after."""

import os
import threading
import time
import weakref
from typing import Callable, Optional, Tuple

# The pauses between tries while another process holds the file.
_FIRST_PAUSE = 0.001
_LONGEST_PAUSE = 0.05
_CHANNELS = 32  # bits of the channel bitmap


class OpenFile:
    """The host library's open file and its channel handles, closed once.

    One lock per file, held for every call into the loader on the file or
    its channels (a seek and the read after it together): a file and its
    channels are used by one thread at a time, as the loaders require, while
    the work around the reads (conversion to values) runs on any thread. A
    close takes the lock, so it waits for the read in flight, and a later
    call sees the channel gone, never freed memory. The lock is re-entrant,
    so a call that holds two channels of one file takes it once per channel.
    users counts the File objects over it."""

    def __init__(self, host, opened, handle, loader):
        self.lock = threading.Lock()  # the file's lifetime: users and one close
        self.host = host
        self.opened = opened
        self.handle = handle
        self.loader = loader
        self.users = 1
        self.bitmap = loader.wfmGetBm(handle)
        self.stored = host.stored_fields(opened)
        self.channels = {}
        self.loader_lock = threading.RLock()
        self.channel_locks = {}
        self.unopened = []
        self.slot = None  # kept alive with the open: the registry's entry for this file
        for n in range(_CHANNELS):
            if self.bitmap >> n & 1:
                channel = loader.chOpen(handle, n)
                if channel:
                    self.channels[n] = channel
                    self.channel_locks[n] = self.loader_lock
                else:
                    self.unopened.append(n)

    def acquire(self) -> bool:
        """One more user, unless the file is closed already."""
        with self.lock:
            if self.opened is None:
                return False
            self.users += 1
            return True

    def release(self) -> None:
        """One user fewer; the last closes the channels and the file."""
        with self.lock:
            if self.opened is None:
                return
            self.users -= 1
            if self.users > 0:
                return
            with self.loader_lock:
                for n in list(self.channels):
                    self.loader.chClose(self.channels.pop(n))
            self.host.close(self.opened)
            self.opened = None


class _Slot:
    """One file of the registry: its lock (held while it is being opened)
    and its open, if any."""

    __slots__ = ("lock", "open", "__weakref__")

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.open: Optional["weakref.ReferenceType[OpenFile]"] = None


class OpenFiles:
    """The registry: (loader folder, device, inode) to the file's open."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._slots: "weakref.WeakValueDictionary[Tuple, _Slot]" = weakref.WeakValueDictionary()

    def open(self, folder: str, path: str, wait: float, make: Callable[[], OpenFile],
             busy: type) -> OpenFile:
        """The open of path this process has, shared, or a new one made by
        make(), tried again while it raises busy, for up to wait seconds."""
        try:
            stat = os.stat(path)
        except (OSError, ValueError):
            return make()  # the loader says why it cannot be opened
        key = (folder, stat.st_dev, stat.st_ino)
        with self._lock:
            slot = self._slots.get(key)
            if slot is None:
                slot = _Slot()
                self._slots[key] = slot
        with slot.lock:
            shared = slot.open() if slot.open is not None else None
            if shared is not None and shared.acquire():
                return shared
            opened = _waiting(make, wait, busy)
            if not _same_file(path, stat):
                return opened  # replaced while it was opened: not the file of this key, so not shared
            opened.slot = slot
            slot.open = weakref.ref(opened)
            return opened


def _same_file(path: str, before: os.stat_result) -> bool:
    try:
        now = os.stat(path)
    except OSError:
        return False
    return (now.st_dev, now.st_ino) == (before.st_dev, before.st_ino)


def _waiting(make: Callable[[], OpenFile], wait: float, busy: type) -> OpenFile:
    deadline = time.monotonic() + wait
    pause = _FIRST_PAUSE
    while True:
        try:
            return make()
        except busy:
            if time.monotonic() + pause > deadline:
                raise
            time.sleep(pause)
            pause = min(2 * pause, _LONGEST_PAUSE)
