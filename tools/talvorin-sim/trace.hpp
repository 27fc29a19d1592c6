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

#include "messages.hpp"
#include "outcome.hpp"
#include "talvorin.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim::trace {

inline constexpr unsigned version = 1;
inline constexpr std::string_view version_line = "# talvorin-sim trace 1\n";

// The largest trace --replay reads: some two million requests (a line is
// about 110 bytes).  A file that never ends (/dev/zero) is refused at it.
inline constexpr std::size_t max_bytes = std::size_t{256} << 20;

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

// Parses a whole trace.  On failure returns false with the first problem in
// *err; entries then holds the lines before it.
bool parse(std::string_view text, std::vector<Entry> &entries, tool::LineError *err);

// Reads and parses the file at path.
bool load(const std::string &path, std::vector<Entry> &entries, tool::LineError *err);

// How a run's trace went.  From the first line that cannot be written (a
// full disk, a reader that went away) no further line is written, so the
// file holds the requests up to that one and no gaps.
struct Stats {
    std::uint64_t written = 0; // lines in the file
    std::uint64_t lost = 0;    // lines not written
    int error = 0;             // errno of the first line not written, or 0
};

// Writes a run's trace to a descriptor of the caller's, one write per line.
class Writer {
public:
    // version_line: the file starts empty (or is a pipe), so the version
    // line may go first: it does when a regular file is still empty as the
    // first line is written, asked under flock(2), so that of several runs
    // appending to one new trace only one writes it.
    Writer(int fd, bool version_line) : fd_(fd), version_pending_(version_line) {}

    // One request, written before the caller's call returns.
    void write(std::int64_t pid, std::int64_t fd, const smapi_block &req, const smapi_block &reply, const Outcome &o);
    // A comment line between two requests ("# control: LINE"); not counted.
    void comment(std::string_view text);

    const Stats &stats() const { return stats_; }

private:
    // False when the line was not written.
    bool put(std::string line);

    int fd_;
    bool version_pending_;
    Stats stats_;
};

} // namespace sim::trace
