// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorinctl dump: every read request the library makes, exactly as it
// makes it, written as a simulator profile that gives the same replies.
#pragma once

#include "context.hpp"

#include <cstdint>
#include <string>

namespace ctl {

// Declares the dump command and attaches its action.
void add_dump(CLI::App &app, Context &ctx);

// Exit status of a dump whose profile was written but in which some
// queries failed (each recorded as a fault rule, or explained in a comment).
inline constexpr int exit_dump_partial = 3;

// Where the profile goes: standard output, or a file that is replaced only
// once the whole profile has been written.
class DumpOutput {
public:
    DumpOutput() = default;
    ~DumpOutput();
    DumpOutput(const DumpOutput &) = delete;
    DumpOutput &operator=(const DumpOutput &) = delete;

    // Prepares FILE (empty: standard output) before any request is made:
    // a temporary file beside it, or FILE itself when it exists and is not
    // a regular file.  On failure returns false with a message in *why.
    bool open(const std::string &path, std::string *why);
    // Writes text whole and puts it in place; on failure nothing of it is
    // left behind (for a file) and *why says what went wrong.
    bool commit(const std::string &text, std::string *why);

private:
    void discard();

    std::string path_;   // the target; empty for standard output
    std::string shown_;  // the target as given, for messages
    std::string temp_;   // the temporary file, while it exists
    int fd_ = -1;
    bool in_place_ = false;
    bool borrowed_ = false; // fd_ is standard output or a descriptor the path named
};

struct DumpOptions {
    std::string device;            // for the leading comment
    std::uint16_t refresh_mode = 0; // the mode asked of the refresh query
};

// Makes the requests on fd and returns the profile text; *failed counts
// the queries that failed (each reported on standard error).
std::string dump(int fd, const DumpOptions &opts, int *failed);

} // namespace ctl
