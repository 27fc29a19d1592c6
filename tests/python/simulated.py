# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""Code the tests run in a child under the simulator (talvorin.testing
sends module-level functions by reference)."""
from __future__ import annotations

import sys
import warnings
from typing import Any, Callable, Sequence

import talvorin
from talvorin import _abi


def calls(rows: Sequence[tuple[str, tuple]]) -> list[Any]:
    """Each (method, args) on one Device: the result, or the exception."""
    out: list[Any] = []
    with talvorin.Device() as dev, warnings.catch_warnings():
        warnings.simplefilter("ignore", talvorin.BcdWarning)
        for method, args in rows:
            try:
                out.append(getattr(dev, method)(*args))
            except talvorin.TalvorinError as e:
                out.append(e)
    return out


def call(method: str, args: tuple = (), path: str = "/dev/smapi") -> Any:
    """One Device method; its exception goes back to the test."""
    with talvorin.Device(path) as dev:
        return getattr(dev, method)(*args)


def call_and_read(method: str, args: tuple, reads: Sequence[tuple[str, tuple]]) -> list[Any]:
    """A call that may fail, then reads of what it left."""
    with talvorin.Device() as dev:
        try:
            first: Any = getattr(dev, method)(*args)
        except talvorin.TalvorinError as e:
            first = e
        return [first] + [getattr(dev, m)(*a) for m, a in reads]


def with_wrong_layout() -> Any:
    """get_cpu_info with a ctypes record longer than the library's: the
    size stamp no longer matches."""
    class Longer(_abi.talvorin_CpuInfo):
        _fields_ = [("spare", _abi.c_uint32)]

    _abi.talvorin_CpuInfo = Longer
    return call("get_cpu_info")


def on_closed_descriptor() -> Any:
    """A Device on a descriptor the caller closed behind its back."""
    import os
    fd = os.open("/dev/smapi", os.O_RDWR)
    dev = talvorin.Device.from_fd(fd)
    os.close(fd)
    return dev.get_cpu_info()


def raw(request: talvorin.SmapiBlock) -> talvorin.SmapiBlock:
    with talvorin.Device() as dev:
        return dev.ioctl_smapi(request)


def warned(method: str, action: str = "always") -> tuple[Any, list[tuple[type, int, str]]]:
    """A query's result and the warnings it issued."""
    with talvorin.Device() as dev, warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter(action)
        value = getattr(dev, method)()
    return value, [(w.category, w.message.value, str(w.message)) for w in seen]


def set_and_read_power(low: int) -> tuple[talvorin.PowerMode, talvorin.PowerMode]:
    with talvorin.Device() as dev:
        dev.set_power_expenditure_mode(talvorin.PowerSelector.LOW, low)
        return (dev.get_power_expenditure_mode(talvorin.PowerSelector.LOW),
                dev.get_power_expenditure_mode(talvorin.PowerSelector.HIGH))


def read_power() -> tuple[talvorin.PowerMode, talvorin.PowerMode]:
    with talvorin.Device() as dev:
        return (dev.get_power_expenditure_mode(talvorin.PowerSelector.LOW),
                dev.get_power_expenditure_mode(talvorin.PowerSelector.HIGH))


def nested_check(simulator: str) -> str:
    """What a Simulator reports when started under another one."""
    from talvorin.testing import NestedSimulatorError, Simulator
    try:
        Simulator(simulator).check()
    except NestedSimulatorError as e:
        return str(e)
    return "no error"


def main() -> int:
    """run_module's target: prints the power modes, exits with the low one."""
    low, high = read_power()
    print(" ".join(sys.argv[1:]), int(low), int(high))
    return int(low)


def run(function: Callable[..., Any], *args: Any) -> Any:
    return function(*args)


def threads_set_items(rounds: int) -> list[bool]:
    """Six threads on one Device, each switching its own display item off
    and on, ending on; then the six items as read."""
    import threading
    with talvorin.Device() as dev:
        def flip(item: int) -> None:
            for i in range(rounds):
                dev.set_display_state(item, i % 2 == 1 or i == rounds - 1)
        threads = [threading.Thread(target=flip, args=(item,)) for item in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return [dev.get_display_state(1, item) for item in range(6)]


def forks(ending: str) -> str:
    """Forks; a moment after the original has returned, the forked process
    leaves this function: returning, raising or exiting."""
    import os
    import time
    if os.fork() == 0:
        time.sleep(0.3)
        if ending == "returns":
            return "forked"
        if ending == "raises":
            raise RuntimeError("forked")
        sys.exit(0)
    return "original"


def prints_bytes(data: bytes) -> int:
    """Writes data, which need not be UTF-8, on standard output and error."""
    for stream in (sys.stdout, sys.stderr):
        stream.flush()
        stream.buffer.write(data)
        stream.buffer.flush()
    return 7


def exits(code: Any) -> None:
    """sys.exit(code), or os._exit(0) for "os._exit"."""
    import os
    if code == "os._exit":
        os._exit(0)
    sys.exit(code)
