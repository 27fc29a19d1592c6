// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The state the firmware should hold, computed from layers of settings:
// the saved settings, then the power source's section, then the power
// profile's section, each over only the keys it names.  Every trigger
// (start, resume, a power-source change, a profile change, a new profile
// daemon) recomputes it whole, so that no two of them can fight.
#pragma once

#include "settings.hpp"

#include <optional>
#include <string>
#include <vector>

namespace svc {

// What a trigger knows besides the files.
struct Circumstances {
    std::optional<bool> on_battery; // nullopt: the power source is not known
    std::string profile;            // the profile daemon's; "": no daemon
};

// The wanted settings and the names of the layers that named at least one
// of them, in order: "saved", "on-battery" or "on-ac", "profile:NAME".
struct Wanted {
    Changes changes;
    std::vector<std::string> layers;
    bool operator==(const Wanted &) const = default;
};

// The power-source layer counts only when config.apply_on_power_change and
// the source is known; the profile layer only when
// config.follow_power_profile and the profile has a section.  Pure.
Wanted compose(const Changes &saved, const Config &config, const Circumstances &now);

// "PowerModeHigh=2 DisplayItem0=off" for the members set, "" for none.
std::string describe(const Changes &c);

} // namespace svc
