# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""Run code against a simulated machine: talvorin-sim from Python.

    from talvorin.testing import Fault, Simulator

    sim = Simulator()                        # talvorin-sim from $TALVORIN_SIM or PATH
    result = sim.run_function(read_power, profile={"power": {"low": 2}},
                              fails=[Fault(0x22, 0, "status", 0x84, nth=2)])
    result.value                             # what read_power() returned
    result.state["power"].word2              # the machine as the run left it
    result.trace[0].request                  # every request, as SmapiBlocks

A process can hold only one seccomp listener, so the code runs in a child
process under talvorin-sim: a function (``run_function``, pickled by
reference: a module-level function), a module's ``main`` (``run_module``)
or a command line (``run``).  The simulator's options are keyword arguments
of each: ``profile`` (a file, a dict of tables, or a MachineState),
``fails`` (Fault objects or ``--fail`` specs), ``replay`` (a trace file or
a list of TraceRecords), ``device``.  Each run keeps the trace and the saved
state, parsed.

This module needs neither pytest nor the library; the pytest plugin
(``talvorin.pytest_plugin``, loaded by pytest through its entry point)
offers a Simulator as the fixture ``talvorin_sim``.
"""
from __future__ import annotations

import os
import pickle
import shutil
import subprocess
import sys
import tempfile
import tomllib
from collections.abc import Iterable, Iterator, Mapping
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Sequence, Union

from .records import SmapiBlock

__all__ = [
    "Simulator",
    "SimResult",
    "Fault",
    "Reply",
    "MachineState",
    "TraceRecord",
    "SimulatorError",
    "SimulatorNotFound",
    "NestedSimulatorError",
    "ReplayDiverged",
    "ChildError",
    "read_state",
    "read_trace",
    "write_trace",
]

TRACE_VERSION = "# talvorin-sim trace 1"
EXIT_SIM_FAILURE = 125
EXIT_NESTED = 124
EXIT_REPLAY_DIVERGED = 123


class SimulatorError(RuntimeError):
    """talvorin-sim failed (exit status 125): a bad profile, fault rule or
    trace, a path that cannot be written.  ``stderr`` holds its messages."""

    def __init__(self, message: str, stderr: str = "") -> None:
        super().__init__(message)
        self.stderr = stderr


class SimulatorNotFound(SimulatorError):
    """No talvorin-sim program was found."""


class NestedSimulatorError(SimulatorError):
    """This process already runs under a simulator, in which no other can
    start."""


class ReplayDiverged(AssertionError):
    """The run's requests departed from the replay trace (talvorin-sim exit
    status 123); ``result`` is the run, ``result.stderr`` says where."""

    def __init__(self, result: "SimResult") -> None:
        super().__init__("the requests departed from the replay trace:\n" + result.stderr.strip())
        self.result = result

    def __reduce__(self) -> tuple:
        return (type(self), (self.result,), self.__dict__)


class ChildError(RuntimeError):
    """The child ended without a result: it was killed, or its exception
    could not be brought back.  ``result`` is the run."""

    def __init__(self, message: str, result: "SimResult") -> None:
        super().__init__(message)
        self.result = result

    def __reduce__(self) -> tuple:
        return (type(self), (str(self), self.result), self.__dict__)


@dataclass(frozen=True)
class Fault:
    """A fault rule (talvorin-sim --fail): requests FUNCTION:SUBFUNCTION fail
    with a firmware ``status`` (1..255), an ``errno`` (1..4095) or an ioctl
    ``return`` value (1..2147483647), every time or only the ``nth``."""

    function: int
    subfunction: int
    kind: str
    value: int
    nth: int | None = None

    def __post_init__(self) -> None:
        if self.kind not in ("status", "errno", "return"):
            raise ValueError(f"Fault.kind must be 'status', 'errno' or 'return', not {self.kind!r}")

    def spec(self) -> str:
        nth = f"#{self.nth}" if self.nth is not None else ""
        return f"{self.function:#x}:{self.subfunction}{nth}={self.kind}:{self.value:#x}"


@dataclass(frozen=True)
class Reply:
    """One table of the machine: the reply fields of one request."""

    extra: int = 0
    word1: int = 0
    word2: int = 0
    word3: int = 0
    dword4: int = 0
    dword5: int = 0


class MachineState(Mapping[str, Reply]):
    """The machine a run left (talvorin-sim --save): table name ("bios",
    "power", "display.selector1", ...) -> Reply.  ``to_profile()`` gives
    it back as a profile for a later run."""

    def __init__(self, tables: Mapping[str, Reply]) -> None:
        self._tables = dict(tables)

    def __getitem__(self, name: str) -> Reply:
        return self._tables[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._tables)

    def __len__(self) -> int:
        return len(self._tables)

    def __repr__(self) -> str:
        return f"MachineState({self._tables!r})"

    def __eq__(self, other: object) -> bool:
        if isinstance(other, MachineState):
            return self._tables == other._tables
        return NotImplemented

    def to_profile(self) -> dict[str, dict[str, int]]:
        return {name: vars(reply).copy() for name, reply in self._tables.items()}


@dataclass(frozen=True)
class TraceRecord:
    """One request of a trace (talvorin-sim --trace): the calling thread and
    descriptor, the block as sent and as left, and the outcome ("ok",
    "status:0xNN", "errno:N", "return:N" or "efault")."""

    pid: int
    fd: int
    request: SmapiBlock
    reply: SmapiBlock
    outcome: str

    def line(self) -> str:
        return (f"pid={self.pid} fd={self.fd} req={self.request.to_bytes().hex()} "
                f"reply={self.reply.to_bytes().hex()} outcome={self.outcome}")


@dataclass
class SimResult:
    """A run under the simulator."""

    returncode: int  #: the command's exit status, as talvorin-sim gives it
    #: the output, as UTF-8; a byte that is not is kept as a lone surrogate
    #: (``stdout.encode("utf-8", "surrogateescape")`` gives the bytes back)
    stdout: str
    stderr: str
    value: Any = None  #: run_function: the return value; run_module: main's
    state: MachineState | None = None  #: the saved machine (not with replay)
    trace: list[TraceRecord] = field(default_factory=list)


ProfileArg = Union[str, "os.PathLike[str]", Mapping[str, Any], MachineState, None]


def read_state(path: str | os.PathLike[str]) -> MachineState:
    """A profile or saved state file as a MachineState (raw fields only)."""
    with open(path, "rb") as f:
        doc = tomllib.load(f)
    tables: dict[str, Reply] = {}

    def walk(prefix: str, table: Mapping[str, Any]) -> None:
        scalars = {k: v for k, v in table.items() if not isinstance(v, (dict, list))}
        unknown = sorted(set(scalars) - set(Reply.__dataclass_fields__))
        if unknown:
            raise ValueError(f"{path}: [{prefix}] gives {', '.join(unknown)}: read_state reads raw "
                             "fields (extra, word1..word3, dword4, dword5), as --save writes them")
        if scalars:
            tables[prefix] = Reply(**scalars)
        for k, v in table.items():
            if isinstance(v, dict):
                walk(f"{prefix}.{k}" if prefix else k, v)

    for name, table in doc.items():
        if isinstance(table, dict):
            walk(name, table)
    return MachineState(tables)


def read_trace(path: str | os.PathLike[str]) -> list[TraceRecord]:
    """The request lines of a trace file."""
    records = []
    for line in Path(path).read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        f = dict(item.split("=", 1) for item in line.split())
        records.append(TraceRecord(int(f["pid"]), int(f["fd"]), SmapiBlock.from_bytes(bytes.fromhex(f["req"])),
                                   SmapiBlock.from_bytes(bytes.fromhex(f["reply"])), f["outcome"]))
    return records


def write_trace(path: str | os.PathLike[str], records: Iterable[TraceRecord]) -> None:
    """A trace file of records, for --replay."""
    Path(path).write_text(TRACE_VERSION + "\n" + "".join(r.line() + "\n" for r in records))


def _toml_value(v: Any) -> str:
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, str):
        return '"' + v.replace("\\", "\\\\").replace('"', '\\"') + '"'
    raise TypeError(f"a profile value must be an int, a bool or a str, not {type(v).__name__}")


def profile_text(profile: Mapping[str, Any]) -> str:
    """A profile given as tables (``{"power": {"low": 2}}``; nested tables
    or dotted names such as "display.selector1") as TOML text."""
    out: list[str] = []

    def table(name: str, body: Mapping[str, Any]) -> None:
        if not isinstance(body, Mapping):
            raise TypeError(f"profile table {name!r} must be a mapping, not {type(body).__name__}")
        scalars = [(k, v) for k, v in body.items() if not isinstance(v, Mapping)]
        out.append(f"[{name}]")
        out.extend(f"{k} = {_toml_value(v)}" for k, v in scalars)
        out.append("")
        for k, v in body.items():
            if isinstance(v, Mapping):
                table(f"{name}.{k}", v)

    for name, body in profile.items():
        table(name, body)
    return "\n".join(out)


def find_simulator(path: str | None = None) -> str:
    """The talvorin-sim to run: ``path``, else $TALVORIN_SIM, else the one on
    PATH.  Raises SimulatorNotFound."""
    candidate = path or os.environ.get("TALVORIN_SIM") or shutil.which("talvorin-sim")
    if not candidate or not os.access(candidate, os.X_OK):
        raise SimulatorNotFound("talvorin-sim not found: install talvorin-tools, or name it in $TALVORIN_SIM"
                                + (f" ({candidate} is not an executable)" if candidate else ""))
    return candidate


class Simulator:
    """Runs code under talvorin-sim, one child process per run.

    ``simulator``: the program (default: find_simulator()).  ``env``: extra
    environment variables for every run.
    """

    def __init__(self, simulator: str | None = None, *, env: Mapping[str, str] | None = None) -> None:
        self.simulator = find_simulator(simulator)
        self.env = dict(env or {})

    def check(self) -> None:
        """Raises NestedSimulatorError if this process already runs under a
        simulator, SimulatorError if the simulator cannot run at all."""
        with tempfile.TemporaryDirectory(prefix="talvorin-sim-") as tmp:
            self._run(Path(tmp), ["true"], timeout=60)

    def _check_failure(self, rc: int, stderr: str, started: bool) -> None:
        # Exit statuses 124 and 125 are the simulator's own only when
        # COMMAND never started, or (125) when its message says that it
        # failed after COMMAND, ending with "(command exit status S)".  A
        # command that ran and exited 124 or 125 by itself is no failure of
        # the simulator.
        if rc == EXIT_NESTED and not started:
            raise NestedSimulatorError(
                "this process already runs under a simulator: a process can hold only one seccomp "
                "listener, so talvorin-sim cannot start here; run the tests outside talvorin-sim\n"
                + stderr.strip(), stderr)
        if rc != EXIT_SIM_FAILURE or not stderr.startswith("talvorin-sim: "):
            return
        if started and "(command exit status " not in stderr:
            return
        raise SimulatorError("talvorin-sim failed:\n" + stderr.strip(), stderr)

    # -- the three kinds of run ------------------------------------------------

    def run(self, command: Sequence[str], *, profile: ProfileArg = None,
            fails: Iterable[Fault | str] = (), replay: str | os.PathLike[str] | Sequence[TraceRecord] | None = None,
            device: str | None = None, input: str | None = None, env: Mapping[str, str] | None = None,
            timeout: float = 60) -> SimResult:
        """Runs a command line under the simulator."""
        if isinstance(command, (str, bytes)) or not command:
            raise TypeError("run: the command is a non-empty sequence of arguments, not a string")
        with tempfile.TemporaryDirectory(prefix="talvorin-sim-") as tmp:
            return self._run(Path(tmp), list(command), profile, fails, replay, device, input, env, timeout)

    def run_function(self, function: Callable[..., Any], *, args: Sequence[Any] = (),
                     kwargs: Mapping[str, Any] | None = None, **options: Any) -> SimResult:
        """Calls ``function(*args, **kwargs)`` in a Python child under the
        simulator; its return value is the result's ``value``, an exception
        it raises is raised here (with the child's traceback as a note), as
        a direct call would raise it: SystemExit too, whatever its code,
        since a function that exits has not returned.  A child that ends
        without returning (killed, os._exit) raises ChildError.  Processes
        the function forks do not count: the result is the original's.

        The function and its arguments travel by pickle: a module-level
        function of an importable module (the child gets this process's
        sys.path).  ``options`` are those of run().
        """
        try:
            payload = pickle.dumps((list(sys.path),
                                    pickle.dumps(("function", function, tuple(args), dict(kwargs or {})))))
        except (pickle.PicklingError, AttributeError, TypeError) as e:
            raise TypeError(f"run_function: {function!r} cannot be sent to the child: {e} "
                            "(use a module-level function and picklable arguments)") from e
        return self._run_python(payload, options)

    def run_module(self, module: str, argv: Sequence[str] = (), **options: Any) -> SimResult:
        """Imports ``module`` in a Python child under the simulator and calls
        its ``main()`` with sys.argv set to [module, *argv], as a console
        script would: the exit status is main's return value, or the code
        of the sys.exit() that ends it (the result's ``value`` too)."""
        payload = pickle.dumps((list(sys.path), pickle.dumps(("module", module, tuple(argv), {}))))
        return self._run_python(payload, options)

    # -- machinery ---------------------------------------------------------------

    def _run_python(self, payload: bytes, options: dict[str, Any]) -> SimResult:
        with tempfile.TemporaryDirectory(prefix="talvorin-sim-") as tmp:
            work = Path(tmp)
            (work / "call.pickle").write_bytes(payload)
            outcome = work / "outcome.pickle"
            command = [sys.executable, "-m", "talvorin._simchild", str(work / "call.pickle"), str(outcome)]
            env = dict(options.pop("env", None) or {})
            package_dir = str(Path(__file__).resolve().parent.parent)
            env["PYTHONPATH"] = os.pathsep.join(
                [package_dir] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
            options["env"] = env
            result = self._run(work, command, **options)
            if not outcome.exists():
                # Killed, or ended (os._exit, say) without returning: never a result.
                raise ChildError(f"the child ended with status {result.returncode} and no result:\n"
                                 + result.stderr.strip(), result)
            try:
                kind, value, text = pickle.loads(outcome.read_bytes())
            except Exception as e:  # the child's exception cannot be rebuilt here
                raise ChildError(f"the child's result cannot be read: {e}", result) from e
        if kind == "error":
            value.add_note("in the simulated child:\n" + text)
            raise value
        if kind == "unpicklable":
            raise ChildError("the child raised an exception that cannot be brought back:\n" + text, result)
        result.value = value
        return result

    def _run(self, work: Path, command: list[str], profile: ProfileArg = None,
             fails: Iterable[Fault | str] = (), replay: Any = None, device: str | None = None,
             input: str | None = None, env: Mapping[str, str] | None = None,
             timeout: float = 60) -> SimResult:
        args = [self.simulator, "--trace", str(work / "trace")]
        fails = list(fails)
        if replay is not None:
            if profile is not None or fails:
                raise ValueError("replay excludes profile and fails (the trace gives every reply)")
            if isinstance(replay, (str, os.PathLike)):
                args += ["--replay", os.fspath(replay)]
            else:
                write_trace(work / "replay", replay)
                args += ["--replay", str(work / "replay")]
        else:
            args += ["--save", str(work / "state.toml")]
        if profile is not None:
            args += ["--profile", self._profile_file(work, profile)]
        for f in fails:
            if isinstance(f, Fault):
                args += ["--fail", f.spec()]
            elif isinstance(f, str):
                args += ["--fail", f]
            else:
                raise TypeError(f"a fault is a Fault or a --fail spec, not {type(f).__name__}")
        if device is not None:
            args += ["--device", device]
        full_env = {**os.environ, **self.env, **(env or {})}
        # A shell marks that COMMAND started, then becomes it (same process).
        marker = work / "started"
        wrapped = ["/bin/sh", "-c", ': > "$0" && exec "$@"', str(marker), *command]
        p = subprocess.run(args + ["--"] + wrapped, input=input, capture_output=True, encoding="utf-8",
                           errors="surrogateescape", env=full_env, timeout=timeout)
        self._check_failure(p.returncode, p.stderr, marker.exists())
        state_file = work / "state.toml"
        trace_file = work / "trace"
        result = SimResult(p.returncode, p.stdout, p.stderr,
                           state=read_state(state_file) if state_file.exists() else None,
                           trace=read_trace(trace_file) if trace_file.exists() else [])
        if p.returncode == EXIT_REPLAY_DIVERGED and replay is not None and "talvorin-sim: replay:" in p.stderr:
            raise ReplayDiverged(result)
        return result

    @staticmethod
    def _profile_file(work: Path, profile: Any) -> str:
        if isinstance(profile, MachineState):
            profile = profile.to_profile()
        if isinstance(profile, Mapping):
            path = work / "profile.toml"
            path.write_text(profile_text(profile))
            return str(path)
        if isinstance(profile, (str, os.PathLike)):
            return os.fspath(profile)
        raise TypeError(f"a profile is a path, a mapping of tables or a MachineState, not {type(profile).__name__}")
