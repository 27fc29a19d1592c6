# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The C interface of libtalvorin.so.2 in ctypes: the records, the
constants and the function prototypes, in the order of talvorin.h.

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
# typing only for the type checkers (which take TYPE_CHECKING as true).
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable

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


class talvorin_DisplayInfo(ctypes.Structure):
    _fields_ = [
        ("cbStruct", c_uint32),
        ("bWord1High", c_uint8),
        ("bWord1Low", c_uint8),
        ("bWord2High", c_uint8),
        ("bWord2Low", c_uint8),
    ]


class talvorin_DockingInfo(ctypes.Structure):
    _fields_ = [
        ("cbStruct", c_uint32),
        ("wWord1", c_uint16),
        ("fExtraBit0", c_uint8),
        ("fExtraBit6", c_uint8),
        ("fExtraBit7", c_uint8),
    ]


class talvorin_UltrabayInfo(ctypes.Structure):
    _fields_ = [
        ("cbStruct", c_uint32),
        ("bWord2High", c_uint8),
        ("bWord2Low", c_uint8),
    ]


class talvorin_SensorInfo(ctypes.Structure):
    _fields_ = [
        ("cbStruct", c_uint32),
        ("fWord2Bit8", c_uint8),
        ("fWord2Bit9", c_uint8),
        ("fWord2Bit10", c_uint8),
    ]


class talvorin_ScreenRefreshInfo(ctypes.Structure):
    # The record's order, which is not the order of the bits.
    _fields_ = [
        ("cbStruct", c_uint32),
        ("fWord2Bit3", c_uint8),
        ("fWord2Bit7", c_uint8),
        ("fWord2Bit4", c_uint8),
        ("fWord2Bit0", c_uint8),
        ("fWord2Bit5", c_uint8),
        ("fWord2Bit1", c_uint8),
        ("fWord2Bit2", c_uint8),
        ("fWord2Bit6", c_uint8),
    ]


class talvorin_BiosInfo(ctypes.Structure):
    _fields_ = [
        ("cbStruct", c_uint32),
        ("wWord1", c_uint16),
        ("wWord2", c_uint16),
        ("wWord3High", c_uint16),
        ("wWord3Low", c_uint16),
        ("wDword4High", c_uint16),
        ("wDword4Low", c_uint16),
        ("wDword5High", c_uint16),
        ("wDword5Low", c_uint16),
        ("wSub8High", c_uint16),
        ("wSub8Low", c_uint16),
    ]


class talvorin_CpuInfo(ctypes.Structure):
    _fields_ = [
        ("cbStruct", c_uint32),
        ("wWord1Low", c_uint16),
        ("wWord2High", c_uint16),
        ("wWord2Low", c_uint16),
        ("wWord3High", c_uint16),
        ("wWord3Low", c_uint16),
    ]


class talvorin_SlaveControllerInfo(ctypes.Structure):
    _fields_ = [
        ("cbStruct", c_uint32),
        ("fExtraZero", c_uint8),
        # Raw bytes, not text: c_uint8 so that ctypes never decodes them.
        ("achWord2", c_uint8 * 3),
        ("wWord2High", c_uint16),
        ("wWord2Low", c_uint16),
    ]


class talvorin_DisplayCapability(ctypes.Structure):
    _fields_ = [
        ("cbStruct", c_uint32),
        ("fWord2Bit0", c_uint8),
        ("eKind", c_uint32),
    ]


# Every record of the header, by its C name (the layout test walks this).
RECORDS = {
    cls.__name__: cls
    for cls in (
        smapi_block,
        talvorin_Info,
        talvorin_DisplayInfo,
        talvorin_DockingInfo,
        talvorin_UltrabayInfo,
        talvorin_SensorInfo,
        talvorin_ScreenRefreshInfo,
        talvorin_BiosInfo,
        talvorin_CpuInfo,
        talvorin_SlaveControllerInfo,
        talvorin_DisplayCapability,
    )
}

_P = ctypes.POINTER

# name -> (result type, argument types)
PROTOTYPES = {
    "ioctl_smapi": (c_int, (c_int, _P(smapi_block))),
    "talvorin_GetInfo": (c_int, (_P(talvorin_Info),)),
    "byte_of_bcd8": (c_uint8, (c_uint8,)),
    "bcd8_of_byte": (c_uint8, (c_uint8,)),
    "talvorin_GetDisplayInfo": (c_int, (c_int, _P(talvorin_DisplayInfo))),
    "talvorin_GetDockingInfo": (c_int, (c_int, _P(talvorin_DockingInfo))),
    "talvorin_GetUltrabayInfo": (c_int, (c_int, _P(talvorin_UltrabayInfo))),
    "talvorin_GetSensorInfo": (c_int, (c_int, _P(talvorin_SensorInfo))),
    "talvorin_GetScreenRefreshInfo": (c_int, (c_int, c_uint16, _P(talvorin_ScreenRefreshInfo))),
    "talvorin_GetBiosInfo": (c_int, (c_int, _P(talvorin_BiosInfo))),
    "talvorin_GetCpuInfo": (c_int, (c_int, _P(talvorin_CpuInfo))),
    "talvorin_GetSlaveControllerInfo": (c_int, (c_int, _P(talvorin_SlaveControllerInfo))),
    "talvorin_GetDisplayCapability": (c_int, (c_int, c_uint32, _P(talvorin_DisplayCapability))),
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
