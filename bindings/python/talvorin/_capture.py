# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The library's BCD warnings, which it prints on standard output, turned
into Python warnings.

Around each library call that can print, file descriptor 1 is pointed at an
anonymous memory file and put back afterwards.  That is a process-wide
change, so one lock serialises these calls, and whatever another thread
writes to descriptor 1 meanwhile lands in the memory file too: it is
written on to the real standard output afterwards, unchanged and in order,
only later than it would have been.
"""
from __future__ import annotations

import ctypes
import os
import re
import threading
import warnings
from typing import Callable

__all__ = ["BcdWarning", "captured"]


class BcdWarning(UserWarning):
    """A BCD conversion that the library warned about.

    ``value`` is the byte (or, for ``bcd8_of_byte``, the number) it concerns;
    the message is the library's line as printed.
    """

    def __init__(self, message: str, value: int) -> None:
        super().__init__(message)
        self.value = value

    def __reduce__(self) -> tuple:
        return (type(self), (str(self), self.value))


_NOT_BCD = re.compile(r"^[^\n]{0,9}: Warning: value 0x([0-9a-f]+) which is supposed to be in BCD "
                      r"format is not; not converting\.$")
_LIMITED = re.compile(r"^[^\n]{0,9}: the value (\d+) being converted to BCD format will be "
                      r"limited to 99\.$")

_lock = threading.Lock()
_libc = ctypes.CDLL(None)
_fflush = _libc.fflush
_fflush.argtypes = (ctypes.c_void_p,)
_fflush.restype = ctypes.c_int


def _read_all(fd: int) -> bytes:
    chunks = []
    at = 0
    while True:
        chunk = os.pread(fd, 65536, at)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)
        at += len(chunk)


def _write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        try:
            n = os.write(fd, view)
        except OSError:
            return  # the real standard output cannot take it: as if unredirected
        view = view[n:]


_mem = -1  # the memory file, made once per process


def _forget_memory_file() -> None:
    # A forked child shares the parent's open file: it makes its own.
    global _mem
    _mem = -1


os.register_at_fork(after_in_child=_forget_memory_file)


def _memory_file() -> int:
    global _mem
    if _mem < 0:
        _mem = os.memfd_create("talvorin-stdout", os.MFD_CLOEXEC)
    return _mem


def captured(call: Callable[[], int], stacklevel: int = 3) -> tuple[int, list[int]]:
    """Runs call() with standard output captured; returns its status and the
    values of the "not BCD" warnings in order.

    Each warning line becomes a BcdWarning (issued at stacklevel); any other
    text goes on to the real standard output.  When no memory file can be
    made, call() runs unredirected and its warnings stay on standard output.
    """
    with _lock:
        # C output buffered so far belongs to the real standard output.
        _fflush(None)
        try:
            mem = _memory_file()
        except OSError:
            return call(), []
        try:
            saved = os.dup(1)
        except OSError:
            saved = -1  # descriptor 1 is closed: closed again afterwards
        os.dup2(mem, 1)
        try:
            rc = call()
        finally:
            _fflush(None)
            if saved >= 0:
                os.dup2(saved, 1)
                os.close(saved)
            else:
                os.close(1)
        try:
            text = _read_all(mem)
        finally:
            os.ftruncate(mem, 0)
            os.lseek(mem, 0, os.SEEK_SET)
        if not text:
            return rc, []
        values: list[int] = []
        issued: list[BcdWarning] = []
        rest: list[bytes] = []
        for raw in text.splitlines(keepends=True):
            line = raw.rstrip(b"\n").decode("latin-1")
            m = _NOT_BCD.match(line)
            if m:
                values.append(int(m.group(1), 16))
                issued.append(BcdWarning(line, values[-1]))
                continue
            m = _LIMITED.match(line)
            if m:
                issued.append(BcdWarning(line, int(m.group(1))))
                continue
            rest.append(raw)
        if rest:
            _write_all(1, b"".join(rest))
    # Outside the lock: a filter may turn a warning into an exception.
    for w in issued:
        warnings.warn(w, stacklevel=stacklevel)
    return rc, values


def is_bcd(byte: int) -> bool:
    return (byte >> 4) <= 9 and (byte & 0x0F) <= 9


def not_bcd(fields: list[tuple[str, int]], values: list[int]) -> tuple[str, ...]:
    """The names of the BCD fields that hold a byte the library did not
    convert, given the warned values in order.

    A warned byte is stored unchanged, so only a field whose value is itself
    not BCD can own the next warning; above 99 no BCD byte decodes, so such a
    field holds a raw byte (0xff is stored without a warning).
    """
    pending = list(values)
    out = []
    for name, v in fields:
        if pending and pending[0] == v and not is_bcd(v):
            pending.pop(0)
            out.append(name)
        elif v > 99:
            out.append(name)
    return tuple(out)
