#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorind on a private system bus under talvorin-sim, run as its own
user (harness.py): firmware failures as named errors, GetAll and Statuses, a
missing or vanishing node, warnings kept.

Run it: test_faults.py Faults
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
from harness import IFACE, NAME, PATH, PROPERTIES, REFRESH_INTERVAL, ServiceTest, gdbus_call  # noqa: E402


class Faults(ServiceTest):
    def test_firmware_statuses_and_errnos_become_named_errors(self):
        self.stack.start_service(fails=["0x22:0=status:0x84", "0x10:0=errno:5", "0x00:1=status:0x53",
                                        "0x10:1=status:0x90"])
        for prop, name, text in [
            ("PowerModeLow", "org.talvorin.Firmware1.Error.FirmwareStatus.x84: ", "firmware status 0x84"),
            ("DisplayItems1", "org.talvorin.Firmware1.Error.Device.EIO: ", "errno 5"),
            ("Cpu", "org.talvorin.Firmware1.Error.FirmwareStatus.x53: ", "cpu: firmware status 0x53"),
        ]:
            with self.subTest(prop=prop):
                r = self.stack.gdbus("call", "--dest", NAME, "--object-path", PATH, "--method",
                                     "org.freedesktop.DBus.Properties.Get", IFACE, prop, user="nobody")
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(name, r.stderr)
                self.assertIn(text, r.stderr)
        # A failed read of the setter's read-modify-write: the status, no write.
        r = gdbus_call(self.stack, "SetPowerMode", "low", "1")
        self.assertIn("org.talvorin.Firmware1.Error.FirmwareStatus.x84: PowerModeLow: firmware status 0x84", r.stderr)
        r = gdbus_call(self.stack, "SetDisplayItem", "1", "true")
        self.assertIn("org.talvorin.Firmware1.Error.Device.EIO: ", r.stderr)
        self.assertOk(self.stack.get("Bios"))
        self.assertTrue(self.stack.service_running())

    def test_get_all_answers_despite_failed_reads_with_their_statuses(self):
        # One GetAll, the only call talvorinctl --bus makes to read: the
        # failed reads are given empty and their statuses are data.
        self.stack.start_service(fails=["0x22:0=status:0x84", "0x10:0=errno:5", "0x00:1=status:0x53",
                                        "0x00:8=status:0x90"])
        out = self.assertOk(self.stack.busctl("call", NAME, PATH, "org.freedesktop.DBus.Properties", "GetAll", "s",
                                              IFACE, "--json=short", user="nobody"))
        values = {k: v["data"] for k, v in json.loads(out)["data"][0].items()}
        self.assertEqual(set(values), set(PROPERTIES))
        statuses = values["Statuses"]
        self.assertEqual({k: v for k, v in statuses.items() if v != 0},
                         {"PowerModeLow": 0x84, "PowerModeHigh": 0x84, "DisplayItems0": -5, "DisplayItems1": -5,
                          "DisplayCapability0": -5, "DisplayCapability1": -5, "Cpu": 0x53, "Bios": 0x90})
        self.assertEqual(values["PowerModeLow"], 0)
        self.assertEqual(values["DisplayItems0"], [])
        self.assertEqual(values["Cpu"]["status"]["data"], 0x53)
        self.assertNotIn("wWord1Low", values["Cpu"])
        # Filled in part: the first request's members, with the status.
        self.assertEqual(values["Bios"]["status"]["data"], 0x90)
        self.assertIn("wWord1", values["Bios"])
        self.assertNotIn("wSub8High", values["Bios"])
        self.assertEqual(values["Docking"]["status"]["data"], 0)

    def test_bad_reply_is_its_own_error(self):
        profile = self.stack.dir / "odd.toml"
        profile.write_text("[display.selector1]\nword2 = 0x0107\n")
        self.stack.start_service(profile=profile)
        # The capability record is filled all the same, with its status.
        out = self.assertOk(self.stack.get("DisplayCapability1"))
        self.assertIn('"eKind" u 2', out)
        self.assertIn('"status" i 4240', out)

    def test_missing_node_is_named_and_its_appearance_ends_the_service(self):
        # The simulated node is reached through a link that is not there
        # yet, as a node the driver or udev has not made yet.
        real, node = self.stack.dir / "smapi", self.stack.dir / "node"
        real.touch()
        self.stack.start_service(device=str(node), extra_sim=["--device", str(real)])
        for r in (gdbus_call(self.stack, "SetPowerMode", "low", "1"),
                  self.stack.gdbus("call", "--dest", NAME, "--object-path", PATH, "--method",
                                   "org.freedesktop.DBus.Properties.Get", IFACE, "PowerModeLow")):
            self.assertError(r, "org.talvorin.Firmware1.Error.Device.ENOENT: ",
                             f"no firmware device: {node} does not exist (errno 2)")
        self.assertTrue(self.stack.service_running())
        # Its unit grants only a node there at start: the service ends with
        # 75, on which the unit starts it again.
        node.symlink_to(real)
        self.assertEqual(self.stack.service.wait(timeout=10), 75, self.stack.service_log())
        self.assertIn(f"{node} appeared", self.stack.service_log())
        self.stack.start_service(device=str(node), extra_sim=["--device", str(real)])
        self.assertEqual(self.assertOk(self.stack.get("PowerModeLow")).strip(), "u 1")


    def test_node_that_disappears_and_comes_back(self):
        # The simulated node is reached through a link the test removes and
        # puts back, as udev would remove and recreate the node.
        real, link = self.stack.dir / "smapi", self.stack.dir / "link"
        real.touch()
        real.chmod(0o666)  # the service may open it for writing, as the udev rule lets it
        link.symlink_to(real)
        self.stack.start_service(device=str(link), extra_sim=["--device", str(real)])
        self.assertEqual(self.assertOk(self.stack.get("PowerModeLow")).strip(), "u 1")
        link.unlink()
        time.sleep(REFRESH_INTERVAL)
        for r in (gdbus_call(self.stack, "SetPowerMode", "low", "0"),
                  self.stack.gdbus("call", "--dest", NAME, "--object-path", PATH, "--method",
                                   "org.freedesktop.DBus.Properties.Get", IFACE, "PowerModeLow", user="nobody")):
            self.assertError(r, "org.talvorin.Firmware1.Error.Device.ENOENT: ", "(errno 2)")
        link.symlink_to(real)
        self.assertOk(gdbus_call(self.stack, "SetPowerMode", "low", "0"))
        self.assertEqual(self.assertOk(self.stack.get("PowerModeLow")).strip(), "u 0")
        self.assertTrue(self.stack.service_running())

    def test_a_property_that_fails_does_not_hide_another_change(self):
        # Between two refreshes the machine docks while one property starts
        # to fail: the change is signalled with its value, the failing one
        # as invalidated, whichever property fails.
        control = self.stack.output / "control"
        self.stack.start_service(extra_sim=["--control", str(control)])
        cases = [("0x22:0=status:0x84", "PowerModeLow"), ("0x10:0=errno:5", "DisplayItems1"),
                 ("0x00:1=status:0x53", "Cpu")]
        for n, (fail, failing) in enumerate(cases):
            with self.subTest(fail=fail):
                with harness.BusMonitor(self.stack) as bus:
                    # Only the simulator's own user may connect.
                    sim = subprocess.run(harness.AS_SERVICE + [self.stack.sim, "--connect", str(control),
                                                               f"docking.word1 = {0x10 + n}", "clear", f"fail {fail}"],
                                         capture_output=True, text=True, env=self.stack.env)
                    self.assertEqual(sim.returncode, 0, sim.stderr)
                    time.sleep(REFRESH_INTERVAL)
                    self.assertIn(f'"wWord1" u {0x10 + n}', self.assertOk(self.stack.get("Docking")))
                changes, out = bus.properties_changed(), bus.messages
                self.assertTrue(any(c.get("Docking", {}).get("wWord1") == {"type": "u", "data": 0x10 + n}
                                    for c, _ in changes), out)
                self.assertTrue(any(not c and failing in invalidated for c, invalidated in changes), out)
                self.assertRegex(self.stack.service_log(), "changed but cannot be read.*" + failing)

    def test_every_warning_is_kept_across_refreshes(self):
        # Non-BCD bytes in the BIOS record (both requests) and in the slave
        # controller's: each read gives its warnings, not only the first.
        profile = self.stack.dir / "odd.toml"
        profile.write_text("[bios]\nword3 = 0x1a26\n[bios_sub8]\nword1 = 0x03c0\n[slave]\nword2 = 0x02b1\n")
        self.stack.start_service(profile=profile)
        want = {"Bios": (["0x1a", "0xc0"], ["wWord3High", "wSub8Low"]), "Slave": (["0xb1"], ["wWord2Low"])}
        for round in range(3):
            for prop, (values, not_bcd) in want.items():
                with self.subTest(prop=prop, round=round):
                    out = self.assertOk(self.stack.get(prop, user="nobody"))
                    # The lines the library printed, and the members they
                    # name as data.
                    for key, n in (("warnings", len(values)), ("not_bcd", len(not_bcd))):
                        m = re.search(rf'"{key}" as (\d+)((?: "[^"]*"){{{n}}})', out)
                        self.assertIsNotNone(m, out)
                        self.assertEqual(int(m.group(1)), n, out)
                        if key == "not_bcd":
                            self.assertEqual(re.findall(r'"([^"]*)"', m.group(2)), not_bcd)
                            continue
                        for line, value in zip(re.findall(r'"([^"]*)"', m.group(2)), values):
                            self.assertIn(f"value {value} which is supposed to be in BCD", line)
            time.sleep(REFRESH_INTERVAL)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
