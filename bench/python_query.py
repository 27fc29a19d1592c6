# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""python_query.py N QUERY [DEVICE]: N calls of one query through the
binding on DEVICE (/dev/smapi: run it under talvorin-sim), each timed;
prints the median in nanoseconds.  The Python side of python_binding.py, as query_loop.c is the
C side.  QUERY: cpu (one firmware request) or bios (two, and the warning
capture around them)."""
import statistics
import sys
import time

import talvorin


def main() -> int:
    n, query = int(sys.argv[1]), sys.argv[2]
    clock = time.perf_counter_ns
    with talvorin.Device(sys.argv[3] if len(sys.argv) > 3 else "/dev/smapi") as dev:
        call = {"cpu": dev.get_cpu_info, "bios": dev.get_bios_info}[query]
        for _ in range(n // 10):  # warm-up
            call()
        t = []
        for _ in range(n):
            a = clock()
            call()
            t.append(clock() - a)
    print(round(statistics.median(t)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
