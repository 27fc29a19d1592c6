// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Display capability and the six display items, firmware function 0x10.
#include "rows.hpp"

#include <optional>

namespace {

// Adds nothing to DriverTest; it gives these tests a suite name of their own.
class Display : public DriverTest {};

using Capability = talvorin_DisplayCapability;
const auto kCapFields = std::make_tuple(&Capability::fWord2Bit0, &Capability::eKind);

// A read carries its selector in word1 and leaves the remaining fields zero.
Bytes read_request(std::uint16_t sel) { return block(0x10, 0, sel); }
// The write takes in word1 the item bits that a read reply delivers in word2; dword4 has the same
// place in both directions.
Bytes write_request(std::uint16_t word1, std::uint32_t dword4) { return block(0x10, 1, word1, 0, 0, dword4, 0); }

// Each item's bit: in the read reply (block byte, bit) and in the write.
struct ItemBit {
    // Byte 5 is the high byte of word2 and byte 8 the low byte of dword4, as the block is
    // little-endian.
    int at;
    int bit;
    std::uint16_t word1;   // 0: the item lives in dword4 bit 0
};
// For the first five items the mask is the same bit seen in the full word: item 3 is bit 6 of byte
// 5, so bit 14 of word2, so 0x4000. These masks together make 0xC700, the constant used in
// SetWritesTheReadWithOneItemChanged; the two must change together.
constexpr ItemBit kItems[6] = {
    {5, 0, 0x0100}, {5, 1, 0x0200}, {5, 2, 0x0400}, {5, 6, 0x4000}, {5, 7, 0x8000}, {8, 0, 0},
};

// 0x80000000 cut to the 16 bits of word1 would be 0, as would 0x100 cut to a byte, so the library
// has to check the full 32-bit value before building the request.
constexpr std::uint32_t kBadSelectors[] = {2, 3, 0x100, 0x80000000, 0xFFFFFFFF};

// Both fields come from the low byte of word2 alone: bit 0 gives fWord2Bit0, and the full byte
// gives eKind. A byte other than 0 or 1 returns TALVORIN_E_BADREPLY, yet the record is still
// filled: 0x0180 has low byte 0x80, so fWord2Bit0 is 0 and eKind is CAPKIND_OTHER.
TEST_F(Display, CapabilityKinds)
{
    for (const std::uint32_t sel : {STATESEL_0, STATESEL_1}) {
        const std::function<int(int, Capability *)> call = [sel](int fd, Capability *c) {
            return talvorin_GetDisplayCapability(fd, sel, c);
        };
        const Bytes rq = read_request(std::uint16_t(sel));
        run_rows(call, kCapFields,
                 std::vector<Row<Capability>>{
                     {"byte 0", {ok(block(0, 0, 0, 0x0000))}, {rq}, {.fWord2Bit0 = 0, .eKind = CAPKIND_0}},
                     {"byte 1", {ok(block(0, 0, 0, 0x0001))}, {rq}, {.fWord2Bit0 = 1, .eKind = CAPKIND_1}},
                     {"byte 0, high byte and other fields set", {ok(block(0xFF, 0xFF, 0xFFFF, 0xFF00, 0xFFFF, ~0U, ~0U))},
                      {rq}, {.fWord2Bit0 = 0, .eKind = CAPKIND_0}},
                     {"byte 1, high byte set", {ok(block(0, 0, 0, 0xFF01))}, {rq}, {.fWord2Bit0 = 1, .eKind = CAPKIND_1}},
                     {"byte 2", {ok(block(0, 0, 0, 0x0002))}, {rq}, {.fWord2Bit0 = 0, .eKind = CAPKIND_OTHER}, "",
                      TALVORIN_E_BADREPLY},
                     {"byte 3", {ok(block(0, 0, 0, 0x0003))}, {rq}, {.fWord2Bit0 = 1, .eKind = CAPKIND_OTHER}, "",
                      TALVORIN_E_BADREPLY},
                     {"byte 0x80", {ok(block(0, 0, 0, 0x0180))}, {rq}, {.fWord2Bit0 = 0, .eKind = CAPKIND_OTHER}, "",
                      TALVORIN_E_BADREPLY},
                     {"byte 0xff", {ok(kOnes)}, {rq}, {.fWord2Bit0 = 1, .eKind = CAPKIND_OTHER}, "",
                      TALVORIN_E_BADREPLY},
                 });
    }
}

// The selector is bad in every case. With the right size, 12, that gives TALVORIN_E_BADARG; with 8
// both arguments are wrong, and TALVORIN_E_BADSIZE shows that the size is checked first.
TEST_F(Display, CapabilityChecksStampThenSelector)
{
    for (const std::uint32_t sel : kBadSelectors) {
        for (const std::uint32_t stamp : {12U, 8U}) {
            SCOPED_TRACE("sel " + std::to_string(sel) + ", cbStruct " + std::to_string(stamp));
            next();
            Poisoned<Capability> buf(0xA5);
            buf.stamp(stamp);
            // Taken after the stamp, so the comparison below also covers the caller's cbStruct.
            const auto before = buf.dump();
            EXPECT_EQ(talvorin_GetDisplayCapability(kFd, sel, buf.get()),
                      stamp == 12 ? TALVORIN_E_BADARG : TALVORIN_E_BADSIZE);
            EXPECT_TRUE(fake::calls().empty());
            EXPECT_EQ(buf.dump(), before);
        }
    }
}

// One GetDisplayState call: the reply, then the status and the value
// behind pValue (nullopt: not written).
void expect_state(std::uint32_t sel, std::uint32_t item, const Reply &reply, int status,
                  std::optional<std::int32_t> value)
{
    // Repeated with each fill byte, because a stray write that happens to equal one fill would go
    // unnoticed with that fill alone.
    for (const std::uint8_t poison : kPoisons) {
        SCOPED_TRACE("poison " + std::to_string(poison));
        fake::reset();
        fake::script(reply);
        // Both buffers start with the same fill and only the expected value is laid over want, so
        // comparing the dumps also catches a write when none is due.
        Poisoned<std::int32_t> out(poison), want(poison);
        if (value)
            std::memcpy(want.bytes, &*value, sizeof *value);
        StdoutCapture text;
        EXPECT_EQ(talvorin_GetDisplayState(kFd, sel, item, out.get()), status);
        EXPECT_EQ(text.take(), "");
        // One read is expected in every case, also when the item is bad or the reply is a failure.
        expect_requests({read_request(std::uint16_t(sel))});
        EXPECT_EQ(out.dump(), want.dump());
        EXPECT_EQ(fake::pending(), 0U);
    }
}

// Besides all zeros and all ones, each of the 128 bits is tried alone set and alone clear, 258
// replies in all. This shows that an item follows its own bit and ignores the other 127. For i =
// 46 the bit is byte 5, bit 6, so only item 3 reads 1 from the first reply and only item 3 reads 0
// from the second.
TEST_F(Display, StateOfEveryItemFromEveryReplyBit)
{
    std::vector<Bytes> replies = {Bytes{}, kOnes};
    for (int i = 0; i < 128; ++i) {
        Bytes one{}, all_but = kOnes;
        one[i / 8] = std::uint8_t(1U << (i % 8));
        all_but[i / 8] = std::uint8_t(~one[i / 8]);
        replies.push_back(one);
        replies.push_back(all_but);
    }
    for (const std::uint32_t sel : {STATESEL_0, STATESEL_1})
        for (std::uint32_t item = 0; item < 6; ++item)
            for (const Bytes &r : replies) {
                SCOPED_TRACE("sel " + std::to_string(sel) + ", item " + std::to_string(item) + ", reply " + hex(r));
                const ItemBit &b = kItems[item];
                expect_state(sel, item, ok(r), 0, (r[b.at] >> b.bit) & 1);
            }
}

// Worked by hand, so a wrong entry in kItems cannot hide here. 0x8000 is bit 15, item 4; 0xBFFF
// clears only bit 14, item 3; 0xFFFFFFFE clears only bit 0 of dword4, item 5.
TEST_F(Display, StateExamples)
{
    expect_state(STATESEL_0, DISPITEM_4, ok(block(0, 0, 0, 0x8000)), 0, 1);
    expect_state(STATESEL_1, DISPITEM_3, ok(block(0, 0, 0, 0xBFFF)), 0, 0);
    expect_state(STATESEL_1, DISPITEM_5, ok(block(0, 0, 0, 0xFFFF, 0, 0xFFFFFFFE)), 0, 0);
    expect_state(STATESEL_0, DISPITEM_5, ok(block(0, 0, 0, 0, 0, 1)), 0, 1);
}

// A bad selector is refused with no request made, whatever the item. A bad item is refused only
// after the read has gone out, so the driver sees one request and pValue stays unwritten.
TEST_F(Display, StateChecksSelectorBeforeAndItemAfterTheRead)
{
    for (const std::uint32_t sel : kBadSelectors)
        for (const std::uint32_t item : {0U, 5U, 6U}) {
            SCOPED_TRACE("sel " + std::to_string(sel) + ", item " + std::to_string(item));
            next();
            Poisoned<std::int32_t> out(0xA5);
            const auto before = out.dump();
            EXPECT_EQ(talvorin_GetDisplayState(kFd, sel, item, out.get()), TALVORIN_E_BADARG);
            EXPECT_TRUE(fake::calls().empty());
            EXPECT_EQ(out.dump(), before);
        }
    for (const std::uint32_t sel : {STATESEL_0, STATESEL_1})
        for (const std::uint32_t item : {6U, 7U, 0x80000000U, 0xFFFFFFFFU}) {
            SCOPED_TRACE("sel " + std::to_string(sel) + ", item " + std::to_string(item));
            expect_state(sel, item, ok(kOnes), TALVORIN_E_BADARG, std::nullopt);
            // A failed read wins over the item check.
            for (const Failure &f : failures()) {
                SCOPED_TRACE(f.what);
                expect_state(sel, item, f.reply, f.status, std::nullopt);
            }
        }
}

// A failing reply can carry a block as well; its bits must not reach pValue.
TEST_F(Display, StateFailedReadWritesNothing)
{
    for (const Failure &f : failures())
        for (std::uint32_t item = 0; item < 6; ++item) {
            SCOPED_TRACE(std::string(f.what) + ", item " + std::to_string(item));
            expect_state(STATESEL_1, item, f.reply, f.status, std::nullopt);
        }
}

// One SetDisplayState call: the replies, the requests the driver must see,
// the status.  Nothing is printed.
void expect_set(std::uint32_t sel, std::uint32_t item, std::uint32_t value, const std::vector<Reply> &replies,
                const std::vector<Bytes> &requests, int status)
{
    // Replies are used in order, the first for the read and the second for the write. A test that
    // passes only one therefore also fails if a write is sent, since an unscripted request fails
    // the running test.
    fake::reset();
    for (const Reply &r : replies)
        fake::script(r);
    StdoutCapture text;
    EXPECT_EQ(talvorin_SetDisplayState(kFd, sel, item, value), status);
    EXPECT_EQ(text.take(), "");
    expect_requests(requests);
    EXPECT_EQ(fake::pending(), 0U);
}

// The value is checked before the item: item 6 with value 2 makes no request, while item 6 with
// value 1 gets as far as the read.
TEST_F(Display, SetChecksSelectorAndValueBeforeAnyRequest)
{
    for (const std::uint32_t sel : {0U, 1U, 3U, 0x102U, 0xFFFFFFFFU})
        for (const std::uint32_t value : {0U, 1U}) {
            SCOPED_TRACE("sel " + std::to_string(sel) + ", value " + std::to_string(value));
            expect_set(sel, DISPITEM_0, value, {}, {}, TALVORIN_E_BADARG);
        }
    for (const std::uint32_t value : {2U, 0x100U, 0x80000000U, 0xFFFFFFFFU})
        for (const std::uint32_t item : {0U, 5U, 6U}) {
            SCOPED_TRACE("value " + std::to_string(value) + ", item " + std::to_string(item));
            expect_set(STATESEL_SET, item, value, {}, {}, TALVORIN_E_BADARG);
        }
}

// The read that precedes a write has 1 in word1, not the caller's selector. Its failure status
// takes precedence over the bad item.
TEST_F(Display, SetChecksItemAfterTheReadAndNeverWrites)
{
    for (const std::uint32_t item : {6U, 7U, 0x80000000U, 0xFFFFFFFFU})
        for (const std::uint32_t value : {0U, 1U}) {
            SCOPED_TRACE("item " + std::to_string(item) + ", value " + std::to_string(value));
            expect_set(STATESEL_SET, item, value, {ok(kOnes)}, {read_request(1)}, TALVORIN_E_BADARG);
            for (const Failure &f : failures()) {
                SCOPED_TRACE(f.what);
                expect_set(STATESEL_SET, item, value, {f.reply}, {read_request(1)}, f.status);
            }
        }
}

TEST_F(Display, SetExamples)
{
    // Every bit of the read set: item 2 cleared, the other display bits and
    // dword4 bit 0 carried over, nothing else.
    expect_set(STATESEL_SET, DISPITEM_2, 0, {ok(kOnes), ok(Bytes{})}, {read_request(1), write_request(0xC300, 1)}, 0);
    // Item 5 has no bit in word1, so setting it from an all-zero read changes dword4 alone.
    expect_set(STATESEL_SET, DISPITEM_5, 1, {ok(Bytes{}), ok(Bytes{})}, {read_request(1), write_request(0x0000, 1)},
               0);
    // 0x3800 is word2 with none of the item bits set, so nothing is carried over and word1 is just
    // item 0's 0x0100. The other words of the read must not leak into the write.
    expect_set(STATESEL_SET, DISPITEM_0, 1, {ok(block(0, 0, 0x1234, 0x3800, 0x5678, 0xFFFFFFFE, ~0U)), ok(kOnes)},
               {read_request(1), write_request(0x0100, 0)}, 0);
}

// The write is sent even when the item already has the value asked for. For a read with word2
// 0x5555, the kept bits are 0x4500, and setting item 1 gives word1 0x4700.
TEST_F(Display, SetWritesTheReadWithOneItemChanged)
{
    const Bytes reads[] = {
        Bytes{},
        kOnes,
        block(0x00, 0x00, 0x0000, 0xC700, 0x0000, 0x00000001, 0),
        block(0xAA, 0x55, 0xAAAA, 0x5555, 0xAAAA, 0xAAAAAAAA, 0x55555555),
        block(0x55, 0xAA, 0x5555, 0xAAAA, 0x5555, 0x55555555, 0xAAAAAAAA),
        block(0x00, 0x00, 0x0000, 0x38FF, 0x0000, 0xFFFFFFFE, 0xFFFFFFFF),
    };
    for (const Bytes &r : reads) {
        // Put together from single bytes, low byte first, as the block holds them.
        const std::uint16_t word2 = std::uint16_t(r[4] | r[5] << 8);
        const std::uint16_t kept = word2 & 0xC700;
        const std::uint32_t bit0 = r[8] & 1U;
        for (std::uint32_t item = 0; item < 6; ++item)
            for (const std::uint32_t value : {0U, 1U}) {
                SCOPED_TRACE("read " + hex(r) + ", item " + std::to_string(item) + ", value " + std::to_string(value));
                const ItemBit &b = kItems[item];
                std::uint16_t word1 = kept;
                std::uint32_t dword4 = bit0;
                // A zero mask marks the item kept in dword4; the value then replaces bit 0, and
                // word1 stays as read.
                if (b.word1)
                    word1 = value ? std::uint16_t(word1 | b.word1) : std::uint16_t(word1 & ~b.word1);
                else
                    dword4 = value;
                expect_set(STATESEL_SET, item, value, {ok(r), ok(r)}, {read_request(1), write_request(word1, dword4)}, 0);
            }
    }
}

// The read's 0x0100 is kept and item 4 adds 0x8000, giving 0x8100. After the failed write there is
// no retry and no further request; its status goes straight to the caller.
TEST_F(Display, SetReturnsTheStatusOfAFailedWrite)
{
    for (const Failure &f : failures()) {
        SCOPED_TRACE(f.what);
        expect_set(STATESEL_SET, DISPITEM_4, 1, {ok(block(0, 0, 0, 0x0100)), f.reply},
                   {read_request(1), write_request(0x8100, 0)}, f.status);
    }
}

} // namespace
