# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorin.testing and the talvorin_sim fixture: profiles in each form,
fault rules, the saved state and its round trip, replay, the three kinds
of run, and a session that is itself under the simulator."""
from __future__ import annotations

import sys
import textwrap

import pytest

import simulated
from talvorin import PowerMode
from talvorin.testing import (ChildError, Fault, MachineState, ReplayDiverged, Reply, SimulatorError, TraceRecord,
                              read_state)

# (profile as given, the power modes read under it)
PROFILES = [
    ("known.toml", (PowerMode.MODE_1, PowerMode.MODE_2)),
    ({"power": {"word2": 0x0102}}, (PowerMode.MODE_2, PowerMode.MODE_1)),
    ({"power": {"low": 0, "high": 2}}, (PowerMode.MODE_0, PowerMode.MODE_2)),
    (MachineState({"power": Reply(word2=0x0300)}), (PowerMode.MODE_0, PowerMode.OTHER)),
]


@pytest.mark.parametrize("profile,modes", PROFILES, ids=["file", "raw-words", "by-name", "machine-state"])
def test_profile_forms(talvorin_sim, profiles, profile, modes):
    if isinstance(profile, str):
        profile = profiles / profile
    assert talvorin_sim.run_function(simulated.read_power, profile=profile).value == modes


def test_save_round_trip(talvorin_sim, profiles):
    """The state a run left, given back as the profile of the next run."""
    first = talvorin_sim.run_function(simulated.set_and_read_power, args=(PowerMode.MODE_0,),
                                      profile=profiles / "known.toml")
    assert first.value == (PowerMode.MODE_0, PowerMode.MODE_2)
    assert first.state["power"] == Reply(word2=0x0200)
    assert first.state["bios"].word1 == 0x1234  # the rest as the profile gave it
    second = talvorin_sim.run_function(simulated.read_power, profile=first.state)
    assert second.value == (PowerMode.MODE_0, PowerMode.MODE_2)
    assert second.state == first.state


def test_fault_rules(talvorin_sim):
    """A Fault and a --fail spec; nth picks one request of the run."""
    run = talvorin_sim.run_function(
        simulated.calls, args=([("get_power_expenditure_mode", (0,))] * 3,),
        fails=[Fault(0x22, 0, "status", 0x84, nth=2), "0x22:0#3=errno:16"])
    ok, status, busy = run.value
    assert ok == PowerMode.MODE_1
    assert (type(status).__name__, status.status) == ("FirmwareError", 0x84)
    assert (type(busy).__name__, busy.errno) == ("DeviceError", 16)
    assert [r.outcome for r in run.trace] == ["ok", "status:0x84", "errno:16"]


def test_replay(talvorin_sim, profiles, tmp_path):
    recorded = talvorin_sim.run_function(simulated.read_power, profile=profiles / "known.toml")
    assert [r.request.function for r in recorded.trace] == [0x22, 0x22]
    # As TraceRecords, and as a file.
    replayed = talvorin_sim.run_function(simulated.read_power, replay=recorded.trace)
    assert replayed.value == recorded.value
    assert replayed.state is None
    trace_file = tmp_path / "trace"
    trace_file.write_text("# talvorin-sim trace 1\n" + "".join(r.line() + "\n" for r in recorded.trace))
    assert talvorin_sim.run_function(simulated.read_power, replay=trace_file).value == recorded.value
    # A run that asks something else departs from the trace.
    with pytest.raises(ReplayDiverged, match="departed from the replay trace"):
        talvorin_sim.run_function(simulated.call, args=("get_cpu_info",), replay=recorded.trace)
    with pytest.raises(ValueError, match="replay excludes profile"):
        talvorin_sim.run_function(simulated.read_power, replay=recorded.trace, profile={"power": {"low": 1}})


def test_trace_record_line_round_trip(talvorin_sim, tmp_path):
    run = talvorin_sim.run_function(simulated.call, args=("get_bios_info",))
    assert all(isinstance(r, TraceRecord) for r in run.trace)
    assert [r.request.subfunction for r in run.trace] == [0, 8]
    path = tmp_path / "t"
    path.write_text("".join(r.line() + "\n" for r in run.trace))
    from talvorin.testing import read_trace
    assert read_trace(path) == run.trace


def test_run_module_and_command_line(talvorin_sim, profiles):
    run = talvorin_sim.run_module("simulated", ["a", "b"], profile=profiles / "known.toml")
    assert (run.returncode, run.value, run.stdout) == (1, 1, "a b 1 2\n")
    code = "import simulated, sys; sys.exit(int(simulated.read_power()[1]))"
    run = talvorin_sim.run([sys.executable, "-c", code], profile=profiles / "known.toml",
                           env={"PYTHONPATH": ":".join(sys.path)})
    assert run.returncode == 2
    assert len(run.trace) == 2


def test_command_exit_125_is_the_commands(talvorin_sim):
    """A command's own exit status 125 is not taken for the simulator's."""
    run = talvorin_sim.run(["sh", "-c", "echo 'talvorin-sim: mine' >&2; exit 125"])
    assert run.returncode == 125


def test_simulator_failures(talvorin_sim, tmp_path):
    bad = tmp_path / "bad.toml"
    bad.write_text("[power]\nnonsense = 1\n")
    with pytest.raises(SimulatorError, match="talvorin-sim failed") as caught:
        talvorin_sim.run(["true"], profile=bad)
    assert "nonsense" in caught.value.stderr
    with pytest.raises(SimulatorError, match="--fail"):
        talvorin_sim.run(["true"], fails=["nonsense"])
    with pytest.raises(TypeError, match="module-level function"):
        talvorin_sim.run_function(lambda: 0)
    named = tmp_path / "named.toml"
    named.write_text("[power]\nlow = 1\n")
    with pytest.raises(ValueError, match="raw fields"):
        read_state(named)


def test_nested_simulator(talvorin_sim):
    """Under a simulator no other can start: the simulator says so, and so
    does a Simulator there."""
    message = talvorin_sim.run_function(simulated.nested_check, args=(talvorin_sim.simulator,)).value
    assert message.startswith("this process already runs under a simulator")
    assert "talvorin-sim: already running under a simulator" in message


def test_session_under_the_simulator(talvorin_sim, tmp_path):
    """A pytest session started under talvorin-sim fails with that message,
    not with a seccomp error."""
    (tmp_path / "test_inner.py").write_text(textwrap.dedent("""
        def test_uses_fixture(talvorin_sim):
            pass
    """))
    run = talvorin_sim.run([sys.executable, "-m", "pytest", "-q", "-p", "talvorin.pytest_plugin",
                            "-p", "no:cacheprovider", str(tmp_path / "test_inner.py")],
                           env={"PYTHONPATH": ":".join(sys.path), "PYTEST_DISABLE_PLUGIN_AUTOLOAD": "1"})
    assert run.returncode == 1, run.stdout + run.stderr
    assert "this process already runs under a simulator" in run.stdout
    assert "1 error" in run.stdout


def test_setters_from_threads_on_one_device(talvorin_sim):
    """The setters' read-modify-write excludes the other threads of the
    Device too, whom the descriptor's flock (one open file) does not."""
    run = talvorin_sim.run_function(simulated.threads_set_items, args=(40,),
                                    profile={"display": {"selector1": {"word2": 0, "dword4": 0}}})
    assert run.value == [True] * 6


# (how the forked process leaves the function)
@pytest.mark.parametrize("ending", ["returns", "raises", "exits"])
def test_function_that_forks(talvorin_sim, ending):
    """Only the original's return counts, whatever the forked process does
    after it."""
    assert talvorin_sim.run_function(simulated.forks, args=(ending,)).value == "original"


NOT_UTF8 = b"\xff\xfe byte \x80 then text\n"

# (id, the run), each writing NOT_UTF8 on standard output and error
OUTPUTS = [
    ("run_function", lambda sim: sim.run_function(simulated.prints_bytes, args=(NOT_UTF8,)), 7),
    ("run", lambda sim: sim.run([sys.executable, "-c", "import simulated; simulated.prints_bytes(%r)" % NOT_UTF8],
                                env={"PYTHONPATH": ":".join(sys.path)}), None),
]


@pytest.mark.parametrize("run,value", [c[1:] for c in OUTPUTS], ids=[c[0] for c in OUTPUTS])
def test_output_that_is_not_utf8(talvorin_sim, run, value):
    """The result is kept, and the bytes can be had back."""
    result = run(talvorin_sim)
    assert (result.returncode, result.value) == (0, value)
    assert result.stdout.encode("utf-8", "surrogateescape") == NOT_UTF8
    assert NOT_UTF8 in result.stderr.encode("utf-8", "surrogateescape")


# (id, target, argument, what the run gives: an exception class and the
#  exit code it carries, or the value and exit status)
EXITS = [
    ("function-sys.exit(0)", "function", 0, (SystemExit, 0)),
    ("function-sys.exit(3)", "function", 3, (SystemExit, 3)),
    ("function-os._exit(0)", "function", "os._exit", (ChildError, None)),
    ("module-sys.exit(0)", "module", "0", (0, 0)),
    ("module-sys.exit(4)", "module", "4", (4, 4)),
]


@pytest.mark.parametrize("target,argument,outcome", [c[1:] for c in EXITS], ids=[c[0] for c in EXITS])
def test_exits(talvorin_sim, target, argument, outcome):
    """A function that exits has not returned: its SystemExit is raised
    here, as a direct call would; a child with no result is never success.
    A module's main() may end with sys.exit(), as a console script's."""
    if target == "module":
        run = talvorin_sim.run_module("exiting", [argument])
        assert (run.value, run.returncode) == outcome
        return
    cls, code = outcome
    with pytest.raises(cls) as caught:
        talvorin_sim.run_function(simulated.exits, args=(argument,))
    if cls is SystemExit:
        assert caught.value.code == code
        assert any("in the simulated child" in note for note in caught.value.__notes__)
