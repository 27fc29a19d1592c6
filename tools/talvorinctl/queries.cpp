// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The commands that read: each record query's members by name
// (records.hpp), display's capability and items, power's modes; show, which
// makes them all; version.
#include "calls.hpp"
#include "commands.hpp"
#include "usage.hpp"

#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace ctl {

// Runs the commands that read and declares them to the command line. record(), display() and
// power() query the Firmware they are given, build a Section and hand it to Output; display() and
// power() report a failed call and go on with the next. show() runs all three in turn. The add_
// functions register callbacks that read the option strings only when the command runs, so those
// strings are held by shared_ptr and outlive the function that declares them.
void record(Firmware &fw, Output &out, const tool::RecordQuery &q, std::uint32_t argument)
{
    const std::string key(q.key), what(q.command);
    auto r = tool::stamped(q);
    tool::LibraryOutput printed;
    const int rc = fw.query(q, argument, r, printed);
    out.library_lines(printed.lines);
    // A failed query may still have filled the first table. Then what was read is shown and the
    // error is reported after it; on other failures no section is built.
    const bool in_part = rc != 0 && tool::filled_in_part(q, r);
    if (rc != 0 && !in_part)
        return failed(out, key, what, rc);
    const std::vector<std::string> *w = &printed.not_bcd;
    // With command refresh, argument mode and value 2 the title reads "refresh mode 2"; without an
    // argument it is the command alone.
    Section s(q.argument.empty() ? what : what + " " + std::string(q.argument) + " " + std::to_string(argument));
    if (!q.argument.empty())
        s.data(std::string(q.argument), argument);
    s.fields(q.requests[0].table, r, w);
    // A record filled in part shows the members of its second table missing.
    if (!q.requests[1].table.empty()) {
        // The members not read are still entered, as "-" and null, so that the section has the
        // same names as after a full read.
        if (!in_part)
            s.fields(q.requests[1].table, r, w);
        else
            for (const tool::NamedField *f : tool::members_of(q.requests[1].table))
                s.missing(std::string(f->name));
    }
    out.put(key, s);
    // Comes after put(), so that a record filled in part is shown and still makes the exit status
    // 1.
    if (rc != 0)
        out.error(what, rc);
}

void display(Firmware &fw, Output &out, std::optional<talvorin_StateSelector> only)
{
    // Set before the loop so that append() adds to an array; it stays an array when only one
    // selector is asked for.
    out.set("display", Json::array());
    for (talvorin_StateSelector sel = STATESEL_0; sel <= STATESEL_1; ++sel) {
        if (only && *only != sel)
            continue;
        const std::string where = "selector " + std::to_string(sel);
        Section s("display " + where);
        s.data("selector", sel);

        const tool::RecordQuery &q = tool::capability_query(sel);
        auto cap = tool::stamped(q);
        tool::LibraryOutput printed;
        const int rc = fw.query(q, sel, cap, printed);
        out.library_lines(printed.lines);
        // TALVORIN_E_BADREPLY comes with the record filled: show it.
        if (rc == 0 || rc == TALVORIN_E_BADREPLY) {
            // The capability's members lead the selector's table; the items
            // after them are shown as the items' list below.
            Section c("capability");
            // No list of raw BCD members is passed, so these members are shown without the not_bcd
            // marking that record() gives.
            c.fields(q.requests[0].table, cap);
            if (rc != 0)
                c.row("status", status_text(rc));
            // Scripts get the status even when it is 0, while people see a status row only when it
            // is not.
            c.data("status", rc);
            s.nest("capability", c);
        } else {
            s.data("capability", nullptr);
        }
        if (rc != 0)
            out.error("display capability " + where, rc);

        // A place in this list is the item's number counted from DISPITEM_0, so a failed item must
        // still take one: if the second of three fails and the others are on, the list begins
        // true, null, true.
        Json items = Json::array();
        for (talvorin_DisplayItem item = DISPITEM_0; item <= DISPITEM_5; ++item) {
            std::int32_t value = 0;
            const std::string label = "item " + std::to_string(item);
            if (const int irc = call(out, [&] { return fw.display_state(sel, item, &value); })) {
                s.row(label, "-");
                items.push_back(nullptr);
                out.error("display " + label + " " + where, irc);
            } else {
                s.row(label, value ? "on" : "off");
                items.push_back(value != 0);
            }
        }
        s.data("items", items);
        out.append("display", s);
    }
}

const char *selector_name(talvorin_PowerSelector sel)
{
    return sel == PWRSEL_LOW ? "low" : "high";
}

void power(Firmware &fw, Output &out, std::optional<talvorin_PowerSelector> only)
{
    Section s("power");
    for (talvorin_PowerSelector sel : {PWRSEL_LOW, PWRSEL_HIGH}) {
        if (only && *only != sel)
            continue;
        // The named fields must hold both selector names under "power", because the result is
        // dereferenced at once.
        const tool::NamedField &f = *tool::find_named_field("power", selector_name(sel));
        talvorin_PowerMode mode = 0;
        if (const int rc = call(out, [&] { return fw.power(sel, &mode); })) {
            s.missing(std::string(f.name));
            out.error(std::string("power ") + selector_name(sel), rc);
        } else {
            s.named(f, mode);
        }
    }
    out.put("power", s);
}

std::string library_version()
{
    talvorin_Info info{};
    talvorin_GetInfo(&info);
    // Returned as a std::string, so the text is copied before info goes out of scope.
    return info.szLibVersion;
}

void version(Output &out)
{
    Section s("version");
    // A text row only: scripts find the tool's version at the top level of the document, beside
    // the library section and not inside it.
    s.row("talvorinctl", TALVORINCTL_VERSION);
    s.field("szLibVersion", library_version(), library_version());
    out.set("talvorinctl", TALVORINCTL_VERSION);
    out.put("library", s);
}

void show(Firmware &fw, Output &out, std::uint16_t refresh_mode)
{
    // Entries without a command are skipped, as in add_queries(). Each query that takes an
    // argument gets the refresh mode, the others get 0.
    for (const tool::RecordQuery &q : tool::record_queries)
        if (!q.command.empty())
            record(fw, out, q, q.argument.empty() ? 0 : refresh_mode);
    display(fw, out, std::nullopt);
    power(fw, out, std::nullopt);
    Section s("library");
    s.field("szLibVersion", library_version(), library_version());
    out.put("library", s);
}

// ---------------------------------------------------------------------------
// How the command line declares them.

talvorin_PowerSelector power_selector(const std::string &which)
{
    // Any text other than "low" gives the high selector, so the word has to be checked before it
    // comes here, as the WHICH option does.
    return which == "low" ? PWRSEL_LOW : PWRSEL_HIGH;
}

void add_show(CLI::App &app, Context &ctx)
{
    auto mode = std::make_shared<std::string>("0");
    auto *show_cmd = command(app, "show", "Everything that can be read");
    show_cmd->add_option("--refresh-mode", *mode, "The mode for the screen refresh query")
        ->type_name("NUMBER")
        ->check(number(0xFFFF))
        ->capture_default_str();
    show_cmd->callback(ctx.act(Access::read, [mode](Firmware &fw, Output &out) {
        show(fw, out, static_cast<std::uint16_t>(number_value(*mode)));
    }));
}

void add_queries(CLI::App &app, Context &ctx)
{
    // A command per record query, in the table's order, its line in --help
    // its first request's label; one with an argument takes it as a number.
    for (const tool::RecordQuery &q : tool::record_queries) {
        if (q.command.empty())
            continue;
        std::string help(q.requests[0].label);
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        help[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(help[0])));
        auto *cmd = command(app, std::string(q.command).c_str(), help.c_str());
        auto argument = std::make_shared<std::string>("0");
        if (!q.argument.empty()) {
            // Turns "mode" into "MODE"; the arithmetic holds for lower-case ASCII letters only. A
            // name without leading dashes makes CLI11 take the argument by position.
            std::string name(q.argument), upper;
            for (char c : name)
                upper += static_cast<char>(c - 'a' + 'A');
            cmd->add_option(upper, *argument, "The " + name + " to ask for")
                ->type_name("NUMBER")
                ->check(number(0xFFFF))
                ->capture_default_str();
        }
        // q is captured by reference and so refers to the table's own element, not to a copy that
        // ends with the loop; argument is copied to keep its string alive.
        cmd->callback(ctx.act(Access::read, [&q, argument](Firmware &fw, Output &out) {
            record(fw, out, q, static_cast<std::uint32_t>(number_value(*argument)));
        }));
    }

    // display and power read; their set subcommands are the setters'.
    auto *display_cmd = command(app, "display", "Display capability and the six display items");
    auto selector = std::make_shared<std::string>();
    display_cmd->add_option("--selector", *selector, "Only this selector (both by default)")
        ->type_name("NUMBER")
        ->check(number(1));
    display_cmd->require_subcommand(0, 1);
    display_cmd->callback(ctx.act(Access::read, [selector](Firmware &fw, Output &out) {
        // An option left out leaves the string empty and sel without a value, which reads both
        // selectors. 0 could not mark that case, being a selector itself.
        std::optional<talvorin_StateSelector> sel;
        if (!selector->empty())
            sel = static_cast<talvorin_StateSelector>(number_value(*selector));
        display(fw, out, sel);
    }));

    auto *power_cmd = command(app, "power", "Power expenditure modes");
    auto which = std::make_shared<std::string>();
    power_cmd->add_option("WHICH", *which, "low or high (both by default)")
        ->type_name("low|high")
        ->check(tool::one_of({"low", "high"}));
    // At most one subcommand and none required, so that plain "power" still reads.
    power_cmd->require_subcommand(0, 1);
    power_cmd->callback(ctx.act(Access::read, [which](Firmware &fw, Output &out) {
        std::optional<talvorin_PowerSelector> sel;
        if (!which->empty())
            sel = power_selector(*which);
        power(fw, out, sel);
    }));
}

void add_version(CLI::App &app, Context &ctx)
{
    // The callback ignores its Firmware, since the version comes from the library without a
    // device.
    command(app, "version", "Print the library's version")
        ->callback(ctx.act(Access::none, [](Firmware &, Output &out) { version(out); }));
}

} // namespace ctl
