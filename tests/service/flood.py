#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""Floods talvorind on the bus at $DBUS_SYSTEM_BUS_ADDRESS, as whatever user
runs it (GDBus, from the system's Python).

  flood.py changes CONNECTIONS IN_FLIGHT TOTAL SECONDS
      SetPowerMode calls, IN_FLIGHT at a time on each of CONNECTIONS
      connections, each answer followed by a new call, until TOTAL answers
      (0: no limit) or SECONDS have passed.  Prints a JSON object: the
      answers, the successes and the errors by name.
  flood.py signals COUNT DEST
      COUNT PrepareForSleep(false) signals sent straight to DEST, then a
      Ping of DEST, answered once DEST has read them all.
"""
import json
import os
import sys
import time

from gi.repository import Gio, GLib

NAME, PATH, IFACE = "org.talvorin.Firmware1", "/org/talvorin/Firmware1", "org.talvorin.Firmware1"


def connect():
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(os.environ["DBUS_SYSTEM_BUS_ADDRESS"], flags, None, None)


def changes(connections, in_flight, total, seconds):
    loop = GLib.MainLoop()
    deadline = time.monotonic() + seconds
    counts = {"answers": 0, "ok": 0, "errors": {}}
    outstanding = [0]

    def send(con):
        outstanding[0] += 1
        con.call(NAME, PATH, IFACE, "SetPowerMode", GLib.Variant("(su)", ("low", 2)), None,
                 Gio.DBusCallFlags.NONE, 30000, None, answered, con)

    def answered(con, result, _):
        outstanding[0] -= 1
        counts["answers"] += 1
        try:
            con.call_finish(result)
            counts["ok"] += 1
        except GLib.Error as e:
            name = Gio.DBusError.get_remote_error(e) or e.message
            counts["errors"][name] = counts["errors"].get(name, 0) + 1
        sent = counts["answers"] + outstanding[0]
        if time.monotonic() < deadline and (total == 0 or sent < total):
            send(con)
        elif outstanding[0] == 0:
            loop.quit()

    for _ in range(connections):
        con = connect()
        for _ in range(in_flight):
            send(con)
    GLib.timeout_add(int(seconds * 1000) + 30000, loop.quit)
    loop.run()
    print(json.dumps(counts))


def signals(count, dest):
    con = connect()
    for _ in range(count):
        con.emit_signal(dest, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                        GLib.Variant("(b)", (False,)))
    con.call_sync(dest, PATH, "org.freedesktop.DBus.Peer", "Ping", None, None, Gio.DBusCallFlags.NONE, 60000, None)


if __name__ == "__main__":
    if sys.argv[1] == "changes":
        changes(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
    else:
        signals(int(sys.argv[2]), sys.argv[3])
