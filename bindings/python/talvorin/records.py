# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The records the queries return, and the enumerations of the C interface.

Field names are those of talvorin.h's records and of talvorinctl's JSON;
flags are bools, numbers ints.  The records are frozen: compare them, hash
them, keep them.  A query's record is declared in _abi.py beside its C
layout, and lives here (with the constants of the C interface).
"""
from __future__ import annotations

import enum
from dataclasses import dataclass, fields

from . import _abi
from ._abi import *  # noqa: F403: the query records and the constants

__all__ = [
    "StateSelector",
    "DisplayItem",
    "CapabilityKind",
    "PowerSelector",
    "PowerMode",
    "SmapiBlock",
    "PartialBiosInfo",
]
__all__ += _abi.__all__


class StateSelector(enum.IntEnum):
    """What a display read asks for (talvorin_StateSelector)."""

    SELECTOR_0 = 0  #: STATESEL_0: the settings at power-on
    SELECTOR_1 = 1  #: STATESEL_1: the current settings
    SET = 2  #: STATESEL_SET: the setter's selector; queries refuse it


class DisplayItem(enum.IntEnum):
    """A display item: one bit of the display read and write
    (talvorin_DisplayItem, DISPITEM_0..5)."""

    ITEM_0 = 0
    ITEM_1 = 1
    ITEM_2 = 2
    ITEM_3 = 3
    ITEM_4 = 4
    ITEM_5 = 5


class CapabilityKind(enum.IntEnum):
    """The display capability's kind (talvorin_CapabilityKind)."""

    KIND_0 = 0  #: CAPKIND_0
    KIND_1 = 1  #: CAPKIND_1
    OTHER = 2  #: CAPKIND_OTHER: the reply byte was neither 0 nor 1


class PowerSelector(enum.IntEnum):
    """Which power expenditure mode (talvorin_PowerSelector)."""

    LOW = 0  #: PWRSEL_LOW: the low byte
    HIGH = 1  #: PWRSEL_HIGH: the high byte


class PowerMode(enum.IntEnum):
    """A power expenditure mode (talvorin_PowerMode)."""

    MODE_0 = 0
    MODE_1 = 1
    MODE_2 = 2
    OTHER = 3  #: PWRMODE_OTHER: read, a reply byte above 2; written, mode 2


_BLOCK_LIMITS = (
    ("function", 0xFF),
    ("subfunction", 0xFF),
    ("word1", 0xFFFF),
    ("word2", 0xFFFF),
    ("word3", 0xFFFF),
    ("dword4", 0xFFFFFFFF),
    ("dword5", 0xFFFFFFFF),
)


@dataclass(frozen=True, slots=True)
class SmapiBlock:
    """The 16-byte request and reply block of ioctl_smapi (smapi_block).

    A request names ``function`` and ``subfunction``; in a reply the same
    two bytes are the firmware ``status`` and the result byte ``extra``
    (properties that read them).
    """

    function: int
    subfunction: int = 0
    word1: int = 0
    word2: int = 0
    word3: int = 0
    dword4: int = 0
    dword5: int = 0

    def __post_init__(self) -> None:
        for name, limit in _BLOCK_LIMITS:
            v = getattr(self, name)
            if isinstance(v, bool) or not isinstance(v, int):
                raise TypeError(f"SmapiBlock.{name} must be an int, not {type(v).__name__}")
            if not 0 <= v <= limit:
                raise ValueError(f"SmapiBlock.{name} must be 0..{limit:#x}, not {v}")

    @property
    def status(self) -> int:
        """Byte 0 of a reply: the firmware status (valid on failure)."""
        return self.function

    @property
    def extra(self) -> int:
        """Byte 1 of a reply: the result byte."""
        return self.subfunction

    def to_bytes(self) -> bytes:
        """The 16 bytes in block order, little-endian."""
        return (bytes((self.function, self.subfunction))
                + self.word1.to_bytes(2, "little") + self.word2.to_bytes(2, "little")
                + self.word3.to_bytes(2, "little") + self.dword4.to_bytes(4, "little")
                + self.dword5.to_bytes(4, "little"))

    @classmethod
    def from_bytes(cls, data: bytes) -> "SmapiBlock":
        """The block of 16 bytes in block order."""
        if len(data) != 16:
            raise ValueError(f"a block is 16 bytes, not {len(data)}")
        word = lambda at, n: int.from_bytes(data[at:at + n], "little")  # noqa: E731
        return cls(data[0], data[1], word(2, 2), word(4, 2), word(6, 2), word(8, 4), word(12, 4))


@dataclass(frozen=True, slots=True)
class PartialBiosInfo:
    """What talvorin_GetBiosInfo filled when its second request failed: the
    first reply's eight fields (the error's ``record``)."""

    wWord1: int
    wWord2: int
    wWord3High: int
    wWord3Low: int
    wDword4High: int
    wDword4Low: int
    wDword5High: int
    wDword5Low: int
    not_bcd: tuple[str, ...] = ()


def _maker(cls: type) -> object:
    """cls's fields, all given in order, without its __init__: the frozen
    dataclass's own __init__ sets each field through object.__setattr__,
    which costs more per call than the rest of a query (the binding makes
    every record it returns with this)."""
    names = [f.name for f in fields(cls)]
    ns = {"new": object.__new__, "cls": cls}
    ns.update({f"set_{n}": getattr(cls, n).__set__ for n in names})
    body = "".join(f"    set_{n}(o, {n})\n" for n in names)
    exec(f"def make({', '.join(names)}):\n    o = new(cls)\n{body}    return o\n", ns)  # noqa: S102
    return ns["make"]


def _member_reader(cls: type, ctype: type) -> object:
    """A function of a ctypes record of type ``ctype`` that gives cls's
    fields that are its members, by name and in the record's order: every
    member but cbStruct, flags (cls's bool fields) as bool.  cls's other
    fields (a query's argument before them, not_bcd after) are not read."""
    flags = {f.name for f in fields(cls) if f.type in ("bool", bool)}
    members = [f[0] for f in ctype._fields_ if f[0] != "cbStruct"]
    body = ", ".join(f"bool(r.{n})" if n in flags else f"r.{n}" for n in members)
    ns: dict = {}
    exec(f"def read(r):\n    return ({body},)\n", ns)  # noqa: S102
    return ns["read"]
