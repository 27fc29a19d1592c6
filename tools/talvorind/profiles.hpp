// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The desktop's power profile, as the profile daemon on the system bus
// holds it: org.freedesktop.UPower.PowerProfiles while that name has an
// owner, else net.hadess.PowerProfiles.  The daemon is never started for
// the service's sake, and only the current owner of the name followed is
// believed, so that no other client can move the firmware.
#pragma once

#include "sdbus.hpp"

#include <array>
#include <functional>
#include <string>

namespace svc {

class ProfileWatcher {
public:
    // Called when the profile is learned anew, with the profile ("" when no
    // daemon owns either name) and the trigger for the log, or nullptr when
    // the daemon went away (the layer is then empty, but nothing is applied
    // until the next trigger).  A daemon under a new owner is always
    // reported, even with the profile it had before.
    using Notify = std::function<void(const std::string &profile, const char *trigger)>;

    ProfileWatcher(sd_bus *bus, Notify notify);
    ProfileWatcher(const ProfileWatcher &) = delete;
    ProfileWatcher &operator=(const ProfileWatcher &) = delete;

    // Adds the matches, then asks who owns the names and, of the one
    // followed, its profile: synchronously, so that the caller's first
    // apply already has it.  Reports nothing itself.
    int start();

    const std::string &profile() const { return profile_; }

private:
    struct Source {
        ProfileWatcher *watcher;
        const char *name, *path, *interface;
        std::string owner; // unique name, "" when none
        sdbus::Slot owner_match, properties_match;
    };

    Source *followed();
    void set_owner(Source &s, const std::string &owner);
    void ask(Source &s, const char *trigger);
    void learned(const std::string &profile, const char *trigger);

    static int on_owner_changed(sd_bus_message *m, void *userdata, sd_bus_error *);
    static int on_properties(sd_bus_message *m, void *userdata, sd_bus_error *);
    static int on_profile(sd_bus_message *m, void *userdata, sd_bus_error *);

    sd_bus *bus_;
    Notify notify_;
    std::array<Source, 2> sources_; // in order of preference
    std::string profile_;
    std::string asked_owner_; // whom the pending Get went to
    const char *asked_trigger_ = nullptr;
    sdbus::Slot ask_slot_;
};

} // namespace svc
