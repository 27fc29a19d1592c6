# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The library's BCD warnings as BcdWarning, with standard output kept
clean: per call, under the edge profile, and from many threads at once."""
from __future__ import annotations

import ctypes
import dis
import os
import sys
import threading
import warnings

import pytest

import simulated
import talvorin
from talvorin import BcdWarning, _abi, _capture

NOT_BCD = "talvorin: Warning: value 0x{:02x} which is supposed to be in BCD format is not; not converting."
LIMITED = "talvorin: the value {} being converted to BCD format will be limited to 99."

# (function, argument, result, the warning's text or None)
CONVERSIONS = [
    (talvorin.byte_of_bcd8, 0x42, 42, None),
    (talvorin.byte_of_bcd8, 0x99, 99, None),
    (talvorin.byte_of_bcd8, 0xff, 0xff, None),
    (talvorin.byte_of_bcd8, 0x1a, 0x1a, NOT_BCD.format(0x1a)),
    (talvorin.byte_of_bcd8, 0xa0, 0xa0, NOT_BCD.format(0xa0)),
    (talvorin.bcd8_of_byte, 42, 0x42, None),
    (talvorin.bcd8_of_byte, 99, 0x99, None),
    (talvorin.bcd8_of_byte, 100, 0x99, LIMITED.format(100)),
    (talvorin.bcd8_of_byte, 255, 0x99, LIMITED.format(255)),
]


@pytest.mark.parametrize("function,argument,result,text", CONVERSIONS,
                         ids=[f"{c[0].__name__}({c[1]:#x})" for c in CONVERSIONS])
def test_conversion(capfd, function, argument, result, text):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        assert function(argument) == result
    assert [(w.category, str(w.message)) for w in seen] == ([(BcdWarning, text)] if text else [])
    if text:
        assert seen[0].message.value == argument
        assert seen[0].filename == __file__  # issued at the caller's line
    assert capfd.readouterr().out == ""


def test_warning_name_is_the_prefix():
    assert talvorin.get_warning_name() == "talvorin"
    talvorin.set_warning_name("probe")
    try:
        with pytest.warns(BcdWarning, match=r"^probe: Warning: value 0x1a "):
            talvorin.byte_of_bcd8(0x1a)
    finally:
        talvorin.set_warning_name("talvorin")


def test_edge_profile_bios_warns_once(talvorin_sim, profiles):
    run = talvorin_sim.run_function(simulated.warned, args=("get_bios_info",), profile=profiles / "edge.toml")
    bios, seen = run.value
    # 0xa0 warns; 0xff is stored as it is, silently.
    assert seen == [(BcdWarning, 0xa0, NOT_BCD.format(0xa0))]
    assert bios.not_bcd == ("wWord3High", "wWord3Low")
    assert run.stdout == ""


def test_warning_as_error(talvorin_sim, profiles):
    with pytest.raises(BcdWarning, match="0xa0") as caught:
        talvorin_sim.run_function(simulated.warned, args=("get_bios_info", "error"),
                                  profile=profiles / "edge.toml")
    assert caught.value.value == 0xa0


def test_threads(capfd):
    """Warning calls from several threads while others write to descriptor
    1 and through C stdio: every warning arrives, every line written
    reaches standard output whole (descriptor 1's in its thread's order),
    and no warning text does."""
    rounds, writers, callers = 300, 3, 3  # the capture stream starts over past 64 KiB
    barrier = threading.Barrier(writers + callers + 1)
    libc = ctypes.CDLL(None)
    libc.printf.argtypes = (ctypes.c_char_p, ctypes.c_int)
    # Unbuffered, each printf is one write: a buffer flushed when full would
    # cut a line, and another thread's line would land in the cut.
    libc.setvbuf.argtypes = (ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_size_t)
    libc.fflush(None)
    libc.setvbuf(ctypes.c_void_p.in_dll(libc, "stdout"), None, 2, 0)  # _IONBF

    def c_write() -> None:
        barrier.wait()
        for i in range(rounds):
            libc.printf(b"stdio line %d\n", i)
        libc.fflush(None)

    def write(n: int) -> None:
        barrier.wait()
        for i in range(rounds):
            os.write(1, f"writer {n} line {i}\n".encode())

    def warn() -> None:
        barrier.wait()
        for _ in range(rounds):
            assert talvorin.byte_of_bcd8(0x1a) == 0x1a

    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        threads = [threading.Thread(target=write, args=(n,)) for n in range(writers)]
        threads += [threading.Thread(target=warn) for _ in range(callers)]
        threads.append(threading.Thread(target=c_write))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert len([w for w in seen if w.category is BcdWarning]) == rounds * callers
    lines = capfd.readouterr().out.splitlines()
    for n in range(writers):
        assert [line for line in lines if line.startswith(f"writer {n} ")] == \
            [f"writer {n} line {i}" for i in range(rounds)]
    assert sorted(line for line in lines if line.startswith("stdio ")) == \
        sorted(f"stdio line {i}" for i in range(rounds))
    assert len(lines) == rounds * (writers + 1)


class Interrupted(Exception):
    """What a signal handler raises in the tests below."""


def interrupt_call() -> int:
    # The library's warning, then the exception a signal handler raises as
    # the C call returns.
    _abi.library().byte_of_bcd8(0xa0)
    raise Interrupted


def signal_points(function) -> list[tuple[str, object, int]]:
    """Where the interpreter runs a pending signal handler in function: as
    each call made there returns, that is before the instruction after it."""
    code = function.__code__
    ins = list(dis.get_instructions(code))
    return [(f"{function.__name__}:+{after.positions.lineno - code.co_firstlineno}@{after.offset}", code,
             after.offset)
            for call, after in zip(ins, ins[1:]) if call.opname in ("CALL", "CALL_FUNCTION_EX")]


# (id, code object, offset): the exception comes as a call returns in that
# code, the capture's own; code None: from inside the captured call.
INTERRUPTIONS = [("in-the-call", None, 0)] + [
    point for function in (_capture.captured, _capture._pass_on_pending, _capture._real_stream)
    for point in signal_points(function)]


@pytest.mark.parametrize("code,offset", [c[1:] for c in INTERRUPTIONS], ids=[c[0] for c in INTERRUPTIONS])
def test_interrupted_capture_leaves_nothing_stale(capfd, code, offset):
    """An exception at any point of a captured call that warned: the next
    calls issue their own warnings only, C stdout is the real stream again,
    and no warning text reaches standard output."""
    fired = []

    def local(frame, event, arg):
        if event == "opcode" and frame.f_lasti == offset and not fired:
            fired.append(offset)
            raise Interrupted
        return local

    def enter(frame, event, arg):
        if frame.f_code is not code:
            return None
        frame.f_trace_opcodes = True
        return local

    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        try:
            if code is None:
                _capture.captured(interrupt_call)
            else:
                sys.settrace(enter)
                try:
                    talvorin.byte_of_bcd8(0xa0)
                finally:
                    sys.settrace(None)
        except Interrupted:
            pass
        seen.clear()
        assert talvorin.byte_of_bcd8(0x42) == 42
        assert talvorin.byte_of_bcd8(0x1a) == 0x1a
    assert [(w.category, w.message.value) for w in seen] == [(BcdWarning, 0x1a)]
    assert _capture._stdout.value != _capture._stream
    assert "Warning" not in capfd.readouterr().out
