// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Profiles: every field by name, faults, refusals with their line.
#include "named_fields.hpp"
#include "profile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using sim::Fields;
using sim::Outcome;
using sim::Profile;
using sim::Slot;

// GoogleTest evaluates what is streamed after an ASSERT or EXPECT only when the check fails. The
// errors[0] behind ASSERT_TRUE(errors.empty()) is therefore never touched for an empty list, here
// and in the tests below that use the same form.
TEST(Profile, SetsFieldsByNameAndKeepsTheRest)
{
    // The text mixes hex and decimal. dword5 is 4294967295, which is 0xFFFFFFFF, the largest value
    // 32 bits hold, so a parser going through a signed 32-bit integer would fail here.
    const char *text = R"(
[bios]
extra = 1
word1 = 0x0102
word2 = 0x0304
word3 = 0x0506
dword4 = 0x0708090A
dword5 = 4294967295

[display.selector1]
word2 = 0xC701

[power]
word2 = 2
)";
    Profile p;
    const auto errors = sim::parse_profile(text, "t.toml", p);
    ASSERT_TRUE(errors.empty()) << errors[0].line << ": " << errors[0].reason;
    // All six fields of bios are given, so the row is compared with literals and does not depend
    // on the defaults.
    EXPECT_EQ(p.machine[Slot::bios], (Fields{1, 0x0102, 0x0304, 0x0506, 0x0708090A, 0xFFFFFFFF}));
    // The expected machine starts from the defaults and takes over only what the text names.
    // Comparing whole machines then also catches a write to a slot or word the text did not
    // mention. The bios row can be copied from p because the line before has already checked it.
    sim::Machine want = sim::default_machine();
    want[Slot::bios] = p.machine[Slot::bios];
    want[Slot::display1].word2 = 0xC701;
    want[Slot::power].word2 = 2;
    EXPECT_EQ(p.machine, want);
    EXPECT_TRUE(p.faults.empty());
}

// [device] gives the simulated node's owner, group and mode (octal in TOML's
// own form); a key not given stays unset.
TEST(Profile, ReadsTheDeviceNode)
{
    Profile p;
    // Owner 0 is given on purpose: a zero must stay distinct from a key that is absent, which is
    // why the values are optional and group is checked with has_value(). TOML's 0o640 and the C++
    // literal 0640 are the same number, 416.
    const auto errors = sim::parse_profile("[device]\nowner = 0\nmode = 0o640\n", "t.toml", p);
    ASSERT_TRUE(errors.empty()) << errors[0].reason;
    EXPECT_EQ(p.device.values[sim::node_owner], 0U);
    EXPECT_FALSE(p.device.values[sim::node_group].has_value());
    EXPECT_EQ(p.device.values[sim::node_mode], 0640U);
    // A profile with only [device] leaves the machine at its defaults.
    EXPECT_EQ(p.machine, sim::default_machine());
}

TEST(Profile, ReadsFaults)
{
    // The three tables cover the three outcomes, one each: status, errno and return. Only the
    // second gives nth.
    const char *text = R"(
[[fail]]
function = 0x10
subfunction = 1
status = 0x84

[[fail]]
function = 0
subfunction = 8
nth = 2
errno = 5

[[fail]]
function = 0x22
subfunction = 0
return = 7
)";
    Profile p;
    ASSERT_TRUE(sim::parse_profile(text, "t.toml", p).empty());
    // Each row reads function, subfunction, nth, outcome. An nth that is not given is stored as 0.
    // A profile cannot write that value itself, as nth = 0 is refused, so 0 can only mean that the
    // key was absent. The vector comparison also fixes the order: faults stay in the order of the
    // text.
    const std::vector<sim::Fault> want = {
        {0x10, 1, 0, {Outcome::status, 0x84}},
        {0, 8, 2, {Outcome::error, 5}},
        {0x22, 0, 0, {Outcome::ret, 7}},
    };
    EXPECT_EQ(p.faults, want);
}

// "a.a.a..." of n parts, sep between them.
std::string parts(std::size_t n, const std::string &part = "a", const std::string &sep = ".")
{
    // The first part is placed before the loop so that separators stand only between parts: 3
    // parts give "a.a.a". For the same reason n = 0 still gives one part. With an empty separator
    // the function simply repeats the part, which is how the nested inline tables below are built.
    std::string s = part;
    for (std::size_t i = 1; i < n; ++i)
        s += sep + part;
    return s;
}

// The built-in machine as saved, cut after its first n bytes.
std::string saved_cut(std::size_t n) { return sim::format_profile(sim::default_machine()).substr(0, n); }

// The text with CRLF line ends, as an editor or a transfer may leave it.
std::string crlf(const std::string &text)
{
    std::string out;
    // Both arms of the conditional must be std::string, as they need a common type. Each '\n'
    // grows to two characters, so offsets into the original text do not hold in the result;
    // callers cut first and convert afterwards, or measure the converted text.
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

TEST(Profile, RefusesBadProfilesNamingTheLine)
{
    // Kept for its length, from which the cuts near the end are measured. The text ends in the end
    // mark and a newline, so taking off saved_end_mark.size() + 1 removes the whole last line,
    // while taking off 3 removes the newline and the mark's last two characters.
    const std::string saved = sim::format_profile(sim::default_machine());
    struct Case {
        std::string text;
        // A row may put 0 here to mean the last line of its text, since the length of a saved
        // state is not known in the table. The loop replaces it with the real number before
        // comparing.
        unsigned line;
        const char *reason; // part of the message
    } cases[] = {
        {"[bios]\nword1 = 1\n[bogus]\nword1 = 1\n", 3, "unknown table [bogus]"},
        {"[cpu]\n\nwrod1 = 1\n", 3, "unknown key cpu.wrod1"},
        {"[cpu]\nextra = 256\n", 2, "cpu.extra is out of range"},
        {"[cpu]\nword2 = 0x10000\n", 2, "cpu.word2 is out of range"},
        {"[cpu]\ndword4 = 0x100000000\n", 2, "cpu.dword4 is out of range"},
        {"[cpu]\nword3 = -1\n", 2, "out of range"},
        {"[cpu]\nword3 = \"7\"\n", 2, "cpu.word3 must be an integer"},
        {"[cpu]\nword3 = 1.5\n", 2, "must be an integer"},
        {"[display.selector2]\nword2 = 1\n", 1, "unknown table [display.selector2]"},
        {"display = 3\n", 1, "display must be a table"},
        {"[power]\nword2 = 1\nword2 = 2\n", 3, ""}, // toml++: redefinition
        {"[power\n", 1, ""},                          // toml++: syntax
        {"[cpu]\n [##\n", 2, "expected bare key"},    // once a debug-build abort
        {"\n[[fail]]\nfunction = 0\nsubfunction = 1\n", 2, "exactly one of status, errno or return"},
        {"[[fail]]\nfunction = 0\nsubfunction = 1\nstatus = 1\nerrno = 2\n", 1, "exactly one"},
        {"[[fail]]\nsubfunction = 1\nstatus = 1\n", 1, "needs function"},
        {"[[fail]]\nfunction = 1\nstatus = 1\n", 1, "needs subfunction"},
        {"[[fail]]\nfunction = 1\nsubfunction = 1\nstatus = 0\n", 4, "fail.status is out of range"},
        {"[[fail]]\nfunction = 1\nsubfunction = 1\nerrno = 4096\n", 4, "fail.errno is out of range"},
        {"[[fail]]\nfunction = 1\nsubfunction = 1\nreturn = 0x80000000\n", 4, "fail.return is out of range"},
        {"[[fail]]\nfunction = 1\nsubfunction = 1\nstatus = 1\nnth = 0\n", 5, "fail.nth is out of range"},
        {"[[fail]]\nfunction = 256\nsubfunction = 1\nstatus = 1\n", 2, "fail.function is out of range"},
        {"[[fail]]\nfunction = 1\nsubfunction = 1\nstatus = 1\nsignal = 9\n", 5, "unknown key fail.signal"},
        {"fail = 1\n", 1, "fail must be an array of tables"},
        {"[cpu]\nword1 = 1\n\xD0\x80word2 = 2\n", 3, "non-ASCII byte 0xd0"},
        {"# caf\xC3\xA9\n[cpu]\n", 1, "non-ASCII"},
        // Fields by name: names that disagree, a name twice, values.
        {"[power]\nlow = 1\nword2 = 0x0201\nlow = 2\n", 4, "'low' (given first at line 2)"},
        {"[cpu]\nlow = 1\n[power]\nhigh = 1\nlow = 1\nlow = 2\n", 6, "'low' (given first at line 5)"},
        // However quoted, a key is named as it is.
        {"[power]\nlow = 1\n\"low\" = 2\n", 3, "cannot redefine existing key 'low' (given first at line 2)"},
        {"[power]\n'low' = 1\nlow = 2\n", 3, "cannot redefine existing key 'low' (given first at line 2)"},
        {"[display.selector0]\nfWord2Bit0 = false\neKind = 1\n", 3, "eKind disagrees with display.selector0.fWord2Bit0 (line 2)"},
        {"[slave]\nwWord2High = 0xffff\nwWord2Low = 5\n", 3, "slave.wWord2Low disagrees"},
        {"[slave]\nachWord2 = [1, 2]\nwWord2Low = 3\n", 3, "disagrees with slave.achWord2"},
        {"[bios]\nwWord3High = 100\n", 2, "bios.wWord3High is out of range (0..99 in decimal)"},
        {"[bios]\nwWord3High = true\n", 2, "bios.wWord3High must be an integer"},
        {"[slave]\nwWord2High = 0xfffe\n", 2, "or 0xffff for no value"},
        {"[sensor]\nfWord2Bit8 = 1\n", 2, "sensor.fWord2Bit8 must be true or false"},
        {"[power]\nlow = 3\n", 2, "power.low is out of range (0, 1 or 2)"},
        {"[display.selector1]\neKind = 2\n", 2, "eKind is out of range (0 or 1)"},
        {"[cpu]\nwWord1Low = 0x100\n", 2, "cpu.wWord1Low is out of range (0..0xff)"},
        {"[cpu]\nwWord3Low = 0x10000\n", 2, "cpu.wWord3Low is out of range"},
        {"[slave]\nachWord2 = [1, 256]\n", 2, "slave.achWord2 must be an array of two bytes"},
        {"[slave]\nachWord2 = [1, 2, 3]\n", 2, "must be an array of two bytes"},
        {"[bios]\nwSub8High = 1\n", 2, "unknown key bios.wSub8High (expected extra"},
        {"[docking]\nfExtraBit1 = true\n", 2, "or a field by name: wWord1, fExtraBit0, fExtraBit6, fExtraBit7)"},
        // A mistyped table or key: the likeliest one, as talvorinctl's words get.
        {"[powr]\nlow = 1\n", 1, "unknown table [powr]; did you mean 'power'?"},
        {"[power]\nlwo = 1\n", 2, "unknown key power.lwo; did you mean 'low'?"},
        {"[docking]\nwrod1 = 1\n", 2, "unknown key docking.wrod1; did you mean 'word1'?"},
        {"[display.selector1]\nitme3 = true\n", 2, "unknown key display.selector1.itme3; did you mean 'item3'?"},
        {"[display.selectr1]\nitem3 = true\n", 1,
         "unknown table [display.selectr1]; did you mean 'display.selector1'? (expected selector0 or selector1)"},
        {"[dispaly.selector1]\nitem3 = true\n", 1, "unknown table [dispaly]; did you mean 'display'?"},
        {"[[fial]]\nfunction = 0\n", 1, "unknown table [[fial]]; did you mean 'fail'?"},
        {"[device]\nuser = 0\n", 2, "unknown key device.user (expected owner, group or mode)"},
        {"[device]\nmode = 0o10000\n", 2, "device.mode is out of range"},
        {"[device]\nowner = 4294967295\n", 2, "device.owner is out of range"},
        {"[device]\ngroup = \"wheel\"\n", 2, "device.group must be an integer"},
        {"device = 1\n", 1, "device must be a table"},
        // A key at the top level is a key, not a table.
        {"word1 = 1\n", 1, "unknown key word1"},
        {"[cpu]\nword1 = 1\n[[bogus]]\n", 3, "unknown table [[bogus]]"},
        // Keys nested deeper than the parser's stack allows: as a key, a
        // header, an array-of-tables header, a dotted key under a table,
        // quoted parts, spaces around the dots, in an inline table.
        {parts(200000) + " = 1\n", 1, "more than 16 dotted parts"},
        {"[cpu]\n[" + parts(200000) + "]\n", 2, "more than 16 dotted parts"},
        {"\n[[" + parts(200000) + "]]\n", 2, "more than 16 dotted parts"},
        {"[cpu]\n" + parts(200000) + " = 1\n", 2, "more than 16 dotted parts"},
        {"[" + parts(200000, "\"a\"") + "]\n", 1, "more than 16 dotted parts"},
        {"['a'" + parts(200000, "'a'", " . ") + "]\n", 1, "more than 16 dotted parts"},
        {"x = { " + parts(200000) + " = 1 }\n", 1, "more than 16 dotted parts"},
        {parts(17) + " = 1\n", 1, "more than 16 dotted parts"},
        {"[" + parts(16) + "]\n", 1, "unknown table [a]"}, // deep enough to read, then refused as usual
        // 16 parts in each of 250 nested inline tables (the parser's own
        // limit): still within the stack.
        {"x = " + parts(250, "{" + parts(16) + " = ", "") + "1" + std::string(250, '}') + "\n", 1, "unknown table [x]"},
        // A saved state cut short, anywhere: in the middle, before its mark,
        // in its mark, inside its first line.  Its last line is named.
        {saved_cut(saved.size() / 2), 0, "saved machine state is incomplete"},
        {saved_cut(saved.size() - sim::saved_end_mark.size() - 1), 0, "saved machine state is incomplete"},
        {saved_cut(saved.size() - 3), 0, "saved machine state is incomplete"},
        {saved_cut(sim::saved_first_line.size() + 1), 1, "saved machine state is incomplete"},
        {saved_cut(sim::saved_first_line.size()), 1, "saved machine state is incomplete"},
        {saved_cut(5), 1, "saved machine state is incomplete"},
        // The same with CRLF line ends.
        {crlf(saved_cut(saved.size() / 2)), 0, "saved machine state is incomplete"},
        {crlf(saved_cut(saved.size() - 3)), 0, "saved machine state is incomplete"},
        {crlf(saved_cut(sim::saved_first_line.size() + 1)), 1, "saved machine state is incomplete"},
        // The mark counts only as a line of its own.
        {std::string(sim::saved_first_line) + "\n[cpu]\nword1 = 1 " + std::string(sim::saved_end_mark) + "\n", 3,
         "saved machine state is incomplete"},
    };
    // The reference is not const because a row's line may be filled in here.
    for (Case &c : cases) {
        if (c.line == 0) // the last line of the text
            c.line = static_cast<unsigned>(std::count(c.text.begin(), c.text.end(), '\n')) +
                     (c.text.back() == '\n' ? 0 : 1);
        // Some texts are about 400,000 characters long or more (200,000 parts and their dots), so
        // a failure shows just the first 200.
        SCOPED_TRACE(c.text.substr(0, 200));
        Profile p;
        // The value differs from the default 0x0106 and from what the rows write to cpu.word1. It
        // thus shows both a partial load, as with "word1 = 1" ahead of a bad table, and a reset to
        // the defaults.
        p.machine[Slot::cpu].word1 = 0xABCD; // must survive a refused profile
        const auto errors = sim::parse_profile(c.text, "bad.toml", p);
        // ASSERT ends the test here, which keeps the errors[0] below from reading an empty vector.
        ASSERT_FALSE(errors.empty());
        // Only the first error is compared; a text may give more. Its position matters, as the
        // errors are expected in line order.
        EXPECT_EQ(errors[0].line, c.line) << errors[0].reason;
        EXPECT_NE(errors[0].reason.find(c.reason), std::string::npos) << errors[0].reason;
        EXPECT_EQ(p.machine[Slot::cpu].word1, 0xABCD) << "half-loaded";
        EXPECT_TRUE(p.faults.empty());
    }
}

// Fields by name set exactly their bits; the other bits keep their value.
TEST(Profile, FieldsByNameSetTheirBits)
{
    // Serves twice: rows take from it the words their text leaves alone, and the loop below builds
    // the full expected machine on it.
    const sim::Machine d = sim::default_machine();
    struct Case {
        const char *text;
        Slot slot;
        // The slot's whole row after loading, defaults included. In [cpu], wWord1Low = 0x33 gives
        // 0x0133 because the high byte 0x01 stays from the default 0x0106. Decimal pairs are
        // stored as BCD: 19 and 99 make 0x1999. A cpu wWord3High of 1600 does not fit its byte, so
        // the byte becomes 0xFE and dword4's low 16 bits take the number: 0x70000 turns into
        // 0x70640. fExtraZero is inverted: false stores 1 in extra.
        Fields want;
    } cases[] = {
        {"[bios]\nwWord1 = 0x1234\nwWord2 = 0xabcd\nwWord3High = 19\nwWord3Low = 99\n"
         "wDword4High = 1\nwDword4Low = 2\nwDword5High = 30\nwDword5Low = 40\n",
         Slot::bios, {0, 0x1234, 0xABCD, 0x1999, 0x00010102, 0x00023040}},
        // Names and raw words mix; each name sets only its byte.
        {"[bios]\nextra = 7\nword1 = 1\nwWord3Low = 5\n", Slot::bios,
         {7, 1, d[Slot::bios].word2, 0x2005, d[Slot::bios].dword4, d[Slot::bios].dword5}},
        {"[bios_sub8]\nwSub8High = 4\nwSub8Low = 15\n", Slot::bios_sub8, {0, 0x0415, 0, 0, 0, 0}},
        {"[cpu]\nwWord1Low = 0x33\nwWord2High = 0xab\nwWord2Low = 5\nwWord3High = 1600\nwWord3Low = 7\n",
         Slot::cpu, {0, 0x0133, 0xAB05, 0xFE07, 1600, 0}},
        // 0xfe itself does not fit in the byte: it escapes too.
        {"[cpu]\nwWord3High = 0xff\nwWord3Low = 0xfe\ndword4 = 9\n", Slot::cpu,
         {0, 0x0106, 0x0F02, 0xFFFE, 9, 0xFE}},
        {"[display_info]\nbWord1High = 1\nbWord1Low = 2\nbWord2High = 3\nbWord2Low = 4\n", Slot::display_info,
         {0, 0x0102, 0x0304, 0, 0, 0}},
        {"[docking]\nwWord1 = 0x42\nfExtraBit0 = false\nfExtraBit6 = true\nfExtraBit7 = true\n", Slot::docking,
         {0xC0, 0x0042, 0, 0, 0, 0}},
        {"[ultrabay]\nbWord2High = 0x10\nbWord2Low = 0x20\n", Slot::ultrabay, {0, 0, 0x1020, 0, 0, 0}},
        {"[sensor]\nfWord2Bit8 = false\nfWord2Bit9 = true\n", Slot::sensor, {0, 0, 0x0600, 0, 0, 0}},
        {"[refresh]\nfWord2Bit0 = false\nfWord2Bit7 = true\nword1 = 3\n", Slot::refresh, {0, 3, 0x00C8, 0, 0, 0}},
        {"[slave]\nfExtraZero = false\nwWord2High = 12\nwWord2Low = 34\n", Slot::slave, {1, 0, 0x1234, 0, 0, 0}},
        {"[slave]\nwWord2High = 0xffff\n", Slot::slave, {0, 0, 0xFFFF, 0, 0, 0}},
        {"[slave]\nachWord2 = [0x12, 0xff]\nwWord2High = 12\n", Slot::slave, {0, 0, 0x12FF, 0, 0, 0}},
        {"[display.selector1]\neKind = 0\nfWord2Bit0 = false\nitem0 = false\nitem1 = true\nitem2 = true\n"
         "item3 = false\nitem4 = true\nitem5 = false\n",
         Slot::display1, {0, 0, 0x8600, 0, 0, 0}},
        {"[display.selector0]\neKind = 1\nitem5 = true\n", Slot::display0, {0, 0, 0x0101, 0, 1, 0}},
        {"[power]\nlow = 2\nhigh = 1\n", Slot::power, {0, 0, 0x0102, 0, 0, 0}},
        {"[power]\nhigh = 0\n", Slot::power, {0, 0, 0x0001, 0, 0, 0}},
        // A name with its raw word sets its bits over the word, before or
        // after it in the table; the word's other bits stay.
        {"[display.selector1]\nword2 = 0x0001\nitem2 = true\n", Slot::display1, {0, 0, 0x0401, 0, 1, 0}},
        {"[display.selector1]\nitem2 = true\nword2 = 0x0001\n", Slot::display1, {0, 0, 0x0401, 0, 1, 0}},
        {"[bios]\nword3 = 0x2026\nwWord3High = 19\n", Slot::bios,
         {0, d[Slot::bios].word1, d[Slot::bios].word2, 0x1926, d[Slot::bios].dword4, d[Slot::bios].dword5}},
        {"[power]\nword2 = 0x0201\nhigh = 0\n", Slot::power, {0, 0, 0x0001, 0, 0, 0}},
        {"[cpu]\ndword4 = 0x70000\nwWord3High = 1600\n", Slot::cpu, {0, 0x0106, 0x0F02, 0xFE08, 0x70640, 0}},
        {"[display.selector1]\ndword4 = 6\nitem5 = true\n", Slot::display1, {0, 0, 0x4101, 0, 7, 0}},
    };
    // Rows that give a raw word and a name in either order expect the same result, so names must
    // be applied after all raw words. With word2 = 0x0001 and item2 = true the outcome is 0x0401
    // both ways; applying them in text order would lose item2 whenever the word comes second.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Profile p;
        const auto errors = sim::parse_profile(c.text, "named.toml", p);
        ASSERT_TRUE(errors.empty()) << errors[0].line << ": " << errors[0].reason;
        // Only the slot under test is replaced, so a name that spills into another slot fails the
        // comparison too.
        sim::Machine want = d;
        want[c.slot] = c.want;
        EXPECT_EQ(p.machine, want);
    }
}

// Every field by name reads back as what it was given: what dump writes
// as a comment is what a profile may say by name.
TEST(Profile, FieldsByNameDecodeAsGiven)
{
    // One list per kind of value, picked by the field's form below. The values sit at the edges:
    // 0xfe, 0xff and 0x100 surround the point where an escape field no longer fits its byte, and 9
    // and 10 the step from one decimal digit to two.
    const std::vector<std::string> samples[] = {
        {"0", "1", "0x7f", "0xff"},           // number (bytes), also wider ones
        {"0", "9", "10", "42", "99"},          // bcd
        {"true", "false"},                     // flag, zero_flag
        {"0", "1"},                            // kind
        {"0", "1", "2"},                       // mode
        {"0", "5", "0xfe", "0xff", "0x100", "1600", "0xffff"}, // escape
        {"[0x00, 0x00]", "[0x12, 0xff]"},      // byte_pair
    };
    // The names are written as in a profile header, with the dotted form for the two display
    // tables. The same string serves to look up the fields, to write the header and to find the
    // slot, so all three must know it. A table added to the machine has to be added here to be
    // covered.
    for (std::string_view table : {"bios", "bios_sub8", "cpu", "display_info", "docking", "ultrabay", "sensor",
                                   "refresh", "slave", "display.selector0", "display.selector1", "power"}) {
        const auto fields = tool::named_fields_of(table);
        // Without this check a table name that finds no fields would make the loop below run zero
        // times and the test pass without testing anything.
        ASSERT_FALSE(fields.empty()) << table;
        for (const tool::NamedField *f : fields) {
            // Every arm is an element of samples, so the reference binds to the vector itself and
            // nothing is copied. The last arm takes whatever form is not named above, so a new
            // form would get the byte pairs until it has an arm of its own. bcd_or_none shares the
            // plain decimal samples; its 0xffff for no value is covered in the test before this
            // one.
            const auto &values = f->form == tool::Form::number       ? samples[0]
                                 : f->form == tool::Form::bcd          ? samples[1]
                                 : f->form == tool::Form::bcd_or_none ? samples[1]
                                 : f->form == tool::Form::flag || f->form == tool::Form::zero_flag ? samples[2]
                                 : f->form == tool::Form::kind         ? samples[3]
                                 : f->form == tool::Form::mode         ? samples[4]
                                 : f->form == tool::Form::escape       ? samples[5]
                                                                       : samples[6];
            for (const std::string &v : values) {
                // One field per text, such as "[power]\nlow = 2\n". A field is thus tried against
                // the defaults of its neighbours, and no two names can disagree.
                const std::string text = "[" + std::string(table) + "]\n" + std::string(f->name) + " = " + v + "\n";
                SCOPED_TRACE(text);
                Profile p;
                const auto errors = sim::parse_profile(text, "named.toml", p);
                ASSERT_TRUE(errors.empty()) << errors[0].reason;
                // Taken only after the parse has succeeded, which shows that the table name is
                // known. The reference points into p, so it must not outlive this pass of the
                // loop.
                const Fields &x = p.machine[*sim::slot_by_name(table)];
                // The six raw values are passed by position, in the order extra, word1, word2,
                // word3, dword4, dword5; swapping two would decode the wrong bits without a
                // compile error where their types allow it.
                const tool::Decoded got = tool::decode(*f, {x.extra, x.word1, x.word2, x.word3, x.dword4, x.dword5});
                EXPECT_TRUE(got.by_name);
                // Numbers come back in talvorinctl's hex width or in decimal.
                const auto number = [](const std::string &s) {
                    // Base 0 lets the prefix decide, so "0x7f" and "127" both become "127". A
                    // leading zero means octal: "09" would read as 0, so decimal text has to come
                    // without one. Flags and byte pairs are no numbers and are compared as text,
                    // spacing and hex digits included.
                    return s[0] == '[' || s[0] == 't' || s[0] == 'f' ? s : std::to_string(std::stoul(s, nullptr, 0));
                };
                // A byte field shows a wider sample as out of range: skip those.
                if (f->form == tool::Form::number && f->width == 8 && v == "0x100")
                    continue;
                EXPECT_EQ(number(got.text), number(v));
            }
        }
    }
}

// What the checks in front of the parser must let through.
TEST(Profile, ReadsWhatTheDepthAndMarkChecksMustNotRefuse)
{
    sim::Machine m = sim::default_machine();
    // Not the default, so every text below must really be read to give 0x77: one that was accepted
    // but skipped would leave 0x0106.
    m[Slot::cpu].word1 = 0x77;
    const std::string saved = sim::format_profile(m);
    // Far above the limit of 16 parts. In the texts that use it the dots come after a #, with or
    // without quotes around them, so they belong to a comment and to no key.
    const std::string dots(200000, '.');
    // The saved texts show where the end mark may stand: other tables can follow it, and its own
    // line end can be missing, which is one character with LF and two with CRLF. The hand-written
    // text starts with a comment other than the saved first line, so no mark is asked for.
    const struct {
        std::string name, text;
    } cases[] = {
        {"dots in a comment", "# " + dots + "\n[cpu]\nword1 = 0x77\n"},
        {"dots in strings", "[cpu]\nword1 = 0x77 # '" + dots + "'\n# \"" + dots + "\"\n"},
        {"a hand-written profile needs no mark", "# my machine state\n[cpu]\nword1 = 0x77\n"},
        {"faults after the mark", saved + "[[fail]]\nfunction = 0\nsubfunction = 1\nstatus = 1\n"},
        {"the mark without its newline", saved.substr(0, saved.size() - 1)},
        {"a saved state in full", saved},
        {"a saved state in full with CRLF line ends", crlf(saved)},
        {"the CRLF mark without its line end", crlf(saved).substr(0, crlf(saved).size() - 2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Profile p;
        const auto errors = sim::parse_profile(c.text, "t.toml", p);
        EXPECT_TRUE(errors.empty()) << errors[0].line << ": " << errors[0].reason;
        EXPECT_EQ(p.machine[Slot::cpu].word1, 0x77);
    }
}

// --fail 0:1#N and a [[fail]] table with nth = N take the same N.
TEST(Profile, NthHasTheSameLimitInFailAndInProfiles)
{
    // The limit is 2^63 - 1, the largest signed 64-bit integer and the largest TOML integer. It is
    // written in decimal and in hex, as is the first value above it, 2^63. The value
    // 18446744073709551615 is 2^64 - 1: it fits an unsigned 64-bit number and must still be
    // refused.
    const struct {
        const char *n;
        bool ok;
    } cases[] = {
        {"1", true},
        {"9223372036854775807", true},
        {"0x7FFFFFFFFFFFFFFF", true},
        {"9223372036854775808", false},
        {"0x8000000000000000", false},
        {"18446744073709551615", false},
        {"99999999999999999999999", false}, // beyond 64 bits
        {"0", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        std::string why;
        // Both calls describe the same fault, function 0, subfunction 1, errno 5, and differ only
        // in how it is written: for N = 1 the short form is "0:1#1=errno:5".
        const auto f = sim::parse_fault(std::string("0:1#") + c.n + "=errno:5", &why);
        Profile p;
        const auto errors = sim::parse_profile(
            std::string("[[fail]]\nfunction = 0\nsubfunction = 1\nerrno = 5\nnth = ") + c.n + "\n", "t.toml", p);
        EXPECT_EQ(f.has_value(), c.ok) << why;
        EXPECT_EQ(errors.empty(), c.ok) << (errors.empty() ? "" : errors[0].reason);
        if (c.ok) {
            // The count is asserted first because the next line reads faults[0].
            ASSERT_EQ(p.faults.size(), 1U);
            EXPECT_EQ(f->nth, p.faults[0].nth);
        } else {
            // The wording of the range is checked for parse_fault only; for the profile it is
            // enough that there is an error.
            EXPECT_NE(why.find("1..0x7fffffffffffffff"), std::string::npos) << why;
        }
    }
}

TEST(Profile, ErrorsComeInLineOrder)
{
    Profile p;
    const auto errors = sim::parse_profile("[zeta]\n[power]\nword9 = 1\n[alpha]\n", "t.toml", p);
    ASSERT_EQ(errors.size(), 3U);
    EXPECT_EQ(errors[0].line, 1U);
    EXPECT_EQ(errors[1].line, 3U);
    EXPECT_EQ(errors[2].line, 4U);
}

TEST(Profile, FormatReadsBackAsTheSameMachine)
{
    sim::Machine m;
    // Each slot gets values of its own, and within a slot the six fields differ, so two slots or
    // two fields swapped on the way cannot go unseen. Slot 3 holds 0xF3, 0xFF03, 3, 0x8003,
    // 0xFFFFFFF3 and 0x80000003. The high bits are set in all but word2 to catch a sign or width
    // error. extra and dword4 keep their pattern up to slot 15 and wrap beyond it.
    for (unsigned i = 0; i < sim::slot_count; ++i)
        m.slot[i] = {static_cast<std::uint8_t>(0xF0 + i), static_cast<std::uint16_t>(0xFF00 + i),
                     static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(0x8000 | i), 0xFFFFFFF0U + i,
                     0x80000000U + i};
    Profile p;
    // Starts from the defaults, so a slot or field that format_profile left out would keep its
    // default and break the comparison.
    p.machine = sim::default_machine();
    const auto errors = sim::parse_profile(sim::format_profile(m), "saved.toml", p);
    ASSERT_TRUE(errors.empty()) << errors[0].reason;
    EXPECT_EQ(p.machine, m);
}

// Files that give no profile are refused as a whole with the system's
// reason, never read as an empty profile.
TEST(Profile, UnreadableFilesAreErrors)
{
    // The paths and texts are those of Linux in an untranslated locale. /dev/zero reports no size
    // of its own, so the 4 MiB limit has to act on the bytes read, or the call would not return.
    const struct {
        const char *path, *reason;
    } cases[] = {
        {"/nonexistent/profile.toml", "No such file or directory"},
        {"/", "Is a directory"},
        {"/proc/self/mem", "Input/output error"}, // opens, but reading at 0 fails
        {"/dev/zero", "larger than 4 MiB"},       // never ends
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Profile p;
        // A marker that must survive, as load_profile may not touch the profile when the file
        // cannot be read.
        p.machine[Slot::cpu].word1 = 0xABCD;
        const auto errors = sim::load_profile(c.path, p);
        ASSERT_EQ(errors.size(), 1U);
        EXPECT_EQ(errors[0].line, 0U);
        // Only the start of the reason is compared, so more text may follow the system's message.
        EXPECT_EQ(errors[0].reason.substr(0, std::strlen(c.reason)), c.reason);
        EXPECT_EQ(p.machine[Slot::cpu].word1, 0xABCD);
    }
}

TEST(Profile, ErrorMessagesAreCapped)
{
    // One error for the whole file and 24 with a line make 25. The cap is 20 lines: the first one
    // and those numbered 1 to 19 are shown, and the remaining 5 are only counted in the closing
    // line.
    std::vector<tool::LineError> errors = {{0, "whole"}};
    for (unsigned i = 1; i <= 24; ++i)
        errors.push_back({i, "bad " + std::to_string(i)});
    std::string want = "sim: f.toml: whole\n";
    for (unsigned i = 1; i <= 19; ++i)
        want += "sim: f.toml:" + std::to_string(i) + ": bad " + std::to_string(i) + "\n";
    want += "sim: f.toml: 5 more errors not shown\n";
    EXPECT_EQ(tool::format_errors("sim", "f.toml", errors), want);
    // Exactly 20 errors all fit, so the closing line must be absent; a comparison off by one would
    // show up here.
    errors.resize(20);
    EXPECT_EQ(tool::format_errors("sim", "f.toml", errors).find("more errors"), std::string::npos);
}

} // namespace
