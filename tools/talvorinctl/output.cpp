#include "output.hpp"

#include "talvorin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace ctl {

namespace {

constexpr const char *program = "talvorinctl";
// Wide enough for every field name ("szLibVersion", "wDword4High").
constexpr std::size_t label_width = 14;

std::string hex_text(std::uint32_t v, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*x", digits, static_cast<unsigned>(v));
    return buf;
}

constexpr bool is_bcd(unsigned byte)
{
    return (byte >> 4) <= 9 && (byte & 0x0FU) <= 9;
}

} // namespace

std::string status_text(int status)
{
    switch (status) {
    case TALVORIN_E_BADARG:
        return "TALVORIN_E_BADARG";
    case TALVORIN_E_BADSIZE:
        return "TALVORIN_E_BADSIZE";
    case TALVORIN_E_BADREPLY:
        return "TALVORIN_E_BADREPLY";
    default:
        break;
    }
    if (status < 0)
        return std::strerror(-status);
    if (status >= 1 && status <= 255) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "firmware status 0x%02x", static_cast<unsigned>(status));
        return buf;
    }
    return "unknown status " + std::to_string(status);
}

BcdWarnings::BcdWarnings(const std::string &captured)
{
    static constexpr char marker[] = ": Warning: value 0x";
    for (std::size_t at = captured.find(marker); at != std::string::npos;
         at = captured.find(marker, at + 1))
        values_.push_back(
            static_cast<unsigned>(std::strtoul(captured.c_str() + at + sizeof marker - 1, nullptr, 16)));
}

bool BcdWarnings::not_bcd(unsigned v)
{
    // A warned byte is stored unchanged, so only a field whose value is itself
    // not BCD can own the next warning.  (A valid byte decoding to the same
    // value as a later warned byte cannot be told apart; field order decides.)
    if (!values_.empty() && values_.front() == v && !is_bcd(v)) {
        values_.pop_front();
        return true;
    }
    // Above 99 no BCD byte decodes: a raw byte (0xff is stored without a warning).
    return v > 99;
}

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
    field(name, hex_text(v, digits), v);
}

void Section::dec(const std::string &name, std::uint32_t v)
{
    field(name, std::to_string(v), v);
}

void Section::bcd(const std::string &name, unsigned v, BcdWarnings &w)
{
    has_bcd_ = true;
    if (w.not_bcd(v)) {
        not_bcd_.push_back(name);
        field(name, hex_text(v, 2) + " (not BCD)", v);
    } else {
        dec(name, v);
    }
}

void Section::missing(const std::string &name)
{
    field(name, "-", nullptr);
}

void Section::field(const std::string &name, std::string text, Json value)
{
    rows_.push_back({name, std::move(text)});
    obj_[name] = std::move(value);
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
        s.append(r.label.size() < label_width ? label_width - r.label.size() : 1, ' ');
        s += r.text + "\n";
    }
    return s;
}

void Output::library_text(const std::string &captured)
{
    if (captured.empty())
        return;
    if (!json_) {
        // Shown as printed, just above the record it came with.
        pending_ += captured;
        return;
    }
    std::size_t start = 0;
    while (start < captured.size()) {
        std::size_t end = captured.find('\n', start);
        if (end == std::string::npos)
            end = captured.size();
        warnings_.push_back(captured.substr(start, end - start));
        start = end + 1;
    }
}

void Output::print(const std::string &text)
{
    // Records are set apart by a blank line; library text goes with the
    // record that follows it.
    if (sections_++ > 0)
        std::fputs("\n", stdout);
    flush_pending();
    std::fputs(text.c_str(), stdout);
}

void Output::flush_pending()
{
    std::fputs(pending_.c_str(), stdout);
    pending_.clear();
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
        flush_pending();
        std::printf("%s\n", line.c_str());
    }
}

void Output::error(const std::string &what, int status)
{
    failed_ = true;
    flush_pending();
    const std::string text = status_text(status);
    complain(what + ": " + text);
    if (json_)
        errors_.push_back({{"what", what}, {"status", status}, {"message", text}});
}

int Output::finish()
{
    flush_pending();
    if (json_) {
        doc_["warnings"] = warnings_;
        doc_["errors"] = errors_;
        // Byte strings from the firmware are never put in as text, but be safe
        // against invalid UTF-8 rather than throw at the very end.
        std::cout << doc_.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    }
    std::cout.flush();
    // A full disk or a closed pipe must not pass for success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) {
        std::fprintf(stderr, "%s: standard output: %s\n", program,
                     std::strerror(errno != 0 ? errno : EIO));
        return 1;
    }
    return failed_ ? 1 : 0;
}

void complain(const std::string &message)
{
    std::cout.flush();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
}

} // namespace ctl
