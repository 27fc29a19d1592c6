# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""Each non-zero status as its exception, the failures made by the
simulator's fault rules: what it carries, and that nothing half-filled is
returned without saying so."""
from __future__ import annotations

import errno
import pickle

import pytest

import simulated
import talvorin
from talvorin import (BadReplyError, BadSizeError, CapabilityKind, DeviceError,
                      DisplayCapability, FirmwareError, PartialBiosInfo, PowerSelector, SmapiBlock,
                      TalvorinError)
from talvorin import BadArgumentError, BcdWarning
from talvorin.errors import bad_argument
from talvorin.testing import (ChildError, Fault, NestedSimulatorError, ReplayDiverged, SimResult, SimulatorError,
                              SimulatorNotFound)

KNOWN_FIRST_REPLY = PartialBiosInfo(0x1234, 0x0102, 1, 42, 12, 34, 0x1a, 99, not_bcd=("wDword5High",))

# (id, profile, fault rules, child function and arguments,
#  exception class, status, errno, record, words in the message)
ERRORS = [
    ("firmware-status", "known", [Fault(0x00, 1, "status", 0x84)], (simulated.call, "get_cpu_info"),
     FirmwareError, 0x84, None, None, "talvorin_GetCpuInfo: firmware status 0x84"),
    ("errno", "known", ["0x22:0=errno:5"], (simulated.call, "get_power_expenditure_mode", (PowerSelector.LOW,)),
     DeviceError, -errno.EIO, errno.EIO, None, "Input/output error"),
    ("positive-return", "known", [Fault(0x00, 3, "return", 1)], (simulated.call, "get_docking_info"),
     DeviceError, -errno.EIO, errno.EIO, None, "talvorin_GetDockingInfo"),
    ("second-bios-request", "known", [Fault(0x00, 8, "status", 0x86)], (simulated.call, "get_bios_info"),
     FirmwareError, 0x86, None, KNOWN_FIRST_REPLY, "firmware status 0x86"),
    ("first-bios-request", "known", [Fault(0x00, 0, "errno", errno.EINTR)], (simulated.call, "get_bios_info"),
     DeviceError, -errno.EINTR, errno.EINTR, None, "Interrupted system call"),
    ("bad-reply", "edge", [], (simulated.call, "get_display_capability", (1,)),
     BadReplyError, talvorin.TALVORIN_E_BADREPLY, None, DisplayCapability(True, CapabilityKind.OTHER),
     "TALVORIN_E_BADREPLY"),
    ("bad-size", "known", [], (simulated.with_wrong_layout,),
     BadSizeError, talvorin.TALVORIN_E_BADSIZE, None, None, "TALVORIN_E_BADSIZE"),
    ("not-the-driver", "known", [], (simulated.call, "get_sensor_info", (), "/dev/null"),
     DeviceError, -errno.ENOTTY, errno.ENOTTY, None, "talvorin_GetSensorInfo"),
    ("closed-descriptor", "known", [], (simulated.on_closed_descriptor,),
     DeviceError, -errno.EBADF, errno.EBADF, None, "Bad file descriptor"),
    ("raw-request", "known", [Fault(0x10, 0, "status", 0x90)], (simulated.raw, SmapiBlock(0x10, 0, word1=1)),
     FirmwareError, 0x90, None, SmapiBlock(0x90, 0, word1=1), "ioctl_smapi: firmware status 0x90"),
]


@pytest.mark.parametrize("case", ERRORS, ids=[c[0] for c in ERRORS])
def test_error(talvorin_sim, profiles, case):
    _, profile, fails, (function, *args), cls, status, err, record, words = case
    with pytest.raises(cls) as caught:
        talvorin_sim.run_function(function, args=args, profile=profiles / f"{profile}.toml", fails=fails)
    e = caught.value
    assert type(e) is cls
    assert isinstance(e, TalvorinError) and isinstance(e, OSError)
    assert (e.status, e.errno, e.record) == (status, err, record)
    assert words in str(e)
    if cls is FirmwareError:
        assert e.status_byte == status
    # The child's traceback travels with it.
    assert any("in the simulated child" in note for note in e.__notes__)


def test_errors_survive_pickling():
    e = FirmwareError(0x84, "talvorin_GetCpuInfo", KNOWN_FIRST_REPLY)
    back = pickle.loads(pickle.dumps(e))
    assert (type(back), back.status, back.function, back.record, str(back)) == \
        (FirmwareError, 0x84, "talvorin_GetCpuInfo", KNOWN_FIRST_REPLY, str(e))


# (id, fault rules, setter and arguments, what the machine's power table
#  holds afterwards).  A failed read makes no write; a failed write
#  changes nothing.
SETTER_FAILURES = [
    ("read-fails", [Fault(0x22, 0, "status", 0x81, nth=1)], FirmwareError),
    ("write-fails", [Fault(0x22, 1, "errno", errno.EBUSY)], DeviceError),
]


@pytest.mark.parametrize("fails,cls", [c[1:] for c in SETTER_FAILURES], ids=[c[0] for c in SETTER_FAILURES])
def test_failed_setter_changes_nothing(talvorin_sim, profiles, fails, cls):
    run = talvorin_sim.run_function(
        simulated.call_and_read, args=("set_power_expenditure_mode", (PowerSelector.LOW, 0),
                                       [("get_power_expenditure_mode", (PowerSelector.LOW,))]),
        profile=profiles / "known.toml", fails=fails)
    error, low = run.value
    assert type(error) is cls
    assert low == 1
    assert run.state["power"].word2 == 0x0201
    writes = [r for r in run.trace if r.request.function == 0x22 and r.request.subfunction == 1]
    assert len(writes) == (1 if cls is DeviceError else 0)


DIVERGED = SimResult(123, "out", "talvorin-sim: replay: request 2 differs\n")

# One of each exception class the package raises.
EVERY_ERROR = [
    TalvorinError(0x2000, "talvorin_GetCpuInfo"),
    FirmwareError(0x84, "talvorin_GetCpuInfo", KNOWN_FIRST_REPLY),
    DeviceError(-errno.EBADF, "talvorin_SetDisplayState"),
    bad_argument("talvorin_GetDisplayState", "the item must be 0..5, not 9"),
    BadArgumentError(talvorin.TALVORIN_E_BADARG, "talvorin_GetDisplayState"),
    BadSizeError(talvorin.TALVORIN_E_BADSIZE, "talvorin_GetBiosInfo"),
    BadReplyError(talvorin.TALVORIN_E_BADREPLY, "talvorin_GetDisplayCapability",
                  DisplayCapability(True, CapabilityKind.OTHER)),
    BcdWarning("talvorin: Warning: value 0x1a which is supposed to be in BCD format is not; not converting.",
               0x1a),
    SimulatorError("talvorin-sim failed", "talvorin-sim: bad profile\n"),
    SimulatorNotFound("talvorin-sim not found"),
    NestedSimulatorError("already under a simulator", "talvorin-sim: already running under a simulator\n"),
    ReplayDiverged(DIVERGED),
    ChildError("the child ended with status 9 and no result", DIVERGED),
]


@pytest.mark.parametrize("error", EVERY_ERROR, ids=lambda e: type(e).__name__)
def test_every_error_pickles_whole(error):
    """Class, message, attributes and notes come back (talvorin.testing
    brings exceptions back from a child by pickle)."""
    error.add_note("a note added where it was raised")
    back = pickle.loads(pickle.dumps(error))
    assert (type(back), str(back), back.args, vars(back)) == (type(error), str(error), error.args, vars(error))
    assert back.__notes__ == ["a note added where it was raised"]
