#include "model.hpp"

#include "number.hpp"

#include <cstdio>

namespace sim {

namespace {

constexpr std::string_view slot_names[slot_count] = {
    "bios",      "cpu",    "display_info", "docking",
    "ultrabay",  "slave",  "sensor",       "bios_sub8",
    "refresh",   "display.selector0", "display.selector1", "power",
};

constexpr std::uint8_t fn_sysinfo = SMAPI_FN_SYSINFO;
constexpr std::uint8_t fn_display = SMAPI_FN_DISPLAY;
constexpr std::uint8_t fn_power = SMAPI_FN_POWER;

// Sub-functions of 0x00 and their tables; 5 and anything above 9 are unknown.
constexpr std::optional<Slot> sysinfo_slot(std::uint8_t sub)
{
    switch (sub) {
    case SMAPI_SUB_SYSINFO_BIOS: return Slot::bios;
    case SMAPI_SUB_SYSINFO_CPU: return Slot::cpu;
    case SMAPI_SUB_SYSINFO_DISPLAY: return Slot::display_info;
    case SMAPI_SUB_SYSINFO_DOCKING: return Slot::docking;
    case SMAPI_SUB_SYSINFO_ULTRABAY: return Slot::ultrabay;
    case SMAPI_SUB_SYSINFO_SLAVE: return Slot::slave;
    case SMAPI_SUB_SYSINFO_SENSOR: return Slot::sensor;
    case SMAPI_SUB_SYSINFO_BIOS_EXTRA: return Slot::bios_sub8;
    case SMAPI_SUB_SYSINFO_REFRESH: return Slot::refresh;
    default: return std::nullopt;
    }
}

void reply(smapi_block &b, const Fields &f)
{
    b.status = 0;
    b.extra = f.extra;
    b.word1 = f.word1;
    b.word2 = f.word2;
    b.word3 = f.word3;
    b.dword4 = f.dword4;
    b.dword5 = f.dword5;
}

// A firmware error: the request comes back with the status in byte 0.
Outcome fail_status(smapi_block &b, std::uint8_t status)
{
    b.status = status;
    return {Outcome::status, status};
}

} // namespace

std::string_view slot_name(Slot s) { return slot_names[static_cast<unsigned>(s)]; }

std::optional<Slot> slot_by_name(std::string_view name)
{
    for (unsigned i = 0; i < slot_count; ++i)
        if (slot_names[i] == name)
            return static_cast<Slot>(i);
    return std::nullopt;
}

Machine default_machine()
{
    Machine m;
    // BIOS: BCD pairs 20 26, 12 31 and 1 05 with something in the unused
    // upper halves of dword4 and dword5; sub-function 8 says 3 12.
    m[Slot::bios] = {.extra = 0, .word1 = 0x0131, .word2 = 0x0100, .word3 = 0x2026,
                     .dword4 = 0x00011231, .dword5 = 0x00020105};
    m[Slot::bios_sub8] = {.word1 = 0x0312};
    // CPU: the high word3 byte escapes through 0xFE to 1600 in dword4.
    m[Slot::cpu] = {.word1 = 0x0106, .word2 = 0x0F02, .word3 = 0xFE08, .dword4 = 1600};
    m[Slot::display_info] = {.word1 = 0x0102, .word2 = 0x0400};
    m[Slot::docking] = {.extra = 0x41, .word1 = 0x0002};
    m[Slot::ultrabay] = {.word2 = 0x1000};
    m[Slot::slave] = {.extra = 0, .word2 = 0x0201};
    m[Slot::sensor] = {.word2 = 0x0500};
    m[Slot::refresh] = {.word2 = 0x0049};
    // Display: capability byte 1 in both; item 0 on at power-on, items 0, 3
    // and 5 on now.
    m[Slot::display0] = {.word2 = 0x0101};
    m[Slot::display1] = {.word2 = 0x4101, .dword4 = 1};
    // Power: mode 1 in the low byte, mode 2 in the high byte.
    m[Slot::power] = {.word2 = 0x0201};
    return m;
}

std::string to_string(const Outcome &o)
{
    char buf[32];
    switch (o.kind) {
    case Outcome::ok: return "ok";
    case Outcome::status: std::snprintf(buf, sizeof buf, "status:0x%02x", o.value); return buf;
    case Outcome::error: std::snprintf(buf, sizeof buf, "errno:%u", o.value); return buf;
    case Outcome::ret: std::snprintf(buf, sizeof buf, "return:%u", o.value); return buf;
    case Outcome::efault: return "efault";
    }
    return "?";
}

bool fault_value_ok(Outcome::Kind kind, std::uint64_t v)
{
    switch (kind) {
    case Outcome::status: return v >= 1 && v <= 255;
    case Outcome::error: return v >= 1 && v <= 4095;
    case Outcome::ret: return v >= 1 && v <= 2147483647;
    default: return false;
    }
}

std::optional<Fault> parse_fault(std::string_view spec, std::string *why)
{
    const auto fail = [why](std::string msg) -> std::optional<Fault> {
        *why = std::move(msg);
        return std::nullopt;
    };
    const std::size_t eq = spec.find('=');
    if (eq == std::string_view::npos)
        return fail("expected FUNCTION:SUBFUNCTION[#N]=KIND");
    std::string_view where = spec.substr(0, eq), kind = spec.substr(eq + 1);

    Fault f;
    if (const std::size_t hash = where.find('#'); hash != std::string_view::npos) {
        const auto n = tool::parse_number(where.substr(hash + 1));
        if (!n || *n == 0)
            return fail("#N must be a number from 1");
        f.nth = *n;
        where = where.substr(0, hash);
    }
    const std::size_t colon = where.find(':');
    if (colon == std::string_view::npos)
        return fail("expected FUNCTION:SUBFUNCTION before '='");
    const auto fn = tool::parse_number(where.substr(0, colon)), sub = tool::parse_number(where.substr(colon + 1));
    if (!fn || *fn > 255)
        return fail("FUNCTION must be a number 0..255");
    if (!sub || *sub > 255)
        return fail("SUBFUNCTION must be a number 0..255");
    f.function = static_cast<std::uint8_t>(*fn);
    f.subfunction = static_cast<std::uint8_t>(*sub);

    const std::size_t kc = kind.find(':');
    const std::string_view kname = kind.substr(0, kc);
    Outcome::Kind k;
    if (kname == "status")
        k = Outcome::status;
    else if (kname == "errno")
        k = Outcome::error;
    else if (kname == "return")
        k = Outcome::ret;
    else
        return fail("KIND must be status:S, errno:E or return:V");
    const auto v = kc == std::string_view::npos ? std::nullopt : tool::parse_number(kind.substr(kc + 1));
    if (!v || !fault_value_ok(k, *v))
        return fail(k == Outcome::status ? "status must be 1..255"
                    : k == Outcome::error ? "errno must be 1..4095"
                                          : "return must be 1..2147483647");
    f.effect = {k, static_cast<std::uint32_t>(*v)};
    return f;
}

Outcome Firmware::call(smapi_block &block)
{
    // Every rule counts every request it matches; the first one due decides.
    const Fault *due = nullptr;
    for (Fault &f : faults_) {
        if (f.function != block.function || f.subfunction != block.subfunction)
            continue;
        ++f.seen;
        if (!due && (f.nth == 0 || f.nth == f.seen))
            due = &f;
    }
    if (!due)
        return serve(block);
    // A failed request is not carried out: the state stays as it was.
    if (due->effect.kind == Outcome::status)
        return fail_status(block, static_cast<std::uint8_t>(due->effect.value));
    return due->effect;
}

Outcome Firmware::serve(smapi_block &b)
{
    switch (b.function) {
    case fn_sysinfo: {
        const auto slot = sysinfo_slot(b.subfunction);
        if (!slot)
            return fail_status(b, status_unknown_subfunction);
        reply(b, machine_[*slot]);
        return {};
    }
    case fn_display:
        if (b.subfunction == SMAPI_SUB_READ) {
            if (b.word1 > 1)
                return fail_status(b, status_bad_input);
            reply(b, machine_[b.word1 == 0 ? Slot::display0 : Slot::display1]);
            return {};
        }
        if (b.subfunction == SMAPI_SUB_WRITE) {
            // A write changes the current settings (selector 1) only: the
            // five item bits of word2 and bit 0 of dword4.
            Fields &cur = machine_[Slot::display1];
            cur.word2 = static_cast<std::uint16_t>((cur.word2 & ~display_word_items) |
                                                   (b.word1 & display_word_items));
            cur.dword4 = (cur.dword4 & ~display_dword4_items) | (b.dword4 & display_dword4_items);
            reply(b, cur);
            return {};
        }
        return fail_status(b, status_unknown_subfunction);
    case fn_power:
        if (b.subfunction == SMAPI_SUB_READ) {
            reply(b, machine_[Slot::power]);
            return {};
        }
        if (b.subfunction == SMAPI_SUB_WRITE) {
            // Both modes at once: word2 becomes the request's word1.
            machine_[Slot::power].word2 = b.word1;
            reply(b, machine_[Slot::power]);
            return {};
        }
        return fail_status(b, status_unknown_subfunction);
    default:
        return fail_status(b, status_unknown_function);
    }
}

} // namespace sim
