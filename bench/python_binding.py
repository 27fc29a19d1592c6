#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The Python binding's figures:

 - a simulated query through the binding against the same query from C,
   each a whole run under talvorin-sim pinned to one CPU, runs alternating,
   medians of per-call medians, and their ratio; the difference is what the
   binding adds to a call;
 - the same pair against an instant preloaded driver (--instant), without
   the simulator: what the binding adds, apart from the simulator's noise;
 - one bare ctypes call into the library (bcd8_of_byte through _abi), in
   process, for scale;
 - the import time of talvorin (python -X importtime), and the first
   library call, which loads libtalvorin.so.2.

   python_binding.py --sim SIM --loop QUERY_LOOP --instant INSTANT_DRIVER
                     [--runs N] [--iterations N] [--cpu N]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


def run(cmd, env):
    return int(subprocess.run(cmd, capture_output=True, text=True, check=True, env=env).stdout)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", required=True)
    ap.add_argument("--loop", required=True)
    ap.add_argument("--instant", required=True)
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--iterations", type=int, default=20000)
    ap.add_argument("--cpu", type=int, default=None, help="default: the idlest CPU over one second")
    a = ap.parse_args()
    if a.cpu is None:
        a.cpu = idlest_cpu()
    package = str(HERE.parent / "bindings" / "python")
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")]))}
    pin = ["taskset", "-c", str(a.cpu)]

    instant_env = {**env, "LD_PRELOAD": a.instant}
    for title, prefix, run_env, device in (
            ("under talvorin-sim", [a.sim, "--"], env, []),
            ("against an instant preloaded driver, no simulator", [], instant_env, ["/dev/null"])):
        print(f"a query {title}, per call: medians of {a.runs} alternating runs of {a.iterations} calls, "
              f"on CPU {a.cpu}")
        print(f"  {'query':<6} {'C':>9} {'Python':>9} {'ratio':>6} {'binding adds':>13}")
        for query in ("cpu", "bios"):
            c, py = [], []
            for _ in range(a.runs):
                c.append(run(pin + prefix + [a.loop, str(a.iterations), query] + device, run_env))
                py.append(run(pin + prefix + [sys.executable, str(HERE / "python_query.py"),
                                              str(a.iterations), query] + device, run_env))
            mc, mp = statistics.median(c), statistics.median(py)
            print(f"  {query:<6} {mc / 1000:>7.2f}us {mp / 1000:>7.2f}us {mp / mc:>6.2f} "
                  f"{(mp - mc) / 1000:>11.2f}us")

    sys.path.insert(0, package)
    import talvorin  # noqa: E402
    from talvorin import _abi  # noqa: E402
    t0 = time.perf_counter()
    lib = _abi.library()
    first = time.perf_counter() - t0
    fn = lib.bcd8_of_byte
    calls = []
    for _ in range(a.runs):
        t = time.perf_counter_ns()
        for _ in range(100000):
            fn(42)
        calls.append((time.perf_counter_ns() - t) / 100000)
    print(f"one bare ctypes call (bcd8_of_byte, in process): {statistics.median(calls):.0f} ns; "
          f"talvorin.bcd8_of_byte with its checks and capture: {timed(talvorin.bcd8_of_byte, a.runs):.0f} ns")

    imports = []
    for _ in range(a.runs):
        err = subprocess.run(pin + [sys.executable, "-X", "importtime", "-c", "import talvorin"], env=env,
                             capture_output=True, text=True, check=True).stderr
        imports.append(int(re.search(r"\|\s+(\d+) \| talvorin$", err, re.M).group(1)))
    print(f"import talvorin: {statistics.median(imports) / 1000:.1f} ms (median of {a.runs}, -X importtime, "
          f"cumulative); loading {_abi.SONAME} on first use: {first * 1000:.2f} ms")
    return 0


def idlest_cpu() -> int:
    """The CPU (of those this process may use) with the most idle time over
    one second: on a shared machine, the figures of a busy one are the
    other programs'."""
    def idle():
        with open("/proc/stat") as f:
            return {int(w[0][3:]): int(w[4]) for w in (line.split() for line in f)
                    if w[0].startswith("cpu") and w[0] != "cpu"}
    before = idle()
    time.sleep(1)
    after = idle()
    allowed = os.sched_getaffinity(0)
    return max((c for c in after if c in allowed), key=lambda c: after[c] - before.get(c, 0))


def timed(fn, runs):
    out = []
    for _ in range(runs):
        t = time.perf_counter_ns()
        for _ in range(20000):
            fn(42)
        out.append((time.perf_counter_ns() - t) / 20000)
    return statistics.median(out)


if __name__ == "__main__":
    sys.exit(main())
