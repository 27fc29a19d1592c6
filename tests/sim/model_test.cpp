// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The firmware model on its own: requests in, replies and outcomes out.
#include "model.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using sim::Fault;
using sim::Fields;
using sim::Firmware;
using sim::Machine;
using sim::Outcome;
using sim::Slot;

// Everything not given here is zero, so a test that needs a stray input sets it by hand and a
// block can be compared whole.
smapi_block request(std::uint8_t fn, std::uint8_t sub, std::uint16_t word1 = 0)
{
    smapi_block b{};
    b.function = fn;
    b.subfunction = sub;
    b.word1 = word1;
    return b;
}

// A machine in which every table differs from every other in every field.
Machine distinct_machine()
{
    Machine m;
    // The leading digits name the field and the last ones the slot: slot 3 gets word1 0x1103 and
    // word2 0x2203. A reply from the wrong table or with two fields swapped therefore cannot
    // match. The order of the values is the one fields_of() uses.
    for (unsigned i = 0; i < sim::slot_count; ++i)
        m.slot[i] = {static_cast<std::uint8_t>(0x10 + i), static_cast<std::uint16_t>(0x1100 + i),
                     static_cast<std::uint16_t>(0x2200 + i), static_cast<std::uint16_t>(0x3300 + i),
                     0x44440000U + i, 0x55550000U + i};
    return m;
}

// Leaves out function, subfunction and status, which no table holds; tests check the status
// separately.
Fields fields_of(const smapi_block &b) { return {b.extra, b.word1, b.word2, b.word3, b.dword4, b.dword5}; }

TEST(Model, EveryReadAnswersFromItsOwnTable)
{
    struct Case {
        std::uint8_t fn, sub;
        // Selects the table only for 0x10/0, where 0 and 1 lead to different displays. The nonzero
        // values sent to 0x00/2, 8 and 9 must be replaced by the table's own word1.
        std::uint16_t word1;
        Slot slot;
    } cases[] = {
        {0x00, 0, 0, Slot::bios},          {0x00, 1, 0, Slot::cpu},
        {0x00, 2, 0x0300, Slot::display_info}, {0x00, 3, 0, Slot::docking},
        {0x00, 4, 0, Slot::ultrabay},      {0x00, 6, 0, Slot::slave},
        {0x00, 7, 0, Slot::sensor},        {0x00, 8, 0x1234, Slot::bios_sub8},
        {0x00, 9, 0xFFFF, Slot::refresh},  {0x10, 0, 0, Slot::display0},
        {0x10, 0, 1, Slot::display1},      {0x22, 0, 0, Slot::power},
    };
    const Machine m = distinct_machine();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(sim::slot_name(c.slot)));
        // A new model for each case, so that a changed state is blamed on the read that changed
        // it.
        Firmware fw(m);
        smapi_block b = request(c.fn, c.sub, c.word1);
        b.word3 = 0xBEEF; // inputs beyond word1 do not leak into the reply
        EXPECT_EQ(fw.call(b), Outcome{});
        EXPECT_EQ(b.status, 0);
        EXPECT_EQ(fields_of(b), m[c.slot]);
        EXPECT_EQ(fw.machine(), m) << "a read changed the state";
    }
}

TEST(Model, DisplayWriteChangesItemBitsOfTheCurrentSettingsOnly)
{
    Machine m = distinct_machine();
    // The item bits of word2 are the ones missing here, 0xC700, and that of dword4 is bit 0. With
    // them all clear at the start, a write that sets them gives 0xFFFF and 0xFFFFFFFF.
    m[Slot::display1].word2 = 0x38FF; // every non-item bit set, no item
    m[Slot::display1].dword4 = 0xFFFFFFFE;
    Firmware fw(m);

    smapi_block w = request(0x10, 1, 0xFFFF); // non-item bits of word1 ignored
    // A decoy: the items for word2 come from the request's word1, so 0x1234 must show up nowhere.
    w.word2 = 0x1234;
    w.dword4 = 0xFFFFFFFF;
    EXPECT_EQ(fw.call(w), Outcome{});
    Fields want = m[Slot::display1];
    want.word2 = 0xFFFF;
    want.dword4 = 0xFFFFFFFF;
    EXPECT_EQ(fw.machine()[Slot::display1], want);
    EXPECT_EQ(fields_of(w), want) << "a write replies with the settings it made";
    EXPECT_EQ(fw.machine()[Slot::display0], m[Slot::display0]) << "selector 0 is the power-on state";

    // The opposite direction: word1 and dword4 are both 0, so every item bit goes off while the
    // others stay, 0xFFFF back to 0x38FF. A model that stored the request as it came would leave
    // 0.
    smapi_block clear = request(0x10, 1, 0x0000);
    ASSERT_EQ(fw.call(clear), Outcome{});
    // Selector 1 reads the current settings, so this sees what the write left in the state and not
    // just what it replied.
    smapi_block r = request(0x10, 0, 1);
    ASSERT_EQ(fw.call(r), Outcome{});
    EXPECT_EQ(r.word2, 0x38FF);
    EXPECT_EQ(r.dword4, 0xFFFFFFFEU);
}

TEST(Model, PowerWriteSetsWord2FromWord1)
{
    const Machine m = distinct_machine();
    Firmware fw(m);
    smapi_block w = request(0x22, 1, 0x0102);
    // Must be ignored: the new setting is taken from word1, and 0x7777 would give away a model
    // that copies word2 to word2.
    w.word2 = 0x7777;
    ASSERT_EQ(fw.call(w), Outcome{});
    EXPECT_EQ(w.word2, 0x0102);
    smapi_block r = request(0x22, 0);
    ASSERT_EQ(fw.call(r), Outcome{});
    // Only word2 may differ from the starting table; in particular the written word1 value must
    // not end up in the table's word1.
    Fields want = m[Slot::power];
    want.word2 = 0x0102;
    EXPECT_EQ(fields_of(r), want);
}

TEST(Model, UnknownRequestsFailWithAStatusAndEchoTheRequest)
{
    // The rows sit at the edges of what is known: 0x00/5 is a gap between served sub-functions,
    // 0x00/10 is one past the last, and selector 2 is one past the two displays.
    struct Case {
        std::uint8_t fn, sub;
        std::uint16_t word1;
        std::uint8_t status;
    } cases[] = {
        {0x00, 5, 0, sim::status_unknown_subfunction},  {0x00, 10, 0, sim::status_unknown_subfunction},
        {0x10, 2, 0, sim::status_unknown_subfunction},  {0x22, 2, 0, sim::status_unknown_subfunction},
        {0x01, 0, 0, sim::status_unknown_function},     {0xFF, 0, 0, sim::status_unknown_function},
        {0x10, 0, 2, sim::status_bad_input},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.fn) << "/" << int(c.sub) << " word1 " << c.word1);
        Firmware fw;
        smapi_block b = request(c.fn, c.sub, c.word1);
        // A marker in a field the request does not use, so that a reply that clears or fills the
        // block is noticed. The expected block is copied after it is set and differs in the status
        // alone.
        b.dword5 = 0xCAFEF00D;
        smapi_block want = b;
        want.status = c.status;
        EXPECT_EQ(fw.call(b), (Outcome{Outcome::status, c.status}));
        EXPECT_EQ(std::memcmp(&b, &want, sizeof b), 0);
    }
}

TEST(Model, FaultsFireOnTheirNthMatchAndLeaveTheStateAlone)
{
    // nth2 and shadowed have the same key and the same nth, so both fall due on the second 0x22/1
    // request and only their order decides. The rule between them has no nth, which means every
    // request.
    Fault nth2 = {.function = 0x22, .subfunction = 1, .nth = 2, .effect = {Outcome::status, 0x84}};
    Fault always = {.function = 0x00, .subfunction = 8, .effect = {Outcome::error, 5}};
    Fault shadowed = {.function = 0x22, .subfunction = 1, .nth = 2, .effect = {Outcome::ret, 9}};
    Firmware fw(sim::default_machine(), {nth2, always, shadowed});

    // Returns the outcome together with the block as the call left it, since the checks need both.
    const auto write = [&](std::uint16_t v) {
        smapi_block b = request(0x22, 1, v);
        const Outcome o = fw.call(b);
        return std::pair{o, b};
    };
    smapi_block read = request(0x22, 0);
    ASSERT_EQ(fw.call(read), Outcome{}) << "other sub-functions do not count";

    EXPECT_EQ(write(0x0101).first, Outcome{});
    // The second write is the one both rules wait for. The state must keep 0x0101 from the first
    // write, and the third write, with the counts at 3, goes through again.
    auto [o2, b2] = write(0x0202);
    EXPECT_EQ(o2, (Outcome{Outcome::status, 0x84})) << "the first rule due wins";
    EXPECT_EQ(b2.status, 0x84);
    EXPECT_EQ(b2.word1, 0x0202) << "a failed request comes back as sent";
    EXPECT_EQ(fw.machine()[Slot::power].word2, 0x0101) << "a failed write changes nothing";
    EXPECT_EQ(write(0x0303).first, Outcome{}) << "#2 fires once";
    // Index 2 is the shadowed rule, as rules keep the order they were given in. It counted all
    // three writes, though it never decided one.
    EXPECT_EQ(fw.faults()[2].seen, 3U) << "a shadowed rule still counts";

    // Repeated to show that a rule without nth does not wear out. Unlike a status fault, which
    // stores its code in the block, an errno fault must not touch even the status, hence the
    // comparison with the block as sent.
    for (int i = 0; i < 3; ++i) {
        smapi_block b = request(0x00, 8);
        b.word2 = 0x5555;
        const smapi_block sent = b;
        EXPECT_EQ(fw.call(b), (Outcome{Outcome::error, 5}));
        EXPECT_EQ(std::memcmp(&b, &sent, sizeof b), 0) << "errno leaves the block untouched";
    }
}

TEST(Model, ParseFault)
{
    // A spec reads function:subfunction, an optional #nth, then = and an effect with its value;
    // numbers may be decimal or 0x hex. Without #nth the rule's nth is 0.
    struct Good {
        const char *spec;
        Fault want;
    } good[] = {
        {"0x10:1=status:0x84", {0x10, 1, 0, {Outcome::status, 0x84}}},
        {"0:8#1=errno:5", {0, 8, 1, {Outcome::error, 5}}},
        {"0x22:0=return:1", {0x22, 0, 0, {Outcome::ret, 1}}},
        {"255:255#12=return:2147483647", {255, 255, 12, {Outcome::ret, 2147483647}}},
        {"0:0=errno:4095", {0, 0, 0, {Outcome::error, 4095}}},
    };
    for (const Good &g : good) {
        std::string why;
        const auto f = sim::parse_fault(g.spec, &why);
        ASSERT_TRUE(f) << g.spec << ": " << why;
        EXPECT_EQ(*f, g.want) << g.spec;
    }
    // Many rows are one step outside a limit: 256 for a function, sub-function or status, 4096 for
    // errno, 2147483648 for return. Zero is refused as a value of each effect and as #nth, where
    // it would mean every request. The rest are missing parts, an unknown effect and stray
    // characters.
    const char *bad[] = {
        "",           "0:1",          "0=status:1",      "0:1=status",     "0:1=status:0",
        "0:1=status:256", "0:1=errno:0", "0:1=errno:4096", "0:1=return:0", "0:1=return:2147483648",
        "256:0=errno:1", "0:256=errno:1", "0:1#0=errno:1", "0:1#x=errno:1", "0:1=signal:9",
        "0x:1=errno:1", "1:2=errno:-1", "1:2=errno:5x",
    };
    for (const char *spec : bad) {
        std::string why;
        EXPECT_FALSE(sim::parse_fault(spec, &why)) << spec;
        EXPECT_FALSE(why.empty()) << spec;
    }
}

// The built-in machine feeds the library plausible values: every byte it
// decodes as BCD is valid BCD, and the CPU uses the 0xFE escape once.
TEST(Model, DefaultMachineIsPlausible)
{
    const Machine m = sim::default_machine();
    // Both nibbles must be decimal digits: 0x29 passes, 0x2A does not.
    const auto bcd = [](unsigned byte) { return (byte >> 4) <= 9 && (byte & 0xF) <= 9; };
    const Fields &bios = m[Slot::bios];
    const std::uint32_t words[] = {bios.word3, bios.dword4, bios.dword5, m[Slot::bios_sub8].word1,
                                   m[Slot::slave].word2};
    // Two bytes are taken from the low 16 bits of each value: 0x1234 is checked as 0x12 and 0x34.
    for (std::uint32_t w : words)
        for (unsigned byte : {(w >> 8) & 0xFFU, w & 0xFFU})
            EXPECT_TRUE(bcd(byte)) << std::hex << byte;
    const Fields &cpu = m[Slot::cpu];
    // Comparing the two tests for inequality is an exclusive or, so it fails when neither byte is
    // 0xFE and also when both are.
    EXPECT_NE((cpu.word3 >> 8) == 0xFE, (cpu.word3 & 0xFF) == 0xFE) << "exactly one escaped CPU byte";
    // The casts keep the low byte of word2, where the capability is; the high byte is not checked
    // here.
    const std::uint8_t caps[] = {static_cast<std::uint8_t>(m[Slot::display0].word2),
                                 static_cast<std::uint8_t>(m[Slot::display1].word2)};
    for (std::uint8_t c : caps)
        EXPECT_LE(c, 1) << "a capability byte the library knows";
}

} // namespace
