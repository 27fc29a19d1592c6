# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorin-settings' start-up against a minimal libadwaita window, under
Xvfb as an unprivileged user, with talvorind under talvorin-sim on a private
system bus (the window tests' harness): from the spawn of the interpreter
to the first frame painted, and to the first frame that shows the settings;
the resident memory then.  Runs alternate; medians and their ratio.

    settings_startup.py [RUNS]      (as root; TALVORIND, TALVORIN_SIM set;
                                     GSK_RENDERER passed on to both)
"""
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "tests" / "service"), str(ROOT / "tests" / "settings")]
import harness  # noqa: E402
from desktop import Desktop  # noqa: E402

# Run as the desktop user: prints "frame T", then (the settings window)
# "ready T", then "rss KB", each T on CLOCK_MONOTONIC.
PROBE = r"""
import sys, time
import gi
gi.require_version("Gtk", "4.0"); gi.require_version("Adw", "1")
from gi.repository import Adw, GLib, Gtk
kind = sys.argv[1]

def rss():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return line.split()[1]

def report(window, done):
    clock = {}
    def painted(frame_clock):
        if "first" not in clock:
            clock["first"] = True
            print("frame", time.monotonic(), flush=True)
            if kind == "minimal":
                done()
    if window.get_mapped():
        window.get_frame_clock().connect("after-paint", painted)
    else:
        window.connect("map", lambda w: w.get_frame_clock().connect("after-paint", painted))

if kind == "minimal":
    app = Adw.Application(application_id="org.talvorin.Bench")
    def activate(app):
        w = Adw.ApplicationWindow(application=app, default_width=640, default_height=720)
        w.set_content(Adw.StatusPage(title="Minimal"))
        def done():
            print("rss", rss(), flush=True); app.quit()
        report(w, done)
        w.present()
    app.connect("activate", activate)
else:
    import talvorin_settings
    talvorin_settings.setup_gettext()
    from talvorin_settings.app import Application
    app = Application()
    def activate(app):
        w = app.window
        def on_state(firmware):
            if firmware.state == "ready":
                def painted(clock):
                    print("ready", time.monotonic(), flush=True)
                    print("rss", rss(), flush=True)
                    app.quit()
                w.get_frame_clock().connect("after-paint", painted)
        w.firmware.connect("state-changed", on_state)
        report(w, lambda: None)
    app.connect_after("activate", activate)
app.run([])
"""


def run(desktop, stack, kind):
    env = dict(desktop.env, DBUS_SYSTEM_BUS_ADDRESS=stack.env["DBUS_SYSTEM_BUS_ADDRESS"])
    if os.environ.get("GSK_RENDERER"):  # GTK's renderer (cairo: no GL)
        env["GSK_RENDERER"] = os.environ["GSK_RENDERER"]
    cmd = desktop.as_user + ["env", "-i"] + [f"{k}={v}" for k, v in env.items()] + \
        ["/usr/bin/python3", "-c", PROBE, kind]
    start = time.monotonic()
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=60, cwd=desktop.home).stdout
    values = dict(line.split() for line in out.splitlines() if line.split()[:1] in (["frame"], ["ready"], ["rss"]))
    return {k: (float(v) - start) * 1000 if k != "rss" else int(v) / 1024 for k, v in values.items()}


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    stack = harness.Stack()
    desktop = Desktop()
    try:
        stack.start_service()
        results = {"minimal": [], "settings": []}
        for _ in range(runs):
            for kind in results:  # alternating
                results[kind].append(run(desktop, stack, kind))
        med = {kind: {key: statistics.median(r[key] for r in rs) for key in rs[0]} for kind, rs in results.items()}
        m, s = med["minimal"], med["settings"]
        print(f"runs: {runs} of each, alternating")
        print(f"minimal libadwaita window: first frame {m['frame']:.0f} ms, RSS {m['rss']:.1f} MiB")
        print(f"talvorin-settings: first frame {s['frame']:.0f} ms, settings shown {s['ready']:.0f} ms, "
              f"RSS {s['rss']:.1f} MiB")
        print(f"ratio, first frame: {s['frame'] / m['frame']:.2f}; settings shown against minimal frame: "
              f"{s['ready'] / m['frame']:.2f}; RSS: {s['rss'] / m['rss']:.2f}")
    finally:
        desktop.stop()
        stack.stop()


if __name__ == "__main__":
    main()
