// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "model.hpp"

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

void Firmware::add_fault(const Fault &f)
{
    std::vector<Fault> rules = faults_.rules();
    rules.push_back(f);
    rules.back().seen = 0;
    faults_ = Faults(std::move(rules));
}

std::size_t Firmware::clear_faults(const Fault *which)
{
    std::vector<Fault> rules = faults_.rules();
    const std::size_t before = rules.size();
    std::erase_if(rules, [which](const Fault &f) {
        return !which || (f.function == which->function && f.subfunction == which->subfunction &&
                          f.nth == which->nth && f.effect == which->effect);
    });
    const std::size_t gone = before - rules.size();
    faults_ = Faults(std::move(rules));
    return gone;
}

Outcome Firmware::call(smapi_block &block)
{
    const Fault *due = faults_.match(block.function, block.subfunction);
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
