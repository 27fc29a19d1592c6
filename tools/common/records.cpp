// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "records.hpp"

#include "capture.hpp"
#include "named_fields.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace tool {

static_assert(std::ranges::all_of(record_queries, [](const RecordQuery &q) { return q.size <= sizeof(RecordBytes); }),
              "a record is larger than RecordBytes");

const RecordQuery *find_record_query(std::string_view property)
{
    for (const RecordQuery &q : record_queries)
        if (q.property == property)
            return &q;
    return nullptr;
}

const RecordQuery *record_of_command(std::string_view command)
{
    for (const RecordQuery &q : record_queries)
        if (!command.empty() && q.command == command)
            return &q;
    return nullptr;
}

const RecordQuery &capability_query(talvorin_StateSelector sel)
{
    return *find_record_query(sel == STATESEL_0 ? "DisplayCapability0" : "DisplayCapability1");
}

std::vector<const NamedField *> members_of(std::string_view table)
{
    std::vector<const NamedField *> out;
    for (const NamedField *f : named_fields_of(table))
        if (f->size != 0)
            out.push_back(f);
    return out;
}

std::vector<const NamedField *> members_of(const RecordQuery &q)
{
    std::vector<const NamedField *> out;
    for (const ReadRequest &r : q.requests)
        for (const NamedField &f : r.fields)
            if (f.size != 0)
                out.push_back(&f);
    return out;
}

namespace {

const NamedField *part_marker(const RecordQuery &q)
{
    return q.filled_in_part_by.empty() ? nullptr : find_named_field(q.requests[0].table, q.filled_in_part_by);
}

} // namespace

RecordBytes stamped(const RecordQuery &q)
{
    RecordBytes r;
    std::memcpy(r.data(), &q.size, sizeof q.size);
    if (const NamedField *f = part_marker(q))
        set_member(*f, r, 0xFFFF);
    return r;
}

bool filled_in_part(const RecordQuery &q, const RecordBytes &r)
{
    const NamedField *f = part_marker(q);
    return f && member_value(*f, r) != 0xFFFF;
}

std::vector<const NamedField *> members_written(const RecordQuery &q, const RecordBytes &r, int status)
{
    if (status == 0 || status == TALVORIN_E_BADREPLY)
        return members_of(q);
    if (filled_in_part(q, r))
        return members_of(q.requests[0].table);
    return {};
}

int run_query(const RecordQuery &q, int fd, std::uint32_t argument, RecordBytes &r, LibraryOutput &out)
{
    std::string text;
    const int rc = captured(text, [&] { return q.query(fd, argument, r.data()); });
    out.lines = lines_of(text);
    out.not_bcd = not_bcd(q, r, rc, text);
    return rc;
}

std::vector<std::string> not_bcd(const RecordQuery &q, const RecordBytes &r, int status, std::string_view printed)
{
    static constexpr std::string_view marker = ": Warning: value 0x";
    std::deque<unsigned> values;
    for (auto at = printed.find(marker); at != std::string_view::npos; at = printed.find(marker, at + 1))
        values.push_back(static_cast<unsigned>(
            std::strtoul(std::string(printed.substr(at + marker.size(), 8)).c_str(), nullptr, 16)));
    std::vector<std::string> out;
    for (const NamedField *f : members_written(q, r, status)) {
        const std::uint32_t v = member_value(*f, r);
        const bool bcd = f->form == Form::bcd || (f->form == Form::bcd_or_none && v != no_value);
        if (!bcd)
            continue;
        // A warned byte is stored unchanged, so only a member whose value is
        // itself not BCD can own the next warning (a valid byte decoding to
        // the value of a later warned byte cannot be told from it: member
        // order decides).  Above 99 no BCD byte decodes: a raw byte (0xff is
        // stored without a warning).
        if (!values.empty() && values.front() == v && !detail::is_bcd(v)) {
            values.pop_front();
            out.emplace_back(f->name);
        } else if (v > 99) {
            out.emplace_back(f->name);
        }
    }
    return out;
}

std::uint32_t member_value(const NamedField &f, const RecordBytes &r)
{
    const unsigned char *p = r.bytes.data() + f.offset;
    if (f.form == Form::byte_pair)
        return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
    std::uint32_t v = 0;
    switch (f.size) {
    case 1: v = p[0]; break;
    case 2: {
        std::uint16_t x;
        std::memcpy(&x, p, sizeof x);
        v = x;
        break;
    }
    case 4: std::memcpy(&v, p, sizeof v); break;
    default: break;
    }
    return v;
}

void set_member(const NamedField &f, RecordBytes &r, std::uint32_t v)
{
    unsigned char *p = r.bytes.data() + f.offset;
    if (f.form == Form::byte_pair) {
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
        return;
    }
    switch (f.size) {
    case 1: p[0] = static_cast<unsigned char>(v); break;
    case 2: {
        const auto x = static_cast<std::uint16_t>(v);
        std::memcpy(p, &x, sizeof x);
        break;
    }
    case 4: std::memcpy(p, &v, sizeof v); break;
    default: break;
    }
}

} // namespace tool
