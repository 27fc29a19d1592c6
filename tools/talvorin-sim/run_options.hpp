// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// What a run is told: the simulated device, the kernel's wake-up mode, the
// trace, the command.  Set by the command line, read by the launcher and
// the server.
#pragma once

#include "device_node.hpp"

#include <string>
#include <vector>

namespace sim {

class ControlServer;

struct RunOptions {
    std::string device = "/dev/smapi"; // the simulated device's path
    DeviceNode device_node;            // its owner, group and mode where no node stands there
    bool sync_wakeup = true;           // SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP
    int trace_fd = -1;                 // one line per request, or -1
    bool trace_version = false;        // the trace starts with its version line
    std::vector<std::string> command;  // COMMAND [ARGS...]
    ControlServer *control = nullptr;  // --control, served between requests
};

// The simulator's name in its messages.
inline constexpr const char *prog = "talvorin-sim";

// Exit status of the simulator when the simulation cannot be set up or its
// output is lost.
inline constexpr int exit_sim_failure = 125;

// Exit status of a simulator that cannot start because its process already
// runs under one (or another seccomp supervisor): the kernel allows one
// listener, so simulators do not nest.
inline constexpr int exit_nested = 124;

} // namespace sim
