# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""Bad input gets a Python exception with a clear message, before any
firmware request, never a crash."""
from __future__ import annotations

import os

import pytest

import talvorin
from talvorin import BadArgumentError, SmapiBlock


@pytest.fixture
def dev():
    """A Device on a descriptor no request may reach: /dev/null answers
    any ioctl with ENOTTY, so a check the binding missed shows as a
    DeviceError instead of the expected exception."""
    with open(os.devnull, "rb") as f:
        yield talvorin.Device.from_fd(f.fileno())


# (call on the device, exception, words of the message)
BAD_CALLS = [
    (lambda d: d.get_display_state(1, "1"), TypeError, "the item must be an int or DisplayItem, not str"),
    (lambda d: d.get_display_state(1, 6), BadArgumentError, "the item must be one of 0, 1, 2, 3, 4, 5"),
    (lambda d: d.get_display_state(1, -1), BadArgumentError, "not -1"),
    (lambda d: d.get_display_state(2, 0), BadArgumentError, "the selector must be one of 0, 1 (StateSelector), not"),
    (lambda d: d.get_display_capability(2), BadArgumentError, "the selector must be one of 0, 1 (StateSelector), not"),
    (lambda d: d.get_display_capability(3), BadArgumentError, "the selector must be one of 0, 1 (StateSelector), not"),
    (lambda d: d.get_display_state(1.0, 0), TypeError, "the selector must be an int"),
    (lambda d: d.get_display_capability(True), TypeError, "not bool"),
    (lambda d: d.set_display_state(7, True), BadArgumentError, "the item must be one of"),
    (lambda d: d.set_display_state(0, 2), BadArgumentError, "on must be True or False"),
    (lambda d: d.set_display_state(0, "on"), TypeError, "on must be a bool, not str"),
    (lambda d: d.get_power_expenditure_mode(2), BadArgumentError, "the selector must be one of 0, 1"),
    (lambda d: d.set_power_expenditure_mode(0, 4), BadArgumentError, "the mode must be one of 0, 1, 2, 3"),
    (lambda d: d.set_power_expenditure_mode(0, None), TypeError, "the mode must be an int"),
    (lambda d: d.get_screen_refresh_info(0x10000), BadArgumentError, "the mode must be 0..0xffff"),
    (lambda d: d.get_screen_refresh_info("0"), TypeError, "the mode must be an int"),
    (lambda d: d.ioctl_smapi(b"\0" * 16), TypeError, "the request must be a SmapiBlock, not bytes"),
    (lambda d: talvorin.ioctl_smapi("3", SmapiBlock(0)), TypeError, "a descriptor must be an int"),
    (lambda d: talvorin.ioctl_smapi(-1, SmapiBlock(0)), BadArgumentError, "-1 is not a file descriptor"),
    (lambda d: SmapiBlock(0, word1=0x10000), ValueError, "SmapiBlock.word1 must be 0..0xffff"),
    (lambda d: SmapiBlock(0, dword4=-1), ValueError, "SmapiBlock.dword4 must be 0..0xffffffff"),
    (lambda d: SmapiBlock("0"), TypeError, "SmapiBlock.function must be an int"),
    (lambda d: SmapiBlock.from_bytes(b"\0" * 15), ValueError, "a block is 16 bytes, not 15"),
    (lambda d: talvorin.byte_of_bcd8(0x100), BadArgumentError, "the byte must be 0..0xff"),
    (lambda d: talvorin.bcd8_of_byte(-1), BadArgumentError, "the value must be 0..0xff"),
    (lambda d: talvorin.set_warning_name("ninechars"), BadArgumentError, "up to 8 printable ASCII"),
    (lambda d: talvorin.set_warning_name("a\nb"), BadArgumentError, "up to 8 printable ASCII"),
    (lambda d: talvorin.set_warning_name(b"x"), TypeError, "the name must be a str"),
    (lambda d: talvorin.Device(os.devnull, mode="w"), ValueError, "mode must be 'r' or 'rw'"),
    (lambda d: talvorin.Device(3), TypeError, ""),
    (lambda d: talvorin.Device("/nonexistent/smapi"), FileNotFoundError, "/nonexistent/smapi"),
    (lambda d: talvorin.Device.from_fd(None), TypeError, "a descriptor must be an int"),
]


@pytest.mark.parametrize("call,cls,words", BAD_CALLS, ids=range(len(BAD_CALLS)))
def test_bad_input(dev, call, cls, words):
    with pytest.raises(cls) as caught:
        call(dev)
    assert words in str(caught.value)
    if isinstance(caught.value, BadArgumentError):
        assert caught.value.status == talvorin.TALVORIN_E_BADARG


def test_closed_device_refuses_every_method():
    with open(os.devnull, "rb") as f:
        dev = talvorin.Device.from_fd(f.fileno())
        dev.close()
        dev.close()  # twice: nothing
        for method in ("fileno", "get_cpu_info", "get_bios_info", "get_slave_controller_info"):
            with pytest.raises(ValueError, match="closed talvorin.Device"):
                getattr(dev, method)()
        with pytest.raises(ValueError, match="closed"):
            dev.get_display_state(1, 0)
        # from_fd never closes the caller's descriptor.
        os.fstat(f.fileno())


def test_device_owns_its_descriptor():
    with talvorin.Device(os.devnull, mode="r") as dev:
        fd = dev.fileno()
        os.fstat(fd)
        assert "fd=" in repr(dev)
    assert dev.closed
    with pytest.raises(OSError):
        os.fstat(fd)
