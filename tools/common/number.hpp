// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Numbers on command lines and in profiles: decimal or 0x hex, the whole
// text, no sign, no spaces and no octal (010 is ten); and numbers as the
// tools print them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tool {

// The value of s; nullopt when s is not such a number.  A number too large
// for 64 bits reads as UINT64_MAX, which lies outside every range a caller
// checks.
std::optional<std::uint64_t> parse_number(std::string_view s);

// "0x" and v in at least digits lowercase hex digits: hex(0x1f, 4) is
// "0x001f".
std::string hex(std::uint32_t v, int digits);

} // namespace tool
