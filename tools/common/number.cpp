// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "number.hpp"

#include <cstdio>

namespace tool {

std::optional<std::uint64_t> parse_number(std::string_view s)
{
    const bool in_hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (in_hex)
        s.remove_prefix(2);
    if (s.empty())
        return std::nullopt;
    const std::uint64_t base = in_hex ? 16 : 10;
    std::uint64_t v = 0;
    bool overflow = false;
    for (const char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (in_hex && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (in_hex && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        overflow = overflow || v > (UINT64_MAX - d) / base;
        v = v * base + d;
    }
    return overflow ? UINT64_MAX : v;
}

std::string hex(std::uint32_t v, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*x", digits, static_cast<unsigned>(v));
    return buf;
}

} // namespace tool
