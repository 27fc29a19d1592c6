// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Packed BCD conversions and their warnings on standard output.
#include "request.hpp"

#include <cstdio>

// The warnings print the name with %.9s: it is a writable array that a
// caller may leave unterminated.

void talvorin::warn_not_bcd(std::uint8_t bcd) noexcept
{
    std::printf("%.9s: Warning: value 0x%x which is supposed to be in BCD format is not; not converting.\n",
                szTalvorinName, static_cast<unsigned>(bcd));
}

TALVORIN_EXPORT std::uint8_t byte_of_bcd8(std::uint8_t bcd)
{
    return talvorin::from_bcd(bcd);
}

TALVORIN_EXPORT std::uint8_t bcd8_of_byte(std::uint8_t value)
{
    if (value <= 99)
        return static_cast<std::uint8_t>(((value / 10U) << 4U) | (value % 10U));
    std::printf("%.9s: the value %d being converted to BCD format will be limited to 99.\n",
                szTalvorinName, static_cast<int>(value));
    return 0x99;
}
