#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorind on a private system bus under talvorin-sim, run as its own
user (harness.py): talvorinctl through the service against talvorinctl on
the device, command by command.

Run it: test_ctl.py Ctl
"""
import json
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import IFACE, NAME, PATH, REFRESH_INTERVAL, ServiceTest  # noqa: E402


class Ctl(ServiceTest):
    """talvorinctl through the service (--bus, and by itself when the node
    cannot be opened) against talvorinctl on the device, command by command:
    the same output, text and JSON, and the same exit status.  The device
    runs go through a chain of simulators, each starting from the machine
    the one before left, so that both machines see the same changes."""

    def reference(self, args, fails=()):
        cmd = [harness.SIM]
        if self.machine.exists():
            cmd += ["--profile", str(self.machine)]
        for f in fails:
            cmd += ["--fail", f]
        cmd += ["--save", str(self.machine), "--", harness.os.environ["TALVORINCTL"], *args]
        return subprocess.run(cmd, capture_output=True, text=True)

    def through_service(self, args, user=None, device=None, default_node=False):
        """talvorinctl with --bus, or with --device DEVICE, or (default_node)
        with neither, where /dev/smapi is a node only root may open."""
        env, ctl = self.stack.env, harness.os.environ["TALVORINCTL"]
        if user:
            # Copies of the tool and the library that the user can reach
            # wherever the build tree is.
            ctl = str(self.stack.dir / "talvorinctl")
            if not Path(ctl).exists():
                harness.shutil.copy(harness.os.environ["TALVORINCTL"], ctl)
                harness.shutil.copy(harness.os.environ["TALVORIN_LIBRARY"], self.stack.dir / "libtalvorin.so.2")
            env = dict(env, LD_LIBRARY_PATH=str(self.stack.dir))
        cmd = harness.USERS.get(user, []) + [ctl]
        if default_node:
            cmd = self.root_only_default_node() + cmd
        elif device:
            cmd += ["--device", device]
        else:
            cmd += ["--bus"]
        return subprocess.run(cmd + args, env=env, capture_output=True, text=True)

    def root_only_default_node(self):
        """A command prefix that runs the rest in a mount namespace whose
        /dev holds a null device and a smapi node of mode 0600."""
        dev = self.stack.dir / "dev"
        if not dev.exists():
            if harness.os.geteuid() != 0 or not harness.have("unshare"):
                self.skipTest("a /dev of the test's own needs root and unshare")
            harness.private_mounts()
            dev.mkdir()
            (dev / "null").touch()
            (dev / "smapi").touch(mode=0o600)
            dev.chmod(0o755)
        return [*harness.private_mounts(), "sh", "-c",
                'mount --bind /dev/null "$0/null" && mount --rbind "$0" /dev && exec "$@"', str(dev)]

    def compare(self, commands, fails=(), **how):
        for args in commands:
            with self.subTest(args=args, **how):
                want = self.reference(args, fails)
                got = self.through_service(args, **how)
                self.assertEqual((got.returncode, got.stdout, got.stderr), (want.returncode, want.stdout, want.stderr))

    def setUp(self):
        super().setUp()
        self.machine = self.stack.dir / "machine.toml"
        if not (harness.os.environ.get("TALVORINCTL") and harness.os.environ.get("TALVORIN_LIBRARY")):
            self.fail("TALVORINCTL and TALVORIN_LIBRARY must name talvorinctl and the library")

    def test_reads_the_same_when_get_all_fails_whole(self):
        # Saved settings the service cannot read fail its GetAll as a whole:
        # the tool then reads the properties one by one, a failed query's
        # status from Statuses, with the same output.
        (self.stack.state / "settings").write_text("garbage\n")
        fails = ["0x00:1=status:0x53", "0x22:0=errno:5"]
        self.stack.start_service(fails=fails)
        self.assertError(self.stack.gdbus("call", "--dest", NAME, "--object-path", PATH, "--method",
                                          "org.freedesktop.DBus.Properties.GetAll", IFACE),
                         "org.talvorin.Firmware1.Error.SettingsFile", "expected KEY=VALUE")
        self.compare([["show"], ["--json", "show"], ["cpu"], ["power"]], fails=fails, user="nobody")

    def test_reads_in_one_get_all(self):
        # Everything show reads comes in one call, with reads that fail too.
        self.stack.start_service(fails=["0x00:1=status:0x53", "0x22:0=errno:5"])
        for args in (["show"], ["--json", "show"], ["display"], ["power", "high"]):
            with self.subTest(args=args), harness.BusMonitor(self.stack) as bus:
                self.through_service(args, user="nobody")
            self.assertEqual(bus.calls, [("org.freedesktop.DBus.Properties", "GetAll")])

    def test_the_same_output_command_by_command(self):
        self.stack.start_service()
        reads = [["show"], ["--json", "show"], ["bios"], ["cpu"], ["display-info"], ["docking"], ["ultrabay"],
                 ["sensor"], ["refresh"], ["slave"], ["display"], ["display", "--selector", "1"],
                 ["--json=short", "display"], ["power"], ["power", "high"], ["--json=short", "power"], ["metrics"]]
        self.compare(reads, user="nobody")
        # Changes as root (polkit is not running: others are refused), then
        # what they left, read back both ways.
        self.compare([["display", "set", "2", "on"], ["--json", "power", "set", "high", "0"],
                      ["power", "set", "low", "3"], ["display", "set", "1=on", "4=off"],
                      ["--json=short", "power", "set", "low=2", "high=1"], ["power"],
                      ["--json", "display", "--selector", "1"]])
        # What is already so, and --check: the same "changed", and no write
        # request reaches the firmware.
        before = len(self.stack.writes())
        self.compare([["--json=short", "power", "set", "low=2", "high=1"], ["display", "set", "2", "on"],
                      ["--json=short", "power", "set", "--check", "low=0", "high=1"],
                      ["display", "set", "--check", "2", "off"]])
        self.assertEqual(self.stack.writes()[before:], [])
        # Without the right to open the default node, the tool goes to the
        # service by itself.
        self.compare([["show"], ["--json=short", "power"]], user="nobody", default_node=True)
        node = self.stack.dir / "node"
        node.touch(mode=0o600)
        # One or the other.
        r = subprocess.run([harness.os.environ["TALVORINCTL"], "--bus", "--device", str(node), "power"],
                           env=self.stack.env, capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr.splitlines()[0]),
                         (2, "talvorinctl: --bus cannot be used with --device: the service opens its own device"))
        # What the service cannot do is said so.
        for args, text in [(["raw", "0x10", "0"], "raw: needs the device node"),
                           (["refresh", "1"], "Operation not supported")]:
            r = self.through_service(args)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn(text, r.stderr)

    def test_failures_read_the_same(self):
        # The CPU record, the BIOS record's second request (the first
        # one's fields stay), the power modes, the display.
        fails = ["0x00:1=status:0x53", "0x00:8=status:0x90", "0x22:0=status:0x84", "0x10:0=errno:5"]
        self.stack.start_service(fails=fails)
        self.compare([["cpu"], ["--json=short", "cpu"], ["bios"], ["--json", "bios"], ["power"],
                      ["--json=short", "power", "low"], ["display", "--selector", "0"], ["power", "set", "low", "2"],
                      ["--json=short", "display", "set", "0=off", "5=on"], ["power", "set", "high=0", "low=1"]],
                     fails=fails)

    def test_a_named_device_is_that_device_or_nothing(self):
        # The service runs on its own device; a command that names another
        # one the user may not open fails, reads and changes alike, and the
        # service's machine is left as it was.
        self.stack.start_service()
        node = self.stack.dir / "other"
        node.touch(mode=0o600)
        before = [self.assertOk(self.stack.get(p)) for p in ("PowerModeLow", "PowerModeHigh", "DisplayItems1")]
        for args in (["power", "set", "low", "0"], ["display", "set", "2", "on"],
                     ["--json=short", "power", "set", "high=0"], ["power"], ["--json=short", "display"], ["show"],
                     ["bios"]):
            with self.subTest(args=args):
                r = self.through_service(args, user="nobody", device=str(node))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(f"cannot open {node}: Permission denied", r.stderr + r.stdout)
                self.assertNotIn("start talvorind", r.stderr)
        time.sleep(REFRESH_INTERVAL)
        self.assertEqual([self.assertOk(self.stack.get(p)) for p in ("PowerModeLow", "PowerModeHigh", "DisplayItems1")],
                         before)

    def test_warnings_read_the_same_every_time(self):
        # Non-BCD bytes in both BIOS requests and the slave controller's:
        # the service's warnings, text, quiet and JSON, on every refresh.
        self.machine.write_text("[bios]\nword3 = 0x1a26\n[bios_sub8]\nword1 = 0x03c0\n[slave]\nword2 = 0x02b1\n")
        self.stack.start_service(profile=self.machine)
        for _ in range(2):
            self.compare([["bios"], ["-q", "bios"], ["--json=short", "bios"], ["slave"], ["--json", "slave"]],
                         user="nobody")
            time.sleep(REFRESH_INTERVAL)

    def test_saved_settings_and_their_refusal(self):
        self.stack.start_service()
        # Root may; nothing saved yet.
        for args, out in [(["saved"], "saved\n  (none)"), (["power", "set", "low", "0"], ""),
                          (["saved", "save"], "saved\n  PowerModeLow  0\n  PowerModeHigh 2\n  DisplayItem0  on\n"),
                          (["saved"], "PowerModeLow  0\n")]:
            with self.subTest(args=args):
                r = self.through_service(args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(out, r.stdout)
        doc = json.loads(self.assertOk(self.through_service(["--json=short", "saved"])))
        self.assertEqual(list(doc["saved"].items()), [
            ("PowerModeLow", 0), ("PowerModeHigh", 2), ("DisplayItem0", True), ("DisplayItem1", False),
            ("DisplayItem2", False), ("DisplayItem3", True), ("DisplayItem4", False), ("DisplayItem5", True)])
        self.assertEqual(json.loads(self.assertOk(self.through_service(["--json=short", "saved", "clear"]))),
                         {"saved": {}, "warnings": [], "errors": []})
        self.assertFalse((self.stack.state / "settings").exists())
        # Others are refused while polkit is not running, and told why.
        for args in (["saved", "save"], ["power", "set", "low", "1"]):
            with self.subTest(args=args):
                r = self.through_service(args, user="nobody")
                self.assertEqual(r.returncode, 1)
                self.assertIn("Permission denied", r.stderr)
                self.assertIn("talvorind could not ask polkit about org.talvorin.firmware.change", r.stderr)
        r = self.through_service(["--json=short", "saved", "save"], user="nobody")
        self.assertEqual(json.loads(r.stdout)["saved"], None)
        # The device has no saved settings: the command needs the service.
        r = self.reference(["saved"])
        self.assertEqual(r.returncode, 1)

    def test_hints_without_a_node(self):
        # No node at the default path here: the hint names --bus while the
        # service serves, and the package when nothing does.
        if Path("/dev/smapi").exists():
            self.skipTest("/dev/smapi exists on this machine")
        self.stack.start_service()
        r = subprocess.run([harness.os.environ["TALVORINCTL"], "power"], env=self.stack.env, capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("hint: talvorind serves the firmware settings on the system bus: talvorinctl --bus", r.stderr)
        self.stack.stop_service()
        r = subprocess.run([harness.os.environ["TALVORINCTL"], "power"], env=self.stack.env, capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("hint: the service that serves the settings to users is in the talvorind package", r.stderr)

    def test_permission_denied_without_the_service(self):
        for args in (["power"], ["--json=short", "power"]):
            with self.subTest(args=args):
                r = self.through_service(args, user="nobody", default_node=True)
                self.assertEqual(r.returncode, 1)
                self.assertIn("cannot open /dev/smapi: Permission denied", r.stderr)
                self.assertIn("hint: or install and start talvorind, which the tool then uses by itself (now: ", r.stderr)
        r = self.through_service(["--json=short", "power"], user="nobody")
        self.assertEqual(r.returncode, 1)
        self.assertIn('"what":"cannot reach talvorind"', r.stdout)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
