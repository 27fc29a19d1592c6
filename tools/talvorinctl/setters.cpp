// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The commands that write: display set and power set, each a read-modify-
// write under the device lock.
#include "calls.hpp"
#include "commands.hpp"
#include "usage.hpp"

#include <memory>
#include <string>

namespace ctl {

void display_set(Firmware &fw, Output &out, talvorin_DisplayItem item, bool on)
{
    const std::string what = "display set item " + std::to_string(item);
    const auto rc = locked(fw, out, "display_set", what, [&] { return fw.set_display(item, on); });
    if (!rc)
        return;
    if (*rc != 0)
        return failed(out, "display_set", what, *rc);
    out.set("display_set", Json{{"item", item}, {"on", on}});
    out.say("display item " + std::to_string(item) + " set " + (on ? "on" : "off"));
}

void power_set(Firmware &fw, Output &out, talvorin_PowerSelector sel, talvorin_PowerMode mode)
{
    const std::string which = selector_name(sel);
    const std::string what = "power set " + which;
    const auto rc = locked(fw, out, "power_set", what, [&] { return fw.set_power(sel, mode); });
    if (!rc)
        return;
    if (*rc != 0)
        return failed(out, "power_set", what, *rc);
    out.set("power_set", Json{{"which", which}, {"mode", mode}});
    out.say("power " + which + " set to mode " + std::to_string(mode));
}

// ---------------------------------------------------------------------------
// How the command line declares them: the set subcommands of display and
// power, which add_queries has declared.

namespace {

void add_display_set(CLI::App &display_cmd, Context &ctx)
{
    const CLI::Option *selector_opt = display_cmd.get_option("--selector");
    auto item = std::make_shared<std::string>(), state = std::make_shared<std::string>();
    auto *set = command(display_cmd, "set", "Switch one display item on or off");
    set->add_option("ITEM", *item, "The item, 0..5")->required()->type_name("NUMBER")->check(number(5));
    set->add_option("STATE", *state, "on or off")->required()->type_name("on|off")->check(tool::one_of({"on", "off"}));
    set->callback(ctx.act(
        Access::write,
        [item, state](Firmware &fw, Output &out) {
            display_set(fw, out, static_cast<talvorin_DisplayItem>(number_value(*item)), *state == "on");
        },
        [selector_opt] {
            return selector_opt->count() > 0
                       ? std::string("--selector cannot be used with 'display set', which uses the setter's selector")
                       : std::string();
        }));
}

void add_power_set(CLI::App &power_cmd, Context &ctx)
{
    const CLI::Option *which_opt = power_cmd.get_option("WHICH");
    auto which = std::make_shared<std::string>(), mode = std::make_shared<std::string>();
    auto *set = command(power_cmd, "set", "Change one power expenditure mode");
    set->add_option("WHICH", *which, "low or high")->required()->type_name("low|high")->check(tool::one_of({"low", "high"}));
    set->add_option("MODE", *mode, "0, 1 or 2")->required()->type_name("NUMBER")->check(number(2));
    set->callback(ctx.act(
        Access::write,
        [which, mode](Firmware &fw, Output &out) {
            power_set(fw, out, power_selector(*which), static_cast<talvorin_PowerMode>(number_value(*mode)));
        },
        [which_opt] {
            return which_opt->count() > 0 ? "unexpected argument '" + which_opt->as<std::string>() + "' before 'set'"
                                          : std::string();
        }));
}

} // namespace

void add_setters(CLI::App &app, Context &ctx)
{
    add_display_set(*app.get_subcommand("display"), ctx);
    add_power_set(*app.get_subcommand("power"), ctx);
}

} // namespace ctl
