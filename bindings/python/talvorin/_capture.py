# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The library's BCD warnings, which it prints on standard output, turned
into Python warnings.

The library prints with printf(), which writes to the C library's
``stdout`` stream.  Around each library call that can print, that stream
variable is pointed at a memory stream of this module and put back
afterwards; file descriptor 1 and Python's sys.stdout are never touched.
The variable is process-wide, so one lock serialises these calls, and C
stdio output of other threads made during such a call (Python's own output
is not C stdio) lands in the memory stream: it is passed on to the real
stream afterwards, unchanged, only later (and so possibly after that
thread's next line).
"""
from __future__ import annotations

import atexit
import ctypes
import os
import re
import threading
import warnings
# typing only for the type checkers (which take TYPE_CHECKING as true):
# importing it would add a few milliseconds to every import of talvorin.
TYPE_CHECKING = False
if TYPE_CHECKING:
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
        # The dictionary too: it holds __notes__.
        return (type(self), (str(self), self.value), self.__dict__)


_NOT_BCD = re.compile(r"^[^\n]{0,9}: Warning: value 0x([0-9a-f]+) which is supposed to be in BCD "
                      r"format is not; not converting\.$")
_LIMITED = re.compile(r"^[^\n]{0,9}: the value (\d+) being converted to BCD format will be "
                      r"limited to 99\.$")

_lock = threading.Lock()

_libc = ctypes.CDLL(None)
_stdout = ctypes.c_void_p.in_dll(_libc, "stdout")
_open_memstream = _libc.open_memstream
_open_memstream.argtypes = (ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t))
_open_memstream.restype = ctypes.c_void_p
_fflush = _libc.fflush
_fflush.argtypes = (ctypes.c_void_p,)
_fflush.restype = ctypes.c_int
_fseek = _libc.fseek
_fseek.argtypes = (ctypes.c_void_p, ctypes.c_long, ctypes.c_int)
_fseek.restype = ctypes.c_int
_fwrite = _libc.fwrite
_fwrite.argtypes = (ctypes.c_char_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_void_p)
_fwrite.restype = ctypes.c_size_t

# One memory stream for the life of the process, never closed: a thread
# that picked up the stream variable during a call may still write to it
# afterwards, which must never reach a freed stream.  Each call's text is
# what the stream gained during the call; whatever such a thread adds
# between calls comes first in the next call's text and is passed on with
# the rest.  The stream starts over once it holds more than _REWIND bytes.
_REWIND = 1 << 16
_buf = ctypes.c_void_p()
_size = ctypes.c_size_t()
_stream: int | None = None
_consumed = 0  # the bytes of the stream already read
_real: int | None = None  # the real stream, saved while a call is captured
# True from just before a call until its text is read: an exception (from a
# signal handler, say) that cuts the call short leaves it set, and the next
# call drops the warnings of that text instead of taking them for its own.
_unsettled = False
# The variables of streams left behind in forked children: the C library
# still refers to them (it flushes every stream at exit).
_abandoned: list[tuple[ctypes.c_void_p, ctypes.c_size_t]] = []


def _after_fork_in_child() -> None:
    # The child runs only the forking thread.  A call of another thread
    # that was captured at the fork never ends here: the real stream goes
    # back, the lock is renewed, and the child starts a stream of its own,
    # as what the old one holds is the parent's to pass on.
    global _lock, _buf, _size, _stream, _consumed, _unsettled
    _lock = threading.Lock()
    if _stream is not None and _stdout.value == _stream and _real is not None:
        _stdout.value = _real
    _abandoned.append((_buf, _size))
    _buf, _size = ctypes.c_void_p(), ctypes.c_size_t()
    _stream, _consumed, _unsettled = None, 0, False


os.register_at_fork(after_in_child=_after_fork_in_child)


def _memory_stream() -> int | None:
    global _stream
    if _stream is None:
        _stream = _open_memstream(ctypes.byref(_buf), ctypes.byref(_size)) or None
    return _stream


def _split(text: bytes) -> tuple[list[int], list[BcdWarning], list[bytes]]:
    """The "not BCD" values, the warnings and the other lines of text."""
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
    return values, issued, rest


def _write(text: bytes, real: int | None) -> None:
    if text:
        _fwrite(text, 1, len(text), real)


def _pass_on_pending(mem: int, real: int | None) -> None:
    # What the stream holds beyond the last call's text: a thread's late
    # output, passed on as it is, or the text of a call cut short, whose
    # warnings are dropped with its result and the rest passed on.
    global _consumed, _unsettled
    _fflush(mem)
    end = _size.value
    if end > _consumed:
        text = ctypes.string_at(_buf.value + _consumed, end - _consumed)
        _consumed = end
        _write(b"".join(_split(text)[2]) if _unsettled else text, real)
    _unsettled = False


def _real_stream(mem: int | None) -> int | None:
    # The stream variable, put back first if a call cut short (before its
    # finally clause ran) left the memory stream in it.
    real = _stdout.value
    if mem is not None and real == mem:
        _stdout.value = real = _real
    return real  # type: ignore[no-any-return]


@atexit.register
def _at_exit() -> None:
    with _lock:
        if _stream is not None:
            _pass_on_pending(_stream, _real_stream(_stream))


def captured(call: Callable[[], int], stacklevel: int = 3) -> tuple[int, list[int]]:
    """Runs call() with C's standard output stream captured; returns its
    status and the values of the "not BCD" warnings in order.

    Each warning line becomes a BcdWarning (issued at stacklevel); any other
    text goes on to the real stream.  When no memory stream can be made,
    call() runs uncaptured and its warnings stay on standard output.  An
    exception that cuts call() short (from a signal handler, say) drops the
    warnings it printed.
    """
    global _consumed, _real, _unsettled
    with _lock:
        mem = _memory_stream()
        if mem is None:
            return call(), []
        real = _real_stream(mem)
        if _unsettled or _consumed > _REWIND:
            _pass_on_pending(mem, real)
            if _consumed > _REWIND:
                _fseek(mem, 0, os.SEEK_SET)
                _consumed = 0
        start = _consumed
        _real = real
        _unsettled = True
        _stdout.value = mem
        try:
            rc = call()
        finally:
            _stdout.value = real
        _fflush(mem)
        end = _size.value
        text = ctypes.string_at(_buf.value + start, end - start) if end > start else b""
        _consumed = end
        _unsettled = False
        if not text:
            return rc, []
        values, issued, rest = _split(text)
        _write(b"".join(rest), real)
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
