// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "faults.hpp"

#include "number.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace sim {

namespace {

constexpr std::uint16_t key_of(std::uint8_t function, std::uint8_t subfunction)
{
    return static_cast<std::uint16_t>(function << 8 | subfunction);
}

} // namespace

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
        if (!n || *n == 0 || *n > max_nth) {
            char range[64]; // as the profile's range of nth reads
            std::snprintf(range, sizeof range, "#N must be a number 1..0x%llx", static_cast<unsigned long long>(max_nth));
            return fail(range);
        }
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
    const FailureKind *k = failure_kind(kind.substr(0, kc));
    if (!k)
        return fail("KIND must be status:S, errno:E or return:V");
    const auto effect = kc == std::string_view::npos ? std::nullopt : parse_outcome(kind);
    if (!effect)
        return fail(range_text(*k));
    f.effect = *effect;
    return f;
}

Faults::Faults(std::vector<Fault> rules) : rules_(std::move(rules))
{
    by_key_.resize(rules_.size());
    std::iota(by_key_.begin(), by_key_.end(), 0U);
    const auto key = [this](std::uint32_t i) { return key_of(rules_[i].function, rules_[i].subfunction); };
    std::stable_sort(by_key_.begin(), by_key_.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    keys_.reserve(by_key_.size());
    for (std::uint32_t i : by_key_)
        keys_.push_back(key(i));
}

const Fault *Faults::match(std::uint8_t function, std::uint8_t subfunction)
{
    // Every rule counts every request it matches; the first one due decides.
    const std::uint16_t k = key_of(function, subfunction);
    const Fault *due = nullptr;
    for (auto at = std::lower_bound(keys_.begin(), keys_.end(), k); at != keys_.end() && *at == k; ++at) {
        Fault &f = rules_[by_key_[static_cast<std::size_t>(at - keys_.begin())]];
        ++f.seen;
        if (!due && (f.nth == 0 || f.nth == f.seen))
            due = &f;
    }
    return due;
}

} // namespace sim
