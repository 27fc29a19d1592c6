# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""A desktop session for the window's tests, beside the service harness's
private system bus: Xvfb, a session bus and the accessibility bus of an
unprivileged user, the window started as that user, and pyatspi (in this
process, which may be root: the accessibility bus admits root) to drive it.

The accessibility bus is per process in libatspi, so one Desktop serves a
whole test process; each test starts its own window against its own stack.
"""
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

SOURCE = Path(os.environ.get("TALVORIN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
APP_DIR = SOURCE / "apps" / "settings"
PYTHON = os.environ.get("TALVORIN_SETTINGS_PYTHON", "/usr/bin/python3")
# The window as installed (TALVORIN_SETTINGS, the launcher's path), else
# the package in the source tree.
COMMAND = [os.environ["TALVORIN_SETTINGS"]] if os.environ.get("TALVORIN_SETTINGS") else \
    [PYTHON, "-m", "talvorin_settings"]


class Desktop:
    def __init__(self, user="nobody"):
        entry = pwd.getpwnam(user)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        self.as_user = ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups"]
        self.dir = Path(tempfile.mkdtemp(prefix="talvorin-desktop-"))
        self.dir.chmod(0o755)
        self.home = self.dir / "home"
        self.runtime = self.dir / "runtime"
        for d in (self.home, self.runtime):
            d.mkdir(mode=0o700)
            os.chown(d, self.uid, self.gid)
        self.procs = []
        self.window = None
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                                      "-nolisten", "tcp", "-ac", "-noreset"],
                                     pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        # DISPLAY before the session bus starts: the accessibility bus it
        # activates needs it, or simulated clicks do nothing.
        self.env = {
            "PATH": "/usr/bin:/bin", "HOME": str(self.home), "XDG_RUNTIME_DIR": str(self.runtime),
            "DISPLAY": self.display, "GDK_BACKEND": "x11", "LANG": "C.UTF-8", "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "0", "GTK_A11Y": "atspi", "ADW_DISABLE_PORTAL": "1", "GTK_USE_PORTAL": "0",
        }
        if len(COMMAND) > 1:
            # A copy the user can read: the tree may be under a private directory.
            shutil.copytree(APP_DIR / "talvorin_settings", self.dir / "app" / "talvorin_settings",
                            ignore=shutil.ignore_patterns("__pycache__"))
            for d in (self.dir / "app", self.dir / "app" / "talvorin_settings"):
                d.chmod(0o755)
            self.env["PYTHONPATH"] = str(self.dir / "app")
        out = subprocess.run(self.as_user + ["env", "-i"] + [f"{k}={v}" for k, v in self.env.items()] +
                             ["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             check=True, capture_output=True, text=True, cwd=self.home).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"], self.session_pid = out[0], int(out[1])
        r = self.run_as_user(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                              "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"])
        if r.returncode != 0:
            raise RuntimeError("no accessibility bus: " + r.stderr)
        self.a11y_address = r.stdout.strip()[2:-3]  # ('ADDRESS',)
        os.environ["AT_SPI_BUS_ADDRESS"] = self.a11y_address
        os.environ["DISPLAY"] = self.display

    def run_as_user(self, cmd, **kw):
        return subprocess.run(self.as_user + ["env", "-i"] + [f"{k}={v}" for k, v in self.env.items()] + cmd,
                              capture_output=True, text=True, timeout=30, cwd=self.home, **kw)

    def start_window(self, system_bus, log):
        """The window as the user, on the given system bus address."""
        env = dict(self.env, DBUS_SYSTEM_BUS_ADDRESS=system_bus)
        cmd = self.as_user + ["env", "-i"] + [f"{k}={v}" for k, v in env.items()] + COMMAND
        self.window = subprocess.Popen(cmd, cwd=self.home, stdout=log, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        return self.window

    def stop_window(self):
        if self.window and self.window.poll() is None:
            os.killpg(self.window.pid, signal.SIGTERM)
            try:
                self.window.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.window.pid, signal.SIGKILL)
                self.window.wait()
        self.window = None

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", str(path)], check=True,
                       capture_output=True, timeout=30)

    def screenshot_window(self, title, path):
        """The top-level window titled TITLE, as a PNG."""
        tree = subprocess.run(["xwininfo", "-display", self.display, "-root", "-tree"], check=True,
                              capture_output=True, text=True, timeout=30).stdout
        ids = [line.split()[0] for line in tree.splitlines() if f'"{title}"' in line]
        if not ids:
            raise AssertionError(f"no window titled {title}")
        subprocess.run(["import", "-display", self.display, "-window", ids[0], str(path)], check=True,
                       capture_output=True, timeout=30)

    def clipboard(self):
        """The text on the display's clipboard, read by a GTK client of its own."""
        script = """
import sys, gi
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, GLib
loop = GLib.MainLoop()
out = []
def done(clip, res):
    out.append(clip.read_text_finish(res) or "")
    loop.quit()
Gdk.Display.open(sys.argv[1]).get_clipboard().read_text_async(None, done)
GLib.timeout_add_seconds(10, loop.quit)
loop.run()
sys.stdout.write(out[0] if out else "")
"""
        return subprocess.run([PYTHON, "-c", script, self.display], check=True, capture_output=True,
                              text=True, timeout=30).stdout

    def stop(self):
        self.stop_window()
        # What the session bus activated (the accessibility bus launcher, its
        # bus and registry), found by process id, then the session bus.
        pids = descendants(self.session_pid)
        for pid in [*pids, self.session_pid]:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        os.killpg(self.xvfb.pid, signal.SIGTERM)
        self.xvfb.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


def descendants(pid):
    """Every process below PID, from /proc's children lists."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        for task in Path(f"/proc/{parent}/task").glob("*"):
            try:
                children = [int(c) for c in (task / "children").read_text().split()]
            except OSError:
                continue
            found += children
            todo += children
    return found
