// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "named_fields.hpp"

#include "number.hpp"

#include <cstdio>

namespace tool {

std::vector<const NamedField *> named_fields_of(std::string_view table)
{
    std::vector<const NamedField *> out;
    if (const ReadRequest *r = find_read_request(table))
        for (const NamedField &f : r->fields)
            out.push_back(&f);
    return out;
}

const NamedField *find_named_field(std::string_view table, std::string_view name)
{
    for (const NamedField *f : named_fields_of(table))
        if (f->name == name)
            return f;
    return nullptr;
}

std::optional<std::vector<Claim>> encode(const NamedField &f, const FieldValue &v, std::string *why)
{
    using detail::mask_of;

    const std::uint32_t mask = mask_of(f.width) << f.shift;
    const auto at = [&](std::uint32_t value) { return Claim{f.word, mask, (value << f.shift) & mask}; };
    const auto integer_in = [&](std::int64_t max, const char *range) -> std::optional<std::uint32_t> {
        if (v.kind != FieldValue::integer || v.i < 0 || v.i > max) {
            *why = std::string(v.kind == FieldValue::integer ? "is out of range (" : "must be an integer (") + range + ")";
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(v.i);
    };
    const auto boolean = [&]() -> std::optional<bool> {
        if (v.kind != FieldValue::boolean) {
            *why = "must be true or false";
            return std::nullopt;
        }
        return v.b;
    };
    switch (f.form) {
    case Form::number: {
        char range[32];
        std::snprintf(range, sizeof range, "0..0x%x", static_cast<unsigned>(mask_of(f.width)));
        const auto x = integer_in(mask_of(f.width), range);
        if (!x)
            return std::nullopt;
        return std::vector<Claim>{at(*x)};
    }
    case Form::bcd:
    case Form::bcd_or_none: {
        const bool none_ok = f.form == Form::bcd_or_none;
        if (none_ok && v.kind == FieldValue::integer && v.i == no_value)
            return std::vector<Claim>{{f.word, 0xFFFF, 0xFFFF}};
        const auto x = integer_in(99, none_ok ? "0..99 in decimal, or 0xffff for no value" : "0..99 in decimal");
        if (!x)
            return std::nullopt;
        return std::vector<Claim>{at((*x / 10) << 4 | *x % 10)};
    }
    case Form::flag: {
        const auto x = boolean();
        if (!x)
            return std::nullopt;
        return std::vector<Claim>{at(*x ? 1 : 0)};
    }
    case Form::zero_flag: {
        const auto x = boolean();
        if (!x)
            return std::nullopt;
        return std::vector<Claim>{at(*x ? 0 : 1)};
    }
    case Form::kind: {
        const auto x = integer_in(1, "0 or 1");
        if (!x)
            return std::nullopt;
        return std::vector<Claim>{at(*x)};
    }
    case Form::mode: {
        const auto x = integer_in(2, "0, 1 or 2");
        if (!x)
            return std::nullopt;
        return std::vector<Claim>{at(*x)};
    }
    case Form::escape: {
        const auto x = integer_in(0xFFFF, "0..0xffff");
        if (!x)
            return std::nullopt;
        if (*x <= 0xFF && *x != cpu_escape)
            return std::vector<Claim>{at(*x)};
        return std::vector<Claim>{at(cpu_escape), {f.wide, 0xFFFF, *x}};
    }
    case Form::byte_pair: {
        const auto byte = [](std::int64_t b) { return b >= 0 && b <= 0xFF; };
        if (v.kind != FieldValue::pair || !byte(v.pair_values[0]) || !byte(v.pair_values[1])) {
            *why = "must be an array of two bytes, [high, low]";
            return std::nullopt;
        }
        return std::vector<Claim>{at(static_cast<std::uint32_t>(v.pair_values[0] << 8 | v.pair_values[1]))};
    }
    }
    *why = "cannot be given by name";
    return std::nullopt;
}

Decoded decode(const NamedField &f, const Words &w)
{
    const std::uint32_t word = w[static_cast<unsigned>(f.word)];
    const std::uint32_t v = (word >> f.shift) & detail::mask_of(f.width);
    switch (f.form) {
    case Form::number:
        return {hex(v, (f.width + 3) / 4)};
    case Form::bcd_or_none:
        if (word == no_value)
            return {"0xffff"};
        [[fallthrough]];
    case Form::bcd:
        if (v != 0xFF && detail::is_bcd(v))
            return {std::to_string((v >> 4) * 10 + (v & 0x0F))};
        return {hex(v, 2) + " (not BCD)", false};
    case Form::flag:
        return {v ? "true" : "false"};
    case Form::zero_flag:
        return {v == 0 ? "true" : "false"};
    case Form::kind:
        if (v <= 1)
            return {std::to_string(v)};
        return {"other (byte " + hex(v, 2) + ")", false};
    case Form::mode:
        if (v <= 2)
            return {std::to_string(v)};
        return {"other (byte " + hex(v, 2) + ")", false};
    case Form::escape:
        if (v == cpu_escape)
            return {std::to_string(w[static_cast<unsigned>(f.wide)] & 0xFFFF)};
        return {std::to_string(v)};
    case Form::byte_pair:
        return {"[" + hex(v >> 8, 2) + ", " + hex(v & 0xFF, 2) + "]"};
    }
    return {"?", false};
}

} // namespace tool
