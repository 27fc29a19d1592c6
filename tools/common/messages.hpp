// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Messages of both tools, in one style on standard error:
//   program: what: why
//   Try 'program [COMMAND ]--help' for more information.
#pragma once

#include <cstdio>
#include <string>

namespace tool {

// "program: message".
inline void complain(const char *program, const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
}

// The one line that follows every usage error; command names the
// subcommand whose --help would help, or is empty.
inline void usage_hint(const char *program, const std::string &command = {})
{
    std::fprintf(stderr, "Try '%s %s--help' for more information.\n", program,
                 command.empty() ? "" : (command + " ").c_str());
}

} // namespace tool
