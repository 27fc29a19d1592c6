# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorin Settings: the firmware settings in a libadwaita window, a client
of talvorind on the system bus (never of the device itself)."""
import gettext

APP_ID = "org.talvorin.Settings"
DOMAIN = "talvorin-settings"
VERSION = "2.0.0"

_ = gettext.gettext


def setup_gettext(localedir=None):
    """Binds the text domain (None: the system's locale directory)."""
    gettext.bindtextdomain(DOMAIN, localedir)
    gettext.textdomain(DOMAIN)


def main(argv=None, localedir=None):
    """Runs the application; returns its exit status."""
    import sys
    setup_gettext(localedir)
    from gi.repository import GLib
    # The program's name for the desktop and the accessibility tree, also under python3 -m.
    GLib.set_prgname(DOMAIN)
    GLib.set_application_name(_("Firmware Settings"))
    from .app import Application
    return Application().run(sys.argv if argv is None else argv)
