// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "profile_fields.hpp"

#include <algorithm>

namespace sim {

std::string NamedFields::names() const
{
    std::string s;
    for (const tool::NamedField *f : tool::named_fields_of(table_))
        s += (s.empty() ? "" : ", ") + std::string(f->name);
    return s;
}

void NamedFields::add(std::string_view key, unsigned line, const tool::FieldValue &v,
                      std::vector<tool::LineError> &errors)
{
    const tool::NamedField *f = tool::find_named_field(table_, key);
    std::string why;
    if (auto claims = tool::encode(*f, v, &why))
        given_.push_back({f, line, std::move(*claims)});
    else
        errors.push_back({line, where(key) + " " + why});
}

void NamedFields::apply(Fields &f, std::vector<tool::LineError> &errors) const
{
    // A table's keys come in name order; a conflict is reported at the later
    // line.  A raw word of the table is no conflict: the names set their
    // bits over it, wherever they stand.
    std::vector<Given> given = given_;
    std::stable_sort(given.begin(), given.end(), [](const Given &a, const Given &b) { return a.line < b.line; });
    bool bad = false;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const Given &g = given[i];
        for (const tool::Claim &c : g.claims) {
            // Two names over the same bits must agree on them.
            for (std::size_t j = 0; j < i; ++j)
                for (const tool::Claim &o : given[j].claims)
                    if (o.word == c.word && ((o.bits ^ c.bits) & o.mask & c.mask) != 0) {
                        errors.push_back({g.line, where(g.field->name) + " disagrees with " +
                                                      where(given[j].field->name) + " (line " +
                                                      std::to_string(given[j].line) + ") on bits of " +
                                                      std::string(tool::name_of(c.word))});
                        bad = true;
                    }
        }
    }
    if (bad)
        return;
    tool::Words words = words_of(f);
    for (const Given &g : given)
        for (const tool::Claim &c : g.claims) {
            std::uint32_t &w = words[static_cast<unsigned>(c.word)];
            w = (w & ~c.mask) | c.bits;
        }
    f = fields_of(words);
}

} // namespace sim
