// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Fault rules (--fail and a profile's [[fail]] tables): parsing (the ranges
// of their values are the outcome's), and which rule a request meets.
#pragma once

#include "outcome.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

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
