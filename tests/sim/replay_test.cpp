// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// --replay as a unit: which recorded request answers each one made, in
// either order, what a departure says, and what is left over at the end.
#include "replay.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using sim::Outcome;
using sim::Replay;

// The lookup result is dereferenced unchecked, so the table name must be one that
// find_read_request knows.
smapi_block request(std::string_view table, std::uint16_t mode = 0)
{
    return tool::read_request_block(*tool::find_read_request(table), mode);
}

// A recorded request whose reply tells it apart: word3 = line.
sim::trace::Entry entry(const smapi_block &req, unsigned line, Outcome o = {})
{
    // The reply starts as a copy of the request and differs only in word3, so comparing whole
    // blocks later shows which recorded line answered. The line is narrowed to 16 bits.
    sim::trace::Entry e;
    e.req = req;
    e.reply = req;
    e.reply.word3 = static_cast<std::uint16_t>(line);
    e.outcome = o;
    e.line = line;
    return e;
}

// Sets only the outcome and the line; req and reply keep Entry's defaults, since there is no block
// content to record.
sim::trace::Entry unreadable_entry(unsigned line)
{
    sim::trace::Entry e;
    e.outcome = {Outcome::efault, 0};
    e.line = line;
    return e;
}

// What a request gets when the trace does not answer it. Rows pair it with reply_line 0, so the
// block must also come back unchanged.
constexpr Outcome departed{Outcome::error, sim::replay_errno};

TEST(Replay, WhichRecordedRequestAnswersAndWhatADepartureSays)
{
    // The two selectors share function and subfunction (0x10/0) and differ in word1, 0 against 1,
    // which gives the near-miss rows a request of the same kind that is still not the same.
    const smapi_block cpu = request("cpu"), power = request("power"), sel0 = request("display.selector0"),
                      sel1 = request("display.selector1");
    // Each entry's line must equal its position counted from 1, because reply_line - 1 is used as
    // an index into the trace.
    const std::vector<sim::trace::Entry> trace = {entry(cpu, 1), entry(power, 2, {Outcome::status, 0x84}),
                                                  entry(sel0, 3)};
    const struct Made {
        std::optional<smapi_block> block; // nullopt: a block that could not be read
        Outcome want;
        unsigned reply_line; // the entry whose reply it gets (0: none)
    } in_order[] = {{cpu, {}, 1}, {power, {Outcome::status, 0x84}, 2}, {sel0, {}, 3}};
    const struct Case {
        const char *name;
        std::vector<sim::trace::Entry> trace;
        Replay::Order order;
        std::vector<Made> made;
        // True needs both no departure and nothing left over: with one recorded request and two
        // made, nothing is left, yet the result is false.
        bool finished;
        // The exact messages, in order. Only the first departure is reported: the strict shuffled
        // row has two departing requests but one message, and its unused entries add none.
        std::vector<std::string> reports;
    } cases[] = {
        {"strict, as recorded", trace, Replay::strict, {in_order[0], in_order[1], in_order[2]}, true, {}},
        {"any order, as recorded", trace, Replay::any, {in_order[0], in_order[1], in_order[2]}, true, {}},
        {"any order, shuffled", trace, Replay::any, {in_order[2], in_order[0], in_order[1]}, true, {}},
        {"strict, shuffled: the first out of place departs, and every request after it",
         trace,
         Replay::strict,
         {in_order[0], {sel0, departed, 0}, {power, departed, 0}},
         false,
         {"replay: request 2: expected power expenditure modes (0x22/0), got display, selector 0 (0x10/0)"}},
        {"strict, the same request but for word1",
         trace,
         Replay::strict,
         {in_order[0], in_order[1], {sel1, departed, 0}},
         false,
         {"replay: request 3, display, selector 1 (0x10/0): expected word1 0x0000, got 0x0001"}},
        {"any order, a request the trace has no more of",
         trace,
         Replay::any,
         {in_order[0], {cpu, departed, 0}},
         false,
         {"replay: request 2: got CPU information (0x00/1), which none of the 2 unused requests of the trace is"}},
        {"any order, the nearest of its kind named",
         trace,
         Replay::any,
         {{sel1, departed, 0}},
         false,
         {"replay: request 1, display, selector 1 (0x10/0): no unused request of the trace is the same; the first "
          "of its kind (line 3): expected word1 0x0000, got 0x0001"}},
        {"strict, requests left over",
         trace,
         Replay::strict,
         {in_order[0]},
         false,
         {"replay: request 2: expected power expenditure modes (0x22/0), got none (requests 2 to 3 of 3 were left "
          "over)"}},
        {"any order, one left over",
         trace,
         Replay::any,
         {in_order[0], in_order[2]},
         false,
         {"replay: request 3: expected power expenditure modes (0x22/0), got none (1 of 3 recorded requests was "
          "left over)"}},
        {"strict, more requests than recorded",
         {entry(cpu, 1)},
         Replay::strict,
         {in_order[0], {cpu, departed, 0}},
         false,
         {"replay: request 2: expected none (the trace has 1 request), got CPU information (0x00/1)"}},
        {"an unreadable block answers only an unreadable record",
         {unreadable_entry(1), entry(cpu, 2)},
         Replay::strict,
         {{std::nullopt, {Outcome::efault, 0}, 0}, {cpu, {}, 2}},
         true,
         {}},
        {"a readable block does not answer an unreadable record",
         {unreadable_entry(1)},
         Replay::strict,
         {{cpu, departed, 0}},
         false,
         {"replay: request 1: expected a block that could not be read, got CPU information (0x00/1)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> reports;
        // A new Replay for each row, so a departure cannot carry over. The callback holds reports
        // by reference, so reports is declared first and outlives it.
        Replay replay(c.trace, [&](const std::string &s) { reports.push_back(s); }, c.order);
        for (std::size_t i = 0; i < c.made.size(); ++i) {
            SCOPED_TRACE("request " + std::to_string(i + 1));
            const Made &m = c.made[i];
            if (!m.block) {
                EXPECT_EQ(replay.unreadable(), m.want);
                continue;
            }
            // call() writes the reply into its argument; the copy keeps the original for the
            // comparison below.
            smapi_block b = *m.block;
            EXPECT_EQ(replay.call(b), m.want);
            // For reply_line 2 this is trace[1].reply, with word3 = 2; for 0 it is the request
            // itself.
            smapi_block want_block = m.reply_line ? c.trace[m.reply_line - 1].reply : *m.block;
            // A recorded firmware status is what the caller sees in byte 0,
            // whatever the recorded reply holds there.
            if (m.reply_line && m.want.kind == Outcome::status)
                want_block.status = static_cast<std::uint8_t>(m.want.value);
            EXPECT_EQ(std::memcmp(&b, &want_block, sizeof b), 0) << "reply word3 " << b.word3;
        }
        // Must run before reports is compared: where requests are left over, finish() is what adds
        // the message.
        EXPECT_EQ(replay.finish(), c.finished);
        EXPECT_EQ(reports, c.reports);
    }
}

} // namespace
