// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "profile_text.hpp"

#include "named_fields.hpp"
#include "number.hpp"

#include <algorithm>

namespace tool {

std::string profile_table(std::string_view table, const Words &w)
{
    std::string s = table_text(table, w);
    const auto fields = named_fields_of(table);
    if (fields.empty())
        return s;
    std::size_t width = 0;
    for (const NamedField *f : fields)
        width = std::max(width, f->name.size());
    s += "# By name, as talvorinctl shows them:\n";
    for (const NamedField *f : fields) {
        const Decoded d = decode(*f, w);
        std::string name(f->name);
        name.resize(width, ' ');
        s += "#   " + name + (d.by_name ? " = " : " : ") + d.text + "\n";
    }
    return s;
}

std::string fail_table(std::uint8_t function, std::uint8_t subfunction, std::uint64_t nth, std::string_view kind,
                       std::uint32_t value)
{
    std::string s = "\n[[fail]]\nfunction    = " + hex(function, 2) + "\nsubfunction = " + std::to_string(subfunction) +
                    "\n";
    if (nth != 0)
        s += "nth         = " + std::to_string(nth) + "\n";
    std::string key(kind);
    key.resize(11, ' ');
    s += key + " = " + (kind == "status" ? hex(value, 2) : std::to_string(value)) + "\n";
    return s;
}

} // namespace tool
