// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The pages that list what the tables hold, held against the tables:
// talvorin-profile(5)'s tables and fields by name, talvorind(8)'s
// properties and the interface's XML.
#include "named_fields.hpp"
#include "records.hpp"
#include "requests.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines_of(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The unquoted words of a font macro's line (".BR a \", \" b" gives a, b); a
// range written "x0 \" .. \" x7" gives x0 to x7.
std::vector<std::string> names_of(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line.substr(line.find(' ') + 1));
    bool range = false;
    for (std::string word; in >> std::ws && !in.eof();) {
        if (in.peek() == '"') {
            in.get();
            std::getline(in, word, '"');
            range = word == " .. ";
            continue;
        }
        in >> word;
        const auto digits = [](const std::string &w) { return w.find_last_not_of("0123456789") + 1; };
        if (range && !out.empty() && digits(out.back()) == digits(word)) {
            const std::string stem = word.substr(0, digits(word));
            for (int i = std::stoi(out.back().substr(stem.size())) + 1; i < std::stoi(word.substr(stem.size())); ++i)
                out.push_back(stem + std::to_string(i));
        }
        range = false;
        out.push_back(word);
    }
    return out;
}

// The lines from the one starting with first up to the next starting with
// end (not included).
std::vector<std::string> section(const std::vector<std::string> &lines, const std::string &first,
                                 const std::string &end)
{
    std::vector<std::string> out;
    bool in = false;
    for (const std::string &l : lines) {
        if (in && l.rfind(end, 0) == 0)
            break;
        in = in || l.rfind(first, 0) == 0;
        if (in)
            out.push_back(l);
    }
    return out;
}

// The names each .TP entry of these lines gives.
std::set<std::string> entries(const std::vector<std::string> &lines)
{
    std::set<std::string> out;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == ".TP")
            for (const std::string &n : names_of(lines[i + 1]))
                out.insert(n);
    return out;
}

TEST(Docs, ProfilePageNamesEveryTableAndEveryFieldByName)
{
    const auto page = lines_of(TALVORIN_SOURCE "/tools/talvorin-sim/talvorin-profile.5");
    ASSERT_FALSE(page.empty());
    std::set<std::string> tables, listed;
    for (const tool::ReadRequest &r : tool::read_requests)
        tables.insert("[" + std::string(r.table) + "]");
    for (const std::string &n : entries(section(page, ".SH TABLES", ".SS Raw words")))
        listed.insert(n);
    EXPECT_EQ(listed, tables);

    // Under "Fields by name": ".B [table]" (or several), then its fields
    // between .RS and .RE.
    std::map<std::string, std::set<std::string>> by_table;
    const auto fields = section(page, ".SS Fields by name", ".SH ");
    std::vector<std::string> heading, block;
    for (const std::string &l : fields) {
        if (l.rfind(".B [", 0) == 0 || l.rfind(".BR [", 0) == 0) {
            heading = names_of(l);
        } else if (l == ".RE" && !heading.empty()) {
            for (const std::string &t : heading)
                by_table[t.substr(1, t.size() - 2)] = entries(block);
            block.clear();
            heading.clear();
        } else if (!heading.empty()) {
            block.push_back(l);
        }
    }
    for (const tool::ReadRequest &r : tool::read_requests) {
        std::set<std::string> want;
        for (const tool::NamedField *f : tool::named_fields_of(r.table))
            want.insert(std::string(f->name));
        EXPECT_EQ(by_table[std::string(r.table)], want) << "[" << r.table << "]";
    }
}

TEST(Docs, ServicePageAndXmlListEveryProperty)
{
    const auto page = lines_of(TALVORIN_SOURCE "/tools/talvorind/talvorind.8");
    const auto xml = lines_of(TALVORIN_SOURCE "/tools/talvorind/org.talvorin.Firmware1.xml");
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(xml.empty());
    std::map<std::string, std::string> properties; // name -> type
    const std::regex property(R"re(<property name="(\w+)" type="([^"]+)")re");
    for (const std::string &l : xml)
        if (std::smatch m; std::regex_search(l, m, property))
            properties[m[1]] = m[2];
    for (const tool::RecordQuery &q : tool::record_queries)
        EXPECT_EQ(properties[std::string(q.property)], "a{sv}") << q.property;
    std::set<std::string> in_xml;
    for (const auto &[name, type] : properties)
        in_xml.insert(name);
    EXPECT_EQ(entries(section(page, ".SS Properties", ".SS ")), in_xml);
}

} // namespace
