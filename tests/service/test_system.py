#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorind on a private system bus under talvorin-sim, run as its own
user (harness.py): the files that put the service on a real system, as
installed.

Run it: test_system.py System
"""
import re
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import NAME, ini  # noqa: E402


class System(unittest.TestCase):
    """The files that put the service on a real system, as installed: the
    unit's exposure, and that the unit, activation file, bus policy, udev
    rule and system user name the same things."""

    @classmethod
    def setUpClass(cls):
        cmake, build = harness.os.environ.get("CMAKE"), harness.os.environ.get("BUILD")
        if not (cmake and build):
            raise AssertionError("CMAKE and BUILD must name cmake and the build directory")
        cls.dest = Path(harness.tempfile.mkdtemp(prefix="talvorind-install-"))
        r = subprocess.run([cmake, "--install", build, "--prefix", "/usr", "--component", "Service"],
                           env=dict(harness.os.environ, DESTDIR=str(cls.dest)), capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError(r.stdout + r.stderr)
        # Where the build was configured to put them (Debian's is /lib).
        found = lambda pattern: sorted(cls.dest.glob(pattern))  # noqa: E731
        units = found("**/systemd/system/talvorind.service")
        rules = found("**/udev/rules.d/70-talvorind.rules")
        users = found("**/sysusers.d/talvorind.conf")
        if not (len(units) == len(rules) == len(users) == 1):
            raise AssertionError(f"installed once each: {units} {rules} {users}")
        cls.unit, cls.rule, cls.sysusers = units[0], rules[0], users[0]

    @classmethod
    def tearDownClass(cls):
        harness.shutil.rmtree(cls.dest, ignore_errors=True)

    def test_exposure_of_the_unit(self):
        if not harness.have("systemd-analyze"):
            self.skipTest("needs systemd-analyze")
        # A unit file that is not there would be looked up by name instead.
        self.assertTrue(self.unit.is_file())
        r = subprocess.run(["systemd-analyze", "security", "--offline=true", str(self.unit)],
                           capture_output=True, text=True)
        m = re.search(r"Overall exposure level for talvorind.service: ([0-9.]+)", r.stdout)
        self.assertIsNotNone(m, r.stdout + r.stderr)
        print(f"exposure {m.group(1)}", file=sys.stderr)
        self.assertLessEqual(float(m.group(1)), 1.0, r.stdout)

    def test_the_files_agree(self):
        unit = ini(self.unit)
        activation = ini(self.dest / "usr/share/dbus-1/system-services/org.talvorin.Firmware1.service")["D-BUS Service"]
        service = unit["Service"]
        self.assertEqual((service["Type"], service["BusName"]), ("dbus", NAME))
        self.assertEqual(activation["Name"], NAME)
        self.assertEqual(activation["SystemdService"], "talvorind.service")
        self.assertEqual(activation["User"], service["User"])
        sysusers = self.sysusers.read_text()
        self.assertRegex(sysusers, rf"(?m)^u {service['User']} ")
        self.assertEqual(service["Group"], service["User"])  # sysusers' u line makes the group of that name
        rule = self.rule.read_text()
        self.assertIn(f'GROUP="{service["Group"]}"', rule)
        self.assertIn('TAG+="systemd"', rule)
        self.assertEqual(service["DeviceAllow"], "/dev/smapi rw")
        # Started without the node, by udev when it appears, and again when
        # the service ends for it (75).
        self.assertNotIn("ConditionPathExists", unit["Unit"])
        self.assertIn('ENV{SYSTEMD_WANTS}+="talvorind.service"', rule)
        self.assertEqual((service["SuccessExitStatus"], service["RestartForceExitStatus"]), ("75", "75"))
        policy = ET.parse(self.dest / "usr/share/dbus-1/system.d/org.talvorin.Firmware1.conf").getroot()
        owners = sorted(p.get("user") for p in policy.findall("policy") if p.find(f"allow[@own='{NAME}']") is not None)
        self.assertEqual(owners, sorted(["root", service["User"]]))
        # polkit's actions as the service asks for them.
        actions = ET.parse(self.dest / "usr/share/polkit-1/actions/org.talvorin.firmware.policy").getroot()
        defaults = {a.get("id"): (a.findtext("defaults/allow_any"), a.findtext("defaults/allow_inactive"),
                                  a.findtext("defaults/allow_active")) for a in actions.findall("action")}
        self.assertEqual(defaults, {
            "org.talvorin.firmware.change-settings": ("auth_admin", "auth_admin", "yes"),
            "org.talvorin.firmware.change-saved-settings": ("auth_admin", "auth_admin", "auth_admin_keep"),
        })
        # Owned by the service's user, or polkit answers it about no one else.
        owners = {a.get("id"): a.findtext("annotate[@key='org.freedesktop.policykit.owner']")
                  for a in actions.findall("action")}
        self.assertEqual(owners, {action: f"unix-user:{service['User']}" for action in defaults})


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
