#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorind on a private system bus under talvorin-sim, run as its own
user (harness.py): the real polkitd deciding with the shipped actions and
rules of its own.

Run it: test_polkit.py Polkit
"""
import json
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import (  # noqa: E402
    AUTH_REQUIRED,
    CHANGE_DENIED,
    DECIDED_WITHIN,
    IFACE,
    LOCK_WAIT,
    NAME,
    PATH,
    RULES,
    ServiceTest,
    Watch,
    change_in_background,
    firmware_power,
    flood,
    gdbus_call,
    hold_lock,
)


class Polkit(ServiceTest):
    """The real polkitd on the private bus, with our actions and the rules
    above bound over the system's in a private mount namespace."""

    # How long the slow rule takes to decide: long enough that the reads
    # made meanwhile (a process each, as nobody) end well before it even on
    # a loaded two-core machine.
    SLOW_SECONDS = 5

    def start(self, slow=False):
        sleep = f'polkit.spawn(["/bin/sleep", "{self.SLOW_SECONDS}"]);'
        self.stack.start_polkit(RULES.replace("SLOW", sleep if slow else ""))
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
        # The caller gives up while polkit is deciding (the rule takes its time).
        started = time.monotonic()
        left = subprocess.run(harness.NOBODY + ["timeout", "0.5", "busctl", "--system", "call", NAME, PATH, IFACE,
                                                "SetPowerMode", "su", "low", "0"],
                              env=self.stack.env, capture_output=True, text=True)
        self.assertEqual(left.returncode, 124, left.stderr)
        # Meanwhile the service answers everyone else at once.
        for _ in range(5):
            self.assertOk(self.stack.get("PowerModeHigh", user="nobody"))
        self.assertLess(time.monotonic() - started, self.SLOW_SECONDS - 1, "reads waited for polkit")
        # A caller that waits for the answer gets its change.
        waited = gdbus_call(self.stack, "SetPowerMode", "high", "0", user="nobody")
        self.assertOk(waited)
        self.assertGreater(time.monotonic() - started, self.SLOW_SECONDS, "polkit did not take its time")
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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
