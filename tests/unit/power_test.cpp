// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Power expenditure mode, firmware function 0x22: two modes side by side in
// word2, the low byte for selector 0 and the high byte for any other.
#include "support.hpp"

#include <optional>

namespace {

class Power : public DriverTest {};

const Bytes kRead = block(0x22, 0);

// One GetPowerExpenditureMode call; nullopt: *pMode not written.
void expect_get(std::uint32_t sel, const Reply &reply, int status, std::optional<std::uint32_t> mode)
{
    for (const std::uint8_t poison : kPoisons) {
        SCOPED_TRACE("poison " + std::to_string(poison));
        fake::reset();
        fake::script(reply);
        Poisoned<talvorin_PowerMode> out(poison), want(poison);
        if (mode)
            std::memcpy(want.bytes, &*mode, sizeof *mode);
        StdoutCapture text;
        EXPECT_EQ(talvorin_GetPowerExpenditureMode(kFd, sel, out.get()), status);
        EXPECT_EQ(text.take(), "");
        expect_requests({kRead});
        EXPECT_EQ(out.dump(), want.dump());
        EXPECT_EQ(fake::pending(), 0U);
    }
}

TEST_F(Power, GetExamples)
{
    const struct {
        std::uint16_t word2;
        std::uint32_t sel;
        std::uint32_t mode;
    } cases[] = {
        {0x0201, 0, PWRMODE_1},          {0x0201, 1, PWRMODE_2},          {0x0201, 7, PWRMODE_2},
        {0x0201, 0x100, PWRMODE_2},      {0x0201, 0x80000000, PWRMODE_2}, {0x0201, 0xFFFFFFFF, PWRMODE_2},
        {0x0905, 0, PWRMODE_OTHER},      {0x0905, 1, PWRMODE_OTHER},      {0x0003, 0, PWRMODE_OTHER},
        {0x0003, 1, PWRMODE_0},          {0x7F00, 0, PWRMODE_0},          {0x7F00, 1, PWRMODE_OTHER},
        {0x8002, 0, PWRMODE_2},          {0x8002, 1, PWRMODE_OTHER},      {0xFF01, 1, PWRMODE_OTHER},
        {0x01FF, 0, PWRMODE_OTHER},      {0x01FF, 1, PWRMODE_1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("word2 " + std::to_string(c.word2) + ", sel " + std::to_string(c.sel));
        expect_get(c.sel, ok(block(0x00, 0x00, 0x0000, c.word2)), 0, c.mode);
        // The other reply fields play no part.
        expect_get(c.sel, ok(block(0xFF, 0xFF, 0xFFFF, c.word2, 0xFFFF, ~0U, ~0U)), 0, c.mode);
    }
}

TEST_F(Power, GetFailedReadWritesNothing)
{
    for (const Failure &f : failures())
        for (const std::uint32_t sel : {0U, 1U}) {
            SCOPED_TRACE(std::string(f.what) + ", sel " + std::to_string(sel));
            expect_get(sel, f.reply, f.status, std::nullopt);
        }
}

// One SetPowerExpenditureMode call: replies, the requests the driver must
// see, the status.
void expect_set(std::uint32_t sel, std::uint32_t mode, const std::vector<Reply> &replies,
                const std::vector<Bytes> &requests, int status)
{
    fake::reset();
    for (const Reply &r : replies)
        fake::script(r);
    StdoutCapture text;
    EXPECT_EQ(talvorin_SetPowerExpenditureMode(kFd, sel, mode), status);
    EXPECT_EQ(text.take(), "");
    expect_requests(requests);
    EXPECT_EQ(fake::pending(), 0U);
}

// The write is the read reply itself with function 0x22, sub-function 1
// and word1 set; bytes 4 to 15 go back as the read left them.
Bytes write_of(Bytes read, std::uint16_t word1)
{
    read[0] = 0x22;
    read[1] = 1;
    read[2] = std::uint8_t(word1);
    read[3] = std::uint8_t(word1 >> 8);
    return read;
}

TEST_F(Power, SetReplacesTheSelectedByte)
{
    const struct {
        std::uint16_t word2;
        std::uint32_t sel;
        std::uint32_t mode;
        std::uint16_t word1;
    } cases[] = {
        {0x0201, 0, PWRMODE_0, 0x0200},  {0x0201, 1, PWRMODE_0, 0x0001},   {0x0201, 1, PWRMODE_1, 0x0101},
        {0x0201, 0, PWRMODE_2, 0x0202},  {0x0201, 7, PWRMODE_0, 0x0001},   {0x0201, 0x100, PWRMODE_0, 0x0001},
        {0x0201, 0x80000000, 0, 0x0001}, {0x0000, 0, PWRMODE_OTHER, 0x0002}, {0x0000, 1, PWRMODE_OTHER, 0x0200},
        {0x0000, 0, 99, 0x0002},         {0x0000, 1, 99, 0x0200},          {0x0000, 0, 0xFFFFFFFF, 0x0002},
        {0x0000, 0, 0x100, 0x0002},      {0x0000, 0, 0x101, 0x0002},       {0x0000, 1, 0x80000001, 0x0200},
        // The other byte is carried over whatever its value.
        {0xFEDC, 0, PWRMODE_1, 0xFE01},  {0xFEDC, 1, PWRMODE_1, 0x01DC},   {0xFFFF, 0, PWRMODE_0, 0xFF00},
        {0xFFFF, 1, PWRMODE_0, 0x00FF},
    };
    for (const auto &c : cases) {
        const Bytes reads[] = {block(0x00, 0x00, 0x0000, c.word2),
                               block(0x5A, 0xA5, 0xDEAD, c.word2, 0x1234, 0x89ABCDEF, 0x01234567),
                               block(0xFF, 0xFF, 0xFFFF, c.word2, 0xFFFF, ~0U, ~0U)};
        for (const Bytes &r : reads) {
            SCOPED_TRACE("read " + hex(r) + ", sel " + std::to_string(c.sel) + ", mode " + std::to_string(c.mode));
            expect_set(c.sel, c.mode, {ok(r), ok(Bytes{})}, {kRead, write_of(r, c.word1)}, 0);
        }
    }
}

TEST_F(Power, SetFailures)
{
    const Bytes r = block(0x00, 0x00, 0x1111, 0x0201, 0x2222, 0x33333333, 0x44444444);
    for (const Failure &f : failures()) {
        SCOPED_TRACE(f.what);
        // A failed read: no write.
        expect_set(PWRSEL_LOW, PWRMODE_0, {f.reply}, {kRead}, f.status);
        // A failed write: its status.
        expect_set(PWRSEL_HIGH, PWRMODE_1, {ok(r), f.reply}, {kRead, write_of(r, 0x0101)}, f.status);
    }
}

} // namespace
