// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Internal: the calling pattern shared by every query and setter, and the
// byte and bit access that turns reply words into record fields.
#pragma once

#include "talvorin.h"

#include <cstdint>

#if defined(_TIME_BITS) && _TIME_BITS == 64
#error "libtalvorin must bind to ioctl, not __ioctl_time64: build without _TIME_BITS=64"
#endif

// Definitions of the exported interface; everything else stays hidden.  With
// link-time optimisation, flatten folds the channel into every export, so a
// query costs little more than the ioctl it makes.
#define TALVORIN_EXPORT extern "C" __attribute__((visibility("default"), flatten))
#define TALVORIN_EXPORT_DATA __attribute__((visibility("default")))

#pragma GCC visibility push(hidden)
namespace talvorin {

// The one road to the driver (channel.cpp); ioctl_smapi is its exported face.
// A pointer, not a reference: a caller's null block is the kernel's to refuse.
int send(int fd, smapi_block *block) noexcept;

// Prints the warning for a byte that is not BCD (bcd.cpp).
[[gnu::cold]] void warn_not_bcd(std::uint8_t bcd) noexcept;

// BCD to binary, the body of byte_of_bcd8: inline so that the decoded
// queries pay no call per byte.  0xFF passes silently; any other byte that is
// not BCD passes unchanged with a warning.
inline std::uint8_t from_bcd(std::uint8_t bcd) noexcept
{
    const unsigned tens = bcd >> 4U, units = bcd & 0x0FU;
    if (tens <= 9 && units <= 9) [[likely]]
        return static_cast<std::uint8_t>(tens * 10 + units);
    if (bcd != 0xFF)
        warn_not_bcd(bcd);
    return bcd;
}

constexpr std::uint8_t high(std::uint32_t v) noexcept { return static_cast<std::uint8_t>(v >> 8); }
constexpr std::uint8_t low(std::uint32_t v) noexcept { return static_cast<std::uint8_t>(v); }
constexpr std::uint8_t bit(std::uint32_t v, unsigned n) noexcept { return static_cast<std::uint8_t>((v >> n) & 1U); }

// A request block as the calling pattern builds it: all 16 bytes zero, then
// function, sub-function and the named inputs.
constexpr smapi_block request(std::uint8_t function, std::uint8_t subfunction,
                              std::uint16_t word1 = 0) noexcept
{
    smapi_block b{};
    b.function = function;
    b.subfunction = subfunction;
    b.word1 = word1;
    return b;
}

// Size stamp check shared by every record-filling query.
template <typename Record>
constexpr bool stamped(const Record *r) noexcept
{
    return r->cbStruct == sizeof(Record);
}

} // namespace talvorin
#pragma GCC visibility pop
