// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "messages.hpp"

#include <cstdio>

namespace tool {

void complain(std::string_view program, std::string_view message)
{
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
        s += lead + located(path, errors[i]) + "\n";
    if (errors.size() > limit)
        s += lead + std::string(path) + ": " + std::to_string(errors.size() - limit) + " more errors not shown\n";
    return s;
}

} // namespace tool
