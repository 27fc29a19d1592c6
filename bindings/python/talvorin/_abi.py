# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The C interface of libtalvorin.so.2 in ctypes: the records, the
constants and the function prototypes, in the order of talvorin.h; and the
query records the binding returns, each declared once with its C layout,
with the table of the queries that Device makes from them.

The layouts here must be those of the header; a test compares them with the
header's size and offset checks.  The library is loaded on first use, by its
soname, so that importing the package (and its pytest plugin) never fails on
a machine without it.
"""
from __future__ import annotations

import ctypes
import errno
import os
import threading
import warnings
from ctypes import c_char, c_int, c_int32, c_uint8, c_uint16, c_uint32
from dataclasses import Field, dataclass, field
# typing only for the type checkers (which take TYPE_CHECKING as true):
# importing it would add a few milliseconds to every import of talvorin.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable, Generic, TypeVar, dataclass_transform

    from .records import CapabilityKind

    T = TypeVar("T")

    class Query(Generic[T]):
        """A row of Queries: Device's method of that name, which fills a
        ``record`` and returns it; ``title`` begins its docstring."""

        record: type[T]
        title: str
        name: str
        function: str

        def __init__(self, record: type[T], title: str) -> None: ...
        def __get__(self, device: object, owner: object = None) -> Callable[[], T]: ...

    def __getattr__(name: str) -> type[ctypes.Structure]:
        """talvorin_<Name>: the C record that record() made for <Name>."""
else:
    def dataclass_transform(**_kwargs):
        return lambda decorator: decorator

    class Query:
        __slots__ = ("record", "title", "name", "function")

        def __init__(self, record, title):
            self.record, self.title = record, title
            self.function = f"talvorin_Get{record.__name__}"

        def __set_name__(self, owner, name):
            self.name = name

# What the package exports from here (talvorin and talvorin.records).
__all__ = [
    "TALVORIN_E_BADARG", "TALVORIN_E_BADSIZE", "TALVORIN_E_BADREPLY",
    "SMAPI_FN_SYSINFO", "SMAPI_FN_DISPLAY", "SMAPI_FN_POWER",
    "SMAPI_SUB_SYSINFO_BIOS", "SMAPI_SUB_SYSINFO_CPU", "SMAPI_SUB_SYSINFO_DISPLAY",
    "SMAPI_SUB_SYSINFO_DOCKING", "SMAPI_SUB_SYSINFO_ULTRABAY", "SMAPI_SUB_SYSINFO_SLAVE",
    "SMAPI_SUB_SYSINFO_SENSOR", "SMAPI_SUB_SYSINFO_BIOS_EXTRA", "SMAPI_SUB_SYSINFO_REFRESH",
    "SMAPI_SUB_READ", "SMAPI_SUB_WRITE",
    "BiosInfo", "CpuInfo", "DisplayInfo", "DockingInfo", "UltrabayInfo", "SensorInfo",
    "ScreenRefreshInfo", "SlaveControllerInfo", "DisplayCapability",
]

SONAME = "libtalvorin.so.2"

TALVORIN_E_BADARG = 0x1050
TALVORIN_E_BADSIZE = 0x1051
TALVORIN_E_BADREPLY = 0x1090

SMAPI_IOCTL_CALL = 0xC0102810
SMAPI_ERRNO_STATUS = 1028

SMAPI_FN_SYSINFO = 0x00
SMAPI_FN_DISPLAY = 0x10
SMAPI_FN_POWER = 0x22

SMAPI_SUB_SYSINFO_BIOS = 0x00
SMAPI_SUB_SYSINFO_CPU = 0x01
SMAPI_SUB_SYSINFO_DISPLAY = 0x02
SMAPI_SUB_SYSINFO_DOCKING = 0x03
SMAPI_SUB_SYSINFO_ULTRABAY = 0x04
SMAPI_SUB_SYSINFO_SLAVE = 0x06
SMAPI_SUB_SYSINFO_SENSOR = 0x07
SMAPI_SUB_SYSINFO_BIOS_EXTRA = 0x08
SMAPI_SUB_SYSINFO_REFRESH = 0x09
SMAPI_SUB_READ = 0x00
SMAPI_SUB_WRITE = 0x01


class _Byte0(ctypes.Union):
    _fields_ = [("function", c_uint8), ("status", c_uint8)]


class _Byte1(ctypes.Union):
    _fields_ = [("subfunction", c_uint8), ("extra", c_uint8)]


class smapi_block(ctypes.Structure):
    _anonymous_ = ("_byte0", "_byte1")
    _fields_ = [
        ("_byte0", _Byte0),
        ("_byte1", _Byte1),
        ("word1", c_uint16),
        ("word2", c_uint16),
        ("word3", c_uint16),
        ("dword4", c_uint32),
        ("dword5", c_uint32),
    ]


class talvorin_Info(ctypes.Structure):
    _fields_ = [("szLibVersion", c_char * 31)]


# Every record of the header, by its C name (the layout test walks this);
# record() adds the query records.
RECORDS: dict[str, type[ctypes.Structure]] = {c.__name__: c for c in (smapi_block, talvorin_Info)}


# The query records.  Each is declared once, as the frozen record its query
# returns (fields as Python types, a C member's ctypes type in member()),
# and record() derives from it the C record talvorin_<Name> (cbStruct, then
# the members in their order) and the prototype of talvorin_Get<Name>.  The
# classes are talvorin.records' (their home for pickling and import).
QUERY_RECORDS: list[type] = []
_QUERY_PROTOTYPES: dict[str, tuple[Any, tuple[Any, ...]]] = {}


def member(ctype: Any) -> Any:
    """A record field that is a member of the C record, of ctypes type
    ``ctype``, in the record's order."""
    return field(metadata={"ctype": ctype})


@dataclass_transform(frozen_default=True, field_specifiers=(member,))
def record(*arguments: Any) -> Callable[[type[T]], type[T]]:
    """Declares a query's record, whose query is talvorin_Get<Name>(fd,
    *arguments, &record): a frozen dataclass with slots, its C record in
    RECORDS and in this module as talvorin_<Name>, its prototype in
    PROTOTYPES.  Fields that are not member()s (a query's argument, the
    names of bytes not in BCD) are the record's only."""
    def declare(cls: type[T]) -> type[T]:
        members = [(n, f.metadata["ctype"]) for n in cls.__annotations__
                   if isinstance(f := cls.__dict__.get(n), Field) and "ctype" in f.metadata]
        ctype = type(f"talvorin_{cls.__name__}", (ctypes.Structure,),
                     {"_fields_": [("cbStruct", c_uint32), *members]})
        globals()[ctype.__name__] = RECORDS[ctype.__name__] = ctype
        _QUERY_PROTOTYPES[f"talvorin_Get{cls.__name__}"] = (c_int, (c_int, *arguments, ctypes.POINTER(ctype)))
        made = dataclass(frozen=True, slots=True)(cls)
        made.__module__ = f"{__package__}.records"
        QUERY_RECORDS.append(made)
        return made
    return declare


@record()
class DisplayInfo:
    """talvorin_GetDisplayInfo: the bytes of word1 and word2."""

    bWord1High: int = member(c_uint8)
    bWord1Low: int = member(c_uint8)
    bWord2High: int = member(c_uint8)
    bWord2Low: int = member(c_uint8)


@record()
class DockingInfo:
    """talvorin_GetDockingInfo: word1 and three bits of the reply byte."""

    wWord1: int = member(c_uint16)
    fExtraBit0: bool = member(c_uint8)
    fExtraBit6: bool = member(c_uint8)
    fExtraBit7: bool = member(c_uint8)


@record()
class UltrabayInfo:
    """talvorin_GetUltrabayInfo: the bytes of word2."""

    bWord2High: int = member(c_uint8)
    bWord2Low: int = member(c_uint8)


@record()
class SensorInfo:
    """talvorin_GetSensorInfo: bits 8, 9 and 10 of word2."""

    fWord2Bit8: bool = member(c_uint8)
    fWord2Bit9: bool = member(c_uint8)
    fWord2Bit10: bool = member(c_uint8)


@record(c_uint16)
class ScreenRefreshInfo:
    """talvorin_GetScreenRefreshInfo for ``mode``: bits 0..7 of word2, in the
    record's order."""

    mode: int
    # The record's order, which is not the order of the bits.
    fWord2Bit3: bool = member(c_uint8)
    fWord2Bit7: bool = member(c_uint8)
    fWord2Bit4: bool = member(c_uint8)
    fWord2Bit0: bool = member(c_uint8)
    fWord2Bit5: bool = member(c_uint8)
    fWord2Bit1: bool = member(c_uint8)
    fWord2Bit2: bool = member(c_uint8)
    fWord2Bit6: bool = member(c_uint8)


@record()
class BiosInfo:
    """talvorin_GetBiosInfo: the two BIOS requests.

    The BCD fields hold decoded numbers; a byte that was not BCD is stored
    unchanged, and its field is named in ``not_bcd`` (as in talvorinctl's
    JSON).
    """

    wWord1: int = member(c_uint16)
    wWord2: int = member(c_uint16)
    wWord3High: int = member(c_uint16)
    wWord3Low: int = member(c_uint16)
    wDword4High: int = member(c_uint16)
    wDword4Low: int = member(c_uint16)
    wDword5High: int = member(c_uint16)
    wDword5Low: int = member(c_uint16)
    wSub8High: int = member(c_uint16)
    wSub8Low: int = member(c_uint16)
    not_bcd: tuple[str, ...] = ()


@record()
class CpuInfo:
    """talvorin_GetCpuInfo.  wWord3High and wWord3Low are a byte, or the
    wider field the byte 0xFE escaped to."""

    wWord1Low: int = member(c_uint16)
    wWord2High: int = member(c_uint16)
    wWord2Low: int = member(c_uint16)
    wWord3High: int = member(c_uint16)
    wWord3Low: int = member(c_uint16)


@record()
class SlaveControllerInfo:
    """talvorin_GetSlaveControllerInfo.

    ``achWord2`` is the two raw bytes of word2 (high, low; the record's
    terminating zero left out).  A word2 of 0xFFFF (no value) gives 0xFFFF in
    both number fields; otherwise they are decoded BCD, and a byte that was
    not BCD is named in ``not_bcd``.
    """

    fExtraZero: bool = member(c_uint8)
    # Raw bytes, not text: c_uint8 so that ctypes never decodes them.
    achWord2: bytes = member(c_uint8 * 3)
    wWord2High: int = member(c_uint16)
    wWord2Low: int = member(c_uint16)
    not_bcd: tuple[str, ...] = ()


@record(c_uint32)
class DisplayCapability:
    """talvorin_GetDisplayCapability."""

    fWord2Bit0: bool = member(c_uint8)
    eKind: CapabilityKind = member(c_uint32)


class Queries:
    """Device's queries that take the descriptor only and return their
    record's members: each row is the method of its name (device.py makes
    them).  A query that takes more, or makes more of its reply, is written
    in device.py."""

    __slots__ = ()
    get_cpu_info = Query(CpuInfo, "CPU information")
    get_display_info = Query(DisplayInfo, "Display information")
    get_docking_info = Query(DockingInfo, "Docking information")
    get_ultrabay_info = Query(UltrabayInfo, "Ultrabay information")
    get_sensor_info = Query(SensorInfo, "Sensor information")


QUERIES: tuple[Query[Any], ...] = tuple(q for q in vars(Queries).values() if isinstance(q, Query))

_P = ctypes.POINTER

# name -> (result type, argument types)
PROTOTYPES = {
    "ioctl_smapi": (c_int, (c_int, _P(smapi_block))),
    "talvorin_GetInfo": (c_int, (_P(talvorin_Info),)),
    "byte_of_bcd8": (c_uint8, (c_uint8,)),
    "bcd8_of_byte": (c_uint8, (c_uint8,)),
    **_QUERY_PROTOTYPES,
    "talvorin_GetDisplayState": (c_int, (c_int, c_uint32, c_uint32, _P(c_int32))),
    "talvorin_SetDisplayState": (c_int, (c_int, c_uint32, c_uint32, c_uint32)),
    "talvorin_GetPowerExpenditureMode": (c_int, (c_int, c_uint32, _P(c_uint32))),
    "talvorin_SetPowerExpenditureMode": (c_int, (c_int, c_uint32, c_uint32)),
}

# This interpreter's word size: the library it loads must have the same.
# Each: (bits, Debian architecture, multiarch directory, preset that builds it).
_WORD_SIZES = ((32, "i386", "i386-linux-gnu", "default"), (64, "amd64", "x86_64-linux-gnu", "native"))


def load_error(reason: str) -> str:
    """The message for a failed load of the library: the loader's reason,
    the word size this interpreter needs and how to get a library of that
    size, and where one of the other size was found instead, if it was."""
    bits = ctypes.sizeof(ctypes.c_void_p) * 8
    ours = next(w for w in _WORD_SIZES if w[0] == bits)
    other = next(w for w in _WORD_SIZES if w[0] != bits)
    found = [d for d in (f"/usr/lib/{other[2]}", f"/usr/local/lib/{other[2]}")
             if os.path.exists(f"{d}/{SONAME}")]
    text = (f"cannot load {SONAME}: {reason}; this Python is {bits}-bit and needs the {bits}-bit "
            f"library: install libtalvorin2:{ours[1]}, or build the {ours[3]} preset and install "
            f"it (cmake --preset {ours[3]}), or list its directory in LD_LIBRARY_PATH")
    if found or "wrong ELF class" in reason:
        where = f" (in {', '.join(found)})" if found else ""
        text += f"; the {other[0]}-bit library{where} cannot be loaded by it"
    return text


_lock = threading.Lock()
_library: ctypes.CDLL | None = None
NAME_EXPORT = "szTalvorinName"


def _new_lock() -> None:
    # A fork while another thread was loading leaves the child's copy held.
    global _lock
    _lock = threading.Lock()


os.register_at_fork(after_in_child=_new_lock)


def _lacking(name: str) -> OSError:
    return OSError(errno.ENOSYS, f"{SONAME} lacks {name}: a library of another interface than this binding's")


def _missing_function(name: str) -> Callable[..., Any]:
    def call(*args: Any) -> Any:
        raise _lacking(name)
    return call


def library() -> ctypes.CDLL:
    """The loaded library with every prototype set (loaded on first call).

    Raises OSError, naming the soname, when the loader cannot find it.  A
    library that lacks some exports is used all the same: one RuntimeWarning
    at the load names them, and a call that needs one raises OSError
    (ENOSYS) naming it.
    """
    global _library
    lib = _library
    if lib is not None:
        return lib
    missing = []
    with _lock:
        if _library is None:
            try:
                lib = ctypes.CDLL(SONAME)
            except OSError as e:
                raise OSError(load_error(str(e))) from e
            for name, (restype, argtypes) in PROTOTYPES.items():
                try:
                    fn = getattr(lib, name)
                except AttributeError:
                    missing.append(name)
                    setattr(lib, name, _missing_function(name))
                    continue
                fn.restype = restype
                fn.argtypes = argtypes
            try:
                c_char.in_dll(lib, NAME_EXPORT)
            except ValueError:
                missing.append(NAME_EXPORT)
            _library = lib
        lib = _library
    if missing:
        # Issued by the one call that loaded the library, after it is in
        # place: a filter that makes it an error fails that call only.
        warnings.warn(f"{SONAME} lacks {', '.join(missing)}: a library of another interface than this "
                      "binding's; the calls that need them raise OSError", RuntimeWarning, stacklevel=3)
    return lib


def name_buffer() -> ctypes.Array:
    """szTalvorinName, the library's writable char[9]."""
    try:
        return (c_char * 9).in_dll(library(), NAME_EXPORT)
    except ValueError:
        raise _lacking(NAME_EXPORT) from None
