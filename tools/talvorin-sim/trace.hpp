// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The trace of a run: one line per request on the simulated device, written
// by --trace and read back by --replay.
//
//   # talvorin-sim trace 1
//   pid=PID fd=FD req=HEX32 reply=HEX32 outcome=OUTCOME
//
// The version line comes first in a file that starts empty; a file without
// it is read as version 1 too, the format traces had before the line.  Other
// lines that begin with '#' are comments (a change made through --control:
// "# control: docking.word1 = 0x0003").
#pragma once

#include "model.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim::trace {

inline constexpr unsigned version = 1;
inline constexpr std::string_view version_line = "# talvorin-sim trace 1\n";

struct Entry {
    std::int64_t pid = 0;
    std::int64_t fd = 0;
    smapi_block req{};   // as the caller sent it (all zeros if it could not be read)
    smapi_block reply{}; // as it was left for the caller
    Outcome outcome;
    unsigned line = 0; // in the file, from 1
};

// The 16 bytes in block order as 32 lowercase hex digits.
std::string hex(const smapi_block &b);

// One request line, with its newline.
std::string format_line(std::int64_t pid, std::int64_t fd, const smapi_block &req, const smapi_block &reply,
                        const Outcome &o);

struct Error {
    unsigned line = 0; // 0: the file as a whole
    std::string reason;
};

// Parses a whole trace.  On failure returns false with the first problem in
// *err; entries then holds the lines before it.
bool parse(std::string_view text, std::vector<Entry> &entries, Error *err);

// Reads and parses the file at path.
bool load(const std::string &path, std::vector<Entry> &entries, Error *err);

} // namespace sim::trace
