#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorind on a private system bus under talvorin-sim, run as its own
user (harness.py): the saved settings and the configuration: kept across
restarts, applied at start, after resume and on power-source changes; a
second instance; bad files refused and kept; what callers cause logged
within a bound.

Run it: test_settings.py Settings
"""
import json
import re
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import (  # noqa: E402
    CALLER_BURST,
    CALLER_INTERVAL,
    IFACE,
    NAME,
    PATH,
    ServiceTest,
    Watch,
    firmware_power,
    flood,
    gdbus_call,
    mock_call,
)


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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
