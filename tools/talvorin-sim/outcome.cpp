// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "outcome.hpp"

#include "number.hpp"

#include <cstdio>

namespace sim {

const FailureKind *failure_kind(std::string_view name)
{
    for (const FailureKind &k : failure_kinds)
        if (k.name == name)
            return &k;
    return nullptr;
}

const FailureKind *failure_kind(Outcome::Kind kind)
{
    // ok and efault have no row in failure_kinds, so they give nullptr.
    for (const FailureKind &k : failure_kinds)
        if (k.kind == kind)
            return &k;
    return nullptr;
}

std::string range_text(const FailureKind &k)
{
    return std::string(k.name) + " must be " + std::to_string(k.min) + ".." + std::to_string(k.max);
}

bool failure_value_ok(Outcome::Kind kind, std::uint64_t v)
{
    const FailureKind *k = failure_kind(kind);
    // The null check makes ok and efault false for every v; both bounds are inclusive, so errno
    // 4095 passes and 4096 does not.
    return k && v >= k->min && v <= k->max;
}

std::optional<Outcome> parse_outcome(std::string_view s, bool traced)
{
    // Matched whole before the split at the colon: efault has no row in failure_kinds, so
    // efault:write would be refused below.
    if (traced && (s == "ok" || s == "efault" || s == "efault:write"))
        return Outcome{s == "ok" ? Outcome::ok : Outcome::efault, s == "efault:write" ? efault_unwritten : 0};
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const FailureKind *k = failure_kind(s.substr(0, colon));
    const auto v = tool::parse_number(s.substr(colon + 1));
    if (!k || !v)
        return std::nullopt;
    // The table's minimum for status is 1, so a traced 0 has to skip the range check; without
    // traced, status:0 gives nullopt.
    const bool status_zero = traced && k->kind == Outcome::status && *v == 0;
    if (!status_zero && !failure_value_ok(k->kind, *v))
        return std::nullopt;
    // The value is at most 2147483647 here, so the cast loses nothing.
    return Outcome{k->kind, static_cast<std::uint32_t>(*v)};
}

std::string traced_outcome_forms()
{
    std::string s = "ok";
    // Status starts at 0, not at the table's 1, to agree with what parse_outcome takes when
    // traced.
    for (const FailureKind &k : failure_kinds)
        s += ", " + std::string(k.name) + ":" + std::to_string(k.kind == Outcome::status ? 0 : k.min) + ".." +
             std::to_string(k.max);
    return s + ", efault or efault:write";
}

std::string to_string(const Outcome &o)
{
    // Even a full 32-bit value needs at most 17 characters and the terminator.
    char buf[32];
    switch (o.kind) {
    case Outcome::ok: return "ok";
    case Outcome::status: std::snprintf(buf, sizeof buf, "status:0x%02x", o.value); return buf;
    case Outcome::error: std::snprintf(buf, sizeof buf, "errno:%u", o.value); return buf;
    case Outcome::ret: std::snprintf(buf, sizeof buf, "return:%u", o.value); return buf;
    case Outcome::efault: return o.value == efault_unwritten ? "efault:write" : "efault";
    }
    return "?";
}

} // namespace sim
