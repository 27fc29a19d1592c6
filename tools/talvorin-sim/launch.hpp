// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// A run: the command under a seccomp filter whose notifications stand in
// for the driver, answered by a responder: the firmware model, a recorded
// trace or the real driver.
#pragma once

#include "responder.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class ControlServer;

struct RunOptions {
    std::string device = "/dev/smapi"; // the simulated device's path
    bool sync_wakeup = true;           // SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP
    int trace_fd = -1;                 // one line per request, or -1
    bool trace_version = false;        // the trace starts with its version line
    std::vector<std::string> command;  // COMMAND [ARGS...]
    ControlServer *control = nullptr;  // --control, served between requests
};

// Exit status of run() when the simulation cannot be set up.
inline constexpr int exit_sim_failure = 125;

// The trace of a run.  From the first line that cannot be written (a full
// disk, a reader that went away) no further line is written, so the file
// holds the requests up to that one and no gaps.
struct TraceStats {
    std::uint64_t written = 0; // lines in the file
    std::uint64_t lost = 0;    // lines not written
    int error = 0;             // errno of the first line not written, or 0
};

// What run() saw besides the exit status.
struct RunReport {
    bool failed = false; // the simulator failed (as opposed to a command that exited 125)
    TraceStats trace;
};

// Runs the command until the last process of it has gone and returns its
// exit status (128 + signal number if it was killed), 126 or 127 when it
// could not be executed, or exit_sim_failure.  Every SMAPI_IOCTL_CALL on the
// simulated device is answered by responder.  *out, if given, tells a
// failure of the simulator from a command's own 125, and holds the trace's
// counts.
int run(const RunOptions &opts, Responder &responder, RunReport *out = nullptr);

} // namespace sim
