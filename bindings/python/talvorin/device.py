# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The device: one method per query and setter of libtalvorin, and the
library's functions that need no device.  The queries of _abi.Queries are
made from their rows; the others are written here."""
from __future__ import annotations

import ctypes
import errno
import fcntl
import os
import threading
import weakref
from contextlib import contextmanager
# typing only for the type checkers (which take TYPE_CHECKING as true):
# importing it would add a few milliseconds to every import of talvorin.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable, Iterator, TypeVar

from . import _abi
from ._capture import captured, not_bcd
from .errors import bad_argument, error_for
from .records import (
    _maker,
    _member_reader,
    BiosInfo,
    CapabilityKind,
    DisplayCapability,
    DisplayItem,
    PartialBiosInfo,
    PowerMode,
    PowerSelector,
    ScreenRefreshInfo,
    SlaveControllerInfo,
    SmapiBlock,
    StateSelector,
)

__all__ = [
    "Device",
    "ioctl_smapi",
    "byte_of_bcd8",
    "bcd8_of_byte",
    "library_version",
    "get_warning_name",
    "set_warning_name",
]

DEFAULT_PATH = "/dev/smapi"
_MODES = {"r": os.O_RDONLY, "rw": os.O_RDWR}

if TYPE_CHECKING:
    E = TypeVar("E", bound=int)
    R = TypeVar("R", bound=ctypes.Structure)


def _integer(function: str, what: str, value: Any, limit: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{function}: {what} must be an int, not {type(value).__name__}")
    if not 0 <= value <= limit:
        raise bad_argument(function, f"{what} must be 0..{limit:#x}, not {value}")
    return int(value)


def _member(function: str, what: str, cls: type[E], value: Any, members: Any = None) -> E:
    # members: value -> member of the values accepted (all of cls's by
    # default); a dict lookup, as an enumeration's own call is slow.
    table = cls._value2member_map_ if members is None else members  # type: ignore[attr-defined]
    if type(value) is int or type(value) is cls:
        member = table.get(value)
        if member is not None:
            return member  # type: ignore[no-any-return]
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{function}: {what} must be an int or {cls.__name__}, not {type(value).__name__}")
    if value in table:
        return table[value]  # type: ignore[no-any-return]
    names = ", ".join(str(int(m)) for m in table)
    raise bad_argument(function, f"{what} must be one of {names} ({cls.__name__}), not {value}")


# StateSelector.SET belongs to the setter: the queries read 0 or 1.
_QUERY_SELECTORS = {0: StateSelector.SELECTOR_0, 1: StateSelector.SELECTOR_1}


def _query_selector(function: str, value: Any) -> StateSelector:
    return _member(function, "the selector", StateSelector, value, _QUERY_SELECTORS)


def _fd_of(function: str, fd: Any) -> int:
    if hasattr(fd, "fileno") and not isinstance(fd, int):
        fd = fd.fileno()
    if isinstance(fd, bool) or not isinstance(fd, int):
        raise TypeError(f"{function}: a descriptor must be an int or have fileno(), not {type(fd).__name__}")
    if not 0 <= fd <= 0x7FFFFFFF:
        raise bad_argument(function, f"{fd} is not a file descriptor")
    return fd


def _record(cls: type[R]) -> R:
    """A record of the C interface, size-stamped with its ctypes size: a
    layout that differs from the library's gets BadSizeError, never a record
    read from the wrong offsets."""
    return cls(ctypes.sizeof(cls))


def _block(r: _abi.smapi_block) -> SmapiBlock:
    return SmapiBlock(r.function, r.subfunction, r.word1, r.word2, r.word3, r.dword4, r.dword5)


def _ioctl(fd: int, request: SmapiBlock) -> SmapiBlock:
    if not isinstance(request, SmapiBlock):
        raise TypeError(f"ioctl_smapi: the request must be a SmapiBlock, not {type(request).__name__}")
    b = _abi.smapi_block()
    b.function, b.subfunction = request.function, request.subfunction
    b.word1, b.word2, b.word3 = request.word1, request.word2, request.word3
    b.dword4, b.dword5 = request.dword4, request.dword5
    rc = _abi.library().ioctl_smapi(fd, b)
    reply = _block(b)
    if rc:
        raise error_for(rc, "ioctl_smapi", reply)
    return reply


def ioctl_smapi(fd: Any, request: SmapiBlock) -> SmapiBlock:
    """Sends one firmware request on ``fd`` (an int or an object with
    fileno()) and returns the reply block.

    A failed request raises FirmwareError (the status byte) or DeviceError
    (an errno) with the driver's reply block as the error's ``record``.
    """
    return _ioctl(_fd_of("ioctl_smapi", fd), request)


def byte_of_bcd8(bcd: int) -> int:
    """Packed BCD to binary: 0x42 -> 42, 0xFF -> 0xFF silently.  Any other
    byte that is not BCD is returned unchanged with a BcdWarning."""
    v = _integer("byte_of_bcd8", "the byte", bcd, 0xFF)
    lib = _abi.library()
    return captured(lambda: lib.byte_of_bcd8(v))[0]


def bcd8_of_byte(value: int) -> int:
    """Binary to packed BCD: 42 -> 0x42.  A value above 99 gives 0x99 with a
    BcdWarning."""
    v = _integer("bcd8_of_byte", "the value", value, 0xFF)
    lib = _abi.library()
    return captured(lambda: lib.bcd8_of_byte(v))[0]


def library_version() -> str:
    """The library's version text (talvorin_GetInfo), e.g. "2.0"."""
    info = _abi.talvorin_Info()
    _abi.library().talvorin_GetInfo(info)
    return info.szLibVersion.decode("ascii", "replace")


def get_warning_name() -> str:
    """The name the library prints in front of its warnings
    (szTalvorinName, "talvorin" unless changed)."""
    return _abi.name_buffer().raw.split(b"\0", 1)[0].decode("ascii", "replace")


def set_warning_name(name: str) -> None:
    """Changes the name in front of the library's warnings: up to 8 printable
    ASCII characters."""
    if not isinstance(name, str):
        raise TypeError(f"set_warning_name: the name must be a str, not {type(name).__name__}")
    if len(name) > 8 or not all(" " <= c <= "~" for c in name):
        raise bad_argument("set_warning_name", f"the name must be up to 8 printable ASCII characters, not {name!r}")
    buf = _abi.name_buffer()
    ctypes.memmove(buf, name.encode("ascii").ljust(9, b"\0"), 9)


class Device(_abi.Queries):
    """The SMAPI driver's device node, opened for the library's calls.

    ``Device(path, mode)`` opens the node (``mode`` "rw", the default, for
    reading and writing, "r" for reading only; close-on-exec) and owns the
    descriptor: ``close()``, or the end of a ``with`` block, closes it.
    ``Device.from_fd(fd)`` uses a descriptor that the caller keeps open and
    closes.  The library itself never opens, closes or keeps a descriptor.

    Each query returns a frozen record; a non-zero status raises a
    TalvorinError subclass.  A method of a closed Device raises ValueError.
    The setters read, change and write back; around the two requests they
    hold an exclusive flock on the descriptor, the protocol talvorinctl
    keeps, so that two programs that both take it never overwrite each
    other's change, and a lock of the Device, so that its threads do not
    either.  ``locked()`` holds both around a read-modify-write of the
    caller's own.  A descriptor that cannot be locked raises DeviceError,
    as the queries do.

    ``close()`` from another thread while one is inside ``locked()`` (or a
    setter) takes effect at once for every later call; the flock is released
    and an owned descriptor closed when that section ends, so that its
    requests never reach a descriptor that was closed and reused.

    In a child forked while another thread held a Device's lock, that lock
    is renewed.  The child shares its parent's open file, and with it the
    flock, which does not tell them apart: a child that changes settings
    while its parent may as well opens a Device of its own.
    """

    __slots__ = ("_fd", "_owned", "_lib", "_lock_depth", "_mutex", "_guard", "__weakref__")

    def __init__(self, path: str | os.PathLike[str] = DEFAULT_PATH, mode: str = "rw") -> None:
        self._fd = -1
        self._owned = False
        self._init_locks()
        if mode not in _MODES:
            raise ValueError(f"Device: mode must be 'r' or 'rw', not {mode!r}")
        self._lib = _abi.library()
        self._fd = os.open(os.fspath(path), _MODES[mode] | os.O_CLOEXEC)
        self._owned = True

    @classmethod
    def from_fd(cls, fd: int) -> "Device":
        """A Device on a descriptor the caller owns: closing the Device leaves
        it open."""
        fd = _fd_of("Device.from_fd", fd)
        self = cls.__new__(cls)
        self._owned = False
        self._init_locks()
        self._lib = _abi.library()
        self._fd = fd
        return self

    def _init_locks(self) -> None:
        # _mutex: held across a locked() section (long); _guard: held only
        # while _fd and _lock_depth change together (short).
        self._lock_depth = 0
        self._mutex = threading.RLock()
        self._guard = threading.Lock()
        _devices.add(self)

    def _after_fork(self) -> None:
        # The child runs only the forking thread: a lock that another thread
        # held stays held for good unless renewed.  The forking thread's own
        # (a fork inside locked()) is kept, with its depth.
        self._guard = threading.Lock()
        if self._mutex.acquire(blocking=False):
            self._mutex.release()
        else:
            self._mutex = threading.RLock()
            self._lock_depth = 0

    # -- the descriptor ------------------------------------------------------

    def fileno(self) -> int:
        """The descriptor (ValueError once closed)."""
        return self._open_fd()

    @property
    def closed(self) -> bool:
        return self._fd < 0

    def close(self) -> None:
        """Closes the descriptor if the Device owns it; the Device is closed
        either way.  Closing twice does nothing.  Inside another thread's
        locked() section the descriptor is closed when the section ends."""
        with self._guard:
            fd, self._fd = self._fd, -1
            if fd < 0 or not self._owned or self._lock_depth:
                return
        os.close(fd)

    def __enter__(self) -> "Device":
        self._open_fd()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_owned", False) and getattr(self, "_fd", -1) >= 0:
            try:
                os.close(self._fd)
            except OSError:
                pass

    def __repr__(self) -> str:
        state = "closed" if self._fd < 0 else f"fd={self._fd}"
        return f"<talvorin.Device {state}{'' if self._owned else ' (caller-owned)'}>"

    def _open_fd(self) -> int:
        fd = self._fd
        if fd < 0:
            raise ValueError("operation on a closed talvorin.Device")
        return fd

    @contextmanager
    def locked(self) -> Iterator["Device"]:
        """Holds the exclusive flock of the setters' protocol, which keeps
        other opens of the device out, and this Device's own lock, which
        keeps its other threads out (they share the open file, which the
        flock does not tell apart).  The setters called inside do not take
        them again.  Reentrant.  A descriptor that cannot be locked raises
        DeviceError."""
        with self._locked("Device.locked"):
            yield self

    @contextmanager
    def _locked(self, function: str) -> Iterator[int]:
        # locked() for ``function``, yielding the descriptor it locked, which
        # stays open (and locked) to the section's end even if another
        # thread closes the Device meanwhile.
        with self._mutex:
            with self._guard:
                fd = self._open_fd()
                outer = self._lock_depth == 0
                self._lock_depth += 1
            try:
                if not outer:
                    yield fd
                    return
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX)
                except OSError as e:
                    raise error_for(-(e.errno or errno.EIO), function) from None
                try:
                    yield fd
                finally:
                    try:
                        fcntl.flock(fd, fcntl.LOCK_UN)
                    except OSError:
                        pass  # a descriptor closed behind the Device's back holds no lock
            finally:
                with self._guard:
                    self._lock_depth -= 1
                    close_now = outer and self._fd < 0 and self._owned
                if close_now:
                    os.close(fd)  # close() came while the section ran

    # -- system information --------------------------------------------------

    def get_bios_info(self) -> BiosInfo:
        """BIOS information (talvorin_GetBiosInfo): two requests.

        When the second request fails, the error's ``record`` is a
        PartialBiosInfo of what the first reply gave.
        """
        fd = self._open_fd()
        r = _record(_abi.talvorin_BiosInfo)
        # A BCD field holds at most 0xFF: 0xFFFF marks "not written" exactly.
        r.wWord3High = 0xFFFF
        rc, warned = captured(lambda: self._lib.talvorin_GetBiosInfo(fd, r))
        if rc == 0:
            values = (r.wWord3High, r.wWord3Low, r.wDword4High, r.wDword4Low, r.wDword5High, r.wDword5Low,
                      r.wSub8High, r.wSub8Low)
            return _new.BiosInfo(r.wWord1, r.wWord2, *values, _bios_not_bcd(values, warned))
        partial = None
        if r.wWord3High != 0xFFFF:  # the second request failed
            values = (r.wWord3High, r.wWord3Low, r.wDword4High, r.wDword4Low, r.wDword5High, r.wDword5Low)
            partial = _new.PartialBiosInfo(r.wWord1, r.wWord2, *values, _bios_not_bcd(values, warned))
        raise error_for(rc, "talvorin_GetBiosInfo", partial)

    def get_screen_refresh_info(self, mode: int = 0) -> ScreenRefreshInfo:
        """Screen refresh information for ``mode`` (0..0xFFFF,
        talvorin_GetScreenRefreshInfo)."""
        m = _integer("talvorin_GetScreenRefreshInfo", "the mode", mode, 0xFFFF)
        r = _record(_abi.talvorin_ScreenRefreshInfo)
        rc = self._lib.talvorin_GetScreenRefreshInfo(self._open_fd(), m, r)
        if rc:
            raise error_for(rc, "talvorin_GetScreenRefreshInfo")
        return _new.ScreenRefreshInfo(m, *_refresh_members(r))

    def get_slave_controller_info(self) -> SlaveControllerInfo:
        """Slave controller information (talvorin_GetSlaveControllerInfo)."""
        fd = self._open_fd()
        r = _record(_abi.talvorin_SlaveControllerInfo)
        rc, warned = captured(lambda: self._lib.talvorin_GetSlaveControllerInfo(fd, r))
        if rc:
            raise error_for(rc, "talvorin_GetSlaveControllerInfo")
        raw = bytes(r.achWord2[:2])
        if r.wWord2High == 0xFFFF and r.wWord2Low == 0xFFFF:
            names: tuple[str, ...] = ()  # the firmware's all-ones word: no value
        else:
            names = not_bcd([("wWord2High", r.wWord2High), ("wWord2Low", r.wWord2Low)], warned)
        return _new.SlaveControllerInfo(bool(r.fExtraZero), raw, r.wWord2High, r.wWord2Low, names)

    # -- display ---------------------------------------------------------------

    def get_display_capability(self, selector: int = StateSelector.SELECTOR_1) -> DisplayCapability:
        """The display capability under ``selector`` (0 or 1,
        talvorin_GetDisplayCapability).

        A capability byte the library does not know raises BadReplyError
        whose ``record`` is the filled record (eKind OTHER).
        """
        fn = "talvorin_GetDisplayCapability"
        sel = _query_selector(fn, selector)
        r = _record(_abi.talvorin_DisplayCapability)
        rc = self._lib.talvorin_GetDisplayCapability(self._open_fd(), sel, r)
        if rc == 0 or rc == _abi.TALVORIN_E_BADREPLY:
            record = _new.DisplayCapability(bool(r.fWord2Bit0), _kind(r.eKind))
            if rc == 0:
                return record
            raise error_for(rc, fn, record)
        raise error_for(rc, fn)

    def get_display_state(self, selector: int, item: int) -> bool:
        """Whether display ``item`` (0..5) is on under ``selector`` (0 or 1,
        talvorin_GetDisplayState)."""
        fn = "talvorin_GetDisplayState"
        sel = _query_selector(fn, selector)
        it = _member(fn, "the item", DisplayItem, item)
        value = ctypes.c_int32()
        rc = self._lib.talvorin_GetDisplayState(self._open_fd(), sel, it, ctypes.byref(value))
        if rc:
            raise error_for(rc, fn)
        return value.value != 0

    def set_display_state(self, item: int, on: bool) -> None:
        """Switches display ``item`` (0..5) on or off: a read and a write
        under the device lock (talvorin_SetDisplayState with STATESEL_SET)."""
        fn = "talvorin_SetDisplayState"
        it = _member(fn, "the item", DisplayItem, item)
        if not isinstance(on, int):
            raise TypeError(f"{fn}: on must be a bool, not {type(on).__name__}")
        if on not in (0, 1):
            raise bad_argument(fn, f"on must be True or False (1 or 0), not {on!r}")
        with self._locked(fn) as fd:
            rc = self._lib.talvorin_SetDisplayState(fd, StateSelector.SET, it, int(on))
        if rc:
            raise error_for(rc, fn)

    # -- power -----------------------------------------------------------------

    def get_power_expenditure_mode(self, selector: int) -> PowerMode:
        """The power expenditure mode selected by ``selector`` (LOW or HIGH,
        talvorin_GetPowerExpenditureMode); OTHER for a byte above 2."""
        fn = "talvorin_GetPowerExpenditureMode"
        sel = _member(fn, "the selector", PowerSelector, selector)
        mode = ctypes.c_uint32()
        rc = self._lib.talvorin_GetPowerExpenditureMode(self._open_fd(), sel, ctypes.byref(mode))
        if rc:
            raise error_for(rc, fn)
        return _POWER_MODES[mode.value]

    def set_power_expenditure_mode(self, selector: int, mode: int) -> None:
        """Changes one power expenditure mode (a read and a write under the
        device lock, talvorin_SetPowerExpenditureMode).  OTHER writes mode 2,
        as the library does."""
        fn = "talvorin_SetPowerExpenditureMode"
        sel = _member(fn, "the selector", PowerSelector, selector)
        m = _member(fn, "the mode", PowerMode, mode)
        with self._locked(fn) as fd:
            rc = self._lib.talvorin_SetPowerExpenditureMode(fd, sel, m)
        if rc:
            raise error_for(rc, fn)

    # -- one request -------------------------------------------------------------

    def ioctl_smapi(self, request: SmapiBlock) -> SmapiBlock:
        """Sends one firmware request and returns the reply (see
        talvorin.ioctl_smapi).  No lock is taken: wrap a write in locked()."""
        return _ioctl(self._open_fd(), request)


# Every Device alive, for the renewal of their locks in a forked child.
_devices: "weakref.WeakSet[Device]" = weakref.WeakSet()


def _renew_after_fork() -> None:
    for dev in list(_devices):
        dev._after_fork()


os.register_at_fork(after_in_child=_renew_after_fork)


class _new:
    """The records as the queries make them: every field given, in order
    (records._maker)."""


for _cls in (PartialBiosInfo, *_abi.QUERY_RECORDS):
    setattr(_new, _cls.__name__, staticmethod(_maker(_cls)))
_refresh_members = _member_reader(ScreenRefreshInfo, _abi.talvorin_ScreenRefreshInfo)


def _query_method(row: _abi.Query[Any]) -> Callable[[Device], Any]:
    """Device's method for a row of _abi.Queries: its C call on a fresh
    record, whose members make the row's record."""
    fn, cname = row.function, f"talvorin_{row.record.__name__}"
    make = getattr(_new, row.record.__name__)
    read = _member_reader(row.record, _abi.RECORDS[cname])
    abi = vars(_abi)

    def query(self: Device) -> Any:
        # The module's C record at each call, as the methods above read it.
        r = _record(abi[cname])
        rc = getattr(self._lib, fn)(self._open_fd(), r)
        if rc:
            raise error_for(rc, fn)
        return make(*read(r))  # type: ignore[operator]

    query.__name__, query.__qualname__ = row.name, f"Device.{row.name}"
    query.__doc__ = f"{row.title} ({fn})."
    query.__annotations__ = {"return": row.record.__name__}
    return query


for _row in _abi.QUERIES:
    setattr(Device, _row.name, _query_method(_row))

_BIOS_BCD = ("wWord3High", "wWord3Low", "wDword4High", "wDword4Low", "wDword5High", "wDword5Low",
             "wSub8High", "wSub8Low")


def _bios_not_bcd(values: tuple[int, ...], warned: list[int]) -> tuple[str, ...]:
    if not warned and max(values) <= 99:
        return ()  # every byte was BCD
    return not_bcd(list(zip(_BIOS_BCD, values)), warned)


_POWER_MODES = tuple(PowerMode)  # the library stores 0..3


def _kind(value: int) -> CapabilityKind:
    return CapabilityKind(value) if value <= CapabilityKind.OTHER else CapabilityKind.OTHER
