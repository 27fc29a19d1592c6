// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// What the server decides, apart from the system calls that carry it out:
// the caller's verdict for an outcome and the reply span written back; and
// the outcome's one parser and printer.
#include "outcome.hpp"
#include "verdict.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using sim::Outcome;
using sim::Span;
using sim::Verdict;

// An outcome fills at most one of val and err, and the other stays 0. A firmware status does not
// carry its byte into the verdict: 0x84 becomes an error with SMAPI_ERRNO_STATUS in err. A
// positive ret is a value and not an error, up to 2147483647, the largest 32-bit signed result.
TEST(Verdict, OfEveryOutcome)
{
    const struct {
        Outcome o;
        Verdict::Kind kind;
        std::int64_t val;
        int err;
    } cases[] = {
        {{Outcome::ok, 0}, Verdict::value, 0, 0},
        {{Outcome::status, 0x84}, Verdict::error, 0, SMAPI_ERRNO_STATUS},
        {{Outcome::error, 7}, Verdict::error, 0, 7},
        {{Outcome::ret, 3}, Verdict::value, 3, 0},
        {{Outcome::ret, 2147483647}, Verdict::value, 2147483647, 0},
        {{Outcome::efault, 0}, Verdict::error, 0, EFAULT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(sim::to_string(c.o));
        const Verdict v = sim::verdict_of(c.o);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.val, c.val);
        EXPECT_EQ(v.err, c.err);
        // Not a column of the table, because it must be -1 for every outcome listed.
        EXPECT_EQ(v.srcfd, -1);
    }
}

// A span is half-open: first is the first differing byte and end is one past the last. With whole
// set it is the full block whether or not anything differs. Without it, equal blocks give the
// empty span {all, all}, not {0, 0}.
TEST(Verdict, ReplySpanCoversOnlyWhatDiffers)
{
    smapi_block req{};
    req.function = 0x10;
    req.word1 = 1;
    // Each reply starts as a copy of the request, so the fields a row changes are its only
    // differences.
    const auto with = [&](auto change) {
        smapi_block b = req;
        change(b);
        return b;
    };
    const std::size_t all = sizeof(smapi_block);
    // The offsets rely on little-endian fields in a 16-byte block. 0x01000000 in dword5 touches
    // only byte 15, giving {15, 16}. 0x00010000 in dword4 touches its third byte, offset 8 + 2 =
    // 10, so the span from extra at byte 1 ends at 11, and the equal bytes between are included.
    const struct {
        const char *what;
        smapi_block reply;
        bool whole;
        Span span;
    } cases[] = {
        {"nothing differs", req, false, {all, all}},
        {"nothing differs, whole", req, true, {0, all}},
        {"a firmware status: byte 0 alone", with([](smapi_block &b) { b.status = 0x84; }), false, {0, 1}},
        {"the last byte", with([](smapi_block &b) { b.dword5 = 0x01000000; }), false, {all - 1, all}},
        {"two bytes apart: all between", with([](smapi_block &b) { b.extra = 1; b.dword4 = 0x00010000; }), false,
         {1, offsetof(smapi_block, dword4) + 3}},
        {"a difference, whole", with([](smapi_block &b) { b.word2 = 5; }), true, {0, all}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Span s = sim::reply_span(req, c.reply, c.whole);
        EXPECT_EQ(s.first, c.span.first);
        EXPECT_EQ(s.end, c.span.end);
        // Outside the span the two blocks agree.
        const auto *a = reinterpret_cast<const unsigned char *>(&req);
        const auto *b = reinterpret_cast<const unsigned char *>(&c.reply);
        EXPECT_EQ(std::memcmp(a, b, s.first), 0);
        // For the empty span the comparison above covers the full block and this one covers zero
        // bytes.
        EXPECT_EQ(std::memcmp(a + s.end, b + s.end, all - s.end), 0);
    }
}

// The traced flag widens what the parser takes: "ok" and "status:0" are refused without it and
// accepted with it. Numbers may be decimal or hex, but a status prints as two hex digits, so
// "status:132" comes back as "status:0x84". The last row is too large for 64 bits and must be
// refused, not wrapped into range.
TEST(Outcomes, ParsedAndPrintedAlike)
{
    const struct {
        const char *text;
        bool traced;
        std::optional<Outcome> want;
        const char *printed; // nullptr: as given
    } cases[] = {
        {"status:0x84", false, Outcome{Outcome::status, 0x84}, nullptr},
        {"status:132", false, Outcome{Outcome::status, 0x84}, "status:0x84"},
        {"status:255", false, Outcome{Outcome::status, 255}, "status:0xff"},
        {"status:256", false, std::nullopt, nullptr},
        {"status:0", false, std::nullopt, nullptr},
        {"status:0", true, Outcome{Outcome::status, 0}, "status:0x00"},
        {"errno:5", false, Outcome{Outcome::error, 5}, nullptr},
        {"errno:4095", false, Outcome{Outcome::error, 4095}, nullptr},
        {"errno:4096", false, std::nullopt, nullptr},
        {"errno:0", false, std::nullopt, nullptr},
        {"return:1", false, Outcome{Outcome::ret, 1}, nullptr},
        {"return:2147483647", false, Outcome{Outcome::ret, 2147483647}, nullptr},
        {"return:2147483648", false, std::nullopt, nullptr},
        {"ok", false, std::nullopt, nullptr},
        {"ok", true, Outcome{Outcome::ok, 0}, nullptr},
        {"efault", true, Outcome{Outcome::efault, 0}, nullptr},
        {"errno:-1", false, std::nullopt, nullptr},
        {"errno:", false, std::nullopt, nullptr},
        {"errno 5", false, std::nullopt, nullptr},
        {"signal:9", false, std::nullopt, nullptr},
        {"errno:99999999999999999999999", false, std::nullopt, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.traced ? " (traced)" : ""));
        const auto o = sim::parse_outcome(c.text, c.traced);
        EXPECT_EQ(o, c.want);
        // A refused text has no outcome to print, and a mismatch was already reported above, so
        // neither optional is read while empty.
        if (o && c.want) {
            EXPECT_EQ(sim::to_string(*o), c.printed ? c.printed : c.text);
        }
    }
}

// Both lookups must return the table's own entry, hence the comparison of addresses. The limits
// min and max are inclusive, so the values one step outside must fail.
TEST(Outcomes, RangesNamedAsTheParserChecksThem)
{
    for (const sim::FailureKind &k : sim::failure_kinds) {
        SCOPED_TRACE(std::string(k.name));
        EXPECT_EQ(sim::failure_kind(k.name), &k);
        EXPECT_EQ(sim::failure_kind(k.kind), &k);
        EXPECT_TRUE(sim::failure_value_ok(k.kind, k.min));
        EXPECT_TRUE(sim::failure_value_ok(k.kind, k.max));
        EXPECT_FALSE(sim::failure_value_ok(k.kind, k.min - 1));
        EXPECT_FALSE(sim::failure_value_ok(k.kind, k.max + 1));
    }
    // "ok" is an outcome but not a kind of failure: it has no entry, and no value, not even 0, is
    // accepted for it.
    EXPECT_EQ(sim::failure_kind("ok"), nullptr);
    EXPECT_FALSE(sim::failure_value_ok(Outcome::ok, 0));
}

} // namespace
