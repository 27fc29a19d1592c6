#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorind on a private system bus under talvorin-sim, run as its own
user (harness.py): the cache's bound on firmware requests, however many
callers, and the flock shared with talvorinctl.

Run it: test_cache.py Cache
"""
import json
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import (  # noqa: E402
    IFACE,
    LOCK_WAIT,
    NAME,
    PATH,
    REFRESH_INTERVAL,
    REQUESTS_PER_SNAPSHOT,
    ServiceTest,
    change_in_background,
    hold_lock,
    service_pid,
)


class Cache(ServiceTest):
    def test_a_flood_of_reads_makes_a_bounded_number_of_requests(self):
        self.stack.start_service()
        time.sleep(REFRESH_INTERVAL)
        before = len(self.stack.requests())
        seconds = 2.0
        script = ('end=$(($(date +%s%N) + $1)); n=0; while [ $(date +%s%N) -lt $end ]; do '
                  f'busctl --system get-property {NAME} {PATH} {IFACE} PowerModeLow >/dev/null || exit 1; '
                  'n=$((n+1)); done; echo $n')
        start = time.monotonic()
        clients = [subprocess.Popen(harness.NOBODY + ["sh", "-c", script, "sh", str(int(seconds * 1e9))],
                                    env=self.stack.env, stdout=subprocess.PIPE, text=True) for _ in range(4)]
        reads = sum(int(c.communicate(timeout=60)[0]) for c in clients)
        elapsed = time.monotonic() - start
        made = len(self.stack.requests()) - before
        refreshes = made / REQUESTS_PER_SNAPSHOT
        bound = int(elapsed / REFRESH_INTERVAL) + 1
        print(f"{reads} reads by 4 clients in {elapsed:.2f} s: {made} firmware requests, {refreshes:.0f} refreshes "
              f"(bound {bound})", file=sys.stderr)
        self.assertEqual(made % REQUESTS_PER_SNAPSHOT, 0, "only whole refreshes")
        self.assertGreater(reads, 4 * bound, "the flood was not a flood")
        self.assertLessEqual(refreshes, bound, f"{reads} reads in {elapsed:.2f} s")
        self.assertGreaterEqual(refreshes, 2, "the cache is refreshed while it is read")

    def test_a_change_waits_for_the_lock_of_another_program(self):
        release = hold_lock(self.stack)
        waiting = change_in_background(self.stack, "SetPowerMode", "su", "low", "0")
        time.sleep(0.5)
        self.assertIsNone(waiting.poll(), "the change did not wait for the lock")
        release.touch()
        out, err = waiting.communicate(timeout=10)
        self.assertEqual(waiting.returncode, 0, err)
        self.assertEqual(self.assertOk(self.stack.get("PowerModeLow")).strip(), "u 0")

    def test_a_lock_held_for_good_stops_no_one(self):
        # The saved settings wait at start, changes wait after it; reads are
        # answered meanwhile, every wait ends in an error after its bound,
        # and SIGTERM ends the service at once while a change waits.
        (self.stack.state / "settings").write_text("PowerModeLow=0\n")
        started = time.monotonic()
        hold_lock(self.stack)
        changes = [change_in_background(self.stack, "SetPowerMode", "su", "low", "2"),
                   change_in_background(self.stack, "SetDisplayItem", "ub", "4", "true"),
                   change_in_background(self.stack, "SetSettings", "a{sv}", "1", "PowerModeHigh", "u", "0")]
        for _ in range(4):
            before = time.monotonic()
            self.assertOk(self.stack.busctl("--timeout=3", "get-property", NAME, PATH, IFACE, "PowerModeHigh",
                                            user="nobody"))
            self.assertLess(time.monotonic() - before, 1, "a read waited for the lock")
            time.sleep(REFRESH_INTERVAL)
        for p in changes:
            with self.subTest(change=p.args[-3:]):
                out, err = p.communicate(timeout=LOCK_WAIT + 15)
                self.assertNotEqual(p.returncode, 0, out)
                self.assertIn(f"lock (held by another program for {LOCK_WAIT} s)", err)
                self.assertLess(time.monotonic() - started, LOCK_WAIT + 10)
        self.assertRegex(self.stack.service_log(), r"at start: applying .*: lock \(held by another program")
        self.assertEqual(self.assertOk(self.stack.get("PowerModeLow")).strip(), "u 1")
        waiting = change_in_background(self.stack, "SetPowerMode", "su", "low", "0")
        time.sleep(0.3)
        pid = service_pid(self.stack)
        harness.os.kill(pid, harness.signal.SIGTERM)
        stopped = time.monotonic()
        while Path(f"/proc/{pid}").exists() and time.monotonic() - stopped < 5:
            time.sleep(0.02)
        self.assertLess(time.monotonic() - stopped, 1, "SIGTERM was not acted on at once")
        waiting.communicate(timeout=10)

    def test_the_lock_is_shared_with_talvorinctl(self):
        # talvorinctl, inside the service's simulator, switches display item
        # 2 and reads it back while the service switches item 4 of the same
        # firmware word: without the shared flock, the service's
        # read-modify-write would now and then write back talvorinctl's
        # previous value of item 2.
        ctl = harness.os.environ.get("TALVORINCTL")
        if not ctl:
            self.fail("TALVORINCTL must name talvorinctl")
        ctl = self.stack.program(ctl)
        rounds = 40
        script = ('"$0" --config "$1" --state-dir "$2" & pid=$!; '
                  'while [ ! -e "$3" ]; do sleep 0.05; done; i=0; '
                  f'while [ $i -lt {rounds} ]; do for s in on off; do '
                  f'"{ctl}" display set 2 $s >/dev/null || exit 1; '
                  f'"{ctl}" --json=short display --selector 1 || exit 1; done; i=$((i+1)); done >"$4"; '
                  'touch "$5"; wait $pid')
        go, out, done = (self.stack.output / name for name in ("go", "ctl.out", "done"))
        cmd = [self.stack.sim, "--trace", str(self.stack.trace), "--", "/bin/sh", "-c", script, self.stack.talvorind,
               str(self.stack.config), str(self.stack.state), str(go), str(out), str(done)]
        self.stack.run_service(cmd)
        go.touch()
        flips = 0
        while not done.exists() and self.stack.service_running():
            self.assertOk(self.stack.call("SetDisplayItem", "ub", 4, "true" if flips % 2 == 0 else "false"))
            flips += 1
        self.assertTrue(done.exists(), self.stack.service_log())
        seen = [json.loads(line)["display"][0]["items"][2] for line in out.read_text().splitlines()]
        self.assertEqual(seen, [True, False] * rounds)
        # The two overlapped: some of the service's display writes fall
        # between two of talvorinctl's in the trace (the service makes its
        # own requests, one thread, under its own pid).
        service = str(service_pid(self.stack))
        by_service = [re.search(r"\bpid=(\d+)", line).group(1) == service
                      for line in self.stack.requests() if re.search(r"\breq=1001", line)]
        ctl_writes = [i for i, mine in enumerate(by_service) if not mine]
        self.assertEqual(len(ctl_writes), 2 * rounds)
        inside = sum(by_service[ctl_writes[0]:ctl_writes[-1]])
        print(f"{flips} changes by the service, {inside} of them between talvorinctl's first and last",
              file=sys.stderr)
        self.assertGreater(inside, 0, f"the two did not overlap: none of the service's {flips} changes came "
                                      f"between talvorinctl's first and last")
        # The service's own last change, and talvorinctl's, both stand.
        time.sleep(REFRESH_INTERVAL)
        items = self.assertOk(self.stack.get("DisplayItems1")).split()
        self.assertEqual(items[2 + 2], "false")
        self.assertEqual(items[2 + 4], "true" if (flips - 1) % 2 == 0 else "false")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
