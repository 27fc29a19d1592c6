// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The record table held against talvorin.h as written: every record's
// members, offsets and size, and the call that fills it.
#include "records.hpp"

#include "named_fields.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// Holds the record and request tables against the public header's text and against the compiled
// structs. The header is read once into Header, whose offsets and sizes come from its layout-check
// macros, and the first tests compare table rows with these maps or search the raw text for
// declarations. The later tests work on record bytes: they stamp a record, store members through
// the table and check the typed struct, the test for a partial fill, and the list of members left
// undecoded.
struct Header {
    std::string text;
    std::map<std::string, std::map<std::string, unsigned>> offsets; // type -> member -> offset
    std::map<std::string, unsigned> sizes;
};

// Reads and parses on the first call and hands later callers the same object. A header that cannot
// be opened gives empty text and empty maps, which the first test below reports by its opening
// assertion.
const Header &header()
{
    static const Header h = [] {
        Header h;
        std::ifstream in(TALVORIN_HEADER);
        std::stringstream ss;
        ss << in.rdbuf();
        h.text = ss.str();
        // A line TALVORIN_AT(T, m, 4); gives offsets[T][m] = 4, and TALVORIN_SIZE(T, 8); gives
        // sizes[T] = 8. The patterns fix the spacing, so a check written with other spacing is not
        // read.
        const std::regex at(R"(TALVORIN_AT\((\w+), (\w+), (\d+)\);)"), size(R"(TALVORIN_SIZE\((\w+), (\d+)\);)");
        // The iterators point into h.text and at the regex, so the text must be in place before
        // the loops and stay unchanged during them.
        for (auto it = std::sregex_iterator(h.text.begin(), h.text.end(), at); it != std::sregex_iterator(); ++it)
            h.offsets[(*it)[1]][(*it)[2]] = static_cast<unsigned>(std::stoul((*it)[3]));
        for (auto it = std::sregex_iterator(h.text.begin(), h.text.end(), size); it != std::sregex_iterator(); ++it)
            h.sizes[(*it)[1]] = static_cast<unsigned>(std::stoul((*it)[2]));
        return h;
    }();
    return h;
}

TEST(Records, MembersAreTheHeadersRecordMembersAtTheirOffsets)
{
    ASSERT_FALSE(header().offsets.empty()) << "no layout checks read from " TALVORIN_HEADER;
    for (const tool::RecordQuery &q : tool::record_queries) {
        SCOPED_TRACE(std::string(q.property));
        const std::string type(q.c_type);
        ASSERT_TRUE(header().offsets.count(type)) << type << " has no layout checks in the header";
        std::map<std::string, unsigned> table;
        for (const tool::NamedField *f : tool::members_of(q))
            table[std::string(f->name)] = f->offset;
        // Comparing whole maps finds a member that is missing on either side as well as a wrong
        // offset.
        EXPECT_EQ(table, header().offsets.at(type));
        EXPECT_EQ(q.size, header().sizes.at(type));
    }
}

TEST(Records, EveryQueryRecordOfTheHeaderHasARow)
{
    // A record of the header that is stamped with cbStruct and checked
    // member by member is one a query fills.
    std::set<std::string> rows;
    for (const tool::RecordQuery &q : tool::record_queries)
        rows.insert(std::string(q.c_type));
    const std::regex record(R"(typedef struct (talvorin_\w+) \{\s*uint32_t cbStruct;)");
    const std::string &text = header().text;
    unsigned seen = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), record); it != std::sregex_iterator(); ++it, ++seen)
        EXPECT_TRUE(rows.count((*it)[1])) << (*it)[1] << " has no row in the record table";
    // With every match found in rows, equal counts mean that no row names a type the pattern did
    // not find in the header. Queries sharing a type count once, as rows is a set.
    EXPECT_EQ(seen, rows.size());
}

TEST(Records, CallIsDeclaredWithTheRowsRecordAndArgument)
{
    for (const tool::RecordQuery &q : tool::record_queries) {
        SCOPED_TRACE(std::string(q.call));
        // A query with an argument has one more parameter between fd and the record pointer;
        // excluding commas and semicolons keeps the match within that one parameter.
        const std::string argument = q.argument.empty() ? "" : R"([^,;]*\b\w+,\s*)";
        const std::regex decl("int " + std::string(q.call) + R"(\(int fd,\s*)" + argument + std::string(q.c_type) +
                              R"( \*\w+\);)");
        EXPECT_TRUE(std::regex_search(header().text, decl));
    }
}

TEST(Records, KeysAreUnique)
{
    std::set<std::string_view> properties, commands;
    for (const tool::RecordQuery &q : tool::record_queries) {
        EXPECT_TRUE(properties.insert(q.property).second) << q.property;
        if (!q.command.empty()) {
            EXPECT_TRUE(commands.insert(q.command).second) << q.command;
        }
    }
    std::set<std::string_view> tables;
    for (const tool::ReadRequest &r : tool::read_requests)
        EXPECT_TRUE(!r.table.empty() && tables.insert(r.table).second) << "table [" << r.table << "]";
}

// A member read and stored through the table lands where the C compiler
// puts it: checked on records of either shape (a byte pair, 16-bit words).
TEST(Records, MemberValuesAreTheRecordsOwn)
{
    const tool::RecordQuery &slave = *tool::find_record_query("Slave");
    tool::RecordBytes r = tool::stamped(slave);
    // Differing bytes show order and width: a byte pair takes 0x1234 as 0x12 then 0x34, a one-byte
    // member keeps only 0xCD of 0xABCD, and a 16-bit one keeps it all.
    for (const tool::NamedField *f : tool::members_of(slave))
        tool::set_member(*f, r, f->form == tool::Form::byte_pair ? 0x1234 : 0xABCD);
    talvorin_SlaveControllerInfo typed;
    std::memcpy(&typed, r.data(), sizeof typed);
    EXPECT_EQ(typed.cbStruct, sizeof typed);
    EXPECT_EQ(typed.fExtraZero, 0xCD);
    EXPECT_EQ(typed.achWord2[0], 0x12);
    EXPECT_EQ(typed.achWord2[1], 0x34);
    EXPECT_EQ(typed.achWord2[2], 0);
    EXPECT_EQ(typed.wWord2High, 0xABCD);
    EXPECT_EQ(typed.wWord2Low, 0xABCD);
    for (const tool::NamedField *f : tool::members_of(slave))
        EXPECT_EQ(tool::member_value(*f, r), f->form == tool::Form::byte_pair ? 0x1234U : f->size == 1 ? 0xCDU : 0xABCDU)
            << f->name;
}

TEST(Records, FilledInPartOnlyWhenTheMarkerChanged)
{
    const tool::RecordQuery &bios = *tool::find_record_query("Bios");
    tool::RecordBytes r = tool::stamped(bios);
    EXPECT_FALSE(tool::filled_in_part(bios, r));
    tool::set_member(*tool::find_named_field("bios", "wWord3High"), r, 0x20);
    EXPECT_TRUE(tool::filled_in_part(bios, r));
    const tool::RecordQuery &cpu = *tool::find_record_query("Cpu");
    tool::RecordBytes c = tool::stamped(cpu);
    // Byte 4 is the first after the 32-bit cbStruct; changing it does not make the Cpu record
    // count as partly filled.
    c.bytes[4] = 0xFF;
    EXPECT_FALSE(tool::filled_in_part(cpu, c));
}

} // namespace

namespace {

// Which BCD members hold a raw byte, from the values stored and the
// warnings the library printed.
TEST(Records, NotBcdFromTheWarnings)
{
    const auto warning = [](unsigned v) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "talvorin: Warning: value 0x%x which is supposed to be in BCD format is not; not converting.\n",
                      v);
        return std::string(line);
    };
    // A stored number alone cannot tell raw from decoded: 0x1a is 26, and BCD 0x26 also decodes to
    // 26. In the "one warned" case both members hold 26 but one warning was printed, so only the
    // first is expected.
    const struct Case {
        const char *name;
        const char *property;
        std::vector<std::pair<const char *, std::uint32_t>> members; // the rest 0
        int status;
        std::string printed;
        std::vector<std::string> want;
    } cases[] = {
        {"all decoded", "Bios", {{"wWord3High", 20}, {"wWord3Low", 26}}, 0, "", {}},
        {"one warned", "Bios", {{"wWord3High", 0x1a}, {"wWord3Low", 26}}, 0, warning(0x1a), {"wWord3High"}},
        {"warned in both requests", "Bios", {{"wWord3High", 0x1a}, {"wSub8Low", 0xc0}}, 0,
         warning(0x1a) + warning(0xc0), {"wWord3High", "wSub8Low"}},
        // 0xff is stored without a warning; no BCD byte decodes above 99.
        {"0xff unwarned", "Bios", {{"wDword5Low", 0xff}}, 0, "", {"wDword5Low"}},
        // A record filled in part: the second request's members were not written.
        {"filled in part", "Bios", {{"wWord3High", 0x1a}, {"wSub8Low", 0xc0}}, 0x90, warning(0x1a), {"wWord3High"}},
        {"no value", "Slave", {{"wWord2High", 0xffff}, {"wWord2Low", 0xffff}}, 0, "", {}},
        {"slave warned", "Slave", {{"wWord2High", 2}, {"wWord2Low", 0xb1}}, 0, warning(0xb1), {"wWord2Low"}},
        {"not a BCD member", "Cpu", {{"wWord3High", 0xfe}}, 0, warning(0xfe), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const tool::RecordQuery &q = *tool::find_record_query(c.property);
        tool::RecordBytes r = tool::stamped(q);
        // Every member is zeroed first, replacing what stamping left there, so that a member the
        // case does not list reads as a decoded 0.
        for (const tool::NamedField *f : tool::members_of(q))
            tool::set_member(*f, r, 0);
        for (const auto &[name, v] : c.members)
            for (const tool::NamedField *f : tool::members_of(q))
                if (f->name == name)
                    tool::set_member(*f, r, v);
        EXPECT_EQ(tool::not_bcd(q, r, c.status, c.printed), c.want);
    }
}

} // namespace
