// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Messages of both tools, in one style on standard error:
//   program: what: why
//   program: FILE:LINE: why
//   Try 'program [COMMAND ]--help' for more information.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// text with its control characters escaped (\n, \r, \t, \xHH for the rest
// of 0x00..0x1f and 0x7f), so that what came from a file or a command line
// can neither split a message's line nor drive the terminal.  With ascii,
// bytes from 0x80 up are escaped too (a profile is ASCII).
std::string printable(std::string_view text, bool ascii = false);

// "program: message", standard output flushed first so that the two
// streams stay in order on a terminal.  The message, raw, is printed
// printable().
void complain(std::string_view program, std::string_view raw);

// The one line that follows every usage error; command names the
// subcommand whose --help would help, or is empty.
void usage_hint(std::string_view program, std::string_view command = {});

// One reason a file was refused, at a 1-based line of it (0: the file as
// a whole).  What every reader of the tools returns.
struct LineError {
    unsigned line = 0;
    std::string reason;
};

// "PATH:LINE: reason" ("PATH: reason" for line 0).
std::string located(std::string_view path, const LineError &e);

// A library status in words: "firmware status 0x84", "TALVORIN_E_BADARG",
// or strerror's text for a negated errno.
std::string status_text(int status);

// The errors as the tools print them, one line each:
// "PROGRAM: PATH:LINE: reason", each printable().  After the first limit
// errors one line counts the rest.
std::string format_errors(std::string_view program, std::string_view path, const std::vector<LineError> &errors,
                          std::size_t limit = 20);

} // namespace tool
