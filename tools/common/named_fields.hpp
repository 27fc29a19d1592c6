// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The fields that talvorinctl shows, by name, as bits of the reply words the
// library decodes them from.  The simulator reads them in profiles;
// talvorinctl dump writes them beside the raw words.  One table, so that the
// two cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// The reply fields of one request, in block order (byte 1 on).
enum class Word : std::uint8_t { extra, word1, word2, word3, dword4, dword5 };
inline constexpr std::size_t word_count = 6;
inline constexpr std::string_view word_names[word_count] = {"extra", "word1", "word2", "word3", "dword4", "dword5"};
inline constexpr unsigned word_bits[word_count] = {8, 16, 16, 16, 32, 32};
using Words = std::array<std::uint32_t, word_count>;

inline std::string_view name_of(Word w) { return word_names[static_cast<unsigned>(w)]; }

// How a field's value is written, and how it sits in its bits.
enum class Form : std::uint8_t {
    number,      // the bits as an unsigned integer (talvorinctl: hex)
    bcd,         // a BCD byte, in decimal 0..99
    bcd_or_none, // a BCD byte, or 0xffff when the whole word is 0xffff
    flag,        // one bit: true or false
    zero_flag,   // true when the byte is 0
    kind,        // the display capability kind: the byte, 0 or 1
    mode,        // a power mode: the byte, 0, 1 or 2
    escape,      // a byte, or 0xfe there and bits 15..0 of the wide word
    byte_pair,   // [high, low] bytes of a word
};

struct NamedField {
    std::string_view table; // the profile table ("bios", "display.selector1")
    std::string_view name;  // talvorinctl's name
    Form form;
    Word word;
    std::uint8_t shift = 0; // lowest bit within word
    std::uint8_t width = 8; // bits
    Word wide = Word::extra; // Form::escape: the word the value escapes to
};

namespace detail {

constexpr NamedField num(std::string_view t, std::string_view n, Word w, std::uint8_t shift, std::uint8_t width)
{
    return {t, n, Form::number, w, shift, width};
}
constexpr NamedField bcd(std::string_view t, std::string_view n, Word w, std::uint8_t shift)
{
    return {t, n, Form::bcd, w, shift, 8};
}
constexpr NamedField bit(std::string_view t, std::string_view n, Word w, std::uint8_t b)
{
    return {t, n, Form::flag, w, b, 1};
}

#define TOOL_DISPLAY_FIELDS(t)                                                                         \
    bit(t, "fWord2Bit0", Word::word2, 0), NamedField{t, "eKind", Form::kind, Word::word2, 0, 8},      \
        bit(t, "item0", Word::word2, 8), bit(t, "item1", Word::word2, 9), bit(t, "item2", Word::word2, 10), \
        bit(t, "item3", Word::word2, 14), bit(t, "item4", Word::word2, 15), bit(t, "item5", Word::dword4, 0)

// In talvorinctl's order within each table.
inline constexpr NamedField named_fields[] = {
    num("bios", "wWord1", Word::word1, 0, 16),
    num("bios", "wWord2", Word::word2, 0, 16),
    bcd("bios", "wWord3High", Word::word3, 8),
    bcd("bios", "wWord3Low", Word::word3, 0),
    bcd("bios", "wDword4High", Word::dword4, 8),
    bcd("bios", "wDword4Low", Word::dword4, 0),
    bcd("bios", "wDword5High", Word::dword5, 8),
    bcd("bios", "wDword5Low", Word::dword5, 0),
    bcd("bios_sub8", "wSub8High", Word::word1, 8),
    bcd("bios_sub8", "wSub8Low", Word::word1, 0),
    num("cpu", "wWord1Low", Word::word1, 0, 8),
    num("cpu", "wWord2High", Word::word2, 8, 8),
    num("cpu", "wWord2Low", Word::word2, 0, 8),
    {"cpu", "wWord3High", Form::escape, Word::word3, 8, 8, Word::dword4},
    {"cpu", "wWord3Low", Form::escape, Word::word3, 0, 8, Word::dword5},
    num("display_info", "bWord1High", Word::word1, 8, 8),
    num("display_info", "bWord1Low", Word::word1, 0, 8),
    num("display_info", "bWord2High", Word::word2, 8, 8),
    num("display_info", "bWord2Low", Word::word2, 0, 8),
    num("docking", "wWord1", Word::word1, 0, 16),
    bit("docking", "fExtraBit0", Word::extra, 0),
    bit("docking", "fExtraBit6", Word::extra, 6),
    bit("docking", "fExtraBit7", Word::extra, 7),
    num("ultrabay", "bWord2High", Word::word2, 8, 8),
    num("ultrabay", "bWord2Low", Word::word2, 0, 8),
    bit("sensor", "fWord2Bit8", Word::word2, 8),
    bit("sensor", "fWord2Bit9", Word::word2, 9),
    bit("sensor", "fWord2Bit10", Word::word2, 10),
    bit("refresh", "fWord2Bit3", Word::word2, 3),
    bit("refresh", "fWord2Bit7", Word::word2, 7),
    bit("refresh", "fWord2Bit4", Word::word2, 4),
    bit("refresh", "fWord2Bit0", Word::word2, 0),
    bit("refresh", "fWord2Bit5", Word::word2, 5),
    bit("refresh", "fWord2Bit1", Word::word2, 1),
    bit("refresh", "fWord2Bit2", Word::word2, 2),
    bit("refresh", "fWord2Bit6", Word::word2, 6),
    {"slave", "fExtraZero", Form::zero_flag, Word::extra, 0, 8},
    {"slave", "achWord2", Form::byte_pair, Word::word2, 0, 16},
    {"slave", "wWord2High", Form::bcd_or_none, Word::word2, 8, 8},
    {"slave", "wWord2Low", Form::bcd_or_none, Word::word2, 0, 8},
    TOOL_DISPLAY_FIELDS("display.selector0"),
    TOOL_DISPLAY_FIELDS("display.selector1"),
    {"power", "low", Form::mode, Word::word2, 0, 8},
    {"power", "high", Form::mode, Word::word2, 8, 8},
};
#undef TOOL_DISPLAY_FIELDS

constexpr std::uint32_t mask_of(unsigned width) { return width >= 32 ? 0xFFFFFFFFU : (1U << width) - 1U; }
constexpr bool is_bcd(unsigned byte) { return (byte >> 4) <= 9 && (byte & 0x0FU) <= 9; }

} // namespace detail

inline constexpr std::uint8_t cpu_escape = 0xFE;
inline constexpr std::uint32_t no_value = 0xFFFF;

// The named fields of a table, in talvorinctl's order.
inline std::vector<const NamedField *> named_fields_of(std::string_view table)
{
    std::vector<const NamedField *> out;
    for (const NamedField &f : detail::named_fields)
        if (f.table == table)
            out.push_back(&f);
    return out;
}

inline const NamedField *find_named_field(std::string_view table, std::string_view name)
{
    for (const NamedField &f : detail::named_fields)
        if (f.table == table && f.name == name)
            return &f;
    return nullptr;
}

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
inline std::optional<std::vector<Claim>> encode(const NamedField &f, const FieldValue &v, std::string *why)
{
    using detail::mask_of;
    const std::uint32_t mask = mask_of(f.width) << f.shift;
    const auto at = [&](std::uint32_t value) { return Claim{f.word, mask, (value << f.shift) & mask}; };
    const auto integer_in = [&](std::int64_t max, const char *range) -> std::optional<std::uint32_t> {
        if (v.kind != FieldValue::integer || v.i < 0 || v.i > max) {
            *why = std::string(v.kind == FieldValue::integer ? "is out of range (" : "must be an integer (") + range + ")";
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(v.i);
    };
    const auto boolean = [&]() -> std::optional<bool> {
        if (v.kind != FieldValue::boolean) {
            *why = "must be true or false";
            return std::nullopt;
        }
        return v.b;
    };
    switch (f.form) {
    case Form::number: {
        char range[32];
        std::snprintf(range, sizeof range, "0..0x%x", static_cast<unsigned>(mask_of(f.width)));
        const auto x = integer_in(mask_of(f.width), range);
        if (!x)
            return std::nullopt;
        return std::vector<Claim>{at(*x)};
    }
    case Form::bcd:
    case Form::bcd_or_none: {
        const bool none_ok = f.form == Form::bcd_or_none;
        if (none_ok && v.kind == FieldValue::integer && v.i == no_value)
            return std::vector<Claim>{{f.word, 0xFFFF, 0xFFFF}};
        const auto x = integer_in(99, none_ok ? "0..99 in decimal, or 0xffff for no value" : "0..99 in decimal");
        if (!x)
            return std::nullopt;
        return std::vector<Claim>{at((*x / 10) << 4 | *x % 10)};
    }
    case Form::flag: {
        const auto x = boolean();
        if (!x)
            return std::nullopt;
        return std::vector<Claim>{at(*x ? 1 : 0)};
    }
    case Form::zero_flag: {
        const auto x = boolean();
        if (!x)
            return std::nullopt;
        return std::vector<Claim>{at(*x ? 0 : 1)};
    }
    case Form::kind: {
        const auto x = integer_in(1, "0 or 1");
        if (!x)
            return std::nullopt;
        return std::vector<Claim>{at(*x)};
    }
    case Form::mode: {
        const auto x = integer_in(2, "0, 1 or 2");
        if (!x)
            return std::nullopt;
        return std::vector<Claim>{at(*x)};
    }
    case Form::escape: {
        const auto x = integer_in(0xFFFF, "0..0xffff");
        if (!x)
            return std::nullopt;
        if (*x <= 0xFF && *x != cpu_escape)
            return std::vector<Claim>{at(*x)};
        return std::vector<Claim>{at(cpu_escape), {f.wide, 0xFFFF, *x}};
    }
    case Form::byte_pair: {
        const auto byte = [](std::int64_t b) { return b >= 0 && b <= 0xFF; };
        if (v.kind != FieldValue::pair || !byte(v.pair_values[0]) || !byte(v.pair_values[1])) {
            *why = "must be an array of two bytes, [high, low]";
            return std::nullopt;
        }
        return std::vector<Claim>{at(static_cast<std::uint32_t>(v.pair_values[0] << 8 | v.pair_values[1]))};
    }
    }
    *why = "cannot be given by name";
    return std::nullopt;
}

// A field as the library decodes it from the words.  text is the value as a
// profile gives it by name; when the value has no such form (a byte that is
// not BCD, a capability or mode the library does not know), text says what
// talvorinctl shows and by_name is false.
struct Decoded {
    std::string text;
    bool by_name = true;
};

inline Decoded decode(const NamedField &f, const Words &w)
{
    const std::uint32_t word = w[static_cast<unsigned>(f.word)];
    const std::uint32_t v = (word >> f.shift) & detail::mask_of(f.width);
    char buf[48];
    const auto hex = [&](std::uint32_t x, int digits) {
        std::snprintf(buf, sizeof buf, "0x%0*x", digits, static_cast<unsigned>(x));
        return std::string(buf);
    };
    switch (f.form) {
    case Form::number:
        return {hex(v, (f.width + 3) / 4)};
    case Form::bcd_or_none:
        if (word == no_value)
            return {"0xffff"};
        [[fallthrough]];
    case Form::bcd:
        if (v != 0xFF && detail::is_bcd(v))
            return {std::to_string((v >> 4) * 10 + (v & 0x0F))};
        return {hex(v, 2) + " (not BCD)", false};
    case Form::flag:
        return {v ? "true" : "false"};
    case Form::zero_flag:
        return {v == 0 ? "true" : "false"};
    case Form::kind:
        if (v <= 1)
            return {std::to_string(v)};
        return {"other (byte " + hex(v, 2) + ")", false};
    case Form::mode:
        if (v <= 2)
            return {std::to_string(v)};
        return {"other (byte " + hex(v, 2) + ")", false};
    case Form::escape:
        if (v == cpu_escape)
            return {std::to_string(w[static_cast<unsigned>(f.wide)] & 0xFFFF)};
        return {std::to_string(v)};
    case Form::byte_pair:
        return {"[" + hex(v >> 8, 2) + ", " + hex(v & 0xFF, 2) + "]"};
    }
    return {"?", false};
}

} // namespace tool
