// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "profile.hpp"

#include "files.hpp"
#include "number.hpp"
#include "profile_fields.hpp"
#include "profile_text.hpp"
#include "records.hpp"
#include "suggest.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

// toml++ 3.3 asserts, in builds without NDEBUG, on some malformed keys
// ("[#", "[\0") that its parser then reports as errors all the same; the
// assertion would abort where a profile error is the right answer.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>

namespace sim {

namespace {

// The largest value of each raw word.
constexpr std::uint64_t word_max(unsigned i) { return tool::word_bits[i] >= 32 ? 0xFFFFFFFFU : (1U << tool::word_bits[i]) - 1; }

// The raw word a key names, or word_count.
unsigned raw_word(std::string_view key)
{
    unsigned i = 0;
    while (i < tool::word_count && tool::word_names[i] != key)
        ++i;
    return i;
}

// True when table is GROUP.NAME ("display.selector0" of "display"), as a
// profile nests such tables.
bool in_group(std::string_view table, std::string_view group)
{
    return table.size() > group.size() && table.substr(0, group.size()) == group && table[group.size()] == '.';
}

// True when some table is group's.
bool is_group(std::string_view group)
{
    return std::ranges::any_of(tool::read_requests, [&](const tool::ReadRequest &r) { return in_group(r.table, group); });
}

// The NAMEs of group's tables, "[display.selector0] and [display.selector1]"
// (headers) or "selector0 or selector1".
std::string group_members(std::string_view group, bool headers)
{
    std::vector<std::string> names;
    for (const tool::ReadRequest &r : tool::read_requests)
        if (in_group(r.table, group))
            names.push_back(headers ? "[" + std::string(r.table) + "]" : std::string(r.table.substr(group.size() + 1)));
    if (!headers)
        return tool::either(names);
    std::string s;
    for (std::size_t i = 0; i < names.size(); ++i)
        s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return s;
}

// "; did you mean 'power'?" for a table name that is nearly one.
std::string table_suggestion(std::string_view name)
{
    std::vector<std::string> tables;
    for (const tool::ReadRequest &r : tool::read_requests) {
        tables.emplace_back(r.table);
        const std::size_t dot = r.table.find('.');
        if (dot != std::string_view::npos &&
            std::find(tables.begin(), tables.end(), r.table.substr(0, dot)) == tables.end())
            tables.emplace_back(r.table.substr(0, dot)); // a group, as [display.x] nests
    }
    return tool::did_you_mean(name, tables);
}

unsigned line_of(const toml::node &n) { return n.source().begin.line; }

class Reader {
public:
    explicit Reader(Profile &p) : p_(p) {}

    void root(const toml::table &t)
    {
        for (const auto &[key, node] : t) {
            const std::string_view k = key.str();
            if (k == "fail")
                fails(node, key);
            else if (k == "device")
                device(node, key);
            else if (is_group(k))
                group(node, key);
            else if (const auto slot = slot_by_name(k); slot && k.find('.') == std::string_view::npos)
                fields(node, k, *slot);
            else if (node.is_table())
                error(key, "unknown table [" + std::string(k) + "]" + table_suggestion(k));
            else if (node.is_array_of_tables())
                error(key, "unknown table [[" + std::string(k) + "]]" + tool::did_you_mean(k, {"fail"}));
            else
                error(key, "unknown key " + std::string(k) + " (every key belongs to a table, such as [cpu])");
        }
    }

    std::vector<tool::LineError> errors;

private:
    void error(const toml::key &k, std::string why) { errors.push_back({k.source().begin.line, std::move(why)}); }
    void error(const toml::node &n, std::string why) { errors.push_back({line_of(n), std::move(why)}); }

    // An integer in 0..max, or an error naming the key.
    std::optional<std::uint64_t> integer(const toml::key &k, const toml::node &n, std::string_view where,
                                         std::uint64_t min, std::uint64_t max)
    {
        const std::string what = std::string(where) + "." + std::string(k.str());
        const auto v = n.value_exact<std::int64_t>();
        if (!v) {
            error(k, what + " must be an integer");
            return std::nullopt;
        }
        if (*v < 0 || static_cast<std::uint64_t>(*v) < min || static_cast<std::uint64_t>(*v) > max) {
            char range[64];
            std::snprintf(range, sizeof range, " is out of range (%llu..0x%llx)",
                          static_cast<unsigned long long>(min), static_cast<unsigned long long>(max));
            error(k, what + range);
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(*v);
    }

    void fields(const toml::node &n, std::string_view name, Slot slot)
    {
        const toml::table *t = n.as_table();
        if (!t) {
            error(n, std::string(name) + " must be a table");
            return;
        }
        NamedFields named(name);
        for (const auto &entry : *t) {
            const toml::key &key = entry.first;
            const toml::node &v = entry.second;
            if (const unsigned w = raw_word(key.str()); w < tool::word_count) {
                if (const auto x = integer(key, v, name, 0, word_max(w))) {
                    tool::Words words = words_of(p_.machine[slot]);
                    words[w] = static_cast<std::uint32_t>(*x);
                    p_.machine[slot] = fields_of(words);
                }
            } else if (named.knows(key.str())) {
                named.add(key.str(), key.source().begin.line, field_value(v), errors);
            } else {
                // The likeliest key if there is one, else all of them.
                std::vector<std::string> keys(tool::word_names, tool::word_names + tool::word_count);
                for (const tool::NamedField *f : tool::named_fields_of(name))
                    keys.emplace_back(f->name);
                const std::string unknown = "unknown key " + std::string(name) + "." + std::string(key.str());
                if (const std::string guess = tool::did_you_mean(key.str(), keys); !guess.empty()) {
                    error(key, unknown + guess);
                } else {
                    const std::string names = named.names();
                    error(key, unknown + " (expected extra, word1, word2, word3, dword4, dword5" +
                                   (names.empty() ? "" : " or a field by name: " + names) + ")");
                }
            }
        }
        // Fields by name go over the raw words, after all of them are read.
        named.apply(p_.machine[slot], errors);
    }

    // A value as a field by name may take it: an integer, a boolean or an
    // array of two integers.
    static tool::FieldValue field_value(const toml::node &n)
    {
        tool::FieldValue v;
        if (const auto i = n.value_exact<std::int64_t>()) {
            v.kind = tool::FieldValue::integer;
            v.i = *i;
        } else if (const auto b = n.value_exact<bool>()) {
            v.kind = tool::FieldValue::boolean;
            v.b = *b;
        } else if (const toml::array *a = n.as_array(); a && a->size() == 2) {
            const auto hi = (*a)[0].value_exact<std::int64_t>(), lo = (*a)[1].value_exact<std::int64_t>();
            if (hi && lo) {
                v.kind = tool::FieldValue::pair;
                v.pair_values[0] = *hi;
                v.pair_values[1] = *lo;
            }
        }
        return v;
    }

    // The tables of a group: [display.selector0] is display's selector0.
    void group(const toml::node &n, const toml::key &k)
    {
        const std::string_view g = k.str();
        const toml::table *t = n.as_table();
        if (!t) {
            error(k, std::string(g) + " must be a table with " + group_members(g, true));
            return;
        }
        for (const auto &[key, v] : *t) {
            const std::string name = std::string(g) + "." + std::string(key.str());
            const auto slot = slot_by_name(name);
            if (!slot)
                error(key, "unknown table [" + name + "]" + table_suggestion(name) + " (expected " +
                               group_members(g, false) + ")");
            else
                fields(v, name, *slot);
        }
    }

    // [device]: owner, group and mode of the simulated node.
    void device(const toml::node &n, const toml::key &k)
    {
        const toml::table *t = n.as_table();
        if (!t) {
            error(k, "device must be a table");
            return;
        }
        for (const auto &[key, v] : *t) {
            const auto a = std::ranges::find(node_attributes, key.str(), &NodeAttribute::key);
            if (a == std::end(node_attributes)) {
                std::vector<std::string> keys;
                for (const NodeAttribute &x : node_attributes)
                    keys.emplace_back(x.key);
                error(key, "unknown key device." + std::string(key.str()) + " (expected " + tool::either(keys) + ")");
                continue;
            }
            if (const auto x = integer(key, v, "device", 0, a->max))
                p_.device.values[static_cast<std::size_t>(a - std::begin(node_attributes))] = static_cast<std::uint32_t>(*x);
        }
    }

    void fails(const toml::node &n, const toml::key &k)
    {
        const toml::array *a = n.as_array();
        if (!a || !a->is_array_of_tables()) {
            error(k, "fail must be an array of tables: [[fail]]");
            return;
        }
        for (const toml::node &e : *a)
            fail(*e.as_table());
    }

    void fail(const toml::table &t)
    {
        Fault f;
        bool have_fn = false, have_sub = false, bad = false;
        int kinds = 0;
        for (const auto &entry : t) {
            const toml::key &key = entry.first;
            const toml::node &v = entry.second;
            const std::string_view k = key.str();
            const auto take = [&](std::uint64_t min, std::uint64_t max) {
                const auto x = integer(key, v, "fail", min, max);
                bad |= !x;
                return x.value_or(0);
            };
            if (k == "function") {
                f.function = static_cast<std::uint8_t>(take(0, 255));
                have_fn = true;
            } else if (k == "subfunction") {
                f.subfunction = static_cast<std::uint8_t>(take(0, 255));
                have_sub = true;
            } else if (k == "nth") {
                f.nth = take(1, max_nth);
            } else if (const FailureKind *kind = failure_kind(k)) {
                f.effect = {kind->kind, static_cast<std::uint32_t>(take(kind->min, kind->max))};
                ++kinds;
            } else {
                error(key, "unknown key fail." + std::string(k) +
                               " (expected function, subfunction, nth, status, errno or return)");
                bad = true;
            }
        }
        if (!have_fn || !have_sub) {
            error(t, std::string("[[fail]] needs ") + (have_fn ? "subfunction" : "function"));
            bad = true;
        }
        if (kinds != 1) {
            error(t, "[[fail]] needs exactly one of status, errno or return");
            bad = true;
        }
        if (!bad)
            p_.faults.push_back(f);
    }

    Profile &p_;
};

// toml++ 3.3 reaches an unreachable branch (undefined behaviour) on some
// non-ASCII characters where whitespace may stand; nothing in a profile
// needs them, so they are refused before it sees the text.
std::optional<tool::LineError> non_ascii(std::string_view text)
{
    unsigned line = 1;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            char why[64];
            std::snprintf(why, sizeof why, "non-ASCII byte 0x%02x (profiles are ASCII)", byte);
            return tool::LineError{line, why};
        }
        line += c == '\n';
    }
    return std::nullopt;
}

// toml++ recurses once per part of a dotted key or table header, when it
// builds the tables and when it frees them, so a key of a few hundred
// thousand parts overflows the stack.  Counts the parts of every key outside
// strings and comments (a run of key characters and dots) before it parses.
std::optional<tool::LineError> too_deep(std::string_view text)
{
    enum { plain, comment, basic, literal, multi_basic, multi_literal } in = plain;
    unsigned line = 1, dots = 0;
    const auto at = [&](std::size_t i, std::string_view s) { return text.substr(i, s.size()) == s; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n')
            ++line;
        switch (in) {
        case comment:
            if (c == '\n')
                in = plain;
            continue;
        case basic:
        case multi_basic:
            if (c == '\\') {
                line += i + 1 < text.size() && text[i + 1] == '\n';
                ++i;
            } else if (in == basic && (c == '"' || c == '\n')) {
                in = plain;
            } else if (in == multi_basic && at(i, "\"\"\"")) {
                in = plain;
                i += 2;
            }
            continue;
        case literal:
            if (c == '\'' || c == '\n')
                in = plain;
            continue;
        case multi_literal:
            if (at(i, "'''")) {
                in = plain;
                i += 2;
            }
            continue;
        case plain: break;
        }
        if (c == '.') {
            if (++dots >= max_key_parts)
                return tool::LineError{line, "a key of more than " + std::to_string(max_key_parts) +
                                              " dotted parts (nested too deeply)"};
        } else if (c == '#') {
            in = comment;
            dots = 0;
        } else if (c == '"') {
            in = at(i, "\"\"\"") ? multi_basic : basic;
            i += in == multi_basic ? 2 : 0;
        } else if (c == '\'') {
            in = at(i, "'''") ? multi_literal : literal;
            i += in == multi_literal ? 2 : 0;
        } else if (!(c == ' ' || c == '\t' || c == '_' || c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                     (c >= 'A' && c <= 'Z'))) {
            dots = 0; // '=', brackets, braces, commas, newlines end a key
        }
    }
    return std::nullopt;
}

// A line without the carriage return of a CRLF line end, as TOML reads it.
std::string_view without_cr(std::string_view line)
{
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

// A saved state must carry its end mark on a line of its own after the
// first line, with LF or CRLF line ends.  A text that is only a beginning
// of the first line was cut short too.
std::optional<tool::LineError> cut_short(std::string_view text)
{
    const std::size_t first_end = text.find('\n');
    const std::string_view first = without_cr(text.substr(0, first_end));
    const bool saved = first_end == std::string_view::npos
                           ? !text.empty() && saved_first_line.substr(0, text.size()) == text
                           : first == saved_first_line;
    if (!saved)
        return std::nullopt;
    for (std::size_t at = first_end; at != std::string_view::npos && at < text.size();) {
        const std::size_t next = text.find('\n', at + 1);
        if (without_cr(text.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1)) ==
            saved_end_mark)
            return std::nullopt;
        at = next;
    }
    const auto lines = static_cast<unsigned>(std::count(text.begin(), text.end(), '\n'));
    const unsigned last = text.back() == '\n' ? lines : lines + 1;
    return tool::LineError{last, "saved machine state is incomplete: it ends before its last line \"" +
                                  std::string(saved_end_mark) + "\""};
}

// For a key given twice (toml++: "cannot redefine existing integer 'low'"),
// " (given first at line N)": the line in the same table before line that
// gives the key; "" when there is none to name.
// The key a line begins with, without its quotes: bare, "basic" or
// 'literal' (a profile's keys have no escapes).
std::string_view key_at(std::string_view l)
{
    l.remove_prefix(std::min(l.find_first_not_of(" \t"), l.size()));
    if (!l.empty() && (l[0] == '"' || l[0] == '\'')) {
        const std::size_t end = l.find(l[0], 1);
        return end == std::string_view::npos ? std::string_view() : l.substr(1, end - 1);
    }
    return l.substr(0, std::min(l.find_first_of(" \t="), l.size()));
}

// A key given twice: named as written, however quoted (the parser's own
// message garbles a quoted one), with the line that gave it first in the
// same table.
std::string given_twice(std::string_view text, unsigned line)
{
    std::string_view key;
    unsigned n = 0, found = 0;
    for (std::size_t at = 0; at < text.size() && n < line;) {
        const std::size_t nl = std::min(text.find('\n', at), text.size());
        std::string_view l = text.substr(at, nl - at);
        at = nl + 1;
        if (++n == line)
            key = key_at(l);
    }
    n = 0;
    for (std::size_t at = 0; at < text.size() && n + 1 < line;) {
        const std::size_t nl = std::min(text.find('\n', at), text.size());
        std::string_view l = text.substr(at, nl - at);
        at = nl + 1;
        ++n;
        l.remove_prefix(std::min(l.find_first_not_of(" \t"), l.size()));
        if (!l.empty() && l[0] == '[')
            found = 0; // another table
        else if (!key.empty() && key_at(l) == key && l.find('=') != std::string_view::npos)
            found = n;
    }
    return "cannot redefine existing key '" + std::string(key) + "'" +
           (found ? " (given first at line " + std::to_string(found) + ")" : std::string());
}

} // namespace

std::vector<tool::LineError> parse_profile(std::string_view text, std::string_view name, Profile &out)
{
    if (const auto e = non_ascii(text))
        return {*e};
    if (const auto e = too_deep(text))
        return {*e};
    if (const auto e = cut_short(text))
        return {*e};
    Profile p = out;
    Reader r(p);
    try {
        const toml::table t = toml::parse(text, name);
        r.root(t);
    } catch (const toml::parse_error &e) {
        const unsigned line = e.source().begin.line;
        const bool twice = e.description().find("cannot redefine existing") != std::string_view::npos;
        r.errors.push_back({line, twice ? given_twice(text, line) : std::string(e.description())});
    }
    std::stable_sort(r.errors.begin(), r.errors.end(),
                     [](const tool::LineError &a, const tool::LineError &b) { return a.line < b.line; });
    if (r.errors.empty())
        out = std::move(p);
    return std::move(r.errors);
}

std::vector<tool::LineError> load_profile(const std::string &path, Profile &out)
{
    std::string text;
    if (const int err = tool::read_file(path, max_profile_bytes, &text)) {
        if (err == EFBIG)
            return {{0, "larger than " + std::to_string(max_profile_bytes >> 20) + " MiB (profiles are small)"}};
        return {{0, std::strerror(err)}};
    }
    return parse_profile(text, path, out);
}

std::string format_profile(const Machine &m, const std::vector<Fault> &faults)
{
    std::string s = std::string(saved_first_line) + "\n";
    for (unsigned i = 0; i < slot_count; ++i) {
        const Slot slot = static_cast<Slot>(i);
        s += tool::profile_table(slot_name(slot), words_of(m[slot]));
    }
    for (const Fault &f : faults) {
        const char *kind = f.effect.kind == Outcome::status ? "status" : f.effect.kind == Outcome::error ? "errno" : "return";
        s += tool::fail_table(f.function, f.subfunction, f.nth, kind, f.effect.value);
    }
    s += "\n" + std::string(saved_end_mark) + "\n";
    return s;
}

} // namespace sim
