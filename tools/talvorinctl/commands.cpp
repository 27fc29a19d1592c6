// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "commands.hpp"

#include "capture.hpp"
#include "usage.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <sys/file.h>
#include <utility>

namespace ctl {

namespace {

// A size-stamped record, ready for its query.
template <typename Record>
Record stamped()
{
    // Value-initialised, so a field that the query never writes reads as 0 instead of an
    // indeterminate value.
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
    // The text is handed over before the caller looks at the status, so what the library printed
    // during a failed call is kept too.
    out.library_text(printed);
    return rc;
}

// For callers that need no BCD marking: the text goes to out and is then dropped.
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

// A failure has two outcomes. With the marker in wWord3High untouched, no reply was stored and the
// key becomes null. With it overwritten, the first reply is shown, the two fields of the second
// request are marked missing, and the error is reported as well.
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
    // Uses put() and then error() where failed() would not do: that sets the key to null, and the
    // fields of the first reply would be lost.
    out.put("bios", s);
    if (rc != 0)
        out.error("bios", rc);
}

void cpu(int fd, Output &out)
{
    auto r = stamped<talvorin_CpuInfo>();
    // A nonzero status returns here, before a section exists, so no half-filled record is shown as
    // an answer. The display-info, docking, ultrabay, sensor and refresh queries follow the same
    // pattern.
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
    // The title and the error text use the command's spelling with a hyphen, the output key an
    // underscore.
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
    // The mode asked for is repeated in the title and as data, so that the output itself tells
    // which question the flags answer.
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
    // Keeps the printed text, unlike the queries without BCD fields, because BcdWarnings is built
    // from it below.
    if (const int rc = call(out, printed, [&] { return talvorin_GetSlaveControllerInfo(fd, &r); }))
        return failed(out, "slave", "slave", rc);
    BcdWarnings w(printed);
    Section s("slave");
    s.flag("fExtraZero", r.fExtraZero);
    // Two raw bytes (the terminating zero left out), never text: they need
    // not be printable or valid UTF-8.
    const unsigned hi = static_cast<unsigned char>(r.achWord2[0]);
    // The cast matters where char is signed: a byte of 0x80 would widen to 0xffffff80 and print as
    // eight digits. With it, two bytes take nine characters, as in "0x80 0x07", which fits buf
    // with its terminator.
    const unsigned lo = static_cast<unsigned char>(r.achWord2[1]);
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02x 0x%02x", hi, lo);
    s.field("achWord2", buf, Json::array({hi, lo}));
    // Both halves have to be 0xffff. If just one of them is, the pair goes through the BCD path
    // like an ordinary value.
    if (r.wWord2High == 0xFFFF && r.wWord2Low == 0xFFFF) {
        // The firmware's all-ones word: no value.
        s.field("wWord2High", "none (0xffff)", r.wWord2High);
        s.field("wWord2Low", "none (0xffff)", r.wWord2Low);
        // No BCD check is made on this path, so the list is written here, empty.
        s.data("not_bcd", Json::array());
    } else {
        s.bcd("wWord2High", r.wWord2High, w);
        s.bcd("wWord2Low", r.wWord2Low, w);
    }
    out.put("slave", s);
}

// Makes one section for each selector asked, from one capability query and one query per display
// item. A failed query leaves null in its place and an error, and the remaining queries still run.
// An empty only asks both selectors.
void display(int fd, Output &out, std::optional<talvorin_StateSelector> only)
{
    // Has to come first: append() below adds one element per selector to this array.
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
            // The status stays beside the values, so a reader of the JSON can tell a record that
            // came with TALVORIN_E_BADREPLY from one that came with status 0.
            s.data("capability", Json{{"fWord2Bit0", cap.fWord2Bit0 != 0}, {"eKind", cap.eKind}, {"status", rc}});
        } else {
            s.data("capability", nullptr);
        }
        // Reached for a bad reply as well as for an outright failure, so a bad reply yields both a
        // capability and an error.
        if (rc != 0)
            out.error("display capability " + where, rc);

        Json items = Json::array();
        for (talvorin_DisplayItem item = DISPITEM_0; item <= DISPITEM_5; ++item) {
            std::int32_t value = 0;
            const std::string label = "item " + std::to_string(item);
            if (const int irc = call(out, [&] { return talvorin_GetDisplayState(fd, sel, item, &value); })) {
                s.row(label, "-");
                // The null holds the item's place. The array carries no item numbers, so if the
                // second item fails, the third must still be found in third position.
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

namespace {

// An exclusive flock on the device's open file, held around a setter's read
// and write so that talvorinctl processes (and any program that takes the
// same lock) never interleave two read-modify-writes.  Released on close
// too, so an exit in between cannot leave it held.
class DeviceLock {
public:
    // Waits without a time limit until the lock is granted. Only a wait interrupted by a signal is
    // tried again; another failure ends the loop and is kept in error_. Construction therefore
    // succeeds either way, and the caller must look at error() before it sends a request.
    explicit DeviceLock(int fd) : fd_(fd)
    {
        int rc;
        while ((rc = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        error_ = rc == 0 ? 0 : errno;
    }
    // The descriptor belongs to the caller and stays open after this, so the lock has to be
    // dropped here instead of being left to close().
    ~DeviceLock()
    {
        // Skipped when the constructor failed, as there is then no lock to give back.
        if (error_ == 0)
            flock(fd_, LOCK_UN);
    }
    // A copy would share the descriptor, and the first of the two destructors to run would end the
    // lock while the other object still counted on it.
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;
    // 0, or why the lock could not be taken.
    int error() const { return error_; }

private:
    // Borrowed, not owned: it has to stay open for as long as this object lives.
    int fd_;
    // The errno of the failed flock(), or 0, which also tells the destructor that there is a lock
    // to release.
    int error_;
};

// Runs a setter under the device lock; returns its status, or reports that
// the lock failed (no request made) and returns nullopt.
template <typename F>
std::optional<int> locked(int fd, Output &out, const std::string &key, const std::string &what, F &&f)
{
    DeviceLock lock(fd);
    if (lock.error() != 0) {
        out.set(key, nullptr);
        out.failure(what, std::string("cannot lock the device: ") + std::strerror(lock.error()), nullptr);
        return std::nullopt;
    }
    // The status is computed before lock is destroyed, so the whole of f, its read as well as its
    // write, runs under the lock.
    return call(out, std::forward<F>(f));
}

} // namespace

void display_set(int fd, Output &out, talvorin_DisplayItem item, bool on)
{
    const std::string what = "display set item " + std::to_string(item);
    // The selector is fixed here, which is why the command line refuses --selector together with
    // 'display set'.
    const auto rc = locked(fd, out, "display_set", what,
                           [&] { return talvorin_SetDisplayState(fd, STATESEL_SET, item, on ? 1U : 0U); });
    // No value means that the lock failed and that locked() has already set the key to null and
    // reported it. A second report here would list the same failure twice.
    if (!rc)
        return;
    if (*rc != 0)
        return failed(out, "display_set", what, *rc);
    // These are the values asked for. The item is not read back after the change.
    out.set("display_set", Json{{"item", item}, {"on", on}});
    out.say("display item " + std::to_string(item) + " set " + (on ? "on" : "off"));
}

namespace {

// Serves as the word in messages and as the field name in the output. Whatever is not PWRSEL_LOW
// reads "high", so it fits these two selectors and no further ones; power_selector() is its
// inverse.
const char *selector_name(talvorin_PowerSelector sel)
{
    return sel == PWRSEL_LOW ? "low" : "high";
}

} // namespace

// Puts both selectors in one section, where display() makes a section for each. If one query
// fails, its field is marked missing, the error is reported, and the other selector is still
// asked.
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
            // The numeric mode is passed along even where the text says "other", so the number is
            // not lost.
            s.field(selector_name(sel), mode == PWRMODE_OTHER ? "other" : std::to_string(mode), mode);
        }
    }
    out.put("power", s);
}

void power_set(int fd, Output &out, talvorin_PowerSelector sel, talvorin_PowerMode mode)
{
    const std::string which = selector_name(sel);
    const std::string what = "power set " + which;
    // The mode is passed on as it is. The limit of 0 to 2 is kept by the option's validator in
    // add_power(), so another caller has to check it first.
    const auto rc = locked(fd, out, "power_set", what, [&] { return talvorin_SetPowerExpenditureMode(fd, sel, mode); });
    if (!rc)
        return;
    if (*rc != 0)
        return failed(out, "power_set", what, *rc);
    out.set("power_set", Json{{"which", which}, {"mode", mode}});
    out.say("power " + which + " set to mode " + std::to_string(mode));
}

void raw(int fd, Output &out, smapi_block b)
{
    // Taken down before the call, because the reply comes back in the same block and word1 to
    // dword5 may then no longer hold the inputs. Since b is a parameter by value, the caller's
    // block is unaffected.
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
    // Records one reply field twice: as a row of hex padded with zeros to the given digits, and as
    // a plain number in reply. With 4 digits, a value of 0x300 gives the row "0x0300" and the
    // number 768.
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
    // Has to follow the calls of f above, which fill reply one field at a time.
    s.data("reply", reply);
    out.put("raw", s);
    if (rc != 0)
        out.error("raw", rc);
}

std::string library_version()
{
    talvorin_Info info{};
    talvorin_GetInfo(&info);
    // The return type makes a string of its own from the text, so the caller holds nothing that
    // points into the local record.
    return info.szLibVersion;
}

void version(Output &out)
{
    Section s("version");
    s.row("talvorinctl", TALVORINCTL_VERSION);
    s.field("szLibVersion", library_version(), library_version());
    // The tool's version gets a key of its own, next to the library's section and not inside it.
    out.set("talvorinctl", TALVORINCTL_VERSION);
    out.put("library", s);
}

// Each query reports its own failure and returns normally, so one that fails does not keep the
// later ones from running. The order of the calls is the order in which the sections are handed to
// out. The two nullopt arguments ask for both display selectors and both power modes.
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

// ---------------------------------------------------------------------------
// The commands as the command line declares them: each declares its options
// and attaches its action where it is declared.

namespace ctl {

namespace {

// A command that only reads, its body a query over the open device.
void reader(CLI::App &parent, Context &ctx, const char *name, const char *what, void (*query)(int, Output &))
{
    // The pointer is captured by value because the action runs after parsing, when this function
    // has long returned.
    command(parent, name, what)->callback(ctx.act(Access::read, [query](int fd, Output &out) { query(fd, out); }));
}

// How the library asks what it reads: the read queries' request blocks.
// Inputs other than word1 are zero, except in the BIOS query's second
// request, which sends the first reply's bytes back.
struct ReadQuery {
    // Together these pick the row: raw_guard() compares both before it looks at the inputs.
    std::uint8_t function, subfunction;
    std::uint16_t word1_min, word1_max; // the inputs word1 takes
    // When true, the range of word1 is not consulted and the other inputs need not be zero.
    bool any_inputs;
};

// Works as an allow list for raw. A request that matches a row is sent without --yes, with read
// access and without the device lock, so a row may be added only for a request that changes
// nothing in the firmware.
constexpr ReadQuery read_queries[] = {
    {SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_BIOS, 0, 0, false},
    {SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_CPU, 0, 0, false},
    {SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_DISPLAY, 0x0300, 0x0300, false},
    {SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_DOCKING, 0, 0, false},
    {SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_ULTRABAY, 0, 0, false},
    {SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_SLAVE, 0, 0, false},
    {SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_SENSOR, 0, 0, false},
    {SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_BIOS_EXTRA, 0, 0xFFFF, true},
    {SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_REFRESH, 0, 0xFFFF, false}, // word1: the mode
    {SMAPI_FN_DISPLAY, SMAPI_SUB_READ, STATESEL_0, STATESEL_1, false}, // word1: the selector
    {SMAPI_FN_POWER, SMAPI_SUB_READ, 0, 0, false},
};

// "" when b is a request the library makes to read, else why raw refuses
// it without --yes.
std::string raw_guard(const smapi_block &b)
{
    // Affects only the wording of the refusal: a listed pair with other inputs is refused "with
    // these inputs", an unlisted pair without that phrase.
    bool known_pair = false;
    for (const ReadQuery &q : read_queries) {
        if (q.function != b.function || q.subfunction != b.subfunction)
            continue;
        known_pair = true;
        // For the display row, word1 0x0300 with all else zero passes, while word1 0 is refused
        // because the range runs from 0x0300 to 0x0300. A row whose inputs do not match lets the
        // search go on, so a pair may have more than one row.
        if (q.any_inputs ||
            (b.word1 >= q.word1_min && b.word1 <= q.word1_max && b.word2 == 0 && b.word3 == 0 && b.dword4 == 0 &&
             b.dword5 == 0))
            return {};
    }
    char text[96];
    std::snprintf(text, sizeof text, "function 0x%02x sub-function 0x%02x%s", b.function, b.subfunction,
                  known_pair ? " with these inputs" : "");
    return "raw: " + std::string(text) + " is not one of the library's read queries; add --yes (-y) to send it";
}

void add_raw(CLI::App &app, Context &ctx)
{
    auto *raw_cmd = command(app, "raw", "Send one request through ioctl_smapi and print the reply block");
    static const char *const names[] = {"FUNCTION", "SUBFUNCTION", "WORD1", "WORD2", "WORD3", "DWORD4", "DWORD5"};
    // In the order of names. Each limit is the width of the block's field, so the narrowing casts
    // in block lose nothing.
    static constexpr std::uint64_t max[] = {0xFF, 0xFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    // Shared, because the parser writes these strings and the actions read them after this
    // function has returned. The options only refer to the array; the copy of the pointer in block
    // keeps it alive.
    auto args = std::make_shared<std::array<std::string, 7>>();
    // Lifts the refusal and nothing else: a request that needs it still opens the device with
    // write access and is sent under the lock.
    auto yes = std::make_shared<bool>(false);
    raw_cmd->add_flag("-y,--yes", *yes, "Send a request that is not one of the library's read queries");
    for (std::size_t i = 0; i < args->size(); ++i) {
        auto *o = raw_cmd->add_option(names[i], (*args)[i])->type_name("NUMBER")->check(number(max[i]));
        // Only the function and sub-function must be given; the remaining five inputs may be left
        // out.
        if (i < 2)
            o->required();
    }
    // Builds the block afresh from the arguments at each call. The access choice, the body and the
    // check all go through it, so they judge the same request, and it is meaningful only once
    // parsing has finished.
    const auto block = [args] {
        // An argument left out is still an empty string and counts as 0. It must not reach
        // number_value(), which dereferences the parse result and so needs text that has passed
        // the number() check.
        const auto arg = [&](std::size_t i) { return (*args)[i].empty() ? 0 : number_value((*args)[i]); };
        smapi_block b{};
        b.function = static_cast<std::uint8_t>(arg(0));
        b.subfunction = static_cast<std::uint8_t>(arg(1));
        b.word1 = static_cast<std::uint16_t>(arg(2));
        b.word2 = static_cast<std::uint16_t>(arg(3));
        b.word3 = static_cast<std::uint16_t>(arg(4));
        b.dword4 = static_cast<std::uint32_t>(arg(5));
        b.dword5 = static_cast<std::uint32_t>(arg(6));
        return b;
    };
    // A request the library makes to read is safe; anything else may write
    // to the firmware, so it needs --yes.
    raw_cmd->callback(ctx.act(
        [block] { return raw_guard(block()).empty() ? Access::read : Access::write; },
        [block](int fd, Output &out) {
            // A request that may write waits for any read-modify-write under
            // way, which would otherwise write over it.
            if (raw_guard(block()).empty())
                return raw(fd, out, block());
            // Lives to the end of this lambda, so the request below is sent while the lock is
            // held.
            DeviceLock lock(fd);
            if (lock.error() != 0) {
                out.set("raw", nullptr);
                // Returns before the request: without the lock, nothing is sent.
                return out.failure("raw", std::string("cannot lock the device: ") + std::strerror(lock.error()), nullptr);
            }
            raw(fd, out, block());
        },
        [block, yes] { return *yes ? std::string() : raw_guard(block()); }));
}

void add_display(CLI::App &app, Context &ctx)
{
    auto *display_cmd = command(app, "display", "Display capability and the six display items");
    auto selector = std::make_shared<std::string>();
    auto *selector_opt = display_cmd->add_option("--selector", *selector, "Only this selector (both by default)")
                             ->type_name("NUMBER")
                             ->check(number(1));
    // The subcommand is optional: 'display' alone reads, and at most one subcommand may follow it.
    display_cmd->require_subcommand(0, 1);
    display_cmd->callback(ctx.act(Access::read, [selector](int fd, Output &out) {
        std::optional<talvorin_StateSelector> sel;
        // Still empty when --selector was not given; sel then stays unset and display() asks both.
        if (!selector->empty())
            sel = static_cast<talvorin_StateSelector>(number_value(*selector));
        display(fd, out, sel);
    }));

    auto item = std::make_shared<std::string>(), state = std::make_shared<std::string>();
    auto *set = command(*display_cmd, "set", "Switch one display item on or off");
    set->add_option("ITEM", *item, "The item, 0..5")->required()->type_name("NUMBER")->check(number(5));
    set->add_option("STATE", *state, "on or off")->required()->type_name("on|off")->check(tool::one_of({"on", "off"}));
    set->callback(ctx.act(
        Access::write,
        [item, state](int fd, Output &out) {
            // The validators let through 0 to 5 and the two words, so the number converts, and a
            // state other than "on" can only be "off".
            display_set(fd, out, static_cast<talvorin_DisplayItem>(number_value(*item)), *state == "on");
        },
        [selector_opt] {
            // In 'display --selector 1 set 3 on' the option belongs to the parent command and
            // parses without complaint, so the combination is refused here. The check runs before
            // the device is opened, and a message that is not empty makes it a usage error.
            return selector_opt->count() > 0
                       ? std::string("--selector cannot be used with 'display set', which uses the setter's selector")
                       : std::string();
        }));
}

// Whatever is not "low" becomes PWRSEL_HIGH, so the word must already have passed the low|high
// validator.
talvorin_PowerSelector power_selector(const std::string &which)
{
    return which == "low" ? PWRSEL_LOW : PWRSEL_HIGH;
}

void add_power(CLI::App &app, Context &ctx)
{
    auto *power_cmd = command(app, "power", "Power expenditure modes");
    auto which = std::make_shared<std::string>();
    auto *which_opt = power_cmd->add_option("WHICH", *which, "low or high (both by default)")
                          ->type_name("low|high")
                          ->check(tool::one_of({"low", "high"}));
    power_cmd->require_subcommand(0, 1);
    power_cmd->callback(ctx.act(Access::read, [which](int fd, Output &out) {
        std::optional<talvorin_PowerSelector> sel;
        // An empty word means that WHICH was left out, and power() then shows both modes.
        if (!which->empty())
            sel = power_selector(*which);
        power(fd, out, sel);
    }));

    // Kept apart from which above: 'power' and 'power set' each take a WHICH, and the check below
    // has to tell whether the parent's was given.
    auto set_which = std::make_shared<std::string>(), mode = std::make_shared<std::string>();
    auto *set = command(*power_cmd, "set", "Change one power expenditure mode");
    set->add_option("WHICH", *set_which, "low or high")->required()->type_name("low|high")->check(tool::one_of({"low", "high"}));
    set->add_option("MODE", *mode, "0, 1 or 2")->required()->type_name("NUMBER")->check(number(2));
    set->callback(ctx.act(
        Access::write,
        [set_which, mode](int fd, Output &out) {
            power_set(fd, out, power_selector(*set_which), static_cast<talvorin_PowerMode>(number_value(*mode)));
        },
        [which_opt, which] {
            // In 'power low set high 1' the parent has already taken "low", which the setter would
            // silently ignore. The message names that word so the user can see which argument is
            // the extra one.
            return which_opt->count() > 0 ? "unexpected argument '" + *which + "' before 'set'" : std::string();
        }));
}

} // namespace

void add_show(CLI::App &app, Context &ctx)
{
    // Starts as "0" and not empty, so number_value() has a number to parse when the option is left
    // out, and the help can show the default. The limit of 0xFFFF makes the cast to 16 bits below
    // lossless.
    auto mode = std::make_shared<std::string>("0");
    auto *show_cmd = command(app, "show", "Everything that can be read");
    show_cmd->add_option("--refresh-mode", *mode, "The mode for the screen refresh query")
        ->type_name("NUMBER")
        ->check(number(0xFFFF))
        ->capture_default_str();
    show_cmd->callback(ctx.act(Access::read, [mode](int fd, Output &out) {
        show(fd, out, static_cast<std::uint16_t>(number_value(*mode)));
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
    // Written out instead of going through reader(), whose plain function pointer takes a
    // descriptor and an output and has no room for the mode.
    auto mode = std::make_shared<std::string>("0");
    auto *refresh_cmd = command(app, "refresh", "Screen refresh information");
    refresh_cmd->add_option("MODE", *mode, "The mode to ask for")->type_name("NUMBER")->check(number(0xFFFF))->capture_default_str();
    refresh_cmd->callback(ctx.act(Access::read, [mode](int fd, Output &out) {
        refresh(fd, out, static_cast<std::uint16_t>(number_value(*mode)));
    }));
    reader(app, ctx, "slave", "Slave controller information", slave);
}

// Each of the three commands also has a form that needs read access only: display and power
// without 'set', and raw with a request that raw_guard() accepts.
void add_settings(CLI::App &app, Context &ctx)
{
    add_display(app, ctx);
    add_power(app, ctx);
    add_raw(app, ctx);
}

void add_version(CLI::App &app, Context &ctx)
{
    // Access::none leaves the device unopened, so the version can be printed on a machine without
    // the node, and the body ignores its descriptor.
    command(app, "version", "Print the library's version")
        ->callback(ctx.act(Access::none, [](int, Output &out) { version(out); }));
}

} // namespace ctl
