// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Fault rules (--fail and a profile's [[fail]] tables): parsing, the ranges
// of their values, and which rule a request meets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// "ok", "status:0x84", "errno:5", "return:1", "efault", "efault:write".
std::string to_string(const Outcome &o);

// A rule that makes a request fail.  nth == 0: every matching request;
// otherwise only the nth (1-based) matching request of the run.
struct Fault {
    std::uint8_t function = 0;
    std::uint8_t subfunction = 0;
    std::uint64_t nth = 0;
    Outcome effect;              // status, error or ret
    std::uint64_t seen = 0;      // matching requests so far
    friend bool operator==(const Fault &, const Fault &) = default;
};

// Parses FUNCTION:SUBFUNCTION[#N]=KIND (KIND status:S, errno:E, return:V).
// On failure returns nullopt and sets *why.
std::optional<Fault> parse_fault(std::string_view spec, std::string *why);

// Range checks shared by --fail and the profile's [[fail]] tables.
bool fault_value_ok(Outcome::Kind kind, std::uint64_t v);

// The largest nth in both: the largest integer a profile can hold.
inline constexpr std::uint64_t max_nth = 0x7FFFFFFFFFFFFFFF;

// The rules of a run, in their order, indexed by function and sub-function
// so that rules for other requests cost nothing.
class Faults {
public:
    explicit Faults(std::vector<Fault> rules = {});

    // Counts a request against every rule with its function and
    // sub-function and returns the first of them that is due, or nullptr.
    const Fault *match(std::uint8_t function, std::uint8_t subfunction);

    const std::vector<Fault> &rules() const { return rules_; }

private:
    std::vector<Fault> rules_;
    // Rule positions sorted by key (function << 8 | sub-function), each
    // key's rules in their order; keys_[i] is the key of rules_[by_key_[i]].
    std::vector<std::uint32_t> by_key_;
    std::vector<std::uint16_t> keys_;
};

} // namespace sim
