// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The firmware's read requests as the library makes them, and the fields of
// their replies by name.  Each request's row lies in the record table
// (records.hpp) beside the record it fills; the reads that fill no record
// are here.  The simulator's built-in machine, its profile reader and
// writer, talvorinctl dump's query list, raw's guard and talvorinctl's
// printers read them.
#pragma once

#include "talvorin.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tool {

// The reply words of a request, in block order (byte 1 on).
enum class Word : std::uint8_t { extra, word1, word2, word3, dword4, dword5 };
inline constexpr std::size_t word_count = 6;
inline constexpr std::string_view word_names[word_count] = {"extra", "word1", "word2", "word3", "dword4", "dword5"};
inline constexpr unsigned word_bits[word_count] = {8, 16, 16, 16, 32, 32};
using Words = std::array<std::uint32_t, word_count>;

inline std::string_view name_of(Word w) { return word_names[static_cast<unsigned>(w)]; }

// A profile's table of the words: "\n[TABLE]\n", then one line a word,
// "extra  = 0x00", in block order and at the word's width.
std::string table_text(std::string_view table, const Words &w);

// The reply words of a block, and a block's reply words set (byte 0 as it was).
Words reply_words(const smapi_block &b);
void set_reply_words(smapi_block &b, const Words &w);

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

// A field of a reply, by name: the bits of the reply words the library
// decodes it from, and the member of the record it decodes it into.
struct NamedField {
    std::string_view name{};  // talvorinctl's name, the record's member, the service's key
    std::uint16_t offset = 0; // the member's offset in its record
    Form form = Form::number;
    Word word = Word::extra;
    std::uint8_t shift = 0;  // lowest bit within word
    std::uint8_t width = 8;  // bits
    Word wide = Word::extra; // Form::escape: the word the value escapes to
    std::uint8_t size = 0;   // the member's size; 0: not a member
};

// The fields of one reply, in talvorinctl's order, which is the record's.
struct NamedFields {
    static constexpr std::size_t capacity = 8;
    std::array<NamedField, capacity> at{};
    std::size_t count = 0;
    constexpr const NamedField *begin() const { return at.data(); }
    constexpr const NamedField *end() const { return at.data() + count; }
};

// The constructors of a request's fields, for its row.
namespace detail {

constexpr NamedField of(const Member &m, Form form, Word w, std::uint8_t shift, std::uint8_t width,
                        Word wide = Word::extra)
{
    return {m.name, m.offset, form, w, shift, width, wide, m.size};
}
constexpr NamedField num(const Member &m, Word w, std::uint8_t shift, std::uint8_t width)
{
    return of(m, Form::number, w, shift, width);
}
constexpr NamedField bcd(const Member &m, Word w, std::uint8_t shift) { return of(m, Form::bcd, w, shift, 8); }
constexpr NamedField bit(const Member &m, Word w, std::uint8_t b) { return of(m, Form::flag, w, b, 1); }
// A value that is not a member of a record.
constexpr Member value(std::string_view name) { return {name, 0, 0}; }

template <typename... Field>
constexpr NamedFields list(const Field &...f)
{
    static_assert(sizeof...(Field) <= NamedFields::capacity, "more fields than NamedFields holds");
    return {{f...}, sizeof...(Field)};
}

} // namespace detail

// What a read request carries besides its function and sub-function.
enum class Input : std::uint8_t {
    none,     // every input zero
    fixed,    // word1 = ReadRequest::word1, the rest zero
    mode,     // word1 = a mode the caller chooses, the rest zero
    previous, // the reply of the request before it in the table, sent back
};

struct ReadRequest {
    std::string_view table{}; // its table in profiles; "" for no request
    std::string_view label{}; // in messages
    std::uint8_t function = 0;
    std::uint8_t subfunction = 0;
    Input input = Input::none;
    std::uint16_t word1 = 0; // Input::fixed: the value word1 carries
    Words defaults{};        // the simulator's built-in machine answers this
    NamedFields fields;      // the reply's fields by name
};

// The read requests that fill no record, after the records' in
// tool::read_requests (records.hpp): the power modes, one call each.
inline constexpr ReadRequest reads_without_record[] = {
    // Mode 1 in the low byte, mode 2 in the high byte.
    {.table = "power", .label = "power expenditure modes", .function = SMAPI_FN_POWER, .subfunction = SMAPI_SUB_READ,
     .defaults = {0, 0, 0x0201, 0, 0, 0},
     .fields = detail::list(detail::of(detail::value("low"), Form::mode, Word::word2, 0, 8),
                            detail::of(detail::value("high"), Form::mode, Word::word2, 8, 8))},
};

// The row of a table name, or nullptr.
const ReadRequest *find_read_request(std::string_view table);

// True when another row shares this row's function and sub-function, so
// that word1 tells which of them a request is.
bool selected_by_word1(std::size_t row);

// The row that answers a request of the library's shape (the inputs aside
// from word1 not looked at): nullptr, with why in *status_kind: 0 no row has
// the function, 1 none has the sub-function, 2 none takes this word1.
const ReadRequest *answering(const smapi_block &b, unsigned *status_kind);

// True when b is a request the library makes to read, inputs and all.
bool is_library_read(const smapi_block &b);

// True when some row has b's function and sub-function.
bool is_read_pair(const smapi_block &b);

// The request a row makes (Input::mode: with mode in word1;
// Input::previous: the block given, function and sub-function set).
smapi_block read_request_block(const ReadRequest &r, std::uint16_t mode = 0, const smapi_block *previous = nullptr);

} // namespace tool
