#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorinctl watch against talvorind on a private system bus, run as
uid 65534: one flushed line per change (text and --json) into a file, the
end on SIGINT and SIGTERM (0) and when the service leaves (4), and signals
from anyone but the service dropped.

Run one group: test_watch.py Watch.
"""
import json
import os
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import ServiceTest  # noqa: E402


class Watch(ServiceTest):
    def setUp(self):
        super().setUp()
        if not os.environ.get("TALVORINCTL"):
            self.fail("TALVORINCTL must name talvorinctl")
        self.ctl = self.stack.program(os.environ["TALVORINCTL"])
        self.stack.start_service()

    def watch(self, *args):
        """talvorinctl watch as uid 65534, its standard output a file; the
        process and the file, once the first change has reached it."""
        out = self.stack.dir / f"watch{len(self.stack.procs)}.out"
        out.touch()
        out.chmod(0o666)
        with open(out, "w") as f:
            p = self.stack.spawn(harness.NOBODY + [self.ctl, *args, "watch"], stdout=f, stderr=subprocess.PIPE,
                                 text=True)
        # Until it has its match, a change goes unseen: change something
        # until one is seen, and leave the machine as it was.
        deadline = time.monotonic() + 20
        while not out.read_text() and time.monotonic() < deadline:
            self.assertOk(self.stack.call("SetDisplayItem", "ub", 5, "false"))
            time.sleep(0.1)
            self.assertOk(self.stack.call("SetDisplayItem", "ub", 5, "true"))
            time.sleep(0.1)
        self.assertTrue(out.read_text(), "watch saw no change")
        return p, out

    def lines_after(self, out, count, timeout=5):
        deadline = time.monotonic() + timeout
        while len(out.read_text().splitlines()) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return out.read_text().splitlines()

    def test_lines_as_changes_happen_and_the_end_on_a_signal(self):
        for args, sig in (((), signal.SIGTERM), (("--json",), signal.SIGINT)):
            with self.subTest(args=args):
                p, out = self.watch(*args)
                seen = len(out.read_text().splitlines())
                self.assertOk(self.stack.call("SetPowerMode", "su", "high", 0))
                lines = self.lines_after(out, seen + 1)
                # Read while the process runs: each line was flushed at once.
                self.assertIsNone(p.poll())
                if args:
                    docs = [json.loads(line) for line in lines]
                    self.assertIn({"property": "PowerModeHigh", "value": 0}, docs)
                    self.assertTrue(any(d["property"] == "DisplayItems1" and isinstance(d["value"], list)
                                        and len(d["value"]) == 6 for d in docs), lines)
                else:
                    self.assertIn("PowerModeHigh 0", lines)
                    self.assertTrue(any(line.startswith("DisplayItems1 [") for line in lines), lines)
                # A change to the value already set changes nothing: no line.
                before = len(lines)
                self.assertOk(self.stack.call("SetPowerMode", "su", "high", 0))
                time.sleep(0.6)
                self.assertEqual(len(out.read_text().splitlines()), before)
                self.assertOk(self.stack.call("SetPowerMode", "su", "high", 2))
                self.lines_after(out, before + 1)
                p.send_signal(sig)
                self.assertEqual(p.wait(timeout=10), 0, p.stderr.read())

    def test_signals_from_others_are_dropped(self):
        p, out = self.watch()
        pid = str(p.pid)
        names = self.assertOk(self.stack.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames")).split()[2:]
        unique = None
        for n in (x.strip('"') for x in names if x.startswith('":')):
            r = self.stack.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", "s", n)
            if r.returncode == 0 and r.stdout.split()[-1] == pid:
                unique = n
        self.assertIsNotNone(unique)
        before = out.read_text()
        self.assertOk(self.stack.gdbus("emit", "--object-path", harness.PATH, "--signal",
                                       "org.freedesktop.DBus.Properties.PropertiesChanged", "--dest", unique,
                                       harness.IFACE, "{'PowerModeHigh': <uint32 1>}", "@as []", user="nobody"))
        time.sleep(0.5)
        self.assertEqual(out.read_text(), before)
        p.terminate()
        self.assertEqual(p.wait(timeout=10), 0)

    def test_the_end_when_the_service_leaves(self):
        p, out = self.watch("--json")
        self.stack.stop_service()
        self.assertEqual(p.wait(timeout=10), 4)
        self.assertIn("talvorind left the bus", p.stderr.read())
        # Every line written is a whole JSON document; no closing document.
        for line in out.read_text().splitlines():
            self.assertIn("property", json.loads(line))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
