// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "messages.hpp"

#include <cstdio>
#include <cstring>

#include "talvorin.h"

namespace tool {

std::string printable(std::string_view text, bool ascii)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f && (u < 0x80 || !ascii)) {
            out += c;
            continue;
        }
        char esc[5];
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            std::snprintf(esc, sizeof esc, "\\x%02x", u);
            out += esc;
        }
    }
    return out;
}

void complain(std::string_view program, std::string_view raw)
{
    const std::string message = printable(raw);
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
                 static_cast<int>(message.size()), message.data());
}

void usage_hint(std::string_view program, std::string_view command)
{
    std::fprintf(stderr, "Try '%.*s %s%s--help' for more information.\n", static_cast<int>(program.size()),
                 program.data(), std::string(command).c_str(), command.empty() ? "" : " ");
}

std::string located(std::string_view path, const LineError &e)
{
    return std::string(path) + (e.line ? ":" + std::to_string(e.line) : std::string()) + ": " + e.reason;
}

std::string format_errors(std::string_view program, std::string_view path, const std::vector<LineError> &errors,
                          std::size_t limit)
{
    std::string s;
    const std::string lead = std::string(program) + ": ";
    for (std::size_t i = 0; i < errors.size() && i < limit; ++i)
        s += lead + printable(located(path, errors[i])) + "\n";
    if (errors.size() > limit)
        s += lead + printable(path) + ": " + std::to_string(errors.size() - limit) + " more errors not shown\n";
    return s;
}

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

} // namespace tool
