# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""A child forked while another thread is inside one of the binding's
locked sections (a setter's locked(), a captured call, the library's load):
the child neither hangs nor loses its C stdio output."""
from __future__ import annotations

import ctypes
import os
import signal
import threading
import time
import traceback
import warnings
from contextlib import contextmanager

import pytest

import talvorin
from talvorin import _abi, _capture

libc = ctypes.CDLL(None)
libc.printf.argtypes = (ctypes.c_char_p,)
libc.fflush.argtypes = (ctypes.c_void_p,)


@contextmanager
def in_setter(node):
    dev = talvorin.Device(node, "r")
    yield lambda: dev.locked()
    dev.close()


def child_locks(dev_section) -> None:
    with dev_section():
        pass


def child_prints_and_warns(_) -> None:
    libc.printf(b"child stdio line\n")
    libc.fflush(None)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        assert talvorin.byte_of_bcd8(0x1a) == 0x1a
    assert [w.message.value for w in seen] == [0x1a]


def child_loads(_) -> None:
    _abi._library = None  # this child's copy only: it loads again
    assert _abi.library().byte_of_bcd8(0x42) == 42


def hold_locked(dev_section, ready, release) -> None:
    with dev_section():
        ready.set()
        release.wait()


def hold_capture(_, ready, release) -> None:
    def call() -> int:
        ready.set()
        release.wait()
        return 0
    _capture.captured(call)


def hold_load_lock(_, ready, release) -> None:
    with _abi._lock:
        ready.set()
        release.wait()


# (what another thread is inside at the fork, what the child then does)
CASES = [
    ("setter", hold_locked, child_locks),
    ("captured-call", hold_capture, child_prints_and_warns),
    ("library-load", hold_load_lock, child_loads),
]


def run_child(check, arg, timeout: float = 10) -> str:
    """Forks; the child runs check(arg).  Returns "ok", "failed" or "hung"."""
    libc.fflush(None)
    pid = os.fork()
    if pid == 0:
        try:
            check(arg)
            code = 0
        except BaseException:
            traceback.print_exc()
            code = 1
        libc.fflush(None)
        os._exit(code)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return "ok" if os.waitstatus_to_exitcode(status) == 0 else "failed"
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return "hung"


@pytest.mark.parametrize("hold,check", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_fork_while_another_thread_holds(capfd, tmp_path, hold, check):
    node = tmp_path / "node"
    node.write_bytes(b"")
    with in_setter(node) as section:
        ready, release = threading.Event(), threading.Event()
        holder = threading.Thread(target=hold, args=(section, ready, release))
        holder.start()
        try:
            assert ready.wait(10)
            outcome = run_child(check, section)
        finally:
            release.set()
            holder.join()
    out, err = capfd.readouterr()
    assert outcome == "ok", err
    if check is child_prints_and_warns:
        assert out == "child stdio line\n"
