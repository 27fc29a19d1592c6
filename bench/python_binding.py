#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The Python binding's figures:

 - a simulated query through the binding against the same query from C,
   each a whole run under talvorin-sim pinned to one CPU, runs alternating,
   medians of per-call medians, and their ratio; the difference is what the
   binding adds to a call;
 - one bare ctypes call into the library (bcd8_of_byte through _abi), in
   process, for scale;
 - the import time of talvorin (python -X importtime), and the first
   library call, which loads libtalvorin.so.2.

   python_binding.py --sim SIM --loop QUERY_LOOP [--runs N] [--iterations N] [--cpu N]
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
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--iterations", type=int, default=20000)
    ap.add_argument("--cpu", type=int, default=os.cpu_count() - 1)
    a = ap.parse_args()
    package = str(HERE.parent / "bindings" / "python")
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")]))}
    pin = ["taskset", "-c", str(a.cpu)]

    print(f"simulated query, per call: medians of {a.runs} alternating runs of {a.iterations} calls, "
          f"simulator and caller on CPU {a.cpu}")
    print(f"{'query':<6} {'C':>9} {'Python':>9} {'ratio':>6} {'binding adds':>13}")
    for query in ("cpu", "bios"):
        c, py = [], []
        for _ in range(a.runs):
            c.append(run(pin + [a.sim, "--", a.loop, str(a.iterations), query], env))
            py.append(run(pin + [a.sim, "--", sys.executable, str(HERE / "python_query.py"),
                                 str(a.iterations), query], env))
        mc, mp = statistics.median(c), statistics.median(py)
        print(f"{query:<6} {mc / 1000:>7.2f}us {mp / 1000:>7.2f}us {mp / mc:>6.3f} {(mp - mc) / 1000:>11.2f}us")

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
