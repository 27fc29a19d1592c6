# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""Each query's reply mapped into its record, under the repository's known
and edge profiles (their comments give the values)."""
from __future__ import annotations

import dataclasses
import json

import pytest

import simulated
from talvorin import (BiosInfo, CapabilityKind, CpuInfo, DisplayCapability, DisplayInfo, DockingInfo,
                      PowerMode, PowerSelector, ScreenRefreshInfo, SensorInfo, SlaveControllerInfo,
                      UltrabayInfo)

REFRESH = dict(fWord2Bit3=True, fWord2Bit7=False, fWord2Bit4=False, fWord2Bit0=True, fWord2Bit5=True,
               fWord2Bit1=False, fWord2Bit2=False, fWord2Bit6=False)

# (profile, method, arguments, expected result)
QUERIES = [
    ("known", "get_bios_info", (),
     BiosInfo(0x1234, 0x0102, 1, 42, 12, 34, 0x1a, 99, 2, 5, not_bcd=("wDword5High",))),
    ("known", "get_cpu_info", (), CpuInfo(0x33, 0xab, 0x05, 500, 7)),
    ("known", "get_display_info", (), DisplayInfo(0x12, 0x34, 0xab, 0xcd)),
    ("known", "get_docking_info", (), DockingInfo(0x42, True, True, True)),
    ("known", "get_ultrabay_info", (), UltrabayInfo(0x10, 0x20)),
    ("known", "get_sensor_info", (), SensorInfo(True, False, True)),
    ("known", "get_screen_refresh_info", (), ScreenRefreshInfo(0, **REFRESH)),
    ("known", "get_screen_refresh_info", (0x1234,), ScreenRefreshInfo(0x1234, **REFRESH)),
    ("known", "get_slave_controller_info", (), SlaveControllerInfo(True, b"\x12\xff", 12, 0xff, ("wWord2Low",))),
    ("known", "get_display_capability", (0,), DisplayCapability(True, CapabilityKind.KIND_1)),
    ("known", "get_display_capability", (1,), DisplayCapability(False, CapabilityKind.KIND_0)),
    ("known", "get_display_state", (0, 0), True),
    ("known", "get_display_state", (0, 1), False),
    ("known", "get_display_state", (0, 4), True),
    ("known", "get_display_state", (1, 3), True),
    ("known", "get_display_state", (1, 5), True),
    ("known", "get_display_state", (0, 5), False),
    ("known", "get_power_expenditure_mode", (PowerSelector.LOW,), PowerMode.MODE_1),
    ("known", "get_power_expenditure_mode", (PowerSelector.HIGH,), PowerMode.MODE_2),
    ("edge", "get_bios_info", (),
     BiosInfo(0x0131, 0x0100, 0xa0, 0xff, 0, 99, 0, 0, 3, 12, not_bcd=("wWord3High", "wWord3Low"))),
    ("edge", "get_cpu_info", (), CpuInfo(0x06, 0x0f, 0x02, 65535, 258)),
    ("edge", "get_docking_info", (), DockingInfo(0x0002, False, False, False)),
    ("edge", "get_slave_controller_info", (), SlaveControllerInfo(False, b"\xff\xff", 0xffff, 0xffff, ())),
    ("edge", "get_power_expenditure_mode", (PowerSelector.LOW,), PowerMode.OTHER),
    ("edge", "get_power_expenditure_mode", (PowerSelector.HIGH,), PowerMode.OTHER),
]


@pytest.fixture(scope="module")
def answers(talvorin_sim, profiles):
    """Every row's result, one simulated child per profile."""
    out = {}
    for name in ("known", "edge"):
        rows = [(m, a) for p, m, a, _ in QUERIES if p == name]
        run = talvorin_sim.run_function(simulated.calls, args=(rows,), profile=profiles / f"{name}.toml")
        out[name] = dict(zip(map(repr, rows), run.value))
    return out


@pytest.mark.parametrize("profile,method,args,expected", QUERIES,
                         ids=[f"{p}-{m}{a}" for p, m, a, _ in QUERIES])
def test_query(answers, profile, method, args, expected):
    got = answers[profile][repr((method, args))]
    assert got == expected
    # Flags are bools, enumerations their IntEnum, numbers plain ints.
    if dataclasses.is_dataclass(expected):
        for f in dataclasses.fields(expected):
            assert type(getattr(got, f.name)) is type(getattr(expected, f.name)), f.name
    else:
        assert type(got) is type(expected)


def test_records_are_frozen_and_hashable(answers):
    bios = answers["known"][repr(("get_bios_info", ()))]
    with pytest.raises(dataclasses.FrozenInstanceError):
        bios.wWord1 = 0
    assert {bios: 1}[bios] == 1


# talvorinctl's JSON section of each record query.
SECTIONS = {"bios": "get_bios_info", "cpu": "get_cpu_info", "display_info": "get_display_info",
            "docking": "get_docking_info", "ultrabay": "get_ultrabay_info", "sensor": "get_sensor_info",
            "refresh": "get_screen_refresh_info", "slave": "get_slave_controller_info"}


@pytest.mark.parametrize("profile", ["known", "edge"])
def test_records_match_talvorinctl_json(talvorin_sim, profiles, talvorinctl, profile):
    """Field names and values as talvorinctl --json shows them."""
    shown = json.loads(talvorin_sim.run([talvorinctl, "--json=short", "show"],
                                        profile=profiles / f"{profile}.toml").stdout)
    rows = [(method, ()) for method in SECTIONS.values()]
    records = talvorin_sim.run_function(simulated.calls, args=(rows,), profile=profiles / f"{profile}.toml").value
    for section, record in zip(SECTIONS, records):
        fields = {k: (list(v) if isinstance(v, (bytes, tuple)) else v)
                  for k, v in dataclasses.asdict(record).items()}
        assert fields == shown[section], section
