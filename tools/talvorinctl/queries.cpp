// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The commands that read: each record's fields by name (named_fields.hpp),
// from the library's queries; show, which makes them all; version.
#include "calls.hpp"
#include "commands.hpp"
#include "usage.hpp"

#include <memory>
#include <string>
#include <vector>

namespace ctl {

void bios(Firmware &fw, Output &out)
{
    auto r = stamped<talvorin_BiosInfo>();
    // A BCD field holds at most 0xff: this marks "not written" exactly.
    r.wWord3High = 0xFFFF;
    std::string printed;
    const int rc = call(out, printed, [&] { return fw.bios(&r); });
    const bool first_filled = r.wWord3High != 0xFFFF;
    if (rc != 0 && !first_filled)
        return failed(out, "bios", "bios", rc);
    BcdWarnings w(printed);
    Section s("bios");
    s.fields("bios", {r.wWord1, r.wWord2, r.wWord3High, r.wWord3Low, r.wDword4High, r.wDword4Low, r.wDword5High,
                      r.wDword5Low},
             &w);
    // A failed second request leaves the first reply's fields filled.
    if (rc == 0) {
        s.fields("bios_sub8", {r.wSub8High, r.wSub8Low}, &w);
    } else {
        for (const tool::NamedField *f : tool::named_fields_of("bios_sub8"))
            s.missing(std::string(f->name));
    }
    out.put("bios", s);
    if (rc != 0)
        out.error("bios", rc);
}

namespace {

using Values = std::vector<std::uint32_t>;

// A query of one record shown whole: its fields by name in table key, in
// the record's order, which values gives.
template <typename Record, typename Values>
void record(Firmware &fw, Output &out, const char *key, const char *title, int (Firmware::*get)(Record *),
            Values values)
{
    auto r = stamped<Record>();
    if (const int rc = call(out, [&] { return (fw.*get)(&r); }))
        return failed(out, key, title, rc);
    Section s(title);
    s.fields(key, values(r));
    out.put(key, s);
}

} // namespace

void cpu(Firmware &fw, Output &out)
{
    record(fw, out, "cpu", "cpu", &Firmware::cpu, [](const talvorin_CpuInfo &r) {
        return Values{r.wWord1Low, r.wWord2High, r.wWord2Low, r.wWord3High, r.wWord3Low};
    });
}

void display_info(Firmware &fw, Output &out)
{
    record(fw, out, "display_info", "display-info", &Firmware::display_info, [](const talvorin_DisplayInfo &r) {
        return Values{r.bWord1High, r.bWord1Low, r.bWord2High, r.bWord2Low};
    });
}

void docking(Firmware &fw, Output &out)
{
    record(fw, out, "docking", "docking", &Firmware::docking, [](const talvorin_DockingInfo &r) {
        return Values{r.wWord1, r.fExtraBit0, r.fExtraBit6, r.fExtraBit7};
    });
}

void ultrabay(Firmware &fw, Output &out)
{
    record(fw, out, "ultrabay", "ultrabay", &Firmware::ultrabay,
           [](const talvorin_UltrabayInfo &r) { return Values{r.bWord2High, r.bWord2Low}; });
}

void sensor(Firmware &fw, Output &out)
{
    record(fw, out, "sensor", "sensor", &Firmware::sensor,
           [](const talvorin_SensorInfo &r) { return Values{r.fWord2Bit8, r.fWord2Bit9, r.fWord2Bit10}; });
}

void refresh(Firmware &fw, Output &out, std::uint16_t mode)
{
    auto r = stamped<talvorin_ScreenRefreshInfo>();
    if (const int rc = call(out, [&] { return fw.refresh(mode, &r); }))
        return failed(out, "refresh", "refresh", rc);
    Section s("refresh mode " + std::to_string(mode));
    s.data("mode", mode);
    // In the record's order, which is not the order of the bits.
    s.fields("refresh", {r.fWord2Bit3, r.fWord2Bit7, r.fWord2Bit4, r.fWord2Bit0, r.fWord2Bit5, r.fWord2Bit1,
                         r.fWord2Bit2, r.fWord2Bit6});
    out.put("refresh", s);
}

void slave(Firmware &fw, Output &out)
{
    auto r = stamped<talvorin_SlaveControllerInfo>();
    std::string printed;
    if (const int rc = call(out, printed, [&] { return fw.slave(&r); }))
        return failed(out, "slave", "slave", rc);
    BcdWarnings w(printed);
    Section s("slave");
    // The two raw bytes of word2, the terminating zero left out.
    const unsigned pair = static_cast<unsigned>(static_cast<unsigned char>(r.achWord2[0])) << 8 |
                          static_cast<unsigned char>(r.achWord2[1]);
    s.fields("slave", {r.fExtraZero, pair, r.wWord2High, r.wWord2Low}, &w);
    out.put("slave", s);
}

void display(Firmware &fw, Output &out, std::optional<talvorin_StateSelector> only)
{
    out.set("display", Json::array());
    for (talvorin_StateSelector sel = STATESEL_0; sel <= STATESEL_1; ++sel) {
        if (only && *only != sel)
            continue;
        const std::string where = "selector " + std::to_string(sel);
        Section s("display " + where);
        s.data("selector", sel);

        auto cap = stamped<talvorin_DisplayCapability>();
        const int rc = call(out, [&] { return fw.capability(sel, &cap); });
        // TALVORIN_E_BADREPLY comes with the record filled: show it.
        if (rc == 0 || rc == TALVORIN_E_BADREPLY) {
            // The capability's fields by name lead the selector's table;
            // the items after them are shown as the items' list below.
            const auto named = tool::named_fields_of("display.selector" + std::to_string(sel));
            Section c("capability");
            c.named(*named[0], cap.fWord2Bit0);
            c.named(*named[1], cap.eKind);
            if (rc != 0)
                c.row("status", status_text(rc));
            c.data("status", rc);
            s.nest("capability", c);
        } else {
            s.data("capability", nullptr);
        }
        if (rc != 0)
            out.error("display capability " + where, rc);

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
    return info.szLibVersion;
}

void version(Output &out)
{
    Section s("version");
    s.row("talvorinctl", TALVORINCTL_VERSION);
    s.field("szLibVersion", library_version(), library_version());
    out.set("talvorinctl", TALVORINCTL_VERSION);
    out.put("library", s);
}

void show(Firmware &fw, Output &out, std::uint16_t refresh_mode)
{
    bios(fw, out);
    cpu(fw, out);
    display_info(fw, out);
    docking(fw, out);
    ultrabay(fw, out);
    sensor(fw, out);
    refresh(fw, out, refresh_mode);
    slave(fw, out);
    display(fw, out, std::nullopt);
    power(fw, out, std::nullopt);
    Section s("library");
    s.field("szLibVersion", library_version(), library_version());
    out.put("library", s);
}

// ---------------------------------------------------------------------------
// How the command line declares them.

namespace {

// A command that only reads, its body a query over the open device.
void reader(CLI::App &parent, Context &ctx, const char *name, const char *what, void (*query)(Firmware &, Output &))
{
    command(parent, name, what)->callback(ctx.act(Access::read, [query](Firmware &fw, Output &out) { query(fw, out); }));
}

} // namespace

talvorin_PowerSelector power_selector(const std::string &which)
{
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
    reader(app, ctx, "bios", "BIOS information", bios);
    reader(app, ctx, "cpu", "CPU information", cpu);
    reader(app, ctx, "display-info", "Display information", display_info);
    reader(app, ctx, "docking", "Docking information", docking);
    reader(app, ctx, "ultrabay", "Ultrabay information", ultrabay);
    reader(app, ctx, "sensor", "Sensor information", sensor);
    auto mode = std::make_shared<std::string>("0");
    auto *refresh_cmd = command(app, "refresh", "Screen refresh information");
    refresh_cmd->add_option("MODE", *mode, "The mode to ask for")->type_name("NUMBER")->check(number(0xFFFF))->capture_default_str();
    refresh_cmd->callback(ctx.act(Access::read, [mode](Firmware &fw, Output &out) {
        refresh(fw, out, static_cast<std::uint16_t>(number_value(*mode)));
    }));
    reader(app, ctx, "slave", "Slave controller information", slave);

    // display and power read; their set subcommands are the setters'.
    auto *display_cmd = command(app, "display", "Display capability and the six display items");
    auto selector = std::make_shared<std::string>();
    display_cmd->add_option("--selector", *selector, "Only this selector (both by default)")
        ->type_name("NUMBER")
        ->check(number(1));
    display_cmd->require_subcommand(0, 1);
    display_cmd->callback(ctx.act(Access::read, [selector](Firmware &fw, Output &out) {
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
    command(app, "version", "Print the library's version")
        ->callback(ctx.act(Access::none, [](Firmware &, Output &out) { version(out); }));
}

} // namespace ctl
