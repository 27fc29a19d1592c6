// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Traces: what --trace writes reads back field for field; traces without the
// version line still load; a bad line is refused with its number.
#include "trace.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using sim::Outcome;
using sim::trace::Entry;

// Checks the trace text format in both directions: blocks and outcomes are formatted into lines,
// parsed back into entries and compared, while hand-written text covers older, malformed and
// truncated traces. The two helpers serve the round trip, one filling a block with a byte pattern
// and the other comparing blocks. Refusals are checked through the line number and reason left in
// the error object. The tests share no state, since each parse gets its own entry vector and
// error.
smapi_block block_of(std::uint8_t first, std::uint8_t step)
{
    smapi_block b{};
    auto *p = reinterpret_cast<unsigned char *>(&b);
    // The fill goes through unsigned char, which may alias the structure, and the cast keeps the
    // low eight bits. With first 0xF0 and step 0x07, byte 3 is 0xF0 + 0x15 = 0x105, stored as
    // 0x05.
    for (std::size_t i = 0; i < sizeof b; ++i)
        p[i] = static_cast<unsigned char>(first + i * step);
    return b;
}

// Compares raw bytes, so a difference anywhere in the block counts, whichever field it falls in.
bool same(const smapi_block &a, const smapi_block &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Trace, WrittenLinesReadBack)
{
    const smapi_block req = block_of(0x00, 0x11), reply = block_of(0xF0, 0x07);
    // Covers the upper limits for errno and return values, 4095 and 2147483647. Status 0 is listed
    // apart from ok because the two are written as different outcomes.
    const Outcome outcomes[] = {{Outcome::ok, 0},         {Outcome::status, 0x84}, {Outcome::status, 0},
                                {Outcome::error, 4095},   {Outcome::ret, 2147483647},
                                {Outcome::efault, sim::efault_unwritten}};
    std::string text(sim::trace::version_line);
    for (const Outcome &o : outcomes)
        text += sim::trace::format_line(2147483647, 0, req, reply, o);
    // The literal text pins the format itself; a round trip alone would still pass if writer and
    // parser changed in the same wrong way.
    EXPECT_EQ(sim::trace::format_line(7, 3, req, reply, outcomes[1]),
              "pid=7 fd=3 req=00112233445566778899aabbccddeeff reply=f0f7fe050c131a21282f363d444b5259 "
              "outcome=status:0x84\n");

    std::vector<Entry> entries;
    tool::LineError err;
    ASSERT_TRUE(sim::trace::parse(text, entries, &err)) << err.line << ": " << err.reason;
    // Must stop the test on a mismatch, because the loop below uses the entry index on outcomes
    // too.
    ASSERT_EQ(entries.size(), std::size(outcomes));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].line, i + 2);
        EXPECT_EQ(entries[i].pid, 2147483647);
        EXPECT_EQ(entries[i].fd, 0);
        EXPECT_TRUE(same(entries[i].req, req));
        EXPECT_TRUE(same(entries[i].reply, reply));
        EXPECT_EQ(entries[i].outcome, outcomes[i]);
    }
}

TEST(Trace, Accepts)
{
    // Has no newline of its own; the cases add it where they need one.
    const std::string line = "pid=1 fd=3 req=00010000000000000000000000000000 reply=00000601020f08fe0000000000000000 "
                             "outcome=ok";
    const struct {
        const char *what;
        std::string text;
        std::size_t entries;
    } cases[] = {
        {"empty file", "", 0},
        {"the version line alone", "# talvorin-sim trace 1\n", 0},
        {"without the version line, as before it existed", line + "\n" + line + "\n", 2},
        {"upper-case hex digits", "pid=1 fd=3 req=00010000000000000000000000000000 reply=ABCDEF00000000000000000000000000 "
                                  "outcome=status:0xFF\n",
         1},
        {"a change made through --control between two requests",
         "# talvorin-sim trace 1\n" + line + "\n# control: docking.word1 = 0x0003\n" + line + "\n", 2},
    };
    // Expectations rather than assertions, so one failing case does not hide the later ones. In
    // the control case four lines give two entries, as the version and control lines yield none.
    for (const auto &c : cases) {
        std::vector<Entry> entries;
        tool::LineError err;
        EXPECT_TRUE(sim::trace::parse(c.text, entries, &err)) << c.what << ": " << err.line << ": " << err.reason;
        EXPECT_EQ(entries.size(), c.entries) << c.what;
    }
}

// A block that could not be read is traced as zeros with "efault"; one that
// was read but could not be written says "efault:write", also for an
// all-zero request.  Older traces wrote "efault" for both: with a request
// in it, that was the second.
TEST(Trace, TellsUnreadableFromUnwritable)
{
    const std::string zero(32, '0'), cpu = "00010000000000000000000000000000";
    const struct {
        std::string req, outcome;
        Outcome want;
    } cases[] = {
        {zero, "efault", {Outcome::efault, 0}},
        {zero, "efault:write", {Outcome::efault, sim::efault_unwritten}},
        {cpu, "efault:write", {Outcome::efault, sim::efault_unwritten}},
        {cpu, "efault", {Outcome::efault, sim::efault_unwritten}},
    };
    for (const auto &c : cases) {
        const std::string line = "pid=1 fd=3 req=" + c.req + " reply=" + c.req + " outcome=" + c.outcome + "\n";
        std::vector<Entry> entries;
        tool::LineError err;
        ASSERT_TRUE(sim::trace::parse(line, entries, &err)) << line << err.reason;
        // The checks below read entries[0], so any other count has to end the test here.
        ASSERT_EQ(entries.size(), 1U);
        EXPECT_EQ(entries[0].outcome, c.want) << line;
        // Formatting normalises the old spelling: the non-zero request with "efault" was parsed as
        // unwritable and comes out as "efault:write". The other three cases must come back exactly
        // as they went in.
        EXPECT_EQ(sim::trace::format_line(1, 3, entries[0].req, entries[0].reply, entries[0].outcome),
                  c.outcome == "efault" && c.req != zero ? "pid=1 fd=3 req=" + c.req + " reply=" + c.req +
                                                               " outcome=efault:write\n"
                                                         : line);
    }
}

TEST(Trace, RefusesWithTheLine)
{
    // Ends in a newline, so the first case cuts one character to leave its third line
    // unterminated.
    const std::string ok = "pid=1 fd=3 req=00010000000000000000000000000000 reply=00000000000000000000000000000000 "
                           "outcome=ok\n";
    // Holds both the req and the reply field, letting the cases vary what stands before and after
    // them.
    const std::string req = "req=00010000000000000000000000000000 reply=00000000000000000000000000000000";
    // Field order and single spaces are part of the format, and a blank line is refused too. Text
    // after the outcome counts as part of it, so "ok extra=1" gets the outcome message. 2147483648
    // is one above the largest pid accepted.
    const struct {
        std::string text;
        unsigned line;
        const char *reason;
    } cases[] = {
        {"# talvorin-sim trace 1\n" + ok + ok.substr(0, ok.size() - 1), 3,
         "the last line has no newline: the trace was cut short"},
        {"# talvorin-sim trace 1", 1, "the last line has no newline: the trace was cut short"},
        {"# talvorin-sim trace 2\n" + ok, 1, "trace version 2 is not supported (this simulator reads version 1)"},
        {ok + "# talvorin-sim trace 1\n", 2, "the version line must be the first line"},
        {ok + "\n", 2, "expected pid=PID fd=FD req=HEX32 reply=HEX32 outcome=OUTCOME"},
        {"fd=3 pid=1 " + req + " outcome=ok\n", 1, "expected pid=PID fd=FD req=HEX32 reply=HEX32 outcome=OUTCOME"},
        {"pid=1  fd=3 " + req + " outcome=ok\n", 1, "expected pid=PID fd=FD req=HEX32 reply=HEX32 outcome=OUTCOME"},
        {"pid=1 fd=3 " + req + " outcome=ok extra=1\n", 1, "outcome must be ok, status:0..255, errno:1..4095, "
                                                           "return:1..2147483647, efault or efault:write"},
        {"pid=1 fd=-3 " + req + " outcome=ok\n", 1, "pid and fd must be numbers 0..2147483647"},
        {"pid=2147483648 fd=3 " + req + " outcome=ok\n", 1, "pid and fd must be numbers 0..2147483647"},
        {"pid=1 fd=3 req=0001 reply=00000000000000000000000000000000 outcome=ok\n", 1,
         "req and reply must be 32 hex digits"},
        {"pid=1 fd=3 req=00010000000000000000000000000000 reply=0000000000000000000000000000000g outcome=ok\n", 1,
         "req and reply must be 32 hex digits"},
    };
    // Numbers just outside each range, such as 256 for a status or 0 and 4096 for an errno, then
    // missing numbers and unknown words. "OK" shows that the outcome word is case-sensitive,
    // unlike the hex digits.
    const char *bad_outcomes[] = {"status:256", "status:", "errno:0", "errno:4096", "return:0", "return:2147483648",
                                  "fault", "OK", "efault:read", "efault:"};
    for (const auto &c : cases) {
        std::vector<Entry> entries;
        tool::LineError err;
        EXPECT_FALSE(sim::trace::parse(c.text, entries, &err)) << c.text;
        EXPECT_EQ(err.line, c.line) << c.text;
        EXPECT_EQ(err.reason, c.reason) << c.text;
    }
    for (const char *o : bad_outcomes) {
        std::vector<Entry> entries;
        tool::LineError err;
        EXPECT_FALSE(sim::trace::parse(ok + "pid=1 fd=3 " + req + " outcome=" + o + "\n", entries, &err)) << o;
        EXPECT_EQ(err.line, 2U) << o;
    }
}

TEST(Trace, LoadReportsTheFile)
{
    std::vector<Entry> entries;
    tool::LineError err;
    EXPECT_FALSE(sim::trace::load("/nonexistent/trace", entries, &err));
    EXPECT_EQ(err.line, 0U);
    EXPECT_EQ(err.reason, "No such file or directory");
    // Reuses the error object from the failed load above, so the new reason has to replace the old
    // one.
    EXPECT_FALSE(sim::trace::load("/", entries, &err));
    EXPECT_EQ(err.reason, "Is a directory");
}

} // namespace
