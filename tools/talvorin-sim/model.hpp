// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The firmware model: machine state in, one request block in, the reply
// block and the outcome out; the run's fault rules (faults.hpp) are asked
// first.  Pure: no system calls, no globals.
#pragma once

#include "faults.hpp"
#include "records.hpp"
#include "talvorin.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The reply fields of one firmware request (status is always 0 on success).
struct Fields {
    std::uint8_t extra = 0;
    std::uint16_t word1 = 0;
    std::uint16_t word2 = 0;
    std::uint16_t word3 = 0;
    std::uint32_t dword4 = 0;
    std::uint32_t dword5 = 0;
    friend bool operator==(const Fields &, const Fields &) = default;
};

// The fields as the six reply words, and back.
tool::Words words_of(const Fields &f);
Fields fields_of(const tool::Words &w);

// One table of the machine per read request (tool::read_requests), in the
// table's order; the names are those the model's code and tests use.
enum class Slot : unsigned {
    bios = tool::read_request_index("bios"),
    bios_sub8 = tool::read_request_index("bios_sub8"),
    cpu = tool::read_request_index("cpu"),
    display_info = tool::read_request_index("display_info"),
    docking = tool::read_request_index("docking"),
    ultrabay = tool::read_request_index("ultrabay"),
    sensor = tool::read_request_index("sensor"),
    refresh = tool::read_request_index("refresh"),
    slave = tool::read_request_index("slave"),
    display0 = tool::read_request_index("display.selector0"), // the power-on display settings
    display1 = tool::read_request_index("display.selector1"), // the current display settings
    power = tool::read_request_index("power"),
};
inline constexpr std::size_t slot_count = tool::read_request_count;

// The profile name of a slot ("bios", "display.selector0", ...).
std::string_view slot_name(Slot s);
std::optional<Slot> slot_by_name(std::string_view name);

struct Machine {
    std::array<Fields, slot_count> slot{};
    Fields &operator[](Slot s) { return slot[static_cast<unsigned>(s)]; }
    const Fields &operator[](Slot s) const { return slot[static_cast<unsigned>(s)]; }
    friend bool operator==(const Machine &, const Machine &) = default;
};

// The built-in machine.
Machine default_machine();

// Firmware statuses of requests the model does not know.
inline constexpr std::uint8_t status_unknown_function = 0x80;
inline constexpr std::uint8_t status_unknown_subfunction = 0x81;
inline constexpr std::uint8_t status_bad_input = 0x82;

// The display item bits a write (0x10/1) carries: word1 into word2, dword4.
inline constexpr std::uint16_t display_word_items = 0xC700;
inline constexpr std::uint32_t display_dword4_items = 0x1;

class Firmware {
public:
    explicit Firmware(const Machine &m = default_machine(), std::vector<Fault> faults = {})
        : machine_(m), faults_(std::move(faults)) {}

    // Serves one request in place: on entry block holds the request, on
    // return what the driver writes back (for error and ret: unchanged;
    // for status: the request with the status in byte 0).
    Outcome call(smapi_block &block);

    const Machine &machine() const { return machine_; }
    const std::vector<Fault> &faults() const { return faults_.rules(); }

    // Changes between two requests (--control).  A rule added counts the
    // requests from then on.
    void set_machine(const Machine &m) { machine_ = m; }
    void add_fault(const Fault &f);
    // Removes the rules that equal *which but for their counts, or every
    // rule when which is null; returns how many went.
    std::size_t clear_faults(const Fault *which);

private:
    Outcome serve(smapi_block &block);

    Machine machine_;
    Faults faults_;
};

} // namespace sim
