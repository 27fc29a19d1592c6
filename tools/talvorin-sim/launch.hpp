// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// A run: the command under a seccomp filter whose notifications stand in
// for the driver, answered by a responder: the firmware model, a recorded
// trace or the real driver.
#pragma once

#include "responder.hpp"
#include "run_options.hpp"
#include "trace.hpp"

namespace sim {

// What run() saw besides the exit status.
struct RunReport {
    bool failed = false; // the simulator failed (as opposed to a command that exited 125)
    trace::Stats trace;
};

// Runs the command until the last process of it has gone and returns its
// exit status (128 + signal number if it was killed), 126 or 127 when it
// could not be executed, or exit_sim_failure.  Every SMAPI_IOCTL_CALL on the
// simulated device is answered by responder.  *out, if given, tells a
// failure of the simulator from a command's own 125, and holds the trace's
// counts.
int run(const RunOptions &opts, Responder &responder, RunReport *out = nullptr);

} // namespace sim
