# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The Adw.Application: one window, the quit and about actions."""
import gi

gi.require_version("Gtk", "4.0")
gi.require_version("Adw", "1")
from gi.repository import Adw, Gio, Gtk  # noqa: E402

from . import APP_ID, VERSION, _  # noqa: E402
from .window import Window  # noqa: E402


class Application(Adw.Application):
    def __init__(self):
        super().__init__(application_id=APP_ID, flags=Gio.ApplicationFlags.DEFAULT_FLAGS)
        self.window = None

    def do_startup(self):
        Adw.Application.do_startup(self)
        for name, callback, accels in (("quit", lambda *_: self.quit(), ["<Control>q"]),
                                       ("about", self._on_about, [])):
            action = Gio.SimpleAction.new(name, None)
            action.connect("activate", callback)
            self.add_action(action)
            if accels:
                self.set_accels_for_action(f"app.{name}", accels)
        self.set_accels_for_action("window.close", ["<Control>w"])

    def do_activate(self):
        if self.window is None:
            self.window = Window(application=self)
        self.window.present()

    def _on_about(self, *_args):
        about = Adw.AboutWindow(transient_for=self.window, application_name=_("talvorin Settings"),
                                application_icon=APP_ID, version=VERSION,
                                developer_name=_("talvorin developers"),
                                license_type=Gtk.License.GPL_2_0,
                                comments=_("The firmware settings of a portable computer, through talvorind"))
        about.present()

