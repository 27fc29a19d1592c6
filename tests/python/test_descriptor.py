# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""A Device's descriptor: one exception family for every method when it
cannot be used, and close() inside a locked() section."""
from __future__ import annotations

import errno
import fcntl
import os
import threading

import pytest

from talvorin import Device, DeviceError, SmapiBlock

NOT_OPEN = 0x7FFFFFF0  # a descriptor number this process never has open

# Each method that uses the descriptor, with arguments it accepts.
METHODS = [
    ("get_bios_info", ()),
    ("get_cpu_info", ()),
    ("get_display_info", ()),
    ("get_docking_info", ()),
    ("get_ultrabay_info", ()),
    ("get_sensor_info", ()),
    ("get_screen_refresh_info", (0,)),
    ("get_slave_controller_info", ()),
    ("get_display_capability", (1,)),
    ("get_display_state", (1, 0)),
    ("set_display_state", (0, True)),
    ("get_power_expenditure_mode", (0,)),
    ("set_power_expenditure_mode", (0, 1)),
    ("ioctl_smapi", (SmapiBlock(0x22),)),
    ("locked", ()),
]


def test_methods_table_is_complete():
    public = {n for n in dir(Device) if not n.startswith("_")} - {"fileno", "close", "closed", "from_fd"}
    assert public == {m for m, _ in METHODS}


@pytest.mark.parametrize("method,args", METHODS, ids=[m for m, _ in METHODS])
def test_bad_descriptor_is_a_device_error(method, args):
    """Queries and setters alike: DeviceError with the errno, never fcntl's
    own OSError."""
    dev = Device.from_fd(NOT_OPEN)
    with pytest.raises(OSError) as caught:
        if method == "locked":
            with dev.locked():
                pass
        else:
            getattr(dev, method)(*args)
    e = caught.value
    assert type(e) is DeviceError, repr(e)
    assert (e.errno, e.status) == (errno.EBADF, -errno.EBADF)
    assert str(e) == f"{e.function}: Bad file descriptor"


def flock_held(path) -> bool:
    """Whether another open file of ``path`` is kept out of the flock."""
    probe = os.open(path, os.O_RDONLY)
    try:
        fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(probe)


# (the Device owns its descriptor, close() comes from another thread)
CLOSES = [(False, True), (False, False), (True, True), (True, False)]


@pytest.mark.parametrize("owned,from_thread", CLOSES,
                         ids=[f"{'owned' if o else 'from_fd'}-{'thread' if t else 'same-thread'}"
                              for o, t in CLOSES])
def test_close_inside_locked(tmp_path, owned, from_thread):
    """The section keeps excluding others to its end, then releases the
    flock: a caller's descriptor is never left locked, and an owned one is
    closed then, not under the section's requests."""
    node = tmp_path / "node"
    node.write_bytes(b"")
    dev = Device(node, "r") if owned else Device.from_fd(os.open(node, os.O_RDONLY))
    fd = dev.fileno()
    with dev.locked():
        if from_thread:
            closer = threading.Thread(target=dev.close)
            closer.start()
            closer.join(10)
            assert not closer.is_alive(), "close() waited for the section"
        else:
            dev.close()
        assert dev.closed
        with pytest.raises(ValueError):
            dev.get_cpu_info()
        assert flock_held(node)
        os.fstat(fd)  # still open for the section
    if owned:
        with pytest.raises(OSError) as caught:
            os.fstat(fd)
        assert caught.value.errno == errno.EBADF
    else:
        os.fstat(fd)  # the caller's, left open
    assert not flock_held(node)
    if not owned:
        os.close(fd)
