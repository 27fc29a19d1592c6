#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorind following the power profile, on a private system bus under the
simulator, run as its own user (tests/service/harness.py): the time from a
profile change on the bus (the daemon's ActiveProfile set) to the firmware
write in the simulator's trace, against the same change made by a direct
SetSettings call; medians of N changes each way, and the firmware
requests one change costs.  Needs root and /usr/bin/python3 with dbus.

    profile_follow.py --talvorind PATH --sim PATH [--runs 100]
"""
import argparse
import os
import statistics
import sys
import time
from pathlib import Path

import dbus

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "service"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--talvorind", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--runs", type=int, default=100)
    a = ap.parse_args()
    os.environ["TALVORIND"], os.environ["TALVORIN_SIM"] = a.talvorind, a.sim
    import harness

    stack = harness.Stack()
    try:
        stack.config.write_text("[Apply]\nFollowPowerProfile=yes\n"
                                "[power-saver]\nPowerModeHigh=0\n[performance]\nPowerModeHigh=2\n")
        stack.start_mock("power_profiles_daemon", {"ActiveProfile": "performance"})
        stack.start_service()
        bus = dbus.bus.BusConnection(stack.env["DBUS_SYSTEM_BUS_ADDRESS"])
        daemon = dbus.Interface(bus.get_object("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"),
                                "org.freedesktop.DBus.Properties")
        service = dbus.Interface(bus.get_object(harness.NAME, harness.PATH), harness.IFACE)

        def lines():
            return stack.trace.read_text().splitlines() if stack.trace.exists() else []

        def timed(change, value):
            """Seconds from the call to the write request in the trace, and
            the requests the change made (once the service is quiet)."""
            before = lines()
            writes_before = len(stack.writes())
            start = time.monotonic()
            change(value)
            while len(stack.writes()) == writes_before:
                time.sleep(0.0002)
            elapsed = time.monotonic() - start
            # The refresh after the write: wait until the trace is still.
            count = -1
            while count != len(lines()):
                count = len(lines())
                time.sleep(0.05)
            return elapsed, count - len(before)

        def by_profile(high):
            daemon.Set("net.hadess.PowerProfiles", "ActiveProfile", "power-saver" if high == 0 else "performance")

        def by_method(high):
            service.SetSettings({"PowerModeHigh": dbus.UInt32(high)})

        # Each way in turn, N changes between high 0 and 2 (the profile's
        # own changes must alternate, so the two ways do not interleave).
        results = {"profile change": [], "SetSettings": []}
        costs = {"profile change": set(), "SetSettings": set()}
        for name, change in (("profile change", by_profile), ("SetSettings", by_method)):
            high = 0
            for _ in range(a.runs):
                elapsed, requests = timed(change, high)
                results[name].append(elapsed)
                costs[name].add(requests)
                high = 2 - high
        for name, times in results.items():
            print(f"{name:15} median {statistics.median(times) * 1000:.2f} ms  (min {min(times) * 1000:.2f}, "
                  f"max {max(times) * 1000:.2f}, n={len(times)})  firmware requests per change: "
                  f"{sorted(costs[name])}")
        log = [line for line in stack.service_log().splitlines() if "after the power profile changed" in line]
        print(f"log lines for profile changes: {len(log)}; last: {log[-1] if log else '-'}")
    finally:
        stack.stop()


if __name__ == "__main__":
    main()
