# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorin-settings driven through the accessibility bus, as an
unprivileged desktop user, against talvorind under talvorin-sim on the
service harness's private system bus with the real polkitd deciding.  What
the firmware holds is read from the simulator (its control socket's show).

    test_settings.py GROUP   one of Controls, Faults, Status, Keyboard;
                             Installed (reads only, no polkitd) for the
                             installed packages

Environment as for the service's tests, and TALVORIN_SETTINGS_SCREENSHOT:
where the main page's screenshot goes (Controls, Installed);
TALVORIN_SETTINGS: the installed launcher, to run instead of the source.
"""
import os
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "service"))
import harness  # noqa: E402
from desktop import Desktop  # noqa: E402

DESKTOP = None
pyatspi = None
USER = "nobody"
# polkit's verdicts for the window's user: both actions granted, or changes
# granted and the saved settings refused.
GRANT_ALL = """polkit.addRule(function(action, subject) {
    if (subject.user == "%s" && action.id.indexOf("org.talvorin.firmware.") == 0)
        return polkit.Result.YES;
});""" % USER
REFUSE_SAVED = """polkit.addRule(function(action, subject) {
    if (subject.user != "%s") return polkit.Result.NOT_HANDLED;
    if (action.id == "org.talvorin.firmware.change-saved-settings") return polkit.Result.NO;
    if (action.id == "org.talvorin.firmware.change-settings") return polkit.Result.YES;
});""" % USER
MODES = ("Mode 0", "Mode 1", "Mode 2")
SELECTORS = {"low": "Power mode, low selector", "high": "Power mode, high selector"}


def setUpModule():
    global DESKTOP, pyatspi
    if not (harness.TALVORIND and harness.SIM):
        raise unittest.SkipTest("TALVORIND and TALVORIN_SIM must name the programs under test")
    if not harness.have("Xvfb", "dbus-daemon", "busctl", "import", "setpriv"):
        raise unittest.SkipTest("needs Xvfb, dbus-daemon, busctl, import (imagemagick) and setpriv")
    DESKTOP = Desktop(USER)
    import pyatspi as module  # after Desktop(): libatspi reads the bus address once
    pyatspi = module


def tearDownModule():
    if DESKTOP:
        DESKTOP.stop()


def pump(seconds=0.0):
    """Lets libatspi read the events queued for this process."""
    from gi.repository import GLib
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(what, predicate, timeout=15):
    deadline = time.monotonic() + timeout
    while True:
        pump()
        try:
            value = predicate()
        except Exception:  # a node that went away while the window rebuilt it
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def walk(node, depth=None):
    """Every node below NODE, depth first, down to DEPTH levels (all: None)."""
    for child in node:
        if child is None:
            continue
        yield child
        if depth is None or depth > 1:
            yield from walk(child, None if depth is None else depth - 1)


# Toasts stand near the top of the window's tree (application, window,
# toast overlay, toast, its box, its label: six levels), the pages far
# below.  Looking for them only that deep takes a tenth of a second, not the
# seconds of a whole walk, so that a toast shown for 4 s is not missed on a
# loaded machine.
TOAST_DEPTH = 7


def showing(node):
    # GTK 4.8 reports no "showing" state: visible is what the window shows
    # (it hides what it does not show).
    return node.getState().contains(pyatspi.STATE_VISIBLE)


class WindowTest(unittest.TestCase):
    """Each test: its own private system bus, polkitd, talvorind under the
    simulator with a control socket, and its own window."""

    rules = GRANT_ALL  # None: no polkitd (reads only)
    start_service = True
    device = None

    def setUp(self):
        self.stack = harness.Stack()
        self.addCleanup(self.stack.stop)
        if self.rules is not None:
            self.stack.start_polkit(self.rules)
        # In the directory of the simulator's user, who makes the socket.
        self.control = self.stack.output / "control.sock"
        if self.start_service:
            self.start()
        self.window_log = self.stack.dir / "window.log"
        log = open(self.window_log, "w")
        self.addCleanup(log.close)
        DESKTOP.start_window(self.stack.env["DBUS_SYSTEM_BUS_ADDRESS"], log)
        self.addCleanup(DESKTOP.stop_window)
        self.app = wait_for("the window on the accessibility bus", self.find_app)
        # Read every property afresh: this process runs no main loop between polls.
        from gi.repository import Atspi
        self.app.set_cache_mask(Atspi.Cache.NONE)
        self.focus_events = []
        pyatspi.Registry.registerEventListener(self.on_focus, "object:state-changed:focused")
        self.addCleanup(pyatspi.Registry.deregisterEventListener, self.on_focus,
                        "object:state-changed:focused")

    def start(self):
        self.stack.start_service(device=self.device, extra_sim=["--control", str(self.control)])

    def find_app(self):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "talvorin-settings" and \
                    app.get_process_id() == self.window_pid():
                return app
        return None

    def window_pid(self):
        """The window's python process (the last of setpriv → env → python exec chain)."""
        return DESKTOP.window.pid

    # --- the simulated firmware ----------------------------------------------

    def sim(self, *lines):
        """talvorin-sim --connect as the simulator's own user; show's output."""
        uid = next(int(line.split()[1]) for line in
                   Path(f"/proc/{self.stack.service.pid}/status").read_text().splitlines()
                   if line.startswith("Uid:"))
        cmd = ["setpriv", f"--reuid={uid}", "--regid=0" if uid == 0 else f"--regid={uid}",
               "--clear-groups", self.stack.sim, "--connect", str(self.control), *lines]
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def firmware(self):
        """{"low": n, "high": n, "items": [bool] * 6} as the simulator holds them."""
        state, table = {"items": [None] * 6}, None
        for line in self.sim("show").splitlines():
            if line.startswith("["):
                table = line.strip("[]")
                continue
            m = re.match(r"#\s+(\w+)\s*=\s*(\S+)", line)
            if not m:
                continue
            if table == "display.selector1" and m[1].startswith("item"):
                state["items"][int(m[1][4:])] = m[2] == "true"
            elif table == "power" and m[1] in ("low", "high"):
                state[m[1]] = int(m[2])
        return state

    def wait_firmware(self, what, predicate):
        return wait_for(what, lambda: predicate(self.firmware()) and self.firmware())

    # --- the window --------------------------------------------------------------

    def find(self, role, name, root=None, visible=True):
        for node in walk(root or self.app):
            if node.getRoleName() == role and node.name == name and (not visible or showing(node)):
                return node
        return None

    def get(self, role, name, root=None):
        return wait_for(f"{role} '{name}'", lambda: self.find(role, name, root))

    def switch(self, item):
        return self.get("check box", f"Display item {item}", self.get("list", "Display"))

    def checked(self, node):
        return node.getState().contains(pyatspi.STATE_CHECKED)

    def combo(self, which):
        return self.get("combo box", SELECTORS[which])

    def combo_text(self, which):
        """The mode a combo row shows (its one visible list item's label)."""
        labels = [n.name for n in walk(self.combo(which)) if n.getRoleName() == "label" and n.name in MODES]
        return labels[0] if labels else None

    def act(self, node, action):
        a = node.queryAction()
        names = [a.getName(i) for i in range(a.nActions)]
        self.assertIn(action, names, f"{node.getRoleName()} '{node.name}' has actions {names}")
        a.doAction(names.index(action))

    def key(self, name, times=1):
        code = {"Tab": 0xFF09, "Return": 0xFF0D, "space": 0x20, "Down": 0xFF54, "Up": 0xFF52,
                "Escape": 0xFF1B}[name]
        for _ in range(times):
            pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_SYM)
            pump(0.08)

    def focused(self):
        """The node that last gained the focus, from the window's events."""
        pump()
        return self.focus_events[-1] if self.focus_events else None

    def on_focus(self, event):
        if event.detail1 and event.host_application == self.app:
            self.focus_events.append(event.source)

    def tab(self):
        """Presses Tab and waits for the focus event it causes: on a loaded
        machine the event can come after the next press, and a focus read
        then would name a node the focus has already left."""
        seen = len(self.focus_events)
        self.key("Tab")
        wait_for("the focus to move on Tab", lambda: len(self.focus_events) > seen)
        return self.focused()

    def focus(self, node, presses=80):
        """Moves the focus to NODE with Tab (GTK 4.8 does not implement
        the accessibility bus's GrabFocus)."""
        if self.focused() == node:
            return
        for _ in range(presses):
            if self.tab() == node:
                return
        self.fail(f"Tab never reached {node.getRoleName()} '{node.name}'")

    def choose_mode(self, which, mode):
        """Opens the combo row from the keyboard and picks MODE by arrows."""
        combo = self.combo(which)
        current = MODES.index(self.combo_text(which))
        self.focus(combo)
        self.key("space")
        wait_for("the mode list", lambda: self.find("label", MODES[current], self.app)
                 and len([n for n in walk(self.app) if n.getRoleName() == "label"
                          and n.name in MODES and showing(n)]) > 2)
        self.key("Down" if mode > current else "Up", abs(mode - current))
        self.key("Return")

    def toast(self, text):
        """A toast whose title holds TEXT."""
        return wait_for(f"a toast with '{text}'", lambda: next(
            (n for n in walk(self.app, TOAST_DEPTH) if n.getRoleName() == "label" and text in (n.name or "")
             and showing(n)), None))

    def page(self, title):
        tab = self.get("page tab", title)
        self.act(tab, "click")
        wait_for(f"page {title}", lambda: tab.getState().contains(pyatspi.STATE_SELECTED))

    def main_page(self):
        return self.get("list", "Power Expenditure")

    def screenshot(self, path):
        """The main page, checked not blank: a window of many colours."""
        path.parent.mkdir(parents=True, exist_ok=True)
        pump(0.5)
        DESKTOP.screenshot_window("Firmware Settings", path)
        colours = subprocess.run(["identify", "-format", "%k %w %h", str(path)], capture_output=True,
                                 text=True, check=True).stdout.split()
        self.assertGreater(int(colours[0]), 16, f"{path} looks blank: {colours[0]} colours")
        self.assertGreaterEqual((int(colours[1]), int(colours[2])), (400, 400))


class Controls(WindowTest):
    def test_every_control_changes_the_firmware(self):
        self.main_page()
        shot = os.environ.get("TALVORIN_SETTINGS_SCREENSHOT")
        if shot:
            self.screenshot(Path(shot))
        # Each display item switched by its toggle action, and back.
        for item in range(6):
            before = self.firmware()["items"][item]
            switch = self.switch(item)
            self.assertEqual(self.checked(switch), before, f"item {item} as shown")
            for want in (not before, before):
                self.act(switch, "toggle")
                self.wait_firmware(f"item {item} {want}", lambda f: f["items"][item] == want)
                wait_for(f"switch {item} shows {want}", lambda: self.checked(switch) == want)
        # Each power mode of each selector, chosen with the keyboard.
        for which in ("low", "high"):
            for mode in (0, 2, 1):
                other = "high" if which == "low" else "low"
                kept = self.firmware()[other]
                self.choose_mode(which, mode)
                got = self.wait_firmware(f"{which} mode {mode}", lambda f: f[which] == mode)
                self.assertEqual(got[other], kept, "the other selector carried over")
                wait_for(f"{which} shows {MODES[mode]}", lambda: self.combo_text(which) == MODES[mode])

    def test_outside_changes_show(self):
        self.main_page()
        # The service offers profile following: its rows are shown, read only.
        profile = self.get("list", "Desktop Power Profile")
        follows = self.get("list item", "Follows the power profile", profile)
        self.assertIn("No", [n.name for n in walk(follows)])
        # Another client of the service (as talvorinctl --bus would be).
        self.assertEqual(self.stack.call("SetPowerMode", "su", "low", 2).returncode, 0)
        wait_for("low shows Mode 2", lambda: self.combo_text("low") == "Mode 2")
        # A change on the firmware itself, seen by the service at its next
        # read: a low byte above 2 is no mode the combo offers.
        self.sim("power.word2 = 0x0205")
        # Reads past the service's cache (250 ms) until it sees the byte.
        wait_for("the service reads the byte", lambda: self.stack.get("PowerModeLow").stdout.strip() == "u 3")
        wait_for("low shows another mode", lambda: self.combo_text("low") is None and any(
            n.name.startswith("The firmware reports another mode") for n in walk(self.combo("low"))))
        current = self.firmware()["items"]
        for item in (1, 3):
            r = self.stack.call("SetDisplayItem", "ub", item, "false" if current[item] else "true")
            self.assertEqual(r.returncode, 0, r.stderr)
            wait_for(f"switch {item} follows", lambda: self.checked(self.switch(item)) != current[item])

    def test_saved_settings_save_and_clear(self):
        self.main_page()
        self.page("Saved")
        self.get("list item", "Nothing is saved")
        self.act(self.get("push button", "Save the current settings"), "click")
        self.toast("Current settings saved")
        saved = self.stack.get("SavedSettings").stdout
        self.assertIn('"PowerModeLow" u 1', saved)
        # Shown as the service reports it.
        self.get("list item", "Power mode, low selector")
        self.get("list item", "Display item 5")
        self.act(self.get("push button", "Clear the saved settings"), "click")
        self.toast("Saved settings cleared")
        self.assertEqual(self.stack.get("SavedSettings").stdout.strip(), "a{sv} 0")
        self.get("list item", "Nothing is saved")

    def test_identity_page_and_copy(self):
        self.main_page()
        # A BIOS byte that is not BCD (0x1a): shown raw, as talvorinctl shows it.
        self.sim("bios.word3 = 0x1A42")
        wait_for("the service reads the byte", lambda: '"not_bcd" as 1 "wWord3High"' in self.stack.get("Bios").stdout)
        self.page("Identity")
        bios = self.get("list", "BIOS")
        row = self.get("list item", "wWord1", bios)
        self.assertIn("0x0131", [n.name for n in walk(row)])
        raw = self.get("list item", "wWord3High", bios)
        wait_for("the raw byte shows", lambda: "0x1a (not BCD)" in [n.name for n in walk(raw)])
        self.act(self.get("push button", "Copy as Text"), "click")
        self.toast("Copied")
        text = DESKTOP.clipboard()
        # As talvorinctl prints the same records of the same machine.
        profile = self.stack.dir / "raw-bios.toml"
        profile.write_text("[bios]\nword3 = 0x1A42\n")
        ctl = subprocess.run([harness.SIM, "--profile", str(profile), "--", os.environ["TALVORINCTL"], "show"],
                             capture_output=True, text=True, timeout=30, env=self.stack.env).stdout
        self.assertIn("0x1a (not BCD)", ctl)
        for section in ("bios", "cpu", "slave", "docking"):
            pattern = rf"^{section}\n(  .*\n)+"
            self.assertEqual(re.search(pattern, text, re.M)[0], re.search(pattern, ctl, re.M)[0],
                             f"section {section}")
        self.assertIn("library\n  szLibVersion  2.0\n", text)


class Faults(WindowTest):
    rules = REFUSE_SAVED

    def test_a_failed_change_restores_the_control_and_says_why(self):
        self.main_page()
        cases = [
            # (firmware fault, what the window is made to change, what the
            # toast says: the error's meaning, then the service's words)
            ("0x22:1=status:0x84", ("mode", "low", 0), "the firmware refused it: ", "firmware status 0x84"),
            ("0x10:1=status:0x84", ("item", 3, None), "the firmware refused it: ", "firmware status 0x84"),
            ("0x10:1=errno:19", ("item", 0, None), "the firmware device could not be used: ", "errno 19"),
        ]
        for fault, (kind, which, mode), means, says in cases:
            with self.subTest(fault=fault):
                before = self.firmware()
                self.sim(f"fail {fault}")
                if kind == "mode":
                    self.choose_mode(which, mode)
                else:
                    self.act(self.switch(which), "toggle")
                wait_for(f"a toast with '{means}...{says}'", lambda: next(
                    (n for n in walk(self.app, TOAST_DEPTH) if n.getRoleName() == "label" and means in (n.name or "")
                     and says in n.name.split(means, 1)[1] and showing(n)), None))
                if kind == "mode":
                    wait_for("the combo back", lambda: self.combo_text(which) == MODES[before[which]])
                else:
                    wait_for("the switch back", lambda: self.checked(self.switch(which)) == before["items"][which])
                self.assertEqual(self.firmware(), before)
                self.sim("clear")
                self.key("Escape")  # dismisses nothing but a popover left open

    def test_polkit_refusal_is_a_toast(self):
        self.main_page()
        self.page("Saved")
        self.act(self.get("push button", "Save the current settings"), "click")
        # What was refused, and that polkit refused it.
        self.toast("Save the current settings: not done: not authorized")
        self.assertEqual(self.stack.get("SavedSettings").stdout.strip(), "a{sv} 0")


class Status(WindowTest):
    start_service = False

    def status_title(self, text):
        return wait_for(f"status page '{text}'", lambda: next(
            (n for n in walk(self.app) if n.getRoleName() == "label" and n.name == text and showing(n)), None))

    def test_no_service_then_service(self):
        self.status_title("The Firmware Settings Service Is Not Running")
        self.assertIsNone(self.find("list", "Power Expenditure"))
        self.assertTrue(any("talvorind" in (n.name or "") for n in walk(self.app) if showing(n)),
                        "the status page says what to install or start")
        self.start()  # the window follows the name: no restart
        self.main_page()

    def test_no_device(self):
        self.device = "/nonexistent/smapi"
        self.start()
        self.status_title("No Firmware Device")
        self.assertTrue(any("No such file or directory" in (n.name or "") for n in walk(self.app)
                            if showing(n)), "the status page says what is missing")


class Keyboard(WindowTest):
    def test_tab_reaches_every_control(self):
        self.main_page()
        want = {("combo box", s) for s in SELECTORS.values()} | \
            {("check box", f"Display item {i}") for i in range(6)} | \
            {("page tab", p) for p in ("Settings", "Saved", "Identity")} | \
            {("push button", n) for n in ("Save the current settings", "Clear the saved settings",
                                           "Copy as Text", "Main menu")}
        # A switch changed from the keyboard alone.
        switch = self.switch(2)
        before = self.firmware()["items"][2]
        self.focus(switch)
        self.key("space")
        self.wait_firmware("item 2 switched by the keyboard", lambda f: f["items"][2] != before)
        reached = set()
        for title in ("Settings", "Saved", "Identity"):
            # The page opened from the keyboard, then Tab round it back to its tab.
            tab = self.get("page tab", title)
            self.focus(tab)
            self.key("space")
            wait_for(f"page {title}", lambda: tab.getState().contains(pyatspi.STATE_SELECTED))
            for _ in range(60):
                node = self.tab()
                if node is None:
                    continue
                reached.add((node.getRoleName(), node.name))
                if node.getRoleName() == "page tab" and node.name == title:
                    break
        self.assertEqual(want - reached, set(), "controls that Tab never reached")


class Installed(WindowTest):
    """The installed window against the installed service: what it shows
    is what the firmware holds (the simulator's built-in machine)."""
    rules = None

    def test_shows_the_firmware(self):
        self.main_page()
        firmware = self.firmware()
        for which in ("low", "high"):
            self.assertEqual(self.combo_text(which), MODES[firmware[which]], which)
        self.assertEqual([self.checked(self.switch(i)) for i in range(6)], firmware["items"])
        shot = os.environ.get("TALVORIN_SETTINGS_SCREENSHOT")
        if shot:
            self.screenshot(Path(shot))
        self.page("Identity")
        self.get("list item", "wWord1", self.get("list", "BIOS"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
