// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "output.hpp"

#include "capture.hpp"
#include "messages.hpp"
#include "number.hpp"
#include "streams.hpp"
#include "talvorin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace ctl {

namespace {

// Wide enough for every field name ("szLibVersion", "wDword4High").
constexpr std::size_t label_width = 14;

} // namespace

// Builds the tool's reports for people and scripts together. A Section keeps text rows beside a
// JSON object, and its formatters end in field(), which adds to both. Output takes finished
// sections: in text mode it prints them at once, in JSON mode it gathers them in one document that
// finish() writes last, with the warnings and errors met on the way. A reported failure also sets
// failed_, from which finish() derives the exit status.
void Section::flag(const std::string &name, unsigned v)
{
    field(name, v ? "yes" : "no", v != 0);
}

void Section::on_off(const std::string &name, unsigned v)
{
    field(name, v ? "on" : "off", v != 0);
}

void Section::hex(const std::string &name, std::uint32_t v, int digits)
{
    field(name, tool::hex(v, digits), v);
}

void Section::dec(const std::string &name, std::uint32_t v)
{
    field(name, std::to_string(v), v);
}

void Section::bcd(const std::string &name, unsigned v, bool raw)
{
    // Set for a good value too, so that json() lists not_bcd even when it is empty and scripts can
    // tell a checked section from one without BCD members.
    has_bcd_ = true;
    if (raw) {
        not_bcd_.push_back(name);
        field(name, tool::hex(v, 2) + " (not BCD)", v);
    } else {
        dec(name, v);
    }
}

void Section::missing(const std::string &name)
{
    field(name, "-", nullptr);
}

void Section::named(const tool::NamedField &f, std::uint32_t v, const std::vector<std::string> *not_bcd)
{
    const std::string name(f.name);
    switch (f.form) {
    // Rounds the width in bits up to whole hex digits: 16 bits give (16 + 3) / 4 = 4, and 1 bit
    // gives 1.
    case tool::Form::number: return hex(name, v, (f.width + 3) / 4);
    case tool::Form::bcd_or_none:
        if (v == tool::no_value) {
            // The firmware's all-ones word: no value.
            has_bcd_ = true;
            return field(name, "none (0xffff)", v);
        }
        [[fallthrough]];
    case tool::Form::bcd:
        // Without a list nothing is known of raw bytes, so the value is shown as plain decimal and
        // not_bcd is not touched.
        if (not_bcd)
            return bcd(name, v, std::ranges::find(*not_bcd, name) != not_bcd->end());
        return dec(name, v);
    case tool::Form::flag:
    case tool::Form::zero_flag: return flag(name, v);
    case tool::Form::kind: return field(name, v == CAPKIND_OTHER ? "other" : std::to_string(v), v);
    case tool::Form::mode: return field(name, v == PWRMODE_OTHER ? "other" : std::to_string(v), v);
    // A byte, or the wider field it escaped to with 0xfe: a decoded number.
    case tool::Form::escape: return dec(name, v);
    case tool::Form::byte_pair: {
        // Two raw bytes, never text: they need not be printable or valid UTF-8.
        const unsigned hi = v >> 8 & 0xFF, lo = v & 0xFF;
        // For v = 0x41FE the JSON value is the array [65, 254], high byte first.
        return field(name, tool::hex(hi, 2) + " " + tool::hex(lo, 2), Json::array({hi, lo}));
    }
    }
}

void Section::fields(std::string_view table, const tool::RecordBytes &r, const std::vector<std::string> *not_bcd)
{
    for (const tool::NamedField *f : tool::members_of(table))
        named(*f, tool::member_value(*f, r), not_bcd);
}

void Section::field(const std::string &name, std::string text, Json value)
{
    // A name used twice gives two rows but one JSON member, which keeps the later value.
    rows_.push_back({name, std::move(text)});
    obj_[name] = std::move(value);
}

void Section::nest(const std::string &key, const Section &inner)
{
    rows_.insert(rows_.end(), inner.rows_.begin(), inner.rows_.end());
    // Taken from json() and not from obj_, so that the inner section's not_bcd list comes along.
    obj_[key] = inner.json();
}

Json Section::json() const
{
    Json j = obj_;
    if (has_bcd_)
        j["not_bcd"] = not_bcd_;
    return j;
}

std::string Section::text() const
{
    std::string s = title_ + "\n";
    for (const Row &r : rows_) {
        s += "  " + r.label;
        // Pads to label_width: a label of 5 characters gets 9 spaces, and one of 14 or more still
        // gets one, so that it never runs into its text.
        s.append(r.label.size() < label_width ? label_width - r.label.size() : 1, ' ');
        s += r.text + "\n";
    }
    return s;
}

void Output::library_text(const std::string &captured)
{
    library_lines(tool::lines_of(captured));
}

void Output::library_lines(const std::vector<std::string> &lines)
{
    // The library's lines begin with its name and "Warning: "; ours say so.
    const std::string prefix = std::string(szTalvorinName) + ": Warning: ";
    // A copy of each line, since the prefix is cut off below; JSON keeps the line whole, even when
    // quiet.
    for (std::string line : lines) {
        if (json_) {
            warnings_.push_back(line);
        } else if (!quiet_) {
            if (line.rfind(prefix, 0) == 0)
                line.erase(0, prefix.size());
            tool::complain(program, "warning: " + line);
        }
    }
}

void Output::print(const std::string &text)
{
    // Records are set apart by a blank line.
    if (sections_++ > 0)
        std::fputs("\n", stdout);
    std::fputs(text.c_str(), stdout);
}

void Output::put(const std::string &key, const Section &s)
{
    if (json_)
        doc_[key] = s.json();
    else
        print(s.text());
}

void Output::append(const std::string &key, const Section &s)
{
    if (json_)
        doc_[key].push_back(s.json());
    else
        print(s.text());
}

void Output::set(const std::string &key, Json value)
{
    if (json_)
        doc_[key] = std::move(value);
}

void Output::say(const std::string &line)
{
    if (!json_) {
        std::printf("%s\n", line.c_str());
    }
}

void Output::error(const std::string &what, int status)
{
    failed_ = true;
    const std::string text = status_text(status);
    tool::complain(program, what + ": " + text);
    if (json_)
        errors_.push_back({{"what", what}, {"status", status}, {"message", text}});
}

void Output::failure(const std::string &what, const std::string &message, Json status, bool say)
{
    failed_ = true;
    if (say)
        tool::complain(program, what + ": " + message);
    if (json_)
        errors_.push_back({{"what", what}, {"status", std::move(status)}, {"message", message}});
}

int Output::finish(bool stdout_closed, int status)
{
    if (json_ && !streamed_) {
        doc_["warnings"] = warnings_;
        doc_["errors"] = errors_;
        // Byte strings from the firmware are never put in as text, but be safe
        // against invalid UTF-8 rather than throw at the very end.
        const std::string text =
            doc_.dump(short_ ? -1 : 2, ' ', false, Json::error_handler_t::replace) + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    // A full disk or a closed pipe must not pass for success.
    if (tool::finish_stdout(program, stdout_closed) != 0)
        return 1;
    // A status of 3 is returned as it is, failed or not; with 0 the result is 1 after a failure.
    return status != 0 ? status : failed_ ? 1 : 0;
}

} // namespace ctl
