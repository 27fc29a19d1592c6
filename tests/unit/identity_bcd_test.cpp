// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The library's name string, its version query and the two BCD conversions
// with their warnings.
#include "support.hpp"

namespace {

class Identity : public DriverTest {};
class Bcd : public DriverTest {};

// Runs before any test changes the name (the fixture restores it, too).
TEST(Name, InitiallyTalvorinWithTerminator)
{
    static_assert(sizeof szTalvorinName == 9);
    EXPECT_EQ(hex(szTalvorinName, sizeof szTalvorinName), hex("talvorin", 9));
}

TEST_F(Identity, GetInfoWritesVersionAndZerosOnly)
{
    for (const std::uint8_t poison : kPoisons) {
        SCOPED_TRACE(int(poison));
        Poisoned<talvorin_Info> buf(poison);
        Poisoned<talvorin_Info> want(poison);
        std::memcpy(want.bytes, "2.0", 3);
        std::memset(want.bytes + 3, 0, sizeof(talvorin_Info) - 3);

        StdoutCapture out;
        EXPECT_EQ(talvorin_GetInfo(buf.get()), 0);
        EXPECT_EQ(out.take(), "");
        EXPECT_EQ(buf.dump(), want.dump());
        EXPECT_TRUE(fake::calls().empty());
    }
}

struct BcdCase {
    unsigned in;
    unsigned out;
    std::string text;
};

TEST_F(Bcd, ByteOfBcd8)
{
    const BcdCase cases[] = {
        {0x00, 0, ""},
        {0x09, 9, ""},
        {0x10, 10, ""},
        {0x45, 45, ""},
        {0x90, 90, ""},
        {0x99, 99, ""},
        {0xFF, 0xFF, ""},
        {0x0A, 0x0A, not_bcd("talvorin", "a")},
        {0x9A, 0x9A, not_bcd("talvorin", "9a")},
        {0xA0, 0xA0, not_bcd("talvorin", "a0")},
        {0xA9, 0xA9, not_bcd("talvorin", "a9")},
        {0x9F, 0x9F, not_bcd("talvorin", "9f")},
        {0xF9, 0xF9, not_bcd("talvorin", "f9")},
        {0x5F, 0x5F, not_bcd("talvorin", "5f")},
        {0xFE, 0xFE, not_bcd("talvorin", "fe")},
        {0xEF, 0xEF, not_bcd("talvorin", "ef")},
    };
    for (const BcdCase &c : cases) {
        SCOPED_TRACE(c.in);
        StdoutCapture out;
        EXPECT_EQ(unsigned(byte_of_bcd8(std::uint8_t(c.in))), c.out);
        EXPECT_EQ(out.take(), c.text);
    }
}

TEST_F(Bcd, Bcd8OfByte)
{
    const BcdCase cases[] = {
        {0, 0x00, ""},
        {7, 0x07, ""},
        {10, 0x10, ""},
        {42, 0x42, ""},
        {90, 0x90, ""},
        {99, 0x99, ""},
        {100, 0x99, limited("talvorin", "100")},
        {127, 0x99, limited("talvorin", "127")},
        {128, 0x99, limited("talvorin", "128")},
        {200, 0x99, limited("talvorin", "200")},
        {255, 0x99, limited("talvorin", "255")},
    };
    for (const BcdCase &c : cases) {
        SCOPED_TRACE(c.in);
        StdoutCapture out;
        EXPECT_EQ(unsigned(bcd8_of_byte(std::uint8_t(c.in))), c.out);
        EXPECT_EQ(out.take(), c.text);
    }
}

TEST_F(Bcd, RoundTripOverValidRange)
{
    StdoutCapture out;
    for (unsigned v = 0; v <= 99; ++v)
        EXPECT_EQ(unsigned(byte_of_bcd8(bcd8_of_byte(std::uint8_t(v)))), v);
    EXPECT_EQ(out.take(), "");
}

// A caller that passes a wider value (an old or foreign caller that does
// not narrow the argument): only its low 8 bits count.
TEST_F(Bcd, OnlyLowEightBitsOfTheArgument)
{
    using Wide = std::uint8_t (*)(std::uint32_t);
    const auto to_binary = reinterpret_cast<Wide>(reinterpret_cast<void (*)()>(&byte_of_bcd8));
    const auto to_bcd = reinterpret_cast<Wide>(reinterpret_cast<void (*)()>(&bcd8_of_byte));

    StdoutCapture out;
    EXPECT_EQ(unsigned(to_binary(0xABCD0145U)), 45U);
    EXPECT_EQ(unsigned(to_binary(0x000001FFU)), 0xFFU);
    EXPECT_EQ(unsigned(to_bcd(0xFFFF012AU)), 0x42U);
    EXPECT_EQ(unsigned(to_bcd(0x00000163U)), 0x99U) << "99 in the low byte";
    EXPECT_EQ(out.take(), "");
}

// The warnings print the name as it stands at that moment.
TEST_F(Bcd, WarningsCarryTheCurrentName)
{
    const char *names[] = {"x", "abcdefgh", "", "TALVORIN", "a b:c"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::memset(szTalvorinName, 0, sizeof szTalvorinName);
        std::strcpy(szTalvorinName, name);

        StdoutCapture out;
        byte_of_bcd8(0x0A);
        bcd8_of_byte(100);
        byte_of_bcd8(0xFE);
        EXPECT_EQ(out.take(), not_bcd(name, "a") + limited(name, "100") + not_bcd(name, "fe"));
    }
}

// The warnings go through the program's buffered standard output, so they
// stand in order with what the program itself printed there.
TEST_F(Bcd, WarningsShareTheBufferedStandardOutput)
{
    StdoutCapture out;
    std::printf("before\n");
    std::fputs("partial ", stdout);
    byte_of_bcd8(0xC3);
    std::printf("between\n");
    bcd8_of_byte(111);
    std::printf("after\n");
    EXPECT_EQ(out.take(), "before\npartial " + not_bcd("talvorin", "c3") + "between\n" +
                              limited("talvorin", "111") + "after\n");
}

// The name is a writable array a caller may fill to the last byte; the
// warnings then read at most its 9 characters.
TEST_F(Bcd, UnterminatedNameReadsNineCharacters)
{
    std::memcpy(szTalvorinName, "ABCDEFGHI", 9);
    StdoutCapture out;
    byte_of_bcd8(0xAA);
    bcd8_of_byte(201);
    EXPECT_EQ(out.take(), not_bcd("ABCDEFGHI", "aa") + limited("ABCDEFGHI", "201"));
}

} // namespace
