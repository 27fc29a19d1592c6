# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The window's only way to the firmware: talvorind's org.talvorin.Firmware1
on the system bus, through GDBus.  Follows the service's name (appearing,
vanishing, D-Bus activation), keeps the last value of every property, and
turns PropertiesChanged into the "changed" signal."""
from gi.repository import Gio, GLib, GObject

from . import labels

NAME = "org.talvorin.Firmware1"
PATH = "/org/talvorin/Firmware1"
IFACE = "org.talvorin.Firmware1"
PROPERTIES_IFACE = "org.freedesktop.DBus.Properties"
DEVICE_ERROR = "org.talvorin.Firmware1.Error.Device"
# Changes may wait for an administrator's password in the desktop's agent.
CHANGE_TIMEOUT_MS = 120_000
READ_TIMEOUT_MS = 25_000


def split_error(error):
    """(D-Bus error name or None, message) of a GLib.Error from a call."""
    name = Gio.DBusError.get_remote_error(error)
    message = error.message
    if name:
        message = message.split(f"GDBus.Error:{name}: ", 1)[-1]
    return name, message


class Firmware(GObject.Object):
    """State: "connecting", "ready", "no-service" (no bus or no talvorind),
    "no-device" (talvorind runs but cannot use the device).  values holds
    the properties read (name → Python value); errors the text of those
    whose query failed (from the service's Statuses).  Signals:
    state-changed(); changed(property name)."""

    __gsignals__ = {
        "state-changed": (GObject.SignalFlags.RUN_FIRST, None, ()),
        "changed": (GObject.SignalFlags.RUN_FIRST, None, (str,)),
    }

    def __init__(self):
        super().__init__()
        self.state = "connecting"
        self.detail = ""
        self.values = {}
        self.errors = {}
        self.statuses = {}
        self.bus = None
        self._watch = 0
        self._subscription = 0
        self._owner = None
        Gio.bus_get(Gio.BusType.SYSTEM, None, self._on_bus)

    # --- following the service ---------------------------------------------

    def _set_state(self, state, detail=""):
        self.state, self.detail = state, detail
        self.emit("state-changed")

    def _on_bus(self, _source, result):
        try:
            self.bus = Gio.bus_get_finish(result)
        except GLib.Error as e:
            self._set_state("no-service", e.message)
            return
        # AUTO_START: on a system with the service installed, D-Bus activation starts it.
        self._watch = Gio.bus_watch_name_on_connection(
            self.bus, NAME, Gio.BusNameWatcherFlags.AUTO_START, self._on_appeared, self._on_vanished)

    def _on_appeared(self, _bus, _name, owner):
        self._owner = owner
        self._unsubscribe()
        # Only the current owner's signals count.
        self._subscription = self.bus.signal_subscribe(
            owner, PROPERTIES_IFACE, "PropertiesChanged", PATH, IFACE,
            Gio.DBusSignalFlags.NONE, self._on_properties_changed)
        self.reload()

    def _on_vanished(self, _bus, _name):
        self._owner = None
        self._unsubscribe()
        self.values.clear()
        self.errors.clear()
        self._set_state("no-service")

    def _unsubscribe(self):
        if self._subscription:
            self.bus.signal_unsubscribe(self._subscription)
            self._subscription = 0

    def reload(self):
        """Reads every property again, in one GetAll."""
        if not self._owner:
            return
        self.bus.call(NAME, PATH, PROPERTIES_IFACE, "GetAll", GLib.Variant("(s)", (IFACE,)),
                      GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, READ_TIMEOUT_MS, None,
                      self._on_get_all)

    def _on_get_all(self, bus, result):
        try:
            (values,) = bus.call_finish(result).unpack()
        except GLib.Error as e:
            name, message = split_error(e)
            self._set_state("no-device" if labels.error_family(name) == DEVICE_ERROR else "no-service", message)
            return
        self.values, self.errors = values, {}
        self._take_statuses(values.pop("Statuses", {}))
        statuses = list(self.statuses.values())
        if statuses and all(s < 0 for s in statuses):
            # No value could be read: the device is what is missing.
            self._set_state("no-device", labels.status_text(statuses[0]))
        else:
            self._set_state("ready")

    def _take_statuses(self, statuses):
        """Statuses (property → the library's status) into errors; a value
        that failed is dropped, a record kept (it may hold part)."""
        self.statuses = statuses
        for prop, status in statuses.items():
            if status == 0:
                self.errors.pop(prop, None)
                continue
            self.errors[prop] = labels.status_text(status)
            if not isinstance(self.values.get(prop), dict):
                self.values.pop(prop, None)

    def _on_properties_changed(self, _bus, _sender, _path, _iface, _signal, params):
        _iface_name, changed, invalidated = params.unpack()
        if self.state != "ready":
            self.reload()  # the device came back, or the first read is still under way
            return
        statuses = changed.pop("Statuses", None)
        self.values.update(changed)
        if statuses is not None:
            changed.update(dict.fromkeys(statuses))
            self._take_statuses(statuses)
        for prop in changed:
            self.emit("changed", prop)
        for prop in invalidated:
            self.bus.call(NAME, PATH, PROPERTIES_IFACE, "Get", GLib.Variant("(ss)", (IFACE, prop)),
                          GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, READ_TIMEOUT_MS, None,
                          self._on_invalidated_get, prop)

    def _on_invalidated_get(self, bus, result, prop):
        try:
            (self.values[prop],) = bus.call_finish(result).unpack()
            self.errors.pop(prop, None)
        except GLib.Error as e:
            self.errors[prop] = labels.error_text(*split_error(e))
        self.emit("changed", prop)

    # --- changes ------------------------------------------------------------

    def call(self, method, args, done):
        """Calls METHOD with ARGS (a GLib.Variant tuple or None), allowing
        interactive authorization; done(None) on success, done(text) with
        what failed and why otherwise."""
        if self.bus is None:
            done(labels.error_text("org.freedesktop.DBus.Error.ServiceUnknown", ""))
            return

        def finish(bus, result):
            try:
                bus.call_finish(result)
            except GLib.Error as e:
                done(labels.error_text(*split_error(e)))
                return
            done(None)

        self.bus.call(NAME, PATH, IFACE, method, args, None,
                      Gio.DBusCallFlags.ALLOW_INTERACTIVE_AUTHORIZATION, CHANGE_TIMEOUT_MS, None, finish)
