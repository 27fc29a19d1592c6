// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Table rows for the record queries: replies in, whole records, requests,
// status and printed text out.
#pragma once

#include "support.hpp"

#include <functional>

template <typename R>
struct Row {
    std::string what;
    std::vector<Reply> replies;
    std::vector<Bytes> requests;
    R want;                  // every field after cbStruct
    std::string text = "";   // standard output, verbatim
    int status = 0;
};

// Runs each row under every poison: the record and the bytes after it are
// poisoned, cbStruct stamped with sizeof(R); afterwards the whole buffer
// must equal the poison with exactly the members in `fields` set as in
// row.want.
template <typename R, typename Fields>
void run_rows(const std::function<int(int, R *)> &call, const Fields &fields, const std::vector<Row<R>> &rows)
{
    for (const Row<R> &row : rows) {
        for (const std::uint8_t poison : kPoisons) {
            SCOPED_TRACE(row.what + ", poison " + std::to_string(poison));
            EXPECT_EQ(fake::pending(), 0U);
            fake::reset();
            for (const Reply &r : row.replies)
                fake::script(r);
            Poisoned<R> buf(poison);
            buf.stamp(sizeof(R));
            const Poisoned<R> want = buf.with(row.want, fields);

            StdoutCapture out;
            const int status = call(kFd, buf.get());
            EXPECT_EQ(out.take(), row.text);
            EXPECT_EQ(status, row.status);
            expect_requests(row.requests);
            EXPECT_EQ(buf.dump(), want.dump());
        }
    }
}

// Where a field comes from in the reply block, for walking every reply bit.
struct Source {
    enum Kind { Flag, Byte, Word } kind;
    int at;
    int bit = 0;

    unsigned of(const Bytes &b) const
    {
        switch (kind) {
        case Flag: return (b[at] >> bit) & 1U;
        case Byte: return b[at];
        case Word: return b[at] | unsigned(b[at + 1]) << 8;
        }
        return 0;
    }
};
constexpr Source flag(int at, int bit) { return {Source::Flag, at, bit}; }
constexpr Source byte_at(int at) { return {Source::Byte, at}; }
constexpr Source word_at(int at) { return {Source::Word, at}; }

template <typename R>
using Map = std::vector<std::function<void(R &, const Bytes &)>>;

template <typename R, typename M>
std::function<void(R &, const Bytes &)> from(M R::*m, Source s)
{
    return [m, s](R &r, const Bytes &b) { r.*m = M(s.of(b)); };
}

// Rows for every reply with one bit set and every reply with one bit
// clear, plus all-zero and all-one replies; `map` gives each field's source.
template <typename R>
std::vector<Row<R>> bit_walk(const Bytes &request, const Map<R> &map)
{
    std::vector<Bytes> replies = {Bytes{}, kOnes};
    for (int i = 0; i < 128; ++i) {
        Bytes one{}, all_but = replies[1];
        one[i / 8] = std::uint8_t(1U << (i % 8));
        all_but[i / 8] = std::uint8_t(~one[i / 8]);
        replies.push_back(one);
        replies.push_back(all_but);
    }
    std::vector<Row<R>> rows;
    for (const Bytes &reply : replies) {
        R want{};
        for (const auto &set : map)
            set(want, reply);
        rows.push_back({"reply " + hex(reply), {ok(reply)}, {request}, want});
    }
    return rows;
}
