// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The firmware's read requests, as the library makes them: one table from
// which the simulator's built-in machine, its profile reader and writer,
// talvorinctl dump's query list, raw's guard and talvorinctl's printers
// are made.  A new read request is one more row.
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

// What a read request carries besides its function and sub-function.
enum class Input : std::uint8_t {
    none,     // every input zero
    fixed,    // word1 = ReadRequest::word1, the rest zero
    mode,     // word1 = a mode the caller chooses, the rest zero
    previous, // the reply of the request before it in the table, sent back
};

struct ReadRequest {
    std::string_view table; // its table in profiles
    std::string_view label; // in messages
    std::uint8_t function;
    std::uint8_t subfunction;
    Input input;
    std::uint16_t word1;    // Input::fixed: the value word1 carries
    Words defaults;         // the simulator's built-in machine answers this
};

// In the order talvorinctl show makes them.  Where two rows share a
// function and sub-function, word1 tells them apart (the selectors).
inline constexpr ReadRequest read_requests[] = {
    // BCD pairs 20 26, 12 31 and 1 05, with something in the unused upper
    // halves of dword4 and dword5.
    {"bios", "BIOS information", SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_BIOS, Input::none, 0,
     {0, 0x0131, 0x0100, 0x2026, 0x00011231, 0x00020105}},
    {"bios_sub8", "BIOS information, second request", SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_BIOS_EXTRA,
     Input::previous, 0, {0, 0x0312, 0, 0, 0, 0}},
    // The high word3 byte escapes through 0xFE to 1600 in dword4.
    {"cpu", "CPU information", SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_CPU, Input::none, 0,
     {0, 0x0106, 0x0F02, 0xFE08, 1600, 0}},
    {"display_info", "display information", SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_DISPLAY, Input::fixed,
     SMAPI_SYSINFO_DISPLAY_INPUT, {0, 0x0102, 0x0400, 0, 0, 0}},
    {"docking", "docking information", SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_DOCKING, Input::none, 0,
     {0x41, 0x0002, 0, 0, 0, 0}},
    {"ultrabay", "Ultrabay information", SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_ULTRABAY, Input::none, 0,
     {0, 0, 0x1000, 0, 0, 0}},
    {"sensor", "sensor information", SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_SENSOR, Input::none, 0,
     {0, 0, 0x0500, 0, 0, 0}},
    {"refresh", "screen refresh information", SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_REFRESH, Input::mode, 0,
     {0, 0, 0x0049, 0, 0, 0}},
    {"slave", "slave controller information", SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_SLAVE, Input::none, 0,
     {0, 0, 0x0201, 0, 0, 0}},
    // Capability byte 1 in both; item 0 on at power-on (selector 0), items
    // 0, 3 and 5 on now (selector 1).
    {"display.selector0", "display, selector 0", SMAPI_FN_DISPLAY, SMAPI_SUB_READ, Input::fixed, STATESEL_0,
     {0, 0, 0x0101, 0, 0, 0}},
    {"display.selector1", "display, selector 1", SMAPI_FN_DISPLAY, SMAPI_SUB_READ, Input::fixed, STATESEL_1,
     {0, 0, 0x4101, 0, 1, 0}},
    // Mode 1 in the low byte, mode 2 in the high byte.
    {"power", "power expenditure modes", SMAPI_FN_POWER, SMAPI_SUB_READ, Input::none, 0, {0, 0, 0x0201, 0, 0, 0}},
};
inline constexpr std::size_t read_request_count = std::size(read_requests);

// The row of a table name; a name that is not there does not compile where
// it is asked for in a constant expression.
constexpr std::size_t read_request_index(std::string_view table)
{
    for (std::size_t i = 0; i < read_request_count; ++i)
        if (read_requests[i].table == table)
            return i;
    throw "not a read request's table";
}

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
