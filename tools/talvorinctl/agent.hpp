// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// A polkit text agent for one run of the tool, so that a change polkit
// allows after authentication asks for the password on a text login.
#pragma once

#include <sys/types.h>

namespace ctl {

class PolkitAgent {
public:
    // Starts pkttyagent for the login session of this process when standard
    // input is a terminal (--fallback: only when the session has no agent
    // yet), and waits until it is ready; does nothing otherwise, or when it
    // cannot be started.  polkit asks the agent of the caller's session: a
    // process outside any session (no pam_systemd login) gets none, and
    // polkit answers as it would without an agent.
    PolkitAgent();
    // Stops the agent.
    ~PolkitAgent();
    PolkitAgent(const PolkitAgent &) = delete;
    PolkitAgent &operator=(const PolkitAgent &) = delete;

private:
    pid_t pid_ = -1;
};

} // namespace ctl
