#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorind following the desktop's power profile, on a private system bus:
python-dbusmock's power_profiles_daemon template under net.hadess.PowerProfiles,
a second mock object under org.freedesktop.UPower.PowerProfiles (preferred),
an activatable daemon that must never be started, and the real
power-profiles-daemon with the real polkitd for holds.  Each step checks the
power mode properties, FollowPowerProfile, PowerProfile, SettingsLayers and
the simulator's trace (no write request when nothing differs).

Run one group: test_profiles.py Profiles (see the classes below).
"""
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import NAME, ServiceTest  # noqa: E402

HADESS = ("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles")
UPOWER = ("org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
          "org.freedesktop.UPower.PowerProfiles")
# The simulator's machine starts with low 1, high 2.
CONFIG = ("[Apply]\nFollowPowerProfile=yes\n"
          "[power-saver]\nPowerModeHigh=0\nDisplayItem0=off\n"
          "[performance]\nPowerModeHigh=2\nPowerModeLow=2\n")
APPLIED = (": applied ", ": applying ", ": no layer names")


class Following(ServiceTest):
    def start_hadess(self, profile):
        return self.stack.start_mock("power_profiles_daemon", {"ActiveProfile": profile})

    def start_upower_mock(self, profile):
        """A plain dbusmock object under the newer name, with ActiveProfile."""
        name, path, iface = UPOWER
        p = self.stack.spawn(["/usr/bin/python3", "-m", "dbusmock", "--system", name, path, iface],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.stack.wait_for_name(name)
        self.assertOk(self.stack.gdbus("call", "--dest", name, "--object-path", path, "--method",
                                       "org.freedesktop.DBus.Mock.AddProperty", iface, "ActiveProfile",
                                       f"<'{profile}'>"))
        return p

    def set_profile(self, daemon, profile):
        name, path, iface = daemon
        self.assertOk(self.stack.gdbus("call", "--dest", name, "--object-path", path, "--method",
                                       "org.freedesktop.DBus.Properties.Set", iface, "ActiveProfile",
                                       f"<'{profile}'>"))

    def stop(self, process):
        process.terminate()
        process.wait(timeout=10)

    def applies(self):
        return [line for line in self.stack.service_log().splitlines() if any(a in line for a in APPLIED)]

    def wait_applies(self, count, timeout=5):
        """The log's apply lines once there are count of them."""
        deadline = time.monotonic() + timeout
        while len(self.applies()) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(len(self.applies()), count, self.stack.service_log())
        return self.applies()

    def expect(self, low, high, item0, profile, layers, follow="true"):
        """The firmware's state and the following state, as properties."""
        self.assertEqual(self.assertOk(self.stack.get("PowerModeLow")).strip(), f"u {low}")
        self.assertEqual(self.assertOk(self.stack.get("PowerModeHigh")).strip(), f"u {high}")
        self.assertEqual(self.assertOk(self.stack.get("DisplayItems1")).split()[2], item0)
        self.assertEqual(self.assertOk(self.stack.get("PowerProfile", user="nobody")).strip(), f's "{profile}"')
        want = "as " + " ".join([str(len(layers))] + [f'"{x}"' for x in layers])
        self.assertEqual(self.assertOk(self.stack.get("SettingsLayers", user="nobody")).strip(), want)
        self.assertEqual(self.assertOk(self.stack.get("FollowPowerProfile")).strip(), f"b {follow}")


class Profiles(Following):
    """The template under net.hadess.PowerProfiles: each profile, an unmapped
    one, the same one twice, a spoofed signal, absence, a restart."""

    def test_each_profile_as_the_daemon_changes_it(self):
        self.stack.config.write_text(CONFIG)
        self.start_hadess("power-saver")
        self.stack.start_service()
        self.assertIn("at start: applied profile:power-saver: wrote PowerModeHigh=0 DisplayItem0=off",
                      self.wait_applies(1)[0])
        self.expect(1, 0, "false", "power-saver", ["profile:power-saver"])
        def steps_in_turn():
            steps = [  # (profile set, an apply, writes it costs, low, high, item 0, layers)
                ("performance", True, 2, 2, 2, "false", ["profile:performance"]),
                ("performance", False, 0, 2, 2, "false", ["profile:performance"]),  # not a change
                ("balanced", True, 0, 2, 2, "false", []),  # no section: that layer is empty
                ("power-saver", True, 1, 2, 0, "false", ["profile:power-saver"]),
            ]
            count = 1
            for profile, applied, writes, low, high, item0, layers in steps:
                with self.subTest(profile=profile):
                    before = len(self.stack.writes())
                    self.set_profile(HADESS, profile)
                    if applied:
                        count += 1
                        self.assertIn(f"after the power profile changed to {profile}: ", self.wait_applies(count)[-1])
                    else:
                        time.sleep(0.6)
                        self.assertEqual(len(self.applies()), count)
                    self.expect(low, high, item0, profile, layers)
                    self.assertEqual(len(self.stack.writes()) - before, writes, self.stack.writes()[before:])
        changes, out = self.stack.properties_changed(steps_in_turn)
        self.assertTrue(any(c.get("PowerProfile") == "balanced" for c, _ in changes), out)
        self.assertTrue(any(c.get("SettingsLayers") == [] for c, _ in changes), out)
        self.assertTrue(any(c.get("SettingsLayers") == ["profile:power-saver"] for c, _ in changes), out)

        # Signals from anyone but the name's owner move nothing.
        before = len(self.stack.writes())
        for path, iface in ((HADESS[1], HADESS[2]), (UPOWER[1], UPOWER[2])):
            self.spoof(path, "org.freedesktop.DBus.Properties.PropertiesChanged", iface,
                       "{'ActiveProfile': <'performance'>}", "@as []")
        self.stays("PowerModeHigh", "u 0")
        self.expect(2, 0, "false", "power-saver", ["profile:power-saver"])
        self.assertEqual(self.stack.writes()[before:], [])
        self.assertIn("ignored a power profile change from", self.stack.service_log())

    def test_absent_then_started_stopped_and_restarted(self):
        (self.stack.state / "settings").write_text("PowerModeLow=0\n")
        self.stack.config.write_text(CONFIG)
        self.stack.start_service()
        self.wait_applies(1)
        self.expect(0, 2, "true", "", ["saved"])
        daemon = self.start_hadess("power-saver")
        self.assertIn("after the power profile daemon appeared to power-saver: applied saved, profile:power-saver: "
                      "wrote PowerModeHigh=0 DisplayItem0=off", self.wait_applies(2)[1])
        self.expect(0, 0, "false", "power-saver", ["saved", "profile:power-saver"])
        # Gone: the layer is empty, but nothing is applied until a trigger.
        before = len(self.stack.writes())
        self.stop(daemon)
        self.assertEqual(self.wait_for("PowerProfile", 's ""'), 's ""')
        self.stays("PowerModeHigh", "u 0")
        self.assertEqual(len(self.applies()), 2)
        # Back under a new owner, with the same profile: read again, applied,
        # and nothing differs.
        self.start_hadess("power-saver")
        self.assertIn("after the power profile daemon appeared to power-saver: applied saved, profile:power-saver: "
                      "nothing differed", self.wait_applies(3)[2])
        self.expect(0, 0, "false", "power-saver", ["saved", "profile:power-saver"])
        self.assertEqual(self.stack.writes()[before:], [])

    def test_not_following(self):
        self.stack.config.write_text(CONFIG.replace("FollowPowerProfile=yes", "FollowPowerProfile=no"))
        self.start_hadess("power-saver")
        self.stack.start_service()
        self.wait_applies(1)
        self.set_profile(HADESS, "performance")
        self.stays("PowerModeHigh", "u 2")
        self.expect(1, 2, "true", "", [], follow="false")
        self.assertEqual(self.stack.writes(), [])
        # The configuration is read at each trigger: the next one follows.
        self.stack.config.write_text(CONFIG)
        self.set_profile(HADESS, "power-saver")
        self.wait_applies(2)
        self.expect(1, 0, "false", "power-saver", ["profile:power-saver"])

    def test_layers_with_the_power_source(self):
        (self.stack.state / "settings").write_text("PowerModeLow=0\n")
        self.stack.config.write_text(CONFIG.replace("[Apply]\n", "[Apply]\nOnPowerChange=yes\n") +
                                     "[OnBattery]\nPowerModeHigh=1\n[OnAC]\nPowerModeHigh=2\n")
        self.stack.start_mock("upower", {"OnBattery": True})
        self.start_hadess("balanced")
        self.stack.start_service()
        # One apply at start, of every layer: the power source is known then.
        self.assertEqual(self.wait_applies(1), ["talvorind: at start: applied saved, on-battery: "
                                                "wrote PowerModeLow=0 PowerModeHigh=1"])
        self.stays("SettingsLayers", 'as 2 "saved" "on-battery"')
        self.assertEqual(len(self.applies()), 1)
        self.assertEqual(len(self.stack.writes()), 2)
        self.expect(0, 1, "true", "balanced", ["saved", "on-battery"])
        count = len(self.applies())
        self.set_profile(HADESS, "power-saver")
        self.wait_applies(count + 1)
        self.expect(0, 0, "false", "power-saver", ["saved", "on-battery", "profile:power-saver"])
        # The move to AC recomputes every layer: the profile still wins.
        before = len(self.stack.writes())
        self.assertOk(self.stack.gdbus("call", "--dest", "org.freedesktop.UPower", "--object-path",
                                       "/org/freedesktop/UPower", "--method", "org.freedesktop.DBus.Properties.Set",
                                       "org.freedesktop.UPower", "OnBattery", "<false>"))
        self.assertIn("after the move to AC: applied saved, on-ac, profile:power-saver: nothing differed",
                      self.wait_applies(count + 2)[-1])
        self.expect(0, 0, "false", "power-saver", ["saved", "on-ac", "profile:power-saver"])
        self.assertEqual(self.stack.writes()[before:], [])


class Names(Following):
    """Both names: the newer one preferred; neither ever started for us."""

    def test_the_upower_name_is_preferred(self):
        self.stack.config.write_text(CONFIG)
        self.start_hadess("power-saver")
        newer = self.start_upower_mock("performance")
        self.stack.start_service()
        self.wait_applies(1)
        self.expect(2, 2, "true", "performance", ["profile:performance"])
        # The older name is not followed while the newer one has an owner.
        self.set_profile(HADESS, "balanced")
        self.stays("PowerProfile", 's "performance"')
        self.set_profile(UPOWER, "power-saver")
        self.wait_applies(2)
        self.expect(2, 0, "false", "power-saver", ["profile:power-saver"])
        # Without it, the older name is followed, read afresh.
        self.stop(newer)
        self.assertIn("after the power profile daemon appeared to balanced", self.wait_applies(3)[2])
        self.expect(2, 0, "false", "balanced", [])

    def test_no_daemon_is_started_for_the_service(self):
        started = self.stack.dir / "started"
        for name, _, _ in (HADESS, UPOWER):
            (self.stack.dir / "services" / f"{name}.service").write_text(
                f"[D-BUS Service]\nName={name}\nExec=/bin/sh -c 'echo {name} >> {started}'\nUser=root\n")
        self.stack.config.write_text(CONFIG)
        self.stack.start_service()
        self.wait_applies(1)
        self.expect(1, 2, "true", "", [])
        # A trigger that reads the profile (resume) starts nothing either.
        self.stack.start_mock("logind")
        self.assertOk(self.stack.gdbus("call", "--dest", "org.freedesktop.login1", "--object-path",
                                       "/org/freedesktop/login1", "--method", "org.freedesktop.DBus.Mock.EmitSignal",
                                       "org.freedesktop.login1.Manager", "PrepareForSleep", "b", "[<false>]"))
        self.wait_applies(2)
        time.sleep(0.5)
        self.assertFalse(started.exists(), started.read_text() if started.exists() else "")
        # The fake daemons are activatable: a client that asks starts one.
        subprocess.run(["busctl", "--system", "--timeout=1", "call", HADESS[0], HADESS[1],
                        "org.freedesktop.DBus.Peer", "Ping"], env=self.stack.env, capture_output=True, timeout=30)
        deadline = time.monotonic() + 5
        while not started.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn(HADESS[0], started.read_text())


class RealDaemon(Following):
    """Debian's power-profiles-daemon with the real polkitd: holds taken
    with `powerprofilesctl launch` move ActiveProfile, and the firmware
    follows them and their release."""

    DAEMON = "/usr/libexec/power-profiles-daemon"
    POLICY = "/usr/share/polkit-1/actions/net.hadess.PowerProfiles.policy"

    def test_holds_and_switches(self):
        if not (Path(self.DAEMON).exists() and Path(self.POLICY).exists()):
            self.skipTest(f"needs {self.DAEMON} and {self.POLICY} (power-profiles-daemon)")
        self.stack.start_polkit(rules='polkit.addRule(function(action, subject) {\n'
                                      '  if (action.id.indexOf("net.hadess.PowerProfiles.") == 0 &&\n'
                                      '      subject.user == "nobody") return polkit.Result.YES;\n'
                                      '});\n', actions=(self.POLICY,))
        daemon_log = open(self.stack.dir / "ppd.log", "w")
        self.addCleanup(daemon_log.close)
        self.stack.spawn([self.DAEMON, "--verbose"], stdout=daemon_log, stderr=subprocess.STDOUT)
        self.stack.wait_for_name(HADESS[0])
        self.stack.config.write_text(CONFIG)
        self.stack.start_service()
        self.wait_applies(1)
        self.expect(1, 2, "true", "balanced", [])
        ctl = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "powerprofilesctl"]
        env = dict(self.stack.env, HOME="/nonexistent")
        held = subprocess.Popen(ctl + ["launch", "--profile", "power-saver", "--reason", "test", "sleep", "3"],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertIn("to power-saver", self.wait_applies(2, timeout=10)[1], self.stack.service_log())
        self.expect(1, 0, "false", "power-saver", ["profile:power-saver"])
        out = held.communicate(timeout=20)[0]
        self.assertEqual(held.returncode, 0, out)
        self.assertIn("to balanced", self.wait_applies(3, timeout=10)[2])
        self.expect(1, 0, "false", "balanced", [])
        # A switch, as quick settings make it.
        r = subprocess.run(ctl + ["set", "power-saver"], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.wait_applies(4, timeout=10)
        self.expect(1, 0, "false", "power-saver", ["profile:power-saver"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
