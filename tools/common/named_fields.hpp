// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The fields that talvorinctl shows, by name, as bits of the reply words the
// library decodes them from, and as members of the records it decodes them
// into.  The simulator reads them in profiles; talvorinctl dump writes them
// beside the raw words; talvorinctl and talvorind read and pass the records
// by them (records.hpp).  One table, so that none can drift apart.
#pragma once

#include "requests.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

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

// Where a field lies in its C record (talvorin.h); size 0 for a value that
// has a call of its own and no member (a display item, a power mode).
struct Member {
    std::string_view name;
    std::uint16_t offset = 0;
    std::uint8_t size = 0;
};

// A member of a record of talvorin.h: its name as written there, its place.
#define TOOL_MEMBER(type, member) ::tool::Member{#member, offsetof(type, member), sizeof(type::member)}

struct NamedField {
    std::string_view table; // the profile table ("bios", "display.selector1")
    std::string_view name;  // talvorinctl's name, the record's member, the service's key
    std::uint16_t offset = 0; // the member's offset in its record
    Form form;
    Word word;
    std::uint8_t shift = 0; // lowest bit within word
    std::uint8_t width = 8; // bits
    Word wide = Word::extra; // Form::escape: the word the value escapes to
    std::uint8_t size = 0;   // the member's size; 0: not a member
};

namespace detail {

constexpr NamedField field(std::string_view t, const Member &m, Form form, Word w, std::uint8_t shift, std::uint8_t width,
                           Word wide = Word::extra)
{
    return {t, m.name, m.offset, form, w, shift, width, wide, m.size};
}
constexpr NamedField num(std::string_view t, const Member &m, Word w, std::uint8_t shift, std::uint8_t width)
{
    return field(t, m, Form::number, w, shift, width);
}
constexpr NamedField bcd(std::string_view t, const Member &m, Word w, std::uint8_t shift)
{
    return field(t, m, Form::bcd, w, shift, 8);
}
constexpr NamedField bit(std::string_view t, const Member &m, Word w, std::uint8_t b)
{
    return field(t, m, Form::flag, w, b, 1);
}
// A value that is not a member of a record.
constexpr Member value(std::string_view name) { return {name, 0, 0}; }

#define TOOL_BIOS(m) TOOL_MEMBER(talvorin_BiosInfo, m)
#define TOOL_CPU(m) TOOL_MEMBER(talvorin_CpuInfo, m)
#define TOOL_DISPLAY_INFO(m) TOOL_MEMBER(talvorin_DisplayInfo, m)
#define TOOL_DOCKING(m) TOOL_MEMBER(talvorin_DockingInfo, m)
#define TOOL_ULTRABAY(m) TOOL_MEMBER(talvorin_UltrabayInfo, m)
#define TOOL_SENSOR(m) TOOL_MEMBER(talvorin_SensorInfo, m)
#define TOOL_REFRESH(m) TOOL_MEMBER(talvorin_ScreenRefreshInfo, m)
#define TOOL_SLAVE(m) TOOL_MEMBER(talvorin_SlaveControllerInfo, m)
#define TOOL_CAPABILITY(m) TOOL_MEMBER(talvorin_DisplayCapability, m)

// A display selector's table: the capability record's two members, then
// the six items, each read by a call of its own.
#define TOOL_DISPLAY_FIELDS(t)                                                                                  \
    bit(t, TOOL_CAPABILITY(fWord2Bit0), Word::word2, 0), field(t, TOOL_CAPABILITY(eKind), Form::kind, Word::word2, 0, 8), \
        bit(t, value("item0"), Word::word2, 8), bit(t, value("item1"), Word::word2, 9),                          \
        bit(t, value("item2"), Word::word2, 10), bit(t, value("item3"), Word::word2, 14),                        \
        bit(t, value("item4"), Word::word2, 15), bit(t, value("item5"), Word::dword4, 0)

// In talvorinctl's order within each table, which is the record's.
inline constexpr NamedField named_fields[] = {
    num("bios", TOOL_BIOS(wWord1), Word::word1, 0, 16),
    num("bios", TOOL_BIOS(wWord2), Word::word2, 0, 16),
    bcd("bios", TOOL_BIOS(wWord3High), Word::word3, 8),
    bcd("bios", TOOL_BIOS(wWord3Low), Word::word3, 0),
    bcd("bios", TOOL_BIOS(wDword4High), Word::dword4, 8),
    bcd("bios", TOOL_BIOS(wDword4Low), Word::dword4, 0),
    bcd("bios", TOOL_BIOS(wDword5High), Word::dword5, 8),
    bcd("bios", TOOL_BIOS(wDword5Low), Word::dword5, 0),
    bcd("bios_sub8", TOOL_BIOS(wSub8High), Word::word1, 8),
    bcd("bios_sub8", TOOL_BIOS(wSub8Low), Word::word1, 0),
    num("cpu", TOOL_CPU(wWord1Low), Word::word1, 0, 8),
    num("cpu", TOOL_CPU(wWord2High), Word::word2, 8, 8),
    num("cpu", TOOL_CPU(wWord2Low), Word::word2, 0, 8),
    field("cpu", TOOL_CPU(wWord3High), Form::escape, Word::word3, 8, 8, Word::dword4),
    field("cpu", TOOL_CPU(wWord3Low), Form::escape, Word::word3, 0, 8, Word::dword5),
    num("display_info", TOOL_DISPLAY_INFO(bWord1High), Word::word1, 8, 8),
    num("display_info", TOOL_DISPLAY_INFO(bWord1Low), Word::word1, 0, 8),
    num("display_info", TOOL_DISPLAY_INFO(bWord2High), Word::word2, 8, 8),
    num("display_info", TOOL_DISPLAY_INFO(bWord2Low), Word::word2, 0, 8),
    num("docking", TOOL_DOCKING(wWord1), Word::word1, 0, 16),
    bit("docking", TOOL_DOCKING(fExtraBit0), Word::extra, 0),
    bit("docking", TOOL_DOCKING(fExtraBit6), Word::extra, 6),
    bit("docking", TOOL_DOCKING(fExtraBit7), Word::extra, 7),
    num("ultrabay", TOOL_ULTRABAY(bWord2High), Word::word2, 8, 8),
    num("ultrabay", TOOL_ULTRABAY(bWord2Low), Word::word2, 0, 8),
    bit("sensor", TOOL_SENSOR(fWord2Bit8), Word::word2, 8),
    bit("sensor", TOOL_SENSOR(fWord2Bit9), Word::word2, 9),
    bit("sensor", TOOL_SENSOR(fWord2Bit10), Word::word2, 10),
    bit("refresh", TOOL_REFRESH(fWord2Bit3), Word::word2, 3),
    bit("refresh", TOOL_REFRESH(fWord2Bit7), Word::word2, 7),
    bit("refresh", TOOL_REFRESH(fWord2Bit4), Word::word2, 4),
    bit("refresh", TOOL_REFRESH(fWord2Bit0), Word::word2, 0),
    bit("refresh", TOOL_REFRESH(fWord2Bit5), Word::word2, 5),
    bit("refresh", TOOL_REFRESH(fWord2Bit1), Word::word2, 1),
    bit("refresh", TOOL_REFRESH(fWord2Bit2), Word::word2, 2),
    bit("refresh", TOOL_REFRESH(fWord2Bit6), Word::word2, 6),
    field("slave", TOOL_SLAVE(fExtraZero), Form::zero_flag, Word::extra, 0, 8),
    field("slave", TOOL_SLAVE(achWord2), Form::byte_pair, Word::word2, 0, 16),
    field("slave", TOOL_SLAVE(wWord2High), Form::bcd_or_none, Word::word2, 8, 8),
    field("slave", TOOL_SLAVE(wWord2Low), Form::bcd_or_none, Word::word2, 0, 8),
    TOOL_DISPLAY_FIELDS("display.selector0"),
    TOOL_DISPLAY_FIELDS("display.selector1"),
    field("power", value("low"), Form::mode, Word::word2, 0, 8),
    field("power", value("high"), Form::mode, Word::word2, 8, 8),
};
#undef TOOL_DISPLAY_FIELDS
#undef TOOL_BIOS
#undef TOOL_CPU
#undef TOOL_DISPLAY_INFO
#undef TOOL_DOCKING
#undef TOOL_ULTRABAY
#undef TOOL_SENSOR
#undef TOOL_REFRESH
#undef TOOL_SLAVE
#undef TOOL_CAPABILITY
#undef TOOL_MEMBER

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

// How many named fields a table has.
constexpr std::size_t named_field_count(std::string_view table)
{
    std::size_t n = 0;
    for (const NamedField &f : detail::named_fields)
        n += f.table == table;
    return n;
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
