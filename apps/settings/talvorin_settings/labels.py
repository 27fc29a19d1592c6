# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""What the window shows for each setting, record and error of
org.talvorin.Firmware1: the one table that the window and the identity text
read.  Titles follow the service's property names and talvorind(8)."""
from . import _

# The power expenditure modes: (selector as SetPowerMode takes it, property, saved key, title).
POWER_SELECTORS = (
    ("low", "PowerModeLow", "PowerModeLow", _("Power mode, low selector")),
    ("high", "PowerModeHigh", "PowerModeHigh", _("Power mode, high selector")),
)
POWER_MODES = (_("Mode 0"), _("Mode 1"), _("Mode 2"))
POWER_OTHER = 3  # the property's value for a firmware byte above 2
POWER_DESCRIPTION = _("The power expenditure mode: 0, 1 or 2")
POWER_OTHER_DESCRIPTION = _("The firmware reports another mode (a byte above 2)")

DISPLAY_ITEMS = 6
# Selector 1 holds the current display settings, the ones SetDisplayItem changes;
# selector 0 the settings at power-on, which the service only reads.
DISPLAY_CURRENT = "DisplayItems1"
DISPLAY_POWER_ON = "DisplayItems0"


def display_title(item):
    return _("Display item {item}").format(item=item)


def saved_key_title(key):
    """The title of a SavedSettings key: PowerModeLow, PowerModeHigh, DisplayItem0..5."""
    for _which, _prop, saved, title in POWER_SELECTORS:
        if key == saved:
            return title
    if key.startswith("DisplayItem") and key[len("DisplayItem"):].isdigit():
        return display_title(int(key[len("DisplayItem"):]))
    return key


def saved_value_text(key, value):
    if isinstance(value, bool):
        return _("On") if value else _("Off")
    if key.startswith("PowerMode") and 0 <= value < len(POWER_MODES):
        return POWER_MODES[value]
    return str(value)


# The system information records: (property, talvorinctl's heading, title).
# The titles are written out here, translated where they are shown: xgettext
# finds only literal strings.
RECORDS = (
    ("Bios", "bios", _("BIOS")),
    ("Cpu", "cpu", _("Processor")),
    ("DisplayInfo", "display-info", _("Display information")),
    ("Docking", "docking", _("Docking")),
    ("Ultrabay", "ultrabay", _("Ultrabay")),
    ("Sensor", "sensor", _("Sensor")),
    ("Refresh", "refresh", _("Screen refresh")),
    ("Slave", "slave", _("Slave controller")),
)
# Fields that talvorinctl prints in decimal (BCD bytes and the CPU's escaped
# numbers); every other number is printed in hexadecimal.
DECIMAL_FIELDS = {
    "Bios": {"wWord3High", "wWord3Low", "wDword4High", "wDword4Low", "wDword5High", "wDword5Low",
             "wSub8High", "wSub8Low"},
    "Cpu": {"wWord3High", "wWord3Low"},
    "Slave": {"wWord2High", "wWord2Low"},
}
# Keys of a record that are not firmware fields.
RECORD_META = {"warnings", "status", "mode", "selector", "not_bcd"}
NO_VALUE = 0xFFFF  # the slave controller's word that stands for no value


def field_text(record, name, value, not_bcd=()):
    """A record field as talvorinctl's text shows it: flags yes/no, byte
    arrays as hex bytes, BCD and decoded numbers in decimal, the rest in hex
    (two digits for a byte, four for a word).  NOT_BCD: the record's BCD
    members that hold a raw byte (its "not_bcd"), shown in hex."""
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, (bytes, list, tuple)):
        return " ".join(f"0x{b:02x}" for b in value)
    if name in not_bcd:
        return f"0x{value:02x} (not BCD)"
    if name in DECIMAL_FIELDS.get(record, ()):
        return "none (0xffff)" if record == "Slave" and value == NO_VALUE else str(value)
    byte = name.startswith("b") or name.endswith(("High", "Low"))
    return f"0x{value:02x}" if byte else f"0x{value:04x}"


def record_heading(prop, heading, record):
    if prop == "Refresh" and "mode" in record:
        return f"{heading} mode {record['mode']}"
    return heading


def identity_text(records, errors, library_version):
    """The records (property → dict) and the errors of those whose query
    failed (property → text) as talvorinctl's text shows them."""
    out = []
    for prop, heading, _title in RECORDS:
        record = records.get(prop, {})
        if prop not in records and prop not in errors:
            continue
        out.append(record_heading(prop, heading, record))
        if prop in errors:
            out.append(f"  {'error':<12}  {errors[prop]}")
        for name, value in record.items():
            if name not in RECORD_META:
                out.append(f"  {name:<12}  {field_text(prop, name, value, record.get('not_bcd', ()))}")
        out.append("")
    out.append("library")
    out.append(f"  {'szLibVersion':<12}  {library_version}")
    return "\n".join(out) + "\n"


# The library's own status codes, by value.
LIBRARY_CODES = {4176: "TALVORIN_E_BADARG", 4177: "TALVORIN_E_BADSIZE", 4240: "TALVORIN_E_BADREPLY"}


def status_text(status):
    """A status as talvorinctl words it: firmware status 0xNN, the
    library's code by name, or the errno's text."""
    if 1 <= status <= 255:
        return f"firmware status 0x{status:02x}"
    if status in LIBRARY_CODES:
        return LIBRARY_CODES[status]
    if status < 0:
        import os
        return f"{os.strerror(-status)} (errno {-status})"
    return str(status)


# What a failed call means to the user, by D-Bus error name.
ERRORS = {
    "org.talvorin.Firmware1.Error.FirmwareStatus": _("the firmware refused it"),
    "org.talvorin.Firmware1.Error.BadReply": _("the firmware's reply was not recognised"),
    "org.talvorin.Firmware1.Error.Device": _("the firmware device could not be used"),
    "org.talvorin.Firmware1.Error.SettingsFile": _("the saved settings could not be written"),
    "org.freedesktop.DBus.Error.AccessDenied": _("not authorized"),
    "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired":
        _("authentication is needed, and no authentication agent answered"),
    "org.freedesktop.DBus.Error.InvalidArgs": _("the service refused the value"),
    "org.freedesktop.DBus.Error.ServiceUnknown": _("the firmware settings service is not running"),
    "org.freedesktop.DBus.Error.NameHasNoOwner": _("the firmware settings service is not running"),
    "org.freedesktop.DBus.Error.NoReply": _("the firmware settings service did not answer"),
}


# talvorind names a firmware status or an errno by one more element after
# these (FirmwareStatus.x84, Device.ENOENT).
STATUS_FAMILIES = ("org.talvorin.Firmware1.Error.FirmwareStatus", "org.talvorin.Firmware1.Error.Device")


def error_family(name):
    """The error name without the status talvorind put in it."""
    family = (name or "").rpartition(".")[0]
    return family if family in STATUS_FAMILIES else name


def error_text(name, message):
    """One line: what it means, then the service's own words."""
    meaning = ERRORS.get(error_family(name), name or _("unknown error"))
    return f"{meaning}: {message}" if message else meaning
