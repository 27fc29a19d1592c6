// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// How talvorinctl reports: aligned text for people or one JSON document for
// scripts, error messages on standard error, and the exit status.
#pragma once

#include "messages.hpp"
#include "named_fields.hpp"
#include "records.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ctl {

using Json = nlohmann::ordered_json;

inline constexpr const char *program = "talvorinctl";

using tool::status_text;

// One block of output: a title and labelled fields for people, one JSON
// object with the same field names for scripts.
class Section {
public:
    explicit Section(std::string title) : title_(std::move(title)) {}

    void flag(const std::string &name, unsigned v);      // yes/no, true/false
    void on_off(const std::string &name, unsigned v);    // on/off, true/false
    void hex(const std::string &name, std::uint32_t v, int digits);
    void dec(const std::string &name, std::uint32_t v);
    // A number the library decoded from BCD; a raw byte that was not BCD
    // (raw: tool::not_bcd names it) is shown in hex and listed under
    // "not_bcd".
    void bcd(const std::string &name, unsigned v, bool raw);
    void missing(const std::string &name);               // -, null
    // A field by name (records.hpp), shown in its form: v is the value
    // the library decoded into its record.
    // not_bcd: the BCD members that hold a raw byte; null where no BCD
    // member is shown as such.
    void named(const tool::NamedField &f, std::uint32_t v, const std::vector<std::string> *not_bcd = nullptr);
    // Every member of a table by name (records.hpp), in the table's order,
    // from the record.
    void fields(std::string_view table, const tool::RecordBytes &r, const std::vector<std::string> *not_bcd = nullptr);
    void field(const std::string &name, std::string text, Json value);
    // JSON only (the key is part of the document, not a shown field).
    void data(const std::string &name, Json value) { obj_[name] = std::move(value); }
    // Text only.
    void row(const std::string &label, std::string text) { rows_.push_back({label, std::move(text)}); }
    // Another section's fields among these for people, its object under
    // key for scripts.
    void nest(const std::string &key, const Section &inner);

    const std::string &title() const { return title_; }
    Json json() const;
    std::string text() const;

private:
    struct Row {
        std::string label, text;
    };
    std::string title_;
    std::vector<Row> rows_;
    Json obj_ = Json::object();
    std::vector<std::string> not_bcd_;
    bool has_bcd_ = false;
};

// How the document is printed: text for people, JSON indented or on one line.
enum class Format { text, pretty, short_json };

class Output {
public:
    // quiet drops the warnings on standard error (JSON still lists them).
    explicit Output(Format format, bool quiet = false)
        : json_(format != Format::text), short_(format == Format::short_json), quiet_(quiet)
    {
    }

    bool json() const { return json_; }
    // What a library call printed: in text each line becomes a warning on
    // standard error, "talvorinctl: warning: ..."; in JSON an entry of
    // "warnings".
    void library_text(const std::string &captured);
    void library_lines(const std::vector<std::string> &lines);
    // doc[key] = the section (text: printed at once).
    void put(const std::string &key, const Section &s);
    // doc[key] gets the section appended to an array.
    void append(const std::string &key, const Section &s);
    // doc[key] = value, JSON only (e.g. null for a query that failed).
    void set(const std::string &key, Json value);
    // A one-line message for people.
    void say(const std::string &line);
    // An operation failed: "talvorinctl: WHAT: STATUS" on standard error,
    // an entry of "errors", and exit status 1.
    void error(const std::string &what, int status);
    // A failure that is not a library status ("cannot open PATH: why", a
    // usage error): "talvorinctl: WHAT: MESSAGE" on standard error (unless
    // already said), and an entry of "errors" with the given status.
    void failure(const std::string &what, const std::string &message, Json status, bool say = true);
    // Prints the JSON document (in JSON mode), checks that standard output
    // took everything, and returns the exit status: 1 when it did not, else
    // status when not 0, else 1 when an operation failed, else 0.
    // stdout_closed: descriptor 1 was closed at start.
    int finish(bool stdout_closed, int status = 0);
    // The command printed its own lines (watch): finish() prints no JSON
    // document.
    void streamed() { streamed_ = true; }

private:
    void print(const std::string &text);

    bool json_;
    bool short_;
    bool quiet_;
    bool failed_ = false;
    bool streamed_ = false;
    int sections_ = 0;
    Json doc_ = Json::object();
    Json warnings_ = Json::array();
    Json errors_ = Json::array();
};

} // namespace ctl
