#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorind on a private system bus under talvorin-sim, run as its own
user (harness.py): the interface as busctl and gdbus see it, as root and as
uid 65534: introspection against the shipped XML, every property, the
methods, bad input, who may change settings and own the name,
PropertiesChanged.

Run it: test_interface.py Interface
"""
import re
import sys
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import (  # noqa: E402
    IFACE,
    NAME,
    PATH,
    PROPERTIES,
    REQUESTS_PER_SNAPSHOT,
    SERVICE_DIR,
    ServiceTest,
    firmware_power,
    gdbus_call,
    members,
)


class Interface(ServiceTest):
    def test_introspection_matches_the_installed_xml(self):
        self.stack.start_service()
        live = ET.fromstring(self.assertOk(self.stack.gdbus("introspect", "--dest", NAME, "--object-path", PATH,
                                                              "--xml")))
        shipped = ET.parse(SERVICE_DIR / "org.talvorin.Firmware1.xml").getroot()
        find = lambda root: root.find(f"interface[@name='{IFACE}']")  # noqa: E731
        self.assertIsNotNone(find(shipped))
        self.assertEqual(members(find(live)), members(find(shipped)))

    def test_every_property_for_both_clients_and_users(self):
        self.stack.start_service()
        for user in (None, "nobody"):
            for prop, sig in PROPERTIES.items():
                with self.subTest(prop=prop, user=user):
                    out = self.assertOk(self.stack.get(prop, user=user))
                    self.assertTrue(out.startswith(sig + " "), out)
                    g = self.assertOk(self.stack.gdbus("call", "--dest", NAME, "--object-path", PATH, "--method",
                                                       "org.freedesktop.DBus.Properties.Get", IFACE, prop,
                                                       user=user))
                    self.assertTrue(g.startswith("(<"), g)
        # Names and values as the simulator's built-in machine has them.
        self.assertEqual(self.assertOk(self.stack.get("LibraryVersion")).strip(), 's "2.0"')
        bios = self.assertOk(self.stack.get("Bios"))
        self.assertIn('"wWord1" u 305', bios)
        self.assertIn('"warnings" as 0', bios)
        self.assertIn('"achWord2" ay 2', self.assertOk(self.stack.get("Slave")))
        all_props = self.assertOk(self.stack.busctl("call", NAME, PATH, "org.freedesktop.DBus.Properties",
                                                    "GetAll", "s", IFACE, user="nobody"))
        self.assertTrue(all_props.startswith(f"a{{sv}} {len(PROPERTIES)} "), all_props)
        self.assertOk(self.stack.busctl("call", NAME, PATH, "org.freedesktop.DBus.Peer", "Ping", user="nobody"))

    def test_methods_as_root_reach_the_firmware(self):
        self.stack.start_service()
        self.assertOk(self.stack.call("SetPowerMode", "su", "low", 0))
        self.assertOk(gdbus_call(self.stack, "SetPowerMode", "high", 1))
        self.assertOk(self.stack.call("SetDisplayItem", "ub", 2, "true"))
        self.assertOk(gdbus_call(self.stack, "SetDisplayItem", 5, "false"))
        self.assertEqual(self.assertOk(self.stack.get("PowerModeLow")).strip(), "u 0")
        self.assertEqual(self.assertOk(self.stack.get("PowerModeHigh")).strip(), "u 1")
        self.assertEqual(self.assertOk(self.stack.get("DisplayItems1")).strip(),
                         "ab 6 true false true true false false")
        self.assertOk(self.stack.call("SetSettings", "a{sv}", 3, "PowerModeLow", "u", 2, "DisplayItem2", "b",
                                      "false", "PowerModeHigh", "u", 0))
        self.assertOk(gdbus_call(self.stack, "SetSettings", "{'DisplayItem4': <true>}"))
        self.assertEqual(self.assertOk(self.stack.get("DisplayItems1")).strip(),
                         "ab 6 true false false true true false")
        self.assertEqual(self.stack.stop_service(), 0)
        self.assertEqual(firmware_power(self.stack.save.read_text()), (2, 0))

    def test_bad_input_gets_a_clear_error_and_the_service_stays(self):
        self.stack.start_service()
        before = len(self.stack.requests())
        invalid = "org.freedesktop.DBus.Error.InvalidArgs"
        cases = [  # (method, gdbus arguments, error name, text in the message)
            ("SetPowerMode", ["low", "3"], invalid, "0, 1 or 2"),
            ("SetPowerMode", ["middle", "1"], invalid, '"low" or "high"'),
            ("SetDisplayItem", ["6", "true"], invalid, "0..5"),
            ("SetSettings", ["{'PowerModeLow': <uint32 7>}"], invalid, "0, 1 or 2"),
            ("SetSettings", ["{'PowerModeLow': <'2'>}"], invalid, "of type u"),
            ("SetSettings", ["{'DisplayItem9': <true>}"], invalid, "unknown setting"),
            ("SetSettings", ["@a{sv} {}"], invalid, "no setting"),
        ]
        for method, args, name, text in cases:
            with self.subTest(method=method, args=args):
                for user in (None, "nobody"):
                    r = gdbus_call(self.stack, method, *args, user=user)
                    self.assertNotEqual(r.returncode, 0)
                    self.assertIn(name, r.stderr)
                    self.assertIn(text, r.stderr)
        # Wrong argument types, unknown members and properties (busctl sends
        # whatever it is told).
        for args, text in [
            (["call", NAME, PATH, IFACE, "SetPowerMode", "ss", "low", "x"], "Invalid arguments 'ss'.*expecting 'su'"),
            (["call", NAME, PATH, IFACE, "SetDisplayItem", "s", "1"], "Invalid arguments 's'.*expecting 'ub'"),
            (["call", NAME, PATH, IFACE, "Reboot"], "Unknown method"),
            (["get-property", NAME, PATH, IFACE, "PowerModeMiddle"], "Unknown interface.*or property PowerModeMiddle"),
            (["call", NAME, PATH, "org.freedesktop.DBus.Properties", "Set", "ssv", IFACE, "PowerModeLow", "u", "1"],
             "not writable"),
        ]:
            with self.subTest(args=args):
                r = self.stack.busctl(*args, user="nobody")
                self.assertNotEqual(r.returncode, 0)
                self.assertRegex(r.stderr, re.compile(text, re.I))
        # None of it reached the firmware beyond the cache's refreshes.
        self.assertEqual((len(self.stack.requests()) - before) % REQUESTS_PER_SNAPSHOT, 0)
        self.assertTrue(self.stack.service_running())
        self.assertOk(self.stack.get("PowerModeLow"))

    def test_without_polkit_only_root_and_the_service_user_may_change(self):
        self.stack.start_service()
        for method, args in [("SetPowerMode", ["low", "0"]), ("SetDisplayItem", ["1", "true"]),
                             ("SetSettings", ["{'PowerModeHigh': <uint32 0>}"]), ("SaveSettings", []),
                             ("ClearSettings", [])]:
            with self.subTest(method=method):
                self.assertError(gdbus_call(self.stack, method, *args, user="nobody", interactive=True),
                                 "org.freedesktop.DBus.Error.AccessDenied", "polkit cannot be asked")
        self.assertEqual(self.assertOk(self.stack.get("PowerModeLow")).strip(), "u 1")
        self.assertOk(gdbus_call(self.stack, "SetPowerMode", "low", "0"))
        # The service's own user can do all the service does anyway.
        self.assertOk(self.stack.call("SetPowerMode", "su", "high", 1, user=harness.SERVICE_USER))
        self.assertEqual(self.stack.stop_service(), 0)
        self.assertEqual(firmware_power(self.stack.save.read_text()), (0, 1))

    def test_only_root_may_own_the_name(self):
        own = ["call", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
               "org.freedesktop.DBus.RequestName", NAME, "4"]
        self.assertError(self.stack.gdbus(*own, user="nobody"), "org.freedesktop.DBus.Error.AccessDenied")
        # Root may (4: do not queue; 1: the primary owner now).
        self.assertEqual(self.assertOk(self.stack.gdbus(*own)).strip(), "(uint32 1,)")

    def test_changes_are_signalled(self):
        self.stack.start_service()
        def change():
            self.assertOk(self.stack.call("SetPowerMode", "su", "high", 0))
            self.assertOk(self.stack.call("SetDisplayItem", "ub", 1, "true"))
        changes, out = self.stack.properties_changed(change)
        self.assertTrue(any(c.get("PowerModeHigh") == 0 for c, _ in changes), out)
        self.assertTrue(any("DisplayItems1" in c for c, _ in changes), out)
        self.assertFalse(any("Bios" in c for c, _ in changes), out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
