// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The settings talvorind keeps and applies again at start, after resume and
// on a power source change: saved shows them, saved save makes them the
// current settings, saved clear removes them.  Through the service only.
#include "commands.hpp"

#include <string>
#include <utility>
#include <vector>

namespace ctl {

namespace {

// The saved settings as the service has them now, in one section: power
// modes as numbers, display items on or off, by their names.
void show_saved(Firmware &fw, Output &out)
{
    std::vector<std::pair<std::string, std::uint32_t>> settings;
    if (const int rc = fw.saved_settings(&settings)) {
        out.set("saved", nullptr);
        out.error("saved", rc);
        return;
    }
    Section s("saved");
    for (const auto &[name, value] : settings) {
        if (name.rfind("DisplayItem", 0) == 0)
            s.on_off(name, value);
        else
            s.dec(name, value);
    }
    if (settings.empty())
        s.row("(none)", "nothing is applied again");
    out.put("saved", s);
}

void change_saved(Firmware &fw, Output &out, const char *what, int (Firmware::*change)())
{
    if (const int rc = (fw.*change)()) {
        out.set("saved", nullptr);
        out.error(std::string("saved ") + what, rc);
        return;
    }
    show_saved(fw, out);
}

} // namespace

void add_saved(CLI::App &app, Context &ctx)
{
    auto *saved = command(app, "saved", "The settings talvorind applies again at start, after resume and on a "
                                        "power source change");
    saved->require_subcommand(0, 1);
    saved->callback(ctx.act(Access::service, show_saved));
    command(*saved, "save", "Save the current power modes and display items (an administrator's right)")
        ->callback(ctx.act(Access::service,
                           [](Firmware &fw, Output &out) { change_saved(fw, out, "save", &Firmware::save_settings); }));
    command(*saved, "clear", "Remove the saved settings (an administrator's right)")
        ->callback(ctx.act(Access::service,
                           [](Firmware &fw, Output &out) { change_saved(fw, out, "clear", &Firmware::clear_settings); }));
}

} // namespace ctl
