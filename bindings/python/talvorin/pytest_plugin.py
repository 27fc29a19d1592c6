# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""pytest plugin: the fixture ``talvorin_sim``, a talvorin.testing.Simulator.

    def read_modes():
        import talvorin
        with talvorin.Device() as dev:
            return dev.get_power_expenditure_mode(talvorin.PowerSelector.LOW)

    def test_low_mode(talvorin_sim):
        run = talvorin_sim.run_function(read_modes, profile={"power": {"low": 2}})
        assert run.value == 2

The simulator is ``--talvorin-sim PATH``, else $TALVORIN_SIM, else
talvorin-sim on PATH.  A session that itself runs under a simulator, where
no other can start, gets an error that says so.
"""
from __future__ import annotations

import pytest

from .testing import Simulator, SimulatorError


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("talvorin")
    group.addoption("--talvorin-sim", metavar="PATH", default=None,
                    help="the talvorin-sim program for the talvorin_sim fixture")


@pytest.fixture(scope="session")
def talvorin_sim(pytestconfig: pytest.Config) -> Simulator:
    """A Simulator: run_function, run_module and run each run code in a
    child under talvorin-sim and return its SimResult."""
    try:
        sim = Simulator(pytestconfig.getoption("talvorin_sim"))
        sim.check()
    except SimulatorError as e:
        pytest.fail(str(e), pytrace=False)
    return sim
