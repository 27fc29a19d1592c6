# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The binding's tests: the library named by $TALVORIN_LIBRARY (the
build's) and talvorin-sim ($TALVORIN_SIM), through the package's own
pytest plugin."""
from __future__ import annotations

import os
from pathlib import Path

import pytest

import talvorin
from talvorin import _abi

SOURCE = Path(__file__).resolve().parents[2]
PROFILES = SOURCE / "tests" / "cli"


@pytest.fixture(scope="session", autouse=True)
def the_built_library() -> None:
    """The tests run the library they were built with, never another one
    the loader happens to find."""
    _abi.library()
    wanted = os.environ.get("TALVORIN_LIBRARY")
    if not wanted:
        return
    with open("/proc/self/maps") as maps:
        loaded = {line.split()[-1] for line in maps if _abi.SONAME in line}
    assert {os.path.realpath(p) for p in loaded} == {os.path.realpath(wanted)}, loaded


@pytest.fixture(scope="session")
def profiles() -> Path:
    return PROFILES


@pytest.fixture(scope="session")
def talvorinctl() -> str:
    path = os.environ.get("TALVORINCTL")
    if not path:
        pytest.skip("no talvorinctl named in $TALVORINCTL")
    return path


@pytest.fixture(scope="session")
def sim_path(talvorin_sim) -> str:
    return talvorin_sim.simulator


__all__ = ["talvorin"]
