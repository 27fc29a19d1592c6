#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorind on a private system bus under talvorin-sim, run as its own
user: the interface as busctl and gdbus see it (as root and as uid 65534), bad input, firmware
failures, the cache's bound on firmware requests, PropertiesChanged, and the
flock shared with talvorinctl.

Run one group: test_service.py Interface (see the classes below).
"""
import json
import re
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import IFACE, NAME, PATH, SERVICE_DIR, ServiceTest  # noqa: E402

PROPERTIES = {
    "LibraryVersion": "s", "PowerModeLow": "u", "PowerModeHigh": "u", "DisplayItems0": "ab",
    "DisplayItems1": "ab", "DisplayCapability0": "a{sv}", "DisplayCapability1": "a{sv}", "Bios": "a{sv}",
    "Cpu": "a{sv}", "DisplayInfo": "a{sv}", "Docking": "a{sv}", "Ultrabay": "a{sv}", "Sensor": "a{sv}",
    "Refresh": "a{sv}", "Slave": "a{sv}", "Statuses": "a{si}", "SavedSettings": "a{sv}", "FollowPowerProfile": "b",
    "PowerProfile": "s", "SettingsLayers": "as",
}
REQUESTS_PER_SNAPSHOT = 25
REFRESH_INTERVAL = 0.25
LOCK_WAIT = 5
# An allowed user's change is decided within this many seconds (past any
# wait for the device lock), whatever other callers do.
DECIDED_WITHIN = 5
# What callers cause is logged at most CALLER_BURST lines per CALLER_INTERVAL.
CALLER_BURST, CALLER_INTERVAL = 10, 10


def gdbus_call(stack, method, *args, user=None, interactive=False):
    extra = ["--interactive"] if interactive else []
    return stack.gdbus("call", "--dest", NAME, "--object-path", PATH, "--method", f"{IFACE}.{method}",
                       *extra, *[str(a) for a in args], user=user)


def members(iface):
    """An interface element as comparable data."""
    out = {}
    for m in iface:
        if m.tag not in ("method", "property", "signal"):
            continue
        args = tuple((a.get("name"), a.get("type"), a.get("direction")) for a in m.findall("arg"))
        notes = tuple(sorted((a.get("name"), a.get("value")) for a in m.findall("annotation")))
        out[(m.tag, m.get("name"))] = (m.get("type"), m.get("access"), args, notes)
    return out


def firmware_power(save_text):
    """The power modes the simulator was left with (word2 of [power])."""
    m = re.search(r"\[power\][^\[]*?word2\s*=\s*(0x[0-9a-f]+)", save_text)
    word2 = int(m.group(1), 16)
    return word2 & 0xFF, word2 >> 8


def hold_lock(stack):
    """Starts the service inside a simulator where flock(1) holds the
    device's lock from before the service starts until the test touches
    the file returned."""
    held, release = stack.output / "held", stack.output / "release"
    script = ('flock /dev/smapi sh -c \'touch "$0"; while [ ! -e "$1" ]; do sleep 0.02; done\' "$3" "$4" & '
              'while [ ! -e "$3" ]; do sleep 0.02; done; "$0" --config "$1" --state-dir "$2"; wait')
    cmd = [stack.sim, "--save", str(stack.save), "--", "/bin/sh", "-c", script, stack.talvorind,
           str(stack.config), str(stack.state), str(held), str(release)]
    stack.run_service(cmd)
    return release


def change_in_background(stack, method, signature, *args, user=None):
    return subprocess.Popen(harness.USERS.get(user, []) + ["busctl", "--system", "call", NAME, PATH, IFACE, method,
                                                           signature, *args],
                            env=stack.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def flood(stack, user, *args):
    """tests/service/flood.py as user, in the background."""
    script = stack.dir / "flood.py"
    if not script.exists():
        harness.shutil.copy(Path(__file__).resolve().parent / "flood.py", script)
    return subprocess.Popen(harness.USERS[user] + ["/usr/bin/python3", str(script), *map(str, args)], env=stack.env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def service_pid(stack):
    return int(stack.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", "s", NAME).stdout.split()[1])


class Watch:
    """The service's largest RSS (KiB) and the lines it logged while the
    with-block ran."""

    def __init__(self, stack):
        self.stack, self.pid, self.rss_kib = stack, service_pid(stack), 0

    def sample(self):
        while not self.done:
            status = Path(f"/proc/{self.pid}/status")
            if status.exists():
                m = re.search(r"VmRSS:\s+(\d+)", status.read_text())
                if m:
                    self.rss_kib = max(self.rss_kib, int(m.group(1)))
            time.sleep(0.1)

    def __enter__(self):
        import threading
        self.done, self.lines = False, len(self.stack.service_log().splitlines())
        self.started = time.monotonic()
        self.thread = threading.Thread(target=self.sample)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done = True
        self.thread.join()
        self.seconds = time.monotonic() - self.started
        self.lines = len(self.stack.service_log().splitlines()) - self.lines

    def report(self, what):
        print(f"{what}: {self.seconds:.1f} s, talvorind RSS at most {self.rss_kib} KiB, "
              f"{self.lines} log lines ({self.lines / self.seconds:.1f}/s)", file=sys.stderr)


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
        self.assertTrue(any("'PowerModeHigh': <uint32 0>" in c for c in changes), out)
        self.assertTrue(any("'DisplayItems1'" in c for c in changes), out)
        self.assertFalse(any("'Bios'" in c for c in changes), out)


class Faults(ServiceTest):
    def test_firmware_statuses_and_errnos_become_named_errors(self):
        self.stack.start_service(fails=["0x22:0=status:0x84", "0x10:0=errno:5", "0x00:1=status:0x53",
                                        "0x10:1=status:0x90"])
        for prop, name, text in [
            ("PowerModeLow", "org.talvorin.Firmware1.Error.FirmwareStatus", "firmware status 0x84"),
            ("DisplayItems1", "org.talvorin.Firmware1.Error.Device", "errno 5"),
            ("Cpu", "org.talvorin.Firmware1.Error.FirmwareStatus", "cpu: firmware status 0x53"),
        ]:
            with self.subTest(prop=prop):
                r = self.stack.gdbus("call", "--dest", NAME, "--object-path", PATH, "--method",
                                     "org.freedesktop.DBus.Properties.Get", IFACE, prop, user="nobody")
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(name, r.stderr)
                self.assertIn(text, r.stderr)
        # A failed read of the setter's read-modify-write: the status, no write.
        r = gdbus_call(self.stack, "SetPowerMode", "low", "1")
        self.assertIn("org.talvorin.Firmware1.Error.FirmwareStatus: PowerModeLow: firmware status 0x84", r.stderr)
        r = gdbus_call(self.stack, "SetDisplayItem", "1", "true")
        self.assertIn("org.talvorin.Firmware1.Error.Device", r.stderr)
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
            self.assertError(r, "org.talvorin.Firmware1.Error.Device",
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
            self.assertError(r, "org.talvorin.Firmware1.Error.Device", "(errno 2)")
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
                monitor = subprocess.Popen(["gdbus", "monitor", "--system", "--dest", NAME], env=self.stack.env,
                                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                try:
                    time.sleep(0.5)
                    # Only the simulator's own user may connect.
                    sim = subprocess.run(harness.AS_SERVICE + [self.stack.sim, "--connect", str(control),
                                                               f"docking.word1 = {0x10 + n}", "clear", f"fail {fail}"],
                                         capture_output=True, text=True, env=self.stack.env)
                    self.assertEqual(sim.returncode, 0, sim.stderr)
                    time.sleep(REFRESH_INTERVAL)
                    self.assertIn(f'"wWord1" u {0x10 + n}', self.assertOk(self.stack.get("Docking")))
                    time.sleep(0.5)
                finally:
                    monitor.terminate()
                    out = monitor.communicate(timeout=10)[0]
                changes = [line for line in out.splitlines() if "PropertiesChanged" in line]
                self.assertTrue(any(f"'wWord1': <uint32 {0x10 + n}>" in c for c in changes), out)
                self.assertTrue(any(re.search(rf"\{{\}}, \[.*'{failing}'", c) for c in changes), out)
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
        self.assertGreater(flips, rounds, "the two did not overlap")
        # The service's own last change, and talvorinctl's, both stand.
        time.sleep(REFRESH_INTERVAL)
        items = self.assertOk(self.stack.get("DisplayItems1")).split()
        self.assertEqual(items[2 + 2], "false")
        self.assertEqual(items[2 + 4], "true" if (flips - 1) % 2 == 0 else "false")


# Rules of the tests' own, so that both grants and refusals come from polkitd.
RULES = """
polkit.addRule(function(action, subject) {
    if (action.id.indexOf("org.talvorin.") != 0)
        return polkit.Result.NOT_HANDLED;
    if (subject.user == "daemon")
        return polkit.Result.NO;
    if (subject.user == "nobody" && action.id == "org.talvorin.firmware.change-settings") {
        SLOW
        return polkit.Result.YES;
    }
    return polkit.Result.NOT_HANDLED;
});
"""
CHANGE_DENIED = "org.freedesktop.DBus.Error.AccessDenied"
AUTH_REQUIRED = "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"


class Polkit(ServiceTest):
    """The real polkitd on the private bus, with our actions and the rules
    above bound over the system's in a private mount namespace."""

    def start(self, slow=False):
        self.stack.start_polkit(RULES.replace("SLOW", 'polkit.spawn(["/bin/sleep", "3"]);' if slow else ""))
        self.stack.start_service()

    def power(self):
        return self.assertOk(self.stack.get("PowerModeLow")).strip()

    def test_granted_refused_and_admin_only(self):
        self.start()
        # nobody is granted changes by the rule, through either client;
        # daemon is refused by it.
        self.assertOk(gdbus_call(self.stack, "SetPowerMode", "low", "0", user="nobody"))
        self.assertEqual(self.power(), "u 0")
        self.assertOk(self.stack.call("SetPowerMode", "su", "high", 1, user="nobody"))
        self.assertOk(gdbus_call(self.stack, "SetDisplayItem", "1", "true", user="nobody"))
        self.assertOk(self.stack.call("SetDisplayItem", "ub", 2, "true", user="nobody"))
        self.assertOk(gdbus_call(self.stack, "SetSettings", "{'DisplayItem3': <false>}", user="nobody"))
        self.assertOk(self.stack.call("SetSettings", "a{sv}", 1, "DisplayItem4", "b", "true", user="nobody"))
        self.assertEqual(self.assertOk(self.stack.get("DisplayItems1")).strip(),
                         "ab 6 true true true false true true")
        self.assertEqual(self.assertOk(self.stack.get("PowerModeHigh")).strip(), "u 1")
        for method, args in [("SetPowerMode", ["low", "2"]), ("SetDisplayItem", ["4", "false"]),
                             ("SaveSettings", [])]:
            with self.subTest(method=method):
                self.assertError(gdbus_call(self.stack, method, *args, user="daemon", interactive=True),
                                 CHANGE_DENIED, "not authorized")
        self.assertEqual(self.power(), "u 0")
        self.assertEqual(self.assertOk(self.stack.get("DisplayItems1")).split()[2 + 4], "true")
        # The saved settings need an administrator: nobody, who has no
        # session and no agent, must authenticate; without the interactive
        # flag it is told so, with it polkit finds no one to ask.
        self.assertError(gdbus_call(self.stack, "SaveSettings", user="nobody"), AUTH_REQUIRED)
        self.assertError(gdbus_call(self.stack, "ClearSettings", user="nobody"), AUTH_REQUIRED)
        self.assertError(gdbus_call(self.stack, "SaveSettings", user="nobody", interactive=True), CHANGE_DENIED)
        self.assertEqual(list((self.stack.dir / "state").iterdir()), [])
        # Root is not asked about, through either client.
        self.assertOk(self.stack.call("SaveSettings"))
        self.assertIn("PowerModeLow=0", (self.stack.dir / "state" / "settings").read_text())
        self.assertOk(self.stack.call("ClearSettings"))
        self.assertOk(gdbus_call(self.stack, "SaveSettings"))
        self.assertIn("PowerModeLow=0", (self.stack.dir / "state" / "settings").read_text())

    def test_talvorinctl_says_what_polkit_refused(self):
        self.start()
        ctl = self.stack.program(harness.os.environ["TALVORINCTL"])
        cases = [  # user, arguments, what the hint says
            ("daemon", ["power", "set", "low", "0"],
             "hint: polkit refused org.talvorin.firmware.change-settings to this user; an administrator can allow "
             "it with a polkit rule"),
            ("nobody", ["saved", "save"],
             "hint: polkit allows org.talvorin.firmware.change-saved-settings after authentication, which was not "
             "asked for"),
        ]
        for user, args, hint in cases:
            with self.subTest(user=user, args=args):
                # No terminal: nothing is asked, at once.
                started = time.monotonic()
                r = subprocess.run(harness.USERS[user] + [ctl, "--bus", *args], env=self.stack.env,
                                   capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=30)
                self.assertLess(time.monotonic() - started, 5)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(": Permission denied\n", r.stderr)
                self.assertIn(hint, r.stderr)
        # On a terminal outside a login session, the text agent finds no
        # session to serve: the tool is refused all the same, at once (the
        # prompt itself is the booted system's case).
        if harness.have("script"):
            for args in (["saved", "save"], ["--no-ask-password", "saved", "save"]):
                with self.subTest(terminal=args):
                    started = time.monotonic()
                    r = subprocess.run(harness.NOBODY + ["script", "-qec", " ".join([ctl, "--bus", *args]),
                                                         "/dev/null"],
                                       env=self.stack.env, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                       timeout=30)
                    self.assertLess(time.monotonic() - started, 5)
                    self.assertNotEqual(r.returncode, 0)
                    self.assertIn("org.talvorin.firmware.change-saved-settings", r.stdout)
            self.assertFalse((self.stack.state / "settings").exists())
        # Granted by the rule: no hint.
        r = subprocess.run(harness.NOBODY + [ctl, "--bus", "power", "set", "low", "0"], env=self.stack.env,
                           capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_others_are_served_while_polkit_decides_and_a_caller_that_left_changes_nothing(self):
        self.start(slow=True)
        # The caller gives up while polkit is deciding (the rule takes 3 s).
        started = time.monotonic()
        left = subprocess.run(harness.NOBODY + ["timeout", "0.5", "busctl", "--system", "call", NAME, PATH, IFACE,
                                                "SetPowerMode", "su", "low", "0"],
                              env=self.stack.env, capture_output=True, text=True)
        self.assertEqual(left.returncode, 124, left.stderr)
        # Meanwhile the service answers everyone else at once.
        for _ in range(5):
            self.assertOk(self.stack.get("PowerModeHigh", user="nobody"))
        self.assertLess(time.monotonic() - started, 2.5, "reads waited for polkit")
        # A caller that waits for the answer gets its change.
        waited = gdbus_call(self.stack, "SetPowerMode", "high", "0", user="nobody")
        self.assertOk(waited)
        self.assertGreater(time.monotonic() - started, 3, "polkit did not take its time")
        self.assertEqual(self.assertOk(self.stack.get("PowerModeHigh")).strip(), "u 0")
        # The one that left did not get its change, though polkit said yes.
        self.assertEqual(self.power(), "u 1")
        self.assertIn("left before polkit allowed", self.stack.service_log())
        self.assertEqual(self.stack.stop_service(), 0)
        self.assertEqual(firmware_power(self.stack.save.read_text()), (1, 0))

    def test_an_allowed_user_is_decided_whatever_others_do(self):
        # A refused user keeps 8 x 128 changes in flight; the allowed user's
        # ten changes, one after the other, are each decided (allowed) within
        # the bound.
        self.start()
        with Watch(self.stack) as watch:
            flooder = flood(self.stack, "daemon", "changes", 8, 128, 0, 12)
            time.sleep(2)
            took = []
            for i in range(10):
                before = time.monotonic()
                r = self.stack.call("SetPowerMode", "su", "high", i % 3, user="nobody", timeout=60)
                took.append(time.monotonic() - before)
                self.assertOk(r)
            out, err = flooder.communicate(timeout=120)
        watch.report("8 x 128 refused changes in flight")
        print(f"the allowed user's 10 changes: {max(took):.2f} s at most, {sum(took) / 10:.2f} s on average",
              file=sys.stderr)
        self.assertEqual(flooder.returncode, 0, err)
        counts = json.loads(out)
        print(f"the flooder's answers: {counts}", file=sys.stderr)
        self.assertGreater(counts["answers"], 8 * 128, "the flood was not a flood")
        self.assertEqual(counts["ok"], 0)
        self.assertLess(max(took), DECIDED_WITHIN)
        self.assertEqual(self.assertOk(self.stack.get("PowerModeHigh")).strip(), "u 0")

    def test_an_allowed_user_is_decided_while_another_program_holds_the_lock(self):
        self.stack.start_polkit(RULES.replace("SLOW", ""))
        release = hold_lock(self.stack)
        with Watch(self.stack) as watch:
            started = time.monotonic()
            changes = [change_in_background(self.stack, "SetPowerMode", "su", "low", str(i % 3), user="nobody")
                       for i in range(10)]
            results = [p.communicate(timeout=60) + (p.returncode, time.monotonic() - started) for p in changes]
        watch.report("the device lock held by another program")
        for out, err, rc, took in results:
            self.assertNotEqual(rc, 0, out)
            self.assertIn(f"lock (held by another program for {LOCK_WAIT} s)", err)
            self.assertLess(took, LOCK_WAIT + DECIDED_WITHIN)
        print(f"10 changes under a held lock: all refused within {max(r[3] for r in results):.2f} s", file=sys.stderr)
        release.touch()
        self.assertOk(self.stack.call("SetPowerMode", "su", "low", 0, user="nobody"))
        self.assertEqual(self.power(), "u 0")


def mock_call(stack, name, path, method, *args, user=None):
    return stack.gdbus("call", "--dest", name, "--object-path", path, "--method", method, *args, user=user)


class Settings(ServiceTest):
    """The saved settings: kept in the state directory, applied at start,
    after resume (logind's PrepareForSleep(false)) and on a move between AC
    and battery (upower's OnBattery); bad files refused and kept."""

    def sleep_signal(self, start):
        self.assertOk(mock_call(self.stack, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", "b", f"[<{'true' if start else 'false'}>]"))

    def on_battery(self, value):
        self.assertOk(mock_call(self.stack, "org.freedesktop.UPower", "/org/freedesktop/UPower",
                                "org.freedesktop.DBus.Properties.Set", "org.freedesktop.UPower", "OnBattery",
                                f"<{'true' if value else 'false'}>"))

    def test_saved_settings_last_across_restarts(self):
        self.stack.start_service()
        self.assertOk(self.stack.call("SetSettings", "a{sv}", 2, "PowerModeLow", "u", 0, "DisplayItem4", "b", "true"))
        self.assertOk(gdbus_call(self.stack, "SaveSettings"))
        saved = self.stack.state / "settings"
        self.assertEqual([p.name for p in self.stack.state.iterdir()], ["settings"])  # nothing half-written left
        self.assertIn("PowerModeLow=0\n", saved.read_text())
        self.assertIn("DisplayItem4=on\n", saved.read_text())
        self.assertIn('"PowerModeLow" u 0', self.assertOk(self.stack.get("SavedSettings", user="nobody")))
        self.assertEqual(self.stack.stop_service(), 0)
        # A new simulator is a machine fresh from its defaults (low mode 1).
        self.stack.start_service()
        self.assertEqual(self.assertOk(self.stack.get("PowerModeLow")).strip(), "u 0")
        self.assertEqual(self.assertOk(self.stack.get("DisplayItems1")).split()[2 + 4], "true")
        self.assertOk(gdbus_call(self.stack, "ClearSettings"))
        self.assertFalse(saved.exists())
        self.assertEqual(self.assertOk(self.stack.get("SavedSettings")).strip(), "a{sv} 0")
        self.stack.stop_service()
        self.stack.start_service()
        self.assertEqual(self.assertOk(self.stack.get("PowerModeLow")).strip(), "u 1")

    def test_a_second_instance_changes_nothing(self):
        # Two services on one simulated machine: the second cannot own the
        # name and must not have read or applied anything first.
        (self.stack.state / "settings").write_text("PowerModeLow=0\n")
        go, pid, rc = (self.stack.output / name for name in ("go", "second.pid", "second.rc"))
        script = ('"$0" --config "$1" --state-dir "$2" & first=$!; '
                  'while [ ! -e "$3" ]; do sleep 0.05; done; '
                  '"$0" --config "$1" --state-dir "$2" & echo $! >"$4"; wait $!; echo $? >"$5"; wait $first')
        cmd = [self.stack.sim, "--trace", str(self.stack.trace), "--", "/bin/sh", "-c", script, self.stack.talvorind,
               str(self.stack.config), str(self.stack.state), str(go), str(pid), str(rc)]
        self.stack.run_service(cmd)
        self.assertEqual(self.wait_for("PowerModeLow", "u 0"), "u 0")
        self.assertOk(self.stack.call("SetPowerMode", "su", "low", 2))
        go.touch()
        deadline = time.monotonic() + 20
        while not rc.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(rc.read_text().strip(), "1", self.stack.service_log())
        self.assertIn("cannot own org.talvorin.Firmware1", self.stack.service_log())
        second = f"pid={pid.read_text().strip()} "
        self.assertEqual([r for r in self.stack.requests() if r.startswith(second)], [])
        self.stays("PowerModeLow", "u 2")

    def test_what_callers_cause_is_logged_within_a_bound(self):
        # Spoofed PrepareForSleep signals, and changes refused without
        # polkit, by uid 65534: one line each, written or counted as
        # dropped, and no more written than the bound.
        self.stack.start_service()
        owner = self.assertOk(self.stack.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", "s", NAME)).split()[1]
        with Watch(self.stack) as watch:
            floods = [flood(self.stack, "nobody", "signals", 2000, owner.strip('"')),
                      flood(self.stack, "nobody", "changes", 4, 16, 2000, 60)]
            results = [p.communicate(timeout=120) + (p.returncode,) for p in floods]
        watch.report("2000 spoofed signals and 2000 refused changes")
        for out, err, rc in results:
            self.assertEqual(rc, 0, err)
        counts = json.loads(results[1][0])
        self.assertEqual((counts["answers"], counts["ok"]), (2000, 0), counts)
        self.assertEqual(self.stack.stop_service(), 0)
        log = self.stack.service_log().splitlines()
        dropped = [int(m.group(1)) for line in log if (m := re.search(r"dropped (\d+) lines that callers caused", line))]
        caused = [line for line in log if "dropped" not in line and
                  re.search(r"ignored a PrepareForSleep|polkit did not answer|cannot ask polkit|refused .* for uid", line)]
        self.assertEqual(len(caused) + sum(dropped), 4000, "\n".join(log[-20:]))
        self.assertLessEqual(len(caused), CALLER_BURST * (int(watch.seconds / CALLER_INTERVAL) + 2))

    def test_a_state_directory_not_there_is_made_on_save(self):
        # As the service is run by hand, without its unit's StateDirectory=.
        self.stack.state = self.stack.output / "state"
        self.stack.start_service()
        self.assertOk(gdbus_call(self.stack, "SaveSettings"))
        self.assertEqual(self.stack.state.stat().st_mode & 0o777, 0o700)
        self.assertIn("PowerModeLow=1\n", (self.stack.state / "settings").read_text())

    def test_applied_after_resume_from_logind_only(self):
        (self.stack.state / "settings").write_text("PowerModeLow=0\n")
        self.stack.config.write_text("[Apply]\nOnStart=no\n")
        self.stack.start_mock("logind")
        self.stack.start_service()
        self.stays("PowerModeLow", "u 1")
        self.sleep_signal(start=True)
        self.stays("PowerModeLow", "u 1")
        # The same signal sent straight to the service by someone else.
        self.spoof("/org/freedesktop/login1", "org.freedesktop.login1.Manager.PrepareForSleep", "false")
        self.stays("PowerModeLow", "u 1")
        self.sleep_signal(start=False)
        self.assertEqual(self.wait_for("PowerModeLow", "u 0"), "u 0")
        self.assertIn("after resume: applied saved: wrote PowerModeLow=0", self.stack.service_log())
        # Not when the configuration says so.
        self.stack.config.write_text("[Apply]\nOnStart=no\nOnResume=no\n")
        self.assertOk(gdbus_call(self.stack, "SetPowerMode", "low", "2"))
        self.sleep_signal(start=False)
        self.stays("PowerModeLow", "u 2")

    def test_power_source_sections(self):
        (self.stack.state / "settings").write_text("PowerModeLow=0\n")
        self.stack.config.write_text("[Apply]\nOnPowerChange=yes\n[OnBattery]\nPowerModeHigh=0\n"
                                     "DisplayItem0=off\n[OnAC]\nPowerModeHigh=1\n")
        self.stack.start_mock("upower", {"OnBattery": False})
        self.stack.start_service()
        self.assertEqual(self.wait_for("PowerModeHigh", "u 1"), "u 1")
        self.assertEqual(self.assertOk(self.stack.get("PowerModeLow")).strip(), "u 0")
        self.spoof("/org/freedesktop/UPower", "org.freedesktop.DBus.Properties.PropertiesChanged",
                   "org.freedesktop.UPower", "{'OnBattery': <true>}", "@as []")
        self.stays("PowerModeHigh", "u 1")
        self.on_battery(True)
        self.assertEqual(self.wait_for("PowerModeHigh", "u 0"), "u 0")
        self.assertEqual(self.assertOk(self.stack.get("DisplayItems1")).split()[2], "false")
        self.on_battery(False)
        self.assertEqual(self.wait_for("PowerModeHigh", "u 1"), "u 1")
        # Without OnPowerChange a move changes nothing.
        self.stack.config.write_text("[OnBattery]\nPowerModeHigh=0\n")
        self.on_battery(True)
        self.stays("PowerModeHigh", "u 1")

    def test_upower_that_starts_after_the_service(self):
        self.stack.config.write_text("[Apply]\nOnPowerChange=yes\n[OnBattery]\nPowerModeHigh=0\n")
        self.stack.start_service()
        self.stays("PowerModeHigh", "u 2")
        self.stack.start_mock("upower", {"OnBattery": True})
        self.assertEqual(self.wait_for("PowerModeHigh", "u 0"), "u 0")

    def test_files_that_are_not_plain_text_are_refused_and_no_caller_waits(self):
        # Each case makes the settings path (or the configuration's) into
        # something that must not be read as such; every caller is answered
        # at once, nothing behind it is read out or replaced, and the log
        # says why.
        state, config = self.stack.state / "settings", self.stack.config
        secret = self.stack.state / "secret"

        def own(path):
            harness.os.chown(path, self.stack.uid, self.stack.gid, follow_symlinks=False)

        def non_utf8(path):
            path.write_bytes(b"PowerModeLow=0\nDisplayItem1=caf\xe9\n")

        def fifo(path):
            harness.os.mkfifo(path, 0o600)
            own(path)

        def link(path):
            secret.write_text("secret-line\n")
            secret.chmod(0o600)
            own(secret)
            path.symlink_to(secret)
            own(path)

        def directory(path):
            path.mkdir()
            own(path)

        cases = [  # (the file, how it is made, the reason)
            (state, non_utf8, f"{state}:2: not valid UTF-8"),
            (state, fifo, f"{state}: not a regular file"),
            (state, link, f"{state}: a symbolic link, which is not followed"),
            (state, directory, f"{state}: not a regular file"),
            (config, non_utf8, f"{config}:2: not valid UTF-8"),
            (config, fifo, f"{config}: not a regular file"),
            (config, link, f"{config}: a symbolic link, which is not followed"),
        ]
        def clear(path):
            if path.is_dir() and not path.is_symlink():
                path.rmdir()
            elif path.exists() or path.is_symlink():
                path.unlink()

        for path, make, reason in cases:
            with self.subTest(path=path.name, make=make.__name__):
                if self.stack.service_running():  # after a failed case
                    self.stack.stop_service()
                for p in (state, config, secret):
                    clear(p)
                make(path)
                self.stack.start_service()
                if path == state:
                    got = self.stack.gdbus("call", "--dest", NAME, "--object-path", PATH, "--method",
                                           "org.freedesktop.DBus.Properties.Get", IFACE, "SavedSettings",
                                           user="nobody", timeout=5)
                    self.assertNotIn("secret", got.stdout + got.stderr)
                    self.assertError(got, "org.talvorin.Firmware1.Error.SettingsFile", reason)
                    every = self.stack.busctl("--timeout=5", "call", NAME, PATH, "org.freedesktop.DBus.Properties",
                                              "GetAll", "s", IFACE, user="nobody", timeout=10)
                    self.assertNotIn("secret", every.stdout + every.stderr)
                    self.assertIn(reason if every.returncode else "SavedSettings", every.stdout + every.stderr)
                    self.assertError(gdbus_call(self.stack, "SaveSettings"),
                                     "org.talvorin.Firmware1.Error.SettingsFile", reason)
                    self.assertError(gdbus_call(self.stack, "ClearSettings"),
                                     "org.talvorin.Firmware1.Error.SettingsFile", reason)
                self.assertEqual(self.assertOk(self.stack.get("PowerModeLow", user="nobody")).strip(), "u 1")
                self.assertEqual(self.stack.stop_service(), 0)
                self.assertIn(reason, self.stack.service_log())
                if secret.exists():
                    self.assertEqual(secret.read_text(), "secret-line\n")

    def test_a_state_directory_that_others_can_write_is_not_used(self):
        (self.stack.state / "settings").write_text("PowerModeLow=0\n")
        for mode, who in [(0o777, "every user"), (0o1733, "every user"), (0o770, "group 0")]:
            with self.subTest(mode=oct(mode)):
                if self.stack.service_running():  # after a failed case
                    self.stack.stop_service()
                self.stack.state.chmod(mode)
                if who == "group 0":
                    harness.os.chown(self.stack.state, self.stack.uid, 65534)
                    who = "group 65534"
                self.stack.start_service()
                reason = f"{self.stack.state}: writable by {who}"
                self.assertError(self.stack.gdbus("call", "--dest", NAME, "--object-path", PATH, "--method",
                                                  "org.freedesktop.DBus.Properties.Get", IFACE, "SavedSettings"),
                                 "org.talvorin.Firmware1.Error.SettingsFile", reason)
                self.assertError(gdbus_call(self.stack, "SaveSettings"), "org.talvorin.Firmware1.Error.SettingsFile",
                                 reason)
                self.stays("PowerModeLow", "u 1")
                self.assertEqual(self.stack.stop_service(), 0)
                self.assertIn(reason, self.stack.service_log())
                self.assertEqual((self.stack.state / "settings").read_text(), "PowerModeLow=0\n")

    def test_what_an_unfinished_save_left_is_removed_at_start(self):
        state = self.stack.state
        stale, other, link = state / ".settings.Ab12Cd", state / ".settings.long-name", state / ".settings.Zz99Yy"
        for p in (stale, other):
            p.write_text("PowerModeLow=0\n")
        link.symlink_to(other)
        self.stack.start_service()
        self.assertFalse(stale.exists())
        self.assertTrue(other.exists() and link.is_symlink())
        self.assertIn(f"removed {stale}", self.stack.service_log())

    def test_bad_files_are_refused_kept_and_the_service_serves(self):
        state, config = self.stack.state / "settings", self.stack.config
        cases = [  # (configuration, saved settings, the file and line in the log, reason)
            ("[Apply]\nOnStart=perhaps\n", "PowerModeLow=0\n", f"{config}:2:", "expected yes or no"),
            ("# comment\n\n[Elsewhere]\n", "PowerModeLow=0\n", f"{config}:3:", "unknown section"),
            ("OnStart=yes\n", "PowerModeLow=0\n", f"{config}:1:", "before any section"),
            ("[OnAC]\nPowerModeHigh=3\n", "PowerModeLow=0\n", f"{config}:2:", "a power mode is 0, 1 or 2"),
            ("", "PowerModeLow=0\nPowerModeLow=2\n", f"{state}:2:", "given twice"),
            ("", "PowerModeLow=0\nDisplayItem6=on\n", f"{state}:2:", "unknown setting"),
            ("", "DisplayItem1=maybe\n", f"{state}:1:", "on or off"),
            ("", "PowerModeLow=0\nPowerMo", f"{state}:", "cut short"),
            ("", "garbage\n", f"{state}:1:", "expected KEY=VALUE"),
        ]
        for config_text, state_text, where, reason in cases:
            with self.subTest(config=config_text, state=state_text):
                config.write_text(config_text)
                state.write_text(state_text)
                self.stack.start_service()
                self.assertEqual(self.assertOk(self.stack.get("PowerModeLow")).strip(), "u 1")
                if where.startswith(str(state)):
                    self.assertError(self.stack.gdbus("call", "--dest", NAME, "--object-path", PATH, "--method",
                                                      "org.freedesktop.DBus.Properties.Get", IFACE, "SavedSettings"),
                                     "org.talvorin.Firmware1.Error.SettingsFile", reason)
                    self.assertError(gdbus_call(self.stack, "SaveSettings"),
                                     "org.talvorin.Firmware1.Error.SettingsFile", "not replaced")
                    self.assertError(gdbus_call(self.stack, "ClearSettings"),
                                     "org.talvorin.Firmware1.Error.SettingsFile", "not removed")
                self.assertTrue(self.stack.service_running())
                self.assertEqual(self.stack.stop_service(), 0)
                self.assertRegex(self.stack.service_log(), re.escape(where) + ".*" + re.escape(reason))
                self.assertEqual(config.read_text(), config_text)
                self.assertEqual(state.read_text(), state_text)
                self.assertEqual(firmware_power(self.stack.save.read_text()), (1, 2))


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


def ini(path):
    """KEY=VALUE lines of a unit-like file, by section (last value wins)."""
    sections, current = {}, None
    for line in Path(path).read_text().splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            current = sections.setdefault(line.strip("[]"), {})
        else:
            key, _, value = line.partition("=")
            current[key] = value
    return sections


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
