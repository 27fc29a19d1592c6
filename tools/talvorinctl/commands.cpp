#include "commands.hpp"

#include "capture.hpp"

#include <cstdio>
#include <string>
#include <utility>

namespace ctl {

namespace {

// A size-stamped record, ready for its query.
template <typename Record>
Record stamped()
{
    Record r{};
    r.cbStruct = sizeof r;
    return r;
}

// Runs one library call and hands what it printed to out (and to printed,
// for marking BCD fields); returns the call's status.
template <typename F>
int call(Output &out, std::string &printed, F &&f)
{
    const int rc = captured(printed, std::forward<F>(f));
    out.library_text(printed);
    return rc;
}

template <typename F>
int call(Output &out, F &&f)
{
    std::string printed;
    return call(out, printed, std::forward<F>(f));
}

// A query that failed outright: its key is null, the message on stderr.
void failed(Output &out, const std::string &key, const std::string &what, int rc)
{
    out.set(key, nullptr);
    out.error(what, rc);
}

} // namespace

void bios(int fd, Output &out)
{
    auto r = stamped<talvorin_BiosInfo>();
    // A BCD field holds at most 0xff: this marks "not written" exactly.
    r.wWord3High = 0xFFFF;
    std::string printed;
    const int rc = call(out, printed, [&] { return talvorin_GetBiosInfo(fd, &r); });
    const bool first_filled = r.wWord3High != 0xFFFF;
    if (rc != 0 && !first_filled)
        return failed(out, "bios", "bios", rc);
    BcdWarnings w(printed);
    Section s("bios");
    s.hex("wWord1", r.wWord1, 4);
    s.hex("wWord2", r.wWord2, 4);
    s.bcd("wWord3High", r.wWord3High, w);
    s.bcd("wWord3Low", r.wWord3Low, w);
    s.bcd("wDword4High", r.wDword4High, w);
    s.bcd("wDword4Low", r.wDword4Low, w);
    s.bcd("wDword5High", r.wDword5High, w);
    s.bcd("wDword5Low", r.wDword5Low, w);
    // A failed second request leaves the first reply's fields filled.
    if (rc == 0) {
        s.bcd("wSub8High", r.wSub8High, w);
        s.bcd("wSub8Low", r.wSub8Low, w);
    } else {
        s.missing("wSub8High");
        s.missing("wSub8Low");
    }
    out.put("bios", s);
    if (rc != 0)
        out.error("bios", rc);
}

void cpu(int fd, Output &out)
{
    auto r = stamped<talvorin_CpuInfo>();
    if (const int rc = call(out, [&] { return talvorin_GetCpuInfo(fd, &r); }))
        return failed(out, "cpu", "cpu", rc);
    Section s("cpu");
    s.hex("wWord1Low", r.wWord1Low, 2);
    s.hex("wWord2High", r.wWord2High, 2);
    s.hex("wWord2Low", r.wWord2Low, 2);
    // A byte, or the wider field it escaped to with 0xfe: a decoded number.
    s.dec("wWord3High", r.wWord3High);
    s.dec("wWord3Low", r.wWord3Low);
    out.put("cpu", s);
}

void display_info(int fd, Output &out)
{
    auto r = stamped<talvorin_DisplayInfo>();
    if (const int rc = call(out, [&] { return talvorin_GetDisplayInfo(fd, &r); }))
        return failed(out, "display_info", "display-info", rc);
    Section s("display-info");
    s.hex("bWord1High", r.bWord1High, 2);
    s.hex("bWord1Low", r.bWord1Low, 2);
    s.hex("bWord2High", r.bWord2High, 2);
    s.hex("bWord2Low", r.bWord2Low, 2);
    out.put("display_info", s);
}

void docking(int fd, Output &out)
{
    auto r = stamped<talvorin_DockingInfo>();
    if (const int rc = call(out, [&] { return talvorin_GetDockingInfo(fd, &r); }))
        return failed(out, "docking", "docking", rc);
    Section s("docking");
    s.hex("wWord1", r.wWord1, 4);
    s.flag("fExtraBit0", r.fExtraBit0);
    s.flag("fExtraBit6", r.fExtraBit6);
    s.flag("fExtraBit7", r.fExtraBit7);
    out.put("docking", s);
}

void ultrabay(int fd, Output &out)
{
    auto r = stamped<talvorin_UltrabayInfo>();
    if (const int rc = call(out, [&] { return talvorin_GetUltrabayInfo(fd, &r); }))
        return failed(out, "ultrabay", "ultrabay", rc);
    Section s("ultrabay");
    s.hex("bWord2High", r.bWord2High, 2);
    s.hex("bWord2Low", r.bWord2Low, 2);
    out.put("ultrabay", s);
}

void sensor(int fd, Output &out)
{
    auto r = stamped<talvorin_SensorInfo>();
    if (const int rc = call(out, [&] { return talvorin_GetSensorInfo(fd, &r); }))
        return failed(out, "sensor", "sensor", rc);
    Section s("sensor");
    s.flag("fWord2Bit8", r.fWord2Bit8);
    s.flag("fWord2Bit9", r.fWord2Bit9);
    s.flag("fWord2Bit10", r.fWord2Bit10);
    out.put("sensor", s);
}

void refresh(int fd, Output &out, std::uint16_t mode)
{
    auto r = stamped<talvorin_ScreenRefreshInfo>();
    if (const int rc = call(out, [&] { return talvorin_GetScreenRefreshInfo(fd, mode, &r); }))
        return failed(out, "refresh", "refresh", rc);
    Section s("refresh mode " + std::to_string(mode));
    s.data("mode", mode);
    // In the record's order, which is not the order of the bits.
    s.flag("fWord2Bit3", r.fWord2Bit3);
    s.flag("fWord2Bit7", r.fWord2Bit7);
    s.flag("fWord2Bit4", r.fWord2Bit4);
    s.flag("fWord2Bit0", r.fWord2Bit0);
    s.flag("fWord2Bit5", r.fWord2Bit5);
    s.flag("fWord2Bit1", r.fWord2Bit1);
    s.flag("fWord2Bit2", r.fWord2Bit2);
    s.flag("fWord2Bit6", r.fWord2Bit6);
    out.put("refresh", s);
}

void slave(int fd, Output &out)
{
    auto r = stamped<talvorin_SlaveControllerInfo>();
    std::string printed;
    if (const int rc = call(out, printed, [&] { return talvorin_GetSlaveControllerInfo(fd, &r); }))
        return failed(out, "slave", "slave", rc);
    BcdWarnings w(printed);
    Section s("slave");
    s.flag("fExtraZero", r.fExtraZero);
    // Two raw bytes (the terminating zero left out), never text: they need
    // not be printable or valid UTF-8.
    const unsigned hi = static_cast<unsigned char>(r.achWord2[0]);
    const unsigned lo = static_cast<unsigned char>(r.achWord2[1]);
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02x 0x%02x", hi, lo);
    s.field("achWord2", buf, Json::array({hi, lo}));
    if (r.wWord2High == 0xFFFF && r.wWord2Low == 0xFFFF) {
        // The firmware's all-ones word: no value.
        s.field("wWord2High", "none (0xffff)", r.wWord2High);
        s.field("wWord2Low", "none (0xffff)", r.wWord2Low);
        s.data("not_bcd", Json::array());
    } else {
        s.bcd("wWord2High", r.wWord2High, w);
        s.bcd("wWord2Low", r.wWord2Low, w);
    }
    out.put("slave", s);
}

void display(int fd, Output &out, std::optional<talvorin_StateSelector> only)
{
    out.set("display", Json::array());
    for (talvorin_StateSelector sel = STATESEL_0; sel <= STATESEL_1; ++sel) {
        if (only && *only != sel)
            continue;
        const std::string where = "selector " + std::to_string(sel);
        Section s("display " + where);
        s.data("selector", sel);

        auto cap = stamped<talvorin_DisplayCapability>();
        const int rc = call(out, [&] { return talvorin_GetDisplayCapability(fd, sel, &cap); });
        // TALVORIN_E_BADREPLY comes with the record filled: show it.
        if (rc == 0 || rc == TALVORIN_E_BADREPLY) {
            s.row("fWord2Bit0", cap.fWord2Bit0 ? "yes" : "no");
            s.row("eKind", cap.eKind == CAPKIND_OTHER ? "other" : std::to_string(cap.eKind));
            if (rc != 0)
                s.row("status", status_text(rc));
            s.data("capability", Json{{"fWord2Bit0", cap.fWord2Bit0 != 0}, {"eKind", cap.eKind}, {"status", rc}});
        } else {
            s.data("capability", nullptr);
        }
        if (rc != 0)
            out.error("display capability " + where, rc);

        Json items = Json::array();
        for (talvorin_DisplayItem item = DISPITEM_0; item <= DISPITEM_5; ++item) {
            std::int32_t value = 0;
            const std::string label = "item " + std::to_string(item);
            if (const int irc = call(out, [&] { return talvorin_GetDisplayState(fd, sel, item, &value); })) {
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

void display_set(int fd, Output &out, talvorin_DisplayItem item, bool on)
{
    const int rc = call(out, [&] { return talvorin_SetDisplayState(fd, STATESEL_SET, item, on ? 1U : 0U); });
    if (rc != 0)
        return failed(out, "display_set", "display set item " + std::to_string(item), rc);
    out.set("display_set", Json{{"item", item}, {"on", on}});
    out.say("display item " + std::to_string(item) + " set " + (on ? "on" : "off"));
}

namespace {

const char *selector_name(talvorin_PowerSelector sel)
{
    return sel == PWRSEL_LOW ? "low" : "high";
}

} // namespace

void power(int fd, Output &out, std::optional<talvorin_PowerSelector> only)
{
    Section s("power");
    for (talvorin_PowerSelector sel : {PWRSEL_LOW, PWRSEL_HIGH}) {
        if (only && *only != sel)
            continue;
        talvorin_PowerMode mode = 0;
        if (const int rc = call(out, [&] { return talvorin_GetPowerExpenditureMode(fd, sel, &mode); })) {
            s.missing(selector_name(sel));
            out.error(std::string("power ") + selector_name(sel), rc);
        } else {
            s.field(selector_name(sel), mode == PWRMODE_OTHER ? "other" : std::to_string(mode), mode);
        }
    }
    out.put("power", s);
}

void power_set(int fd, Output &out, talvorin_PowerSelector sel, talvorin_PowerMode mode)
{
    const std::string which = selector_name(sel);
    const int rc = call(out, [&] { return talvorin_SetPowerExpenditureMode(fd, sel, mode); });
    if (rc != 0)
        return failed(out, "power_set", "power set " + which, rc);
    out.set("power_set", Json{{"which", which}, {"mode", mode}});
    out.say("power " + which + " set to mode " + std::to_string(mode));
}

void raw(int fd, Output &out, smapi_block b)
{
    Json request{{"function", b.function}, {"subfunction", b.subfunction}, {"word1", b.word1},
                 {"word2", b.word2},       {"word3", b.word3},             {"dword4", b.dword4},
                 {"dword5", b.dword5}};
    char title[48];
    std::snprintf(title, sizeof title, "raw 0x%02x/0x%02x", b.function, b.subfunction);
    const int rc = call(out, [&] { return ioctl_smapi(fd, &b); });
    // The block holds the reply also when the firmware reported an error.
    Section s(title);
    s.data("request", request);
    s.field("result", rc == 0 ? "ok" : status_text(rc), rc);
    Json reply = Json::object();
    const auto f = [&](const char *name, std::uint32_t v, int digits) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%0*x", digits, static_cast<unsigned>(v));
        s.row(name, buf);
        reply[name] = v;
    };
    f("status", b.status, 2);
    f("extra", b.extra, 2);
    f("word1", b.word1, 4);
    f("word2", b.word2, 4);
    f("word3", b.word3, 4);
    f("dword4", b.dword4, 8);
    f("dword5", b.dword5, 8);
    s.data("reply", reply);
    out.put("raw", s);
    if (rc != 0)
        out.error("raw", rc);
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

void show(int fd, Output &out, std::uint16_t refresh_mode)
{
    bios(fd, out);
    cpu(fd, out);
    display_info(fd, out);
    docking(fd, out);
    ultrabay(fd, out);
    sensor(fd, out);
    refresh(fd, out, refresh_mode);
    slave(fd, out);
    display(fd, out, std::nullopt);
    power(fd, out, std::nullopt);
    Section s("library");
    s.field("szLibVersion", library_version(), library_version());
    out.put("library", s);
}

} // namespace ctl
