"""Knowing, at the moment a question arrives, whether the tree may have changed.

The server must answer from a graph that matches the tree, but walking the
tree and comparing stamps on every call costs more than most answers. The
kernel's inotify queue is filled when a write happens, not later, so reading
it without waiting at the moment of a call tells exactly whether anything
under the repository was touched since the last look: no debounce window in
which an edit that the agent has already made goes unseen. (A debounced
watcher such as watchfiles reports a change only after a quiet interval;
that suits `vexlin watch`, not an answer that must see the edit just made.)

An event says "look again", and names the path it was for: the engine's
change detection decides whether the graph is stale, but it compares
modification times in whole seconds and sizes, so a file the events name is
read again even when its stamp is the one recorded (an edit that keeps the
size, in the same second as the last look). When the watcher cannot be
trusted (no inotify, too many directories for the kernel's watch limit, a
queue overflow) it answers "maybe" every time, names nothing, and every
call checks.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import errno
import os
import struct

IN_MODIFY = 0x002
IN_ATTRIB = 0x004
IN_CLOSE_WRITE = 0x008
IN_MOVED_FROM = 0x040
IN_MOVED_TO = 0x080
IN_CREATE = 0x100
IN_DELETE = 0x200
IN_DELETE_SELF = 0x400
IN_MOVE_SELF = 0x800
IN_Q_OVERFLOW = 0x4000
IN_IGNORED = 0x8000
IN_ISDIR = 0x40000000
IN_NONBLOCK = os.O_NONBLOCK
IN_CLOEXEC = os.O_CLOEXEC

_MASK = (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE
         | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF)
_EVENT = struct.Struct("iIII")
# Directories whose contents never reach the graph and that churn on their own.
_SKIP = {".git", "node_modules", "__pycache__"}
# Paths kept between two looks; past this many (a build, a checkout) the
# names are dropped and the stamps alone decide.
_MAX_PATHS = 10_000


class TreeWatch:
    def __init__(self, root: str):
        self.root = root
        self._fd = -1
        self._dirs: dict[int, str] = {}
        self._paths: dict[bytes, None] | None = {}
        self.trusted = False
        # Why the watcher cannot vouch for the tree, once it cannot.
        self.why_not: str | None = "inotify is not available"
        libc_name = ctypes.util.find_library("c")
        try:
            self._libc = ctypes.CDLL(libc_name, use_errno=True)
            fd = self._libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        except (OSError, AttributeError):
            return
        if fd < 0:
            return
        self._fd = fd
        self.why_not = None
        self.trusted = self._add_tree(root)
        if not self.trusted:
            self.close()  # the watches it holds would only count against the limit

    def close(self) -> None:
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1
        self.trusted = False

    def __del__(self) -> None:
        self.close()

    def _add_one(self, path: str) -> bool:
        wd = self._libc.inotify_add_watch(self._fd, os.fsencode(path), _MASK)
        if wd < 0:
            err = ctypes.get_errno()
            # A directory gone or unreadable since it was listed is no loss;
            # running out of watches is.
            if err in (errno.ENOENT, errno.EACCES, errno.ENOTDIR):
                return True
            self.why_not = ("more directories than the system's limit on file watches "
                            "(fs.inotify.max_user_watches)" if err == errno.ENOSPC
                            else f"a directory cannot be watched: {os.strerror(err)}")
            return False
        self._dirs[wd] = path
        return True

    def _add_tree(self, top: str) -> bool:
        ok = True
        for dirpath, dirnames, _ in os.walk(top):
            dirnames[:] = [d for d in dirnames if d not in _SKIP]
            if not self._add_one(dirpath):
                ok = False
                break
        return ok

    def take_paths(self) -> list[bytes]:
        """The paths (the file system's bytes) that events named since the
        previous take, in the order first seen; none when they were too many
        or the watcher cannot be trusted."""
        paths = list(self._paths or ()) if self.trusted else []
        self._paths = {}
        return paths

    def changed(self) -> bool:
        """True when something may have changed since the previous call (the
        first call after construction answers for the time since then)."""
        if not self.trusted:
            return True
        seen = False
        while True:
            try:
                data = os.read(self._fd, 65536)
            except BlockingIOError:
                return seen
            except OSError as e:
                self.why_not = f"the watch failed: {e}"
                self.close()
                return True
            offset = 0
            while offset + _EVENT.size <= len(data):
                wd, mask, _cookie, length = _EVENT.unpack_from(data, offset)
                name = data[offset + _EVENT.size: offset + _EVENT.size + length].rstrip(b"\0")
                offset += _EVENT.size + length
                if mask & IN_Q_OVERFLOW:
                    # Events were lost: from now on, every call checks.
                    self.why_not = "more changes at once than the kernel's event queue holds"
                    self.close()
                    return True
                if mask & IN_IGNORED:
                    self._dirs.pop(wd, None)
                    continue
                seen = True
                if name and wd in self._dirs and self._paths is not None:
                    self._paths[os.fsencode(self._dirs[wd]) + b"/" + name] = None
                    if len(self._paths) > _MAX_PATHS:
                        self._paths = None
                if mask & IN_ISDIR and mask & (IN_CREATE | IN_MOVED_TO) and wd in self._dirs:
                    child = os.fsdecode(name)
                    if child not in _SKIP and not self._add_tree(
                            os.path.join(self._dirs[wd], child)):
                        self.close()
                        return True
