// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The reply fields by name (each request's, in the record table): found by
// their table, and their values read from profiles and written as
// talvorinctl shows them.  The simulator reads them in profiles;
// talvorinctl dump writes them beside the raw words.
#pragma once

#include "requests.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

namespace detail {

constexpr std::uint32_t mask_of(unsigned width) { return width >= 32 ? 0xFFFFFFFFU : (1U << width) - 1U; }
constexpr bool is_bcd(unsigned byte) { return (byte >> 4) <= 9 && (byte & 0x0FU) <= 9; }

} // namespace detail

inline constexpr std::uint8_t cpu_escape = 0xFE;
inline constexpr std::uint32_t no_value = 0xFFFF;

// The named fields of a table, in talvorinctl's order; none for a table
// that is not a read request's.
std::vector<const NamedField *> named_fields_of(std::string_view table);

// A table's field of this name, or nullptr.
const NamedField *find_named_field(std::string_view table, std::string_view name);

// A value as a profile gives it.
struct FieldValue {
    enum Kind : std::uint8_t { integer, boolean, pair, other } kind = other;
    std::int64_t i = 0;
    bool b = false;
    std::int64_t pair_values[2] = {0, 0};
};

// Bits of one word that a field sets.
struct Claim {
    Word word;
    std::uint32_t mask;
    std::uint32_t bits;
};

// The bits a field's value sets, or nullopt with *why saying what the value
// must be.
std::optional<std::vector<Claim>> encode(const NamedField &f, const FieldValue &v, std::string *why);

// A field as the library decodes it from the words.  text is the value as a
// profile gives it by name; when the value has no such form (a byte that is
// not BCD, a capability or mode the library does not know), text says what
// talvorinctl shows and by_name is false.
struct Decoded {
    std::string text;
    bool by_name = true;
};

Decoded decode(const NamedField &f, const Words &w);

} // namespace tool
