// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// What a request on the simulated device comes to, in fault rules, profiles
// and traces alike: one set of kinds and ranges, one parser, one printer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// What the ioctl does.
struct Outcome {
    enum Kind : std::uint8_t {
        ok,     // returns 0, reply written
        status, // -1 / errno SMAPI_ERRNO_STATUS, status in byte 0
        error,  // -1 / errno value, block untouched
        ret,    // returns value, errno untouched, block untouched
        efault, // the block could not be read (value 0) or written (efault_unwritten)
    };
    Kind kind = ok;
    std::uint32_t value = 0;
    friend bool operator==(const Outcome &, const Outcome &) = default;
};

// The value of an efault outcome whose block was read and the request
// carried out, but whose reply could not be written.
inline constexpr std::uint32_t efault_unwritten = 1;

// A kind that carries a value, as fault rules give it: its name and range.
struct FailureKind {
    Outcome::Kind kind;
    std::string_view name; // "status", "errno", "return"
    std::uint64_t min, max;
};
inline constexpr FailureKind failure_kinds[] = {
    {Outcome::status, "status", 1, 255},
    {Outcome::error, "errno", 1, 4095},
    {Outcome::ret, "return", 1, 2147483647},
};

// The failure kind of a name, or nullptr.
const FailureKind *failure_kind(std::string_view name);
const FailureKind *failure_kind(Outcome::Kind kind);

// "status must be 1..255": what a value of kind k must be.
std::string range_text(const FailureKind &k);

// True when v is in the range of kind (a failure kind; false otherwise).
bool failure_value_ok(Outcome::Kind kind, std::uint64_t v);

// Parses "status:S", "errno:E" or "return:V"; with traced, also "ok",
// "efault", "efault:write" and status 0 (a driver may report status 0), as traces hold
// them.  nullopt when s is none of these.
std::optional<Outcome> parse_outcome(std::string_view s, bool traced = false);

// What parse_outcome takes with traced, for messages: "ok, status:0..255,
// errno:1..4095, return:1..2147483647, efault or efault:write".
std::string traced_outcome_forms();

// "ok", "status:0x84", "errno:5", "return:1", "efault", "efault:write".
std::string to_string(const Outcome &o);

} // namespace sim
