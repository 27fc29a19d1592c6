# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""Read and change a portable computer's firmware settings through its SMAPI
BIOS, with libtalvorin.so.2.

    import talvorin

    with talvorin.Device() as dev:              # /dev/smapi, read and write
        bios = dev.get_bios_info()
        print(bios.wWord3High, bios.wWord3Low)
        dev.set_power_expenditure_mode(talvorin.PowerSelector.LOW, talvorin.PowerMode.MODE_2)

Every query of the C library is a method of Device that returns a frozen
record (field names as in talvorin.h and talvorinctl's JSON); every setter
is a method that returns None.  A non-zero status raises a subclass of
TalvorinError: FirmwareError (the firmware's status byte), DeviceError (an
errno of the driver's ioctl), BadArgumentError, BadSizeError, BadReplyError
(with the record the library filled all the same).

The library prints its BCD warnings on standard output; the binding
captures them around the calls that can print (get_bios_info,
get_slave_controller_info, byte_of_bcd8, bcd8_of_byte) and issues them as
BcdWarning, so that the process's standard output stays clean.  The
capture points the C library's stdout stream at a memory stream for the
length of the call, under one lock: such calls from several threads run one
at a time.  Descriptor 1 and sys.stdout are never touched; C stdio output
of another thread made during such a call comes out after the call.

talvorin.testing runs code against a simulated machine (talvorin-sim); the
pytest plugin makes it the fixture ``talvorin_sim``.

The library is loaded on first use, by its soname libtalvorin.so.2.
"""
from ._capture import BcdWarning
from .device import (
    Device,
    bcd8_of_byte,
    byte_of_bcd8,
    get_warning_name,
    ioctl_smapi,
    library_version,
    set_warning_name,
)
from .errors import (
    BadArgumentError,
    BadReplyError,
    BadSizeError,
    DeviceError,
    FirmwareError,
    TalvorinError,
    status_text,
)
from . import records
from .records import *  # noqa: F403: the records, enumerations and constants

__version__ = "2.0.0"

__all__ = [
    "Device", "ioctl_smapi", "byte_of_bcd8", "bcd8_of_byte", "library_version",
    "get_warning_name", "set_warning_name",
    "TalvorinError", "FirmwareError", "DeviceError", "BadArgumentError", "BadSizeError",
    "BadReplyError", "BcdWarning", "status_text",
]
__all__ += records.__all__
