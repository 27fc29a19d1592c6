// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Numbers on command lines and in profiles: decimal or 0x hex, the whole
// text, no sign, no spaces and no octal (010 is ten).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tool {

// The value of s; nullopt when s is not such a number.  A number too large
// for 64 bits reads as UINT64_MAX, which lies outside every range a caller
// checks.
inline std::optional<std::uint64_t> parse_number(std::string_view s)
{
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (hex)
        s.remove_prefix(2);
    if (s.empty())
        return std::nullopt;
    const std::uint64_t base = hex ? 16 : 10;
    std::uint64_t v = 0;
    bool overflow = false;
    for (const char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        overflow = overflow || v > (UINT64_MAX - d) / base;
        v = v * base + d;
    }
    return overflow ? UINT64_MAX : v;
}

} // namespace tool
