// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "requests.hpp"

#include "number.hpp"
#include "records.hpp"

#include <algorithm>

namespace tool {

std::string table_text(std::string_view table, const Words &w)
{
    std::string s = "\n[" + std::string(table) + "]\n";
    for (std::size_t i = 0; i < word_count; ++i) {
        std::string name(word_names[i]);
        name.resize(6, ' '); // as wide as the widest name, "dword4"
        s += name + " = " + hex(w[i], static_cast<int>(word_bits[i] / 4)) + "\n";
    }
    return s;
}

Words reply_words(const smapi_block &b) { return {b.extra, b.word1, b.word2, b.word3, b.dword4, b.dword5}; }

void set_reply_words(smapi_block &b, const Words &w)
{
    b.extra = static_cast<std::uint8_t>(w[0]);
    b.word1 = static_cast<std::uint16_t>(w[1]);
    b.word2 = static_cast<std::uint16_t>(w[2]);
    b.word3 = static_cast<std::uint16_t>(w[3]);
    b.dword4 = w[4];
    b.dword5 = w[5];
}

const ReadRequest *find_read_request(std::string_view table)
{
    for (const ReadRequest &r : read_requests)
        if (r.table == table)
            return &r;
    return nullptr;
}

bool selected_by_word1(std::size_t row)
{
    const ReadRequest &r = read_requests[row];
    for (std::size_t i = 0; i < read_request_count; ++i)
        if (i != row && read_requests[i].function == r.function && read_requests[i].subfunction == r.subfunction)
            return true;
    return false;
}

const ReadRequest *answering(const smapi_block &b, unsigned *status_kind)
{
    unsigned kind = 0;
    for (std::size_t i = 0; i < read_request_count; ++i) {
        const ReadRequest &r = read_requests[i];
        if (r.function != b.function)
            continue;
        kind = kind < 1 ? 1 : kind;
        if (r.subfunction != b.subfunction)
            continue;
        kind = 2;
        if (!selected_by_word1(i) || r.word1 == b.word1)
            return &r;
    }
    *status_kind = kind;
    return nullptr;
}

bool is_read_pair(const smapi_block &b)
{
    return std::ranges::any_of(read_requests, [&](const ReadRequest &r) {
        return r.function == b.function && r.subfunction == b.subfunction;
    });
}

bool is_library_read(const smapi_block &b)
{
    const bool rest_zero = b.word2 == 0 && b.word3 == 0 && b.dword4 == 0 && b.dword5 == 0;
    for (const ReadRequest &r : read_requests) {
        if (r.function != b.function || r.subfunction != b.subfunction)
            continue;
        switch (r.input) {
        case Input::previous: return true;
        case Input::mode:
            if (rest_zero)
                return true;
            break;
        case Input::none:
        case Input::fixed:
            if (rest_zero && b.word1 == (r.input == Input::fixed ? r.word1 : 0))
                return true;
            break;
        }
    }
    return false;
}

smapi_block read_request_block(const ReadRequest &r, std::uint16_t mode, const smapi_block *previous)
{
    smapi_block b{};
    if (r.input == Input::previous && previous)
        b = *previous;
    b.function = r.function;
    b.subfunction = r.subfunction;
    if (r.input == Input::fixed)
        b.word1 = r.word1;
    else if (r.input == Input::mode)
        b.word1 = mode;
    return b;
}

} // namespace tool
