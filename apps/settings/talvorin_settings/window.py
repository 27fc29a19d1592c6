# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The main window: the settings, the saved settings and the identity pages
over the Firmware client, or a status page when there is nothing to show.

Every control shows the service's value: a user's change is sent, and the
control follows the service's answer (PropertiesChanged); a change that
fails puts the control back to the service's value and says why in a toast."""
from gi.repository import Adw, GLib, Gtk

from . import _, labels
from .firmware import Firmware

PROFILE_PROPERTIES = ("FollowPowerProfile", "PowerProfile", "SettingsLayers")


def name_it(widget, name):
    """The accessible name of a control."""
    widget.update_property([Gtk.AccessibleProperty.LABEL], [name])


def value_row(title, subtitle=""):
    """A read-only row: title, and the value as a selectable label."""
    row = Adw.ActionRow(title=title, subtitle=subtitle)
    value = Gtk.Label(selectable=True, xalign=1, valign=Gtk.Align.CENTER)
    value.add_css_class("dim-label")
    row.add_suffix(value)
    row.value = value
    return row


class Window(Adw.ApplicationWindow):
    def __init__(self, **kw):
        super().__init__(title=_("Firmware Settings"), default_width=640, default_height=720, **kw)
        self.firmware = Firmware()
        self._updating = 0  # > 0 while the window itself sets its controls
        self._build()
        self.firmware.connect("state-changed", self._on_state)
        self.firmware.connect("changed", lambda _f, prop: self._show(prop))
        self._on_state(self.firmware)

    # --- layout ------------------------------------------------------------

    def _build(self):
        self.toasts = Adw.ToastOverlay()
        self.set_content(self.toasts)
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        self.toasts.set_child(box)

        self.pages = Adw.ViewStack(vexpand=True)
        title = Adw.ViewSwitcherTitle(stack=self.pages, title=_("Firmware Settings"))
        header = Adw.HeaderBar(title_widget=title)
        menu = Gtk.MenuButton(icon_name="open-menu-symbolic", menu_model=self._menu())
        menu.set_tooltip_text(_("Main menu"))
        name_it(menu, _("Main menu"))
        header.pack_end(menu)
        box.append(header)

        self.stack = Gtk.Stack(vexpand=True)
        box.append(self.stack)
        switcher = Adw.ViewSwitcherBar(stack=self.pages)
        title.bind_property("title-visible", switcher, "reveal", 0)
        box.append(switcher)
        self.header_title = title

        self.status = Adw.StatusPage(icon_name="dialog-information-symbolic")
        retry = Gtk.Button(label=_("Try Again"), halign=Gtk.Align.CENTER)
        retry.add_css_class("pill")
        retry.connect("clicked", lambda _b: self.firmware.reload())
        self.retry = retry
        self.status.set_child(retry)
        self.stack.add_named(self.status, "status")
        self.stack.add_named(self.pages, "main")

        self.pages.add_titled_with_icon(self._settings_page(), "settings", _("Settings"),
                                        "preferences-system-symbolic")
        self.pages.add_titled_with_icon(self._saved_page(), "saved", _("Saved"), "document-save-symbolic")
        self.pages.add_titled_with_icon(self._identity_page(), "identity", _("Identity"),
                                        "computer-symbolic")

    def _menu(self):
        from gi.repository import Gio
        menu = Gio.Menu()
        menu.append(_("About talvorin Settings"), "app.about")
        menu.append(_("Quit"), "app.quit")
        return menu

    def _settings_page(self):
        page = Adw.PreferencesPage()
        power = Adw.PreferencesGroup(title=_("Power Expenditure"))
        self.power_rows = {}
        for which, prop, _saved, title in labels.POWER_SELECTORS:
            row = Adw.ComboRow(title=title, subtitle=labels.POWER_DESCRIPTION,
                               model=Gtk.StringList.new(list(labels.POWER_MODES)))
            row.connect("notify::selected", self._on_power_selected, which, prop)
            power.add(row)
            self.power_rows[prop] = row
        page.add(power)

        current = Adw.PreferencesGroup(title=_("Display"),
                                       description=_("The current display settings (selector 1)"))
        self.display_switches = []
        for item in range(labels.DISPLAY_ITEMS):
            title = labels.display_title(item)
            row = Adw.ActionRow(title=title)
            switch = Gtk.Switch(valign=Gtk.Align.CENTER)
            switch.connect("notify::active", self._on_display_toggled, item)
            row.add_suffix(switch)
            row.set_activatable_widget(switch)
            current.add(row)
            self.display_switches.append(switch)
        page.add(current)

        power_on = Adw.PreferencesGroup(title=_("Display at Power-On"),
                                        description=_("The display settings at power-on (selector 0), "
                                                      "which the service only reads"))
        self.power_on_rows = []
        for item in range(labels.DISPLAY_ITEMS):
            row = value_row(labels.display_title(item))
            power_on.add(row)
            self.power_on_rows.append(row)
        page.add(power_on)

        self.profile_group = Adw.PreferencesGroup(
            title=_("Desktop Power Profile"),
            description=_("Whether the service follows the desktop's power profile (its configuration "
                          "decides), and the layers of settings that made the current state"))
        self.profile_rows = {
            "FollowPowerProfile": value_row(_("Follows the power profile")),
            "PowerProfile": value_row(_("Power profile followed")),
            "SettingsLayers": value_row(_("Settings layers")),
        }
        for row in self.profile_rows.values():
            self.profile_group.add(row)
        page.add(self.profile_group)
        return page

    def _saved_page(self):
        page = Adw.PreferencesPage()
        self.saved_group = Adw.PreferencesGroup(
            title=_("Saved Settings"),
            description=_("Applied when the service starts and after resume"))
        self.saved_rows = []
        self.saved_empty = Adw.ActionRow(title=_("Nothing is saved"))
        self.saved_group.add(self.saved_empty)
        page.add(self.saved_group)

        actions = Adw.PreferencesGroup(
            description=_("Saving and clearing may ask for an administrator's password"))
        for title, subtitle, label, method, style in (
                (_("Save the current settings"), _("The power modes and the current display items"),
                 _("Save"), "SaveSettings", "suggested-action"),
                (_("Clear the saved settings"), _("The firmware keeps its current settings"),
                 _("Clear"), "ClearSettings", "destructive-action")):
            row = Adw.ActionRow(title=title, subtitle=subtitle)
            button = Gtk.Button(label=label, valign=Gtk.Align.CENTER)
            button.add_css_class(style)
            name_it(button, title)
            button.connect("clicked", self._on_saved_action, method, title)
            row.add_suffix(button)
            actions.add(row)
        page.add(actions)
        return page

    def _identity_page(self):
        page = Adw.PreferencesPage()
        top = Adw.PreferencesGroup(title=_("Identity and BIOS"))
        copy = Gtk.Button(label=_("Copy as Text"), valign=Gtk.Align.CENTER)
        name_it(copy, _("Copy as Text"))
        copy.connect("clicked", self._on_copy)
        top.set_header_suffix(copy)
        self.library_row = value_row(_("Library version"))
        top.add(self.library_row)
        page.add(top)
        self.record_groups = {}
        for prop, _heading, title in labels.RECORDS:
            group = Adw.PreferencesGroup(title=title)
            group.rows = []
            page.add(group)
            self.record_groups[prop] = group
        return page

    # --- the service's state ----------------------------------------------

    def _on_state(self, firmware):
        state = firmware.state
        # Only the page shown is visible, for the accessibility tree too.
        self.pages.set_visible(state == "ready")
        self.status.set_visible(state != "ready")
        if state == "ready":
            self.stack.set_visible_child_name("main")
            self.header_title.set_view_switcher_enabled(True)
            for prop in list(firmware.values) + list(firmware.errors):
                self._show(prop)
            for prop in PROFILE_PROPERTIES:
                self._show(prop)
            return
        self.header_title.set_view_switcher_enabled(False)
        self.stack.set_visible_child_name("status")
        self.retry.set_visible(state != "connecting")
        detail = firmware.detail
        if state == "connecting":
            self.status.set_icon_name("content-loading-symbolic")
            self.status.set_title(_("Connecting to the Firmware Settings Service"))
            self.status.set_description("")
        elif state == "no-device":
            self.status.set_icon_name("computer-fail-symbolic")
            self.status.set_title(_("No Firmware Device"))
            self.status.set_description(
                _("The firmware settings service runs but cannot use the firmware device: {detail}. "
                  "On a computer with this firmware, load the kernel driver that provides /dev/smapi; "
                  "without the hardware, run talvorind under talvorin-sim.").format(
                    detail=GLib.markup_escape_text(detail)))
        else:
            self.status.set_icon_name("dialog-warning-symbolic")
            text = _("talvorin Settings shows the firmware settings through talvorind, on the system bus. "
                     "Install the talvorind package, or start the service: "
                     "systemctl start talvorind.service")
            if detail:
                text += "\n\n" + GLib.markup_escape_text(detail)
            self.status.set_title(_("The Firmware Settings Service Is Not Running"))
            self.status.set_description(text)

    def _show(self, prop):
        """Sets whatever shows PROP to the service's value (or its error)."""
        values, errors = self.firmware.values, self.firmware.errors
        value = values.get(prop)
        self._updating += 1
        try:
            if prop in self.power_rows:
                row = self.power_rows[prop]
                row.set_sensitive(value is not None)
                if value is None:
                    row.set_subtitle(errors.get(prop, ""))
                elif value == labels.POWER_OTHER:
                    row.set_selected(Gtk.INVALID_LIST_POSITION)
                    row.set_subtitle(labels.POWER_OTHER_DESCRIPTION)
                else:
                    row.set_selected(value)
                    row.set_subtitle(labels.POWER_DESCRIPTION)
            elif prop == labels.DISPLAY_CURRENT:
                for item, switch in enumerate(self.display_switches):
                    switch.set_sensitive(value is not None)
                    switch.set_active(bool(value and value[item]))
            elif prop == labels.DISPLAY_POWER_ON:
                for item, row in enumerate(self.power_on_rows):
                    row.value.set_label(errors.get(prop, "") if value is None else
                                        (_("On") if value[item] else _("Off")))
            elif prop in PROFILE_PROPERTIES:
                self._show_profile()
            elif prop == "SavedSettings":
                self._show_saved(value, errors.get(prop))
            elif prop == "LibraryVersion":
                self.library_row.value.set_label(value or "")
            elif prop in self.record_groups:
                self._show_record(prop, value, errors.get(prop))
        finally:
            self._updating -= 1

    def _show_profile(self):
        values = self.firmware.values
        present = [p for p in PROFILE_PROPERTIES if p in values]
        self.profile_group.set_visible(bool(present))
        for prop, row in self.profile_rows.items():
            row.set_visible(prop in values)
            value = values.get(prop)
            if prop == "FollowPowerProfile":
                text = _("Yes") if value else _("No")
            elif prop == "PowerProfile":
                text = value or _("None")
            else:
                text = ", ".join(value or ()) or _("None")
            row.value.set_label(text)

    def _show_saved(self, saved, error):
        for row in self.saved_rows:
            self.saved_group.remove(row)
        self.saved_rows = []
        self.saved_empty.set_title(error or _("Nothing is saved"))
        self.saved_empty.set_visible(not saved)
        for key, value in (saved or {}).items():
            row = value_row(labels.saved_key_title(key))
            row.value.set_label(labels.saved_value_text(key, value))
            self.saved_group.add(row)
            self.saved_rows.append(row)

    def _show_record(self, prop, record, error):
        group = self.record_groups[prop]
        for row in group.rows:
            group.remove(row)
        group.rows = []
        fields = [("error", error)] if error else []
        record = record or {}
        not_bcd = record.get("not_bcd", ())
        fields += [(name, labels.field_text(prop, name, value, not_bcd)) for name, value in record.items()
                   if name not in labels.RECORD_META]
        for name, text in fields:
            row = value_row(name)
            row.value.set_label(text)
            group.add(row)
            group.rows.append(row)

    # --- the user's changes ---------------------------------------------------

    def _failed(self, what, text, prop):
        """Puts back what PROP shows and says why in a toast."""
        self._show(prop)
        toast = Adw.Toast(title=GLib.markup_escape_text(_("{what}: {why}").format(what=what, why=text)),
                          priority=Adw.ToastPriority.HIGH, timeout=8)
        self.toasts.add_toast(toast)

    def toast(self, text):
        self.toasts.add_toast(Adw.Toast(title=GLib.markup_escape_text(text), timeout=4))

    def _on_power_selected(self, row, _pspec, which, prop):
        mode = row.get_selected()
        if self._updating or mode == Gtk.INVALID_LIST_POSITION or mode == self.firmware.values.get(prop):
            return
        title = row.get_title()

        def done(error):
            if error:
                self._failed(_("{title} not changed").format(title=title), error, prop)

        self.firmware.call("SetPowerMode", GLib.Variant("(su)", (which, mode)), done)

    def _on_display_toggled(self, switch, _pspec, item):
        current = self.firmware.values.get(labels.DISPLAY_CURRENT)
        on = switch.get_active()
        if self._updating or current is None or bool(current[item]) == on:
            return

        def done(error):
            if error:
                self._failed(_("{title} not switched").format(title=labels.display_title(item)), error,
                             labels.DISPLAY_CURRENT)

        self.firmware.call("SetDisplayItem", GLib.Variant("(ub)", (item, on)), done)

    def _on_saved_action(self, button, method, title):
        button.set_sensitive(False)

        def done(error):
            button.set_sensitive(True)
            if error:
                self._failed(_("{title}: not done").format(title=title), error, "SavedSettings")
            else:
                self.toast(_("Saved settings cleared") if method == "ClearSettings"
                           else _("Current settings saved"))

        self.firmware.call(method, None, done)

    def _on_copy(self, _button):
        records = {prop: self.firmware.values[prop] for prop, _heading, _title in labels.RECORDS
                   if prop in self.firmware.values}
        text = labels.identity_text(records, self.firmware.errors, self.firmware.values.get("LibraryVersion", ""))
        self.get_clipboard().set(text)
        self.toast(_("Copied the identity and BIOS information"))
