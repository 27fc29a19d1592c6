// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "model.hpp"

namespace sim {

namespace {

constexpr std::uint8_t fn_display = SMAPI_FN_DISPLAY;
constexpr std::uint8_t fn_power = SMAPI_FN_POWER;

void reply(smapi_block &b, const Fields &f)
{
    b.status = 0;
    tool::set_reply_words(b, words_of(f));
}

// A firmware error: the request comes back with the status in byte 0.
Outcome fail_status(smapi_block &b, std::uint8_t status)
{
    b.status = status;
    return {Outcome::status, status};
}

} // namespace

tool::Words words_of(const Fields &f) { return {f.extra, f.word1, f.word2, f.word3, f.dword4, f.dword5}; }

Fields fields_of(const tool::Words &w)
{
    return {static_cast<std::uint8_t>(w[0]), static_cast<std::uint16_t>(w[1]), static_cast<std::uint16_t>(w[2]),
            static_cast<std::uint16_t>(w[3]), w[4], w[5]};
}

std::string_view slot_name(Slot s) { return tool::read_requests[static_cast<unsigned>(s)].table; }

std::optional<Slot> slot_by_name(std::string_view name)
{
    if (const tool::ReadRequest *r = tool::find_read_request(name))
        return static_cast<Slot>(r - tool::read_requests.data());
    return std::nullopt;
}

Machine default_machine()
{
    Machine m;
    for (std::size_t i = 0; i < slot_count; ++i)
        m.slot[i] = fields_of(tool::read_requests[i].defaults);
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
    if (b.function == fn_display && b.subfunction == SMAPI_SUB_WRITE) {
        // A write changes the current settings (selector 1) only: the
        // five item bits of word2 and bit 0 of dword4.
        Fields &cur = machine_[Slot::display1];
        cur.word2 = static_cast<std::uint16_t>((cur.word2 & ~display_word_items) | (b.word1 & display_word_items));
        cur.dword4 = (cur.dword4 & ~display_dword4_items) | (b.dword4 & display_dword4_items);
        reply(b, cur);
        return {};
    }
    if (b.function == fn_power && b.subfunction == SMAPI_SUB_WRITE) {
        // Both modes at once: word2 becomes the request's word1.
        machine_[Slot::power].word2 = b.word1;
        reply(b, machine_[Slot::power]);
        return {};
    }
    // A read: its table in the machine, or the status of what it lacks.
    unsigned lacks = 0;
    if (const tool::ReadRequest *r = tool::answering(b, &lacks)) {
        reply(b, machine_.slot[static_cast<std::size_t>(r - tool::read_requests.data())]);
        return {};
    }
    static constexpr std::uint8_t statuses[] = {status_unknown_function, status_unknown_subfunction,
                                                status_bad_input};
    return fail_status(b, statuses[lacks]);
}

} // namespace sim
