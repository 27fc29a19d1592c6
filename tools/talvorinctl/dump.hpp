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

struct DumpOptions {
    std::string device;            // for the leading comment
    std::uint16_t refresh_mode = 0; // the mode asked of the refresh query
};

// Makes the requests on fd and returns the profile text; *failed counts
// the queries that failed (each reported on standard error).
std::string dump(int fd, const DumpOptions &opts, int *failed);

} // namespace ctl
