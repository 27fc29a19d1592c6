// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Fields by name in a profile table: the keys talvorinctl shows, checked
// against each other, then applied over the table's raw words, each setting
// only its own bits.
#pragma once

#include "messages.hpp"
#include "model.hpp"
#include "named_fields.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sim {

class NamedFields {
public:
    explicit NamedFields(std::string_view table) : table_(table) {}

    // True when key is a field by name of this table.
    bool knows(std::string_view key) const { return tool::find_named_field(table_, key) != nullptr; }
    // "wWord1, wWord2, ..." for messages; empty when the table has none.
    std::string names() const;

    // A field by name (knows(key)) and its value; a bad value is an error.
    void add(std::string_view key, unsigned line, const tool::FieldValue &v, std::vector<tool::LineError> &errors);
    // Checks the fields against each other and, when all is well, sets
    // their bits in f.
    void apply(Fields &f, std::vector<tool::LineError> &errors) const;

private:
    struct Given {
        const tool::NamedField *field;
        unsigned line;
        std::vector<tool::Claim> claims;
    };
    std::string where(std::string_view key) const { return std::string(table_) + "." + std::string(key); }

    std::string table_;
    std::vector<Given> given_;
};

} // namespace sim
