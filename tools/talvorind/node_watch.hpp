// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// A device node that is missing when the service starts.  The service serves
// without it (every call answers "no firmware device"), but its unit can
// only grant it the node that existed at start (DeviceAllow= resolves the
// path then).  So when the node appears, the service ends with
// exit_node_appeared, which the unit counts as success and restarts on.
#pragma once

#include "sdbus.hpp"

#include <string>

namespace svc {

// EX_TEMPFAIL: "try again".  The unit's SuccessExitStatus= and
// RestartForceExitStatus= name it.
inline constexpr int exit_node_appeared = 75;

// When node does not exist, watches its directory and ends the event loop
// with exit_node_appeared once it appears; watch holds the watch.  Returns
// 0 (also when the node exists, with nothing to watch) or a negative errno.
int watch_for_node(sd_event *event, const std::string &node, sdbus::Source &watch);

} // namespace svc
