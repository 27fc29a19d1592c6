// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The system information queries of firmware function 0x00: how each
// reply becomes its record.
#include "rows.hpp"

namespace {

class SysInfo : public DriverTest {};

using DisplayInfo = talvorin_DisplayInfo;
using DockingInfo = talvorin_DockingInfo;
using UltrabayInfo = talvorin_UltrabayInfo;
using SensorInfo = talvorin_SensorInfo;
using RefreshInfo = talvorin_ScreenRefreshInfo;
using BiosInfo = talvorin_BiosInfo;
using CpuInfo = talvorin_CpuInfo;
using SlaveInfo = talvorin_SlaveControllerInfo;

const auto kDisplayFields = std::make_tuple(&DisplayInfo::bWord1High, &DisplayInfo::bWord1Low,
                                            &DisplayInfo::bWord2High, &DisplayInfo::bWord2Low);
const auto kDockingFields = std::make_tuple(&DockingInfo::wWord1, &DockingInfo::fExtraBit0,
                                            &DockingInfo::fExtraBit6, &DockingInfo::fExtraBit7);
const auto kUltrabayFields = std::make_tuple(&UltrabayInfo::bWord2High, &UltrabayInfo::bWord2Low);
const auto kSensorFields =
    std::make_tuple(&SensorInfo::fWord2Bit8, &SensorInfo::fWord2Bit9, &SensorInfo::fWord2Bit10);
const auto kRefreshFields =
    std::make_tuple(&RefreshInfo::fWord2Bit3, &RefreshInfo::fWord2Bit7, &RefreshInfo::fWord2Bit4,
                    &RefreshInfo::fWord2Bit0, &RefreshInfo::fWord2Bit5, &RefreshInfo::fWord2Bit1,
                    &RefreshInfo::fWord2Bit2, &RefreshInfo::fWord2Bit6);
const auto kBiosFirstFields =
    std::make_tuple(&BiosInfo::wWord1, &BiosInfo::wWord2, &BiosInfo::wWord3High, &BiosInfo::wWord3Low,
                    &BiosInfo::wDword4High, &BiosInfo::wDword4Low, &BiosInfo::wDword5High, &BiosInfo::wDword5Low);
const auto kBiosFields = std::tuple_cat(kBiosFirstFields, std::make_tuple(&BiosInfo::wSub8High, &BiosInfo::wSub8Low));
const auto kCpuFields = std::make_tuple(&CpuInfo::wWord1Low, &CpuInfo::wWord2High, &CpuInfo::wWord2Low,
                                        &CpuInfo::wWord3High, &CpuInfo::wWord3Low);
const auto kSlaveFields = std::make_tuple(&SlaveInfo::fExtraZero, &SlaveInfo::achWord2, &SlaveInfo::wWord2High,
                                          &SlaveInfo::wWord2Low);

const Bytes kDisplayRequest = block(0x00, 2, 0x0300);
const Bytes kDockingRequest = block(0x00, 3);
const Bytes kUltrabayRequest = block(0x00, 4);
const Bytes kSensorRequest = block(0x00, 7);
const Bytes kBiosRequest = block(0x00, 0);
const Bytes kCpuRequest = block(0x00, 1);
const Bytes kSlaveRequest = block(0x00, 6);

template <typename R>
std::function<int(int, R *)> fn(int (*f)(int, R *))
{
    return f;
}

// Sources by block byte: 1 extra, 2/3 word1 low/high, 4/5 word2 low/high.
TEST_F(SysInfo, EveryReplyBitOfTheFlagAndByteQueries)
{
    run_rows(fn(&talvorin_GetDisplayInfo), kDisplayFields,
             bit_walk<DisplayInfo>(kDisplayRequest, {from(&DisplayInfo::bWord1High, byte_at(3)),
                                                     from(&DisplayInfo::bWord1Low, byte_at(2)),
                                                     from(&DisplayInfo::bWord2High, byte_at(5)),
                                                     from(&DisplayInfo::bWord2Low, byte_at(4))}));
    run_rows(fn(&talvorin_GetDockingInfo), kDockingFields,
             bit_walk<DockingInfo>(kDockingRequest, {from(&DockingInfo::wWord1, word_at(2)),
                                                     from(&DockingInfo::fExtraBit0, flag(1, 0)),
                                                     from(&DockingInfo::fExtraBit6, flag(1, 6)),
                                                     from(&DockingInfo::fExtraBit7, flag(1, 7))}));
    run_rows(fn(&talvorin_GetUltrabayInfo), kUltrabayFields,
             bit_walk<UltrabayInfo>(kUltrabayRequest, {from(&UltrabayInfo::bWord2High, byte_at(5)),
                                                       from(&UltrabayInfo::bWord2Low, byte_at(4))}));
    run_rows(fn(&talvorin_GetSensorInfo), kSensorFields,
             bit_walk<SensorInfo>(kSensorRequest, {from(&SensorInfo::fWord2Bit8, flag(5, 0)),
                                                   from(&SensorInfo::fWord2Bit9, flag(5, 1)),
                                                   from(&SensorInfo::fWord2Bit10, flag(5, 2))}));
    const std::function<int(int, RefreshInfo *)> refresh = [](int fd, RefreshInfo *r) {
        return talvorin_GetScreenRefreshInfo(fd, 0x0102, r);
    };
    run_rows(refresh, kRefreshFields,
             bit_walk<RefreshInfo>(block(0x00, 9, 0x0102), {from(&RefreshInfo::fWord2Bit3, flag(4, 3)),
                                                            from(&RefreshInfo::fWord2Bit7, flag(4, 7)),
                                                            from(&RefreshInfo::fWord2Bit4, flag(4, 4)),
                                                            from(&RefreshInfo::fWord2Bit0, flag(4, 0)),
                                                            from(&RefreshInfo::fWord2Bit5, flag(4, 5)),
                                                            from(&RefreshInfo::fWord2Bit1, flag(4, 1)),
                                                            from(&RefreshInfo::fWord2Bit2, flag(4, 2)),
                                                            from(&RefreshInfo::fWord2Bit6, flag(4, 6))}));
}

TEST_F(SysInfo, FlagAndByteQueries)
{
    run_rows(fn(&talvorin_GetDisplayInfo), kDisplayFields,
             {{"distinct bytes", {ok(block(0, 0, 0x1234, 0xABCD))}, {kDisplayRequest},
               {.bWord1High = 0x12, .bWord1Low = 0x34, .bWord2High = 0xAB, .bWord2Low = 0xCD}},
              {"other reply bytes set", {ok(block(0xFF, 0xFF, 0x1234, 0xABCD, 0xFFFF, ~0U, ~0U))}, {kDisplayRequest},
               {.bWord1High = 0x12, .bWord1Low = 0x34, .bWord2High = 0xAB, .bWord2Low = 0xCD}}});
    run_rows(fn(&talvorin_GetDockingInfo), kDockingFields,
             {{"extra 0xc1", {ok(block(0, 0xC1, 0xBEEF))}, {kDockingRequest},
               {.wWord1 = 0xBEEF, .fExtraBit0 = 1, .fExtraBit6 = 1, .fExtraBit7 = 1}},
              {"extra 0x3e", {ok(block(0xFF, 0x3E, 0xFFFF, 0xFFFF, 0xFFFF, ~0U, ~0U))}, {kDockingRequest},
               {.wWord1 = 0xFFFF}},
              // The flags come from the reply, not from sub-function 3.
              {"extra 0", {ok(block(0, 0, 0x0102))}, {kDockingRequest}, {.wWord1 = 0x0102}}});
    run_rows(fn(&talvorin_GetUltrabayInfo), kUltrabayFields,
             {{"distinct bytes", {ok(block(0x11, 0x22, 0x3344, 0xABCD, 0x5566, ~0U, ~0U))}, {kUltrabayRequest},
               {.bWord2High = 0xAB, .bWord2Low = 0xCD}}});
    run_rows(fn(&talvorin_GetSensorInfo), kSensorFields,
             {{"bits 8-10", {ok(block(0, 0, 0, 0x0700))}, {kSensorRequest},
               {.fWord2Bit8 = 1, .fWord2Bit9 = 1, .fWord2Bit10 = 1}},
              {"low byte only", {ok(block(0, 0, 0, 0x00FF))}, {kSensorRequest}, {}},
              {"bit 9", {ok(block(0, 0, 0, 0x0200))}, {kSensorRequest}, {.fWord2Bit9 = 1}},
              {"all but bits 8-10", {ok(block(0xFF, 0xFF, 0xFFFF, 0xF8FF, 0xFFFF, ~0U, ~0U))}, {kSensorRequest}, {}}});
}

TEST_F(SysInfo, ScreenRefreshFlagsInRecordOrder)
{
    const auto call = [](std::uint16_t mode) {
        return std::function<int(int, RefreshInfo *)>(
            [mode](int fd, RefreshInfo *r) { return talvorin_GetScreenRefreshInfo(fd, mode, r); });
    };
    run_rows(call(0), kRefreshFields,
             {{"bit 0 is the fourth flag", {ok(block(0, 0, 0, 0x0001))}, {block(0, 9, 0)}, {.fWord2Bit0 = 1}},
              {"bit 3 is the first flag", {ok(block(0, 0, 0, 0x0008))}, {block(0, 9, 0)}, {.fWord2Bit3 = 1}},
              {"low byte 0xff", {ok(block(0, 0, 0, 0x00FF))}, {block(0, 9, 0)},
               {.fWord2Bit3 = 1, .fWord2Bit7 = 1, .fWord2Bit4 = 1, .fWord2Bit0 = 1, .fWord2Bit5 = 1, .fWord2Bit1 = 1,
                .fWord2Bit2 = 1, .fWord2Bit6 = 1}},
              {"bits 8-15 ignored", {ok(block(0xFF, 0xFF, 0xFFFF, 0xFF00, 0xFFFF, ~0U, ~0U))}, {block(0, 9, 0)}, {}}});
    for (const std::uint16_t mode : {0x0001, 0x8000, 0xFFFF})
        run_rows(call(mode), kRefreshFields,
                 {{"mode " + std::to_string(mode), {ok(block(0, 0, 0, 0x0080))}, {block(0, 9, mode)},
                   {.fWord2Bit7 = 1}}});
}

// A caller that passes a wider mode (one that does not narrow it to 16
// bits): only the low 16 bits reach word1, without an error.
TEST_F(SysInfo, ScreenRefreshModeKeepsLow16Bits)
{
    using Wide = int (*)(int, std::uint32_t, RefreshInfo *);
    const auto wide = reinterpret_cast<Wide>(reinterpret_cast<void (*)()>(&talvorin_GetScreenRefreshInfo));
    const struct {
        std::uint32_t mode;
        std::uint16_t word1;
    } cases[] = {{0x00010000, 0x0000}, {0xABCD1234, 0x1234}, {0xFFFFFFFF, 0xFFFF}, {0x80000001, 0x0001}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        next();
        fake::script(ok(block(0, 0, 0, 0x0040)));
        RefreshInfo r{};
        r.cbStruct = 12;
        EXPECT_EQ(wide(kFd, c.mode, &r), 0);
        expect_requests({block(0x00, 9, c.word1)});
        EXPECT_EQ(r.fWord2Bit6, 1);
    }
}

// The second request of GetBiosInfo is the first reply with function 0x00
// and sub-function 8 set anew.
Bytes second_request(Bytes first_reply)
{
    first_reply[0] = 0x00;
    first_reply[1] = 8;
    return first_reply;
}

Row<BiosInfo> bios_row(std::string what, const Bytes &r1, const Bytes &r2, const BiosInfo &want,
                       std::string text = "")
{
    return {std::move(what), {ok(r1), ok(r2)}, {kBiosRequest, second_request(r1)}, want, std::move(text)};
}

TEST_F(SysInfo, BiosInfo)
{
    run_rows(fn(&talvorin_GetBiosInfo), kBiosFields,
             {bios_row("decoded digits; upper halves of dword4 and dword5 ignored",
                       block(0x5A, 0x77, 0xBEEF, 0xCAFE, 0x0142, 0xDEAD1234, 0xFFFF5678),
                       block(0x33, 0x44, 0x0199, 0xFFFF, 0xFFFF, ~0U, ~0U),
                       {.wWord1 = 0xBEEF, .wWord2 = 0xCAFE, .wWord3High = 1, .wWord3Low = 42, .wDword4High = 12,
                        .wDword4Low = 34, .wDword5High = 56, .wDword5Low = 78, .wSub8High = 1, .wSub8Low = 99}),
              bios_row("all zero", Bytes{}, Bytes{}, {}),
              bios_row("0xff bytes stay 255 and are silent", block(0, 0, 0, 0, 0xFFFF, 0xFFFF, 0x00FF),
                       block(0, 0, 0xFF00), {.wWord3High = 255, .wWord3Low = 255, .wDword4High = 255,
                                             .wDword4Low = 255, .wDword5Low = 255, .wSub8High = 255}),
              bios_row("one byte not BCD", block(0, 0, 0, 0, 0x1A00), Bytes{}, {.wWord3High = 0x1A},
                       not_bcd("talvorin", "1a")),
              bios_row("every byte not BCD, warnings in field order",
                       block(0, 0, 0x1111, 0x2222, 0x1A2B, 0x99993C4D, 0x99995E6F), block(0, 0, 0x7A8B),
                       {.wWord1 = 0x1111, .wWord2 = 0x2222, .wWord3High = 0x1A, .wWord3Low = 0x2B,
                        .wDword4High = 0x3C, .wDword4Low = 0x4D, .wDword5High = 0x5E, .wDword5Low = 0x6F,
                        .wSub8High = 0x7A, .wSub8Low = 0x8B},
                       not_bcd("talvorin", "1a") + not_bcd("talvorin", "2b") + not_bcd("talvorin", "3c") +
                           not_bcd("talvorin", "4d") + not_bcd("talvorin", "5e") + not_bcd("talvorin", "6f") +
                           not_bcd("talvorin", "7a") + not_bcd("talvorin", "8b"))});
}

TEST_F(SysInfo, BiosInfoSecondRequestFails)
{
    const Bytes first = block(0x01, 0x02, 0x0304, 0x0506, 0x1A42, 0x77770911, 0x88882233);
    const BiosInfo filled = {.wWord1 = 0x0304, .wWord2 = 0x0506, .wWord3High = 0x1A, .wWord3Low = 42,
                             .wDword4High = 9, .wDword4Low = 11, .wDword5High = 22, .wDword5Low = 33};
    std::vector<Row<BiosInfo>> rows;
    for (const Failure &f : failures())
        rows.push_back({f.what, {ok(first), f.reply}, {kBiosRequest, second_request(first)}, filled,
                        not_bcd("talvorin", "1a"), f.status});
    // wSub8High and wSub8Low keep their poison.
    run_rows(fn(&talvorin_GetBiosInfo), kBiosFirstFields, rows);
}

TEST_F(SysInfo, CpuInfo)
{
    run_rows(fn(&talvorin_GetCpuInfo), kCpuFields,
             {{"plain bytes; high byte of word1 unused", {ok(block(0xFF, 0xFF, 0x7F33, 0xABCD, 0x1234, ~0U, ~0U))},
               {kCpuRequest},
               {.wWord1Low = 0x33, .wWord2High = 0xAB, .wWord2Low = 0xCD, .wWord3High = 0x12, .wWord3Low = 0x34}},
              {"high escape", {ok(block(0, 0, 0, 0, 0xFE05, 0xABCD01F4, 0x5555))}, {kCpuRequest},
               {.wWord3High = 500, .wWord3Low = 5}},
              {"low escape", {ok(block(0, 0, 0, 0, 0x05FE, 0xAAAA, 0x1234BEEF))}, {kCpuRequest},
               {.wWord3High = 5, .wWord3Low = 0xBEEF}},
              {"both escape", {ok(block(0, 0, 0, 0, 0xFEFE, 0x1111FFFF, 0x22220102))}, {kCpuRequest},
               {.wWord3High = 0xFFFF, .wWord3Low = 0x0102}},
              {"0xff and 0xfd are no escapes", {ok(block(0, 0, 0, 0, 0xFFFD, 0x1111, 0x2222))}, {kCpuRequest},
               {.wWord3High = 0xFF, .wWord3Low = 0xFD}},
              {"no BCD decoding, no warning", {ok(block(0, 0, 0x001A, 0x1A2B, 0x3C4D))}, {kCpuRequest},
               {.wWord1Low = 0x1A, .wWord2High = 0x1A, .wWord2Low = 0x2B, .wWord3High = 0x3C, .wWord3Low = 0x4D}},
              {"all zero", {ok(Bytes{})}, {kCpuRequest}, {}}});
}

TEST_F(SysInfo, SlaveControllerInfo)
{
    const auto ach = [](unsigned char hi, unsigned char lo) {
        SlaveInfo s{};
        s.achWord2[0] = char(hi);
        s.achWord2[1] = char(lo);
        return s;
    };
    const auto want = [&](std::uint8_t f, unsigned char hi, unsigned char lo, std::uint16_t h, std::uint16_t l) {
        SlaveInfo s = ach(hi, lo);
        s.fExtraZero = f;
        s.wWord2High = h;
        s.wWord2Low = l;
        return s;
    };
    run_rows(fn(&talvorin_GetSlaveControllerInfo), kSlaveFields,
             {{"no value", {ok(block(0x00, 0x00, 0x1234, 0xFFFF, 0x5678, ~0U, ~0U))}, {kSlaveRequest},
               want(1, 0xFF, 0xFF, 0xFFFF, 0xFFFF)},
              {"0x12 0xff", {ok(block(0, 0x01, 0, 0x12FF))}, {kSlaveRequest}, want(0, 0x12, 0xFF, 12, 255)},
              {"0xff 0x12", {ok(block(0, 0xFF, 0, 0xFF12))}, {kSlaveRequest}, want(0, 0xFF, 0x12, 255, 12)},
              {"0x02 0x03", {ok(block(0, 0x80, 0, 0x0203))}, {kSlaveRequest}, want(0, 0x02, 0x03, 2, 3)},
              {"zero", {ok(Bytes{})}, {kSlaveRequest}, want(1, 0, 0, 0, 0)},
              {"high byte not BCD", {ok(block(0, 0, 0, 0x1A99))}, {kSlaveRequest}, want(1, 0x1A, 0x99, 0x1A, 99),
               not_bcd("talvorin", "1a")},
              {"0xfffe is a value", {ok(block(0, 0x02, 0, 0xFFFE))}, {kSlaveRequest},
               want(0, 0xFF, 0xFE, 0xFF, 0xFE), not_bcd("talvorin", "fe")},
              {"both not BCD, high first", {ok(block(0, 0, 0, 0xABCD))}, {kSlaveRequest},
               want(1, 0xAB, 0xCD, 0xAB, 0xCD), not_bcd("talvorin", "ab") + not_bcd("talvorin", "cd")}});
}

TEST_F(SysInfo, ExtraZeroFlagFromEveryExtraByte)
{
    std::vector<Row<SlaveInfo>> rows;
    for (unsigned extra = 0; extra <= 0xFF; ++extra) {
        SlaveInfo s{};
        s.fExtraZero = extra == 0;
        s.wWord2High = s.wWord2Low = 0xFFFF;
        s.achWord2[0] = s.achWord2[1] = char(0xFF);
        rows.push_back({"extra " + std::to_string(extra), {ok(block(0, std::uint8_t(extra), 0, 0xFFFF))},
                        {kSlaveRequest}, s});
    }
    run_rows(fn(&talvorin_GetSlaveControllerInfo), kSlaveFields, rows);
}

// The decoded queries' warnings carry the name a caller has stored.
TEST_F(SysInfo, WarningsOfQueriesCarryTheCurrentName)
{
    std::strcpy(szTalvorinName, "renamed");
    run_rows(fn(&talvorin_GetSlaveControllerInfo), kSlaveFields,
             {{"slave controller", {ok(block(0, 1, 0, 0x0A00))}, {kSlaveRequest},
               [] {
                   SlaveInfo s{};
                   s.achWord2[0] = 0x0A;
                   s.wWord2High = 0x0A;
                   return s;
               }(),
               not_bcd("renamed", "a")}});
    std::strcpy(szTalvorinName, "b");
    run_rows(fn(&talvorin_GetBiosInfo), kBiosFields,
             {bios_row("bios", block(0, 0, 0, 0, 0x00F0), block(0, 0, 0x00C0), {.wWord3Low = 0xF0, .wSub8Low = 0xC0},
                       not_bcd("b", "f0") + not_bcd("b", "c0"))});
}

} // namespace
