# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The exceptions raised for a non-zero status of a library call."""
from __future__ import annotations

import os
# typing only for the type checkers (which take TYPE_CHECKING as true):
# importing it would add a few milliseconds to every import of talvorin.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

from ._abi import TALVORIN_E_BADARG, TALVORIN_E_BADREPLY, TALVORIN_E_BADSIZE

__all__ = [
    "TalvorinError",
    "FirmwareError",
    "DeviceError",
    "BadArgumentError",
    "BadSizeError",
    "BadReplyError",
    "status_text",
]


def status_text(status: int) -> str:
    """A status as words: "firmware status 0x84", "TALVORIN_E_BADARG",
    "Bad file descriptor"."""
    names = {
        TALVORIN_E_BADARG: "TALVORIN_E_BADARG",
        TALVORIN_E_BADSIZE: "TALVORIN_E_BADSIZE",
        TALVORIN_E_BADREPLY: "TALVORIN_E_BADREPLY",
    }
    if status in names:
        return names[status]
    if status < 0:
        return os.strerror(-status)
    if 1 <= status <= 255:
        return f"firmware status 0x{status:02x}"
    return f"unknown status {status}"


class TalvorinError(OSError):
    """A library call returned a non-zero status.

    ``status`` is the call's int status, ``function`` the C function's name,
    ``record`` whatever the call did fill despite the failure (else None).
    A status the library does not document raises this class itself.
    """

    def __init__(self, status: int, function: str, record: Any = None, message: str | None = None) -> None:
        text = message or f"{function}: {status_text(status)}"
        if status < 0:
            super().__init__(-status, text)
        else:
            super().__init__(text)
        self.status = status
        self.function = function
        self.record = record

    def __str__(self) -> str:
        return self.strerror if self.errno is not None else str(self.args[0])

    def __reduce__(self) -> tuple:
        # The constructor's own arguments, so that the error survives pickling
        # (talvorin.testing brings exceptions back from a simulated child),
        # and the instance's dictionary, which holds __notes__.
        return (type(self), (self.status, self.function, self.record, str(self)), self.__dict__)


class FirmwareError(TalvorinError):
    """The firmware answered with a non-zero status byte (1..255), in
    ``status_byte``."""

    @property
    def status_byte(self) -> int:
        return self.status


class DeviceError(TalvorinError):
    """The driver's ioctl failed with an errno (the library's negated errno),
    in ``errno``: a closed descriptor (EBADF), a node that is not the driver
    (ENOTTY), an interrupted call (EINTR), ..."""


class BadArgumentError(TalvorinError, ValueError):
    """An argument lies outside the values the function accepts
    (TALVORIN_E_BADARG); raised by the binding before the call, too."""


class BadSizeError(TalvorinError):
    """The record's size stamp differs from the size the library expects
    (TALVORIN_E_BADSIZE): a library of another interface than this binding's."""


class BadReplyError(TalvorinError):
    """The firmware answered with a value the library does not recognise
    (TALVORIN_E_BADREPLY); ``record`` holds the record, filled all the same."""


def error_for(status: int, function: str, record: Any = None) -> TalvorinError:
    """The exception for a non-zero status."""
    if status == TALVORIN_E_BADARG:
        return BadArgumentError(status, function, record)
    if status == TALVORIN_E_BADSIZE:
        return BadSizeError(status, function, record)
    if status == TALVORIN_E_BADREPLY:
        return BadReplyError(status, function, record)
    if 1 <= status <= 255:
        return FirmwareError(status, function, record)
    if status < 0:
        return DeviceError(status, function, record)
    return TalvorinError(status, function, record)


def bad_argument(function: str, message: str) -> BadArgumentError:
    """A BadArgumentError found by the binding, before any call."""
    return BadArgumentError(TALVORIN_E_BADARG, function, None, f"{function}: {message}")
