// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// org.talvorin.Firmware1 on the system bus: reads are properties served
// from a cache, changes are methods that polkit has allowed, and the
// settings that last are applied at start, after resume and, when the
// configuration asks for it, when the machine moves between AC and battery.
#pragma once

#include "authority.hpp"
#include "device.hpp"
#include "layers.hpp"
#include "profiles.hpp"
#include "sdbus.hpp"
#include "settings.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace svc {

inline constexpr const char *bus_name = "org.talvorin.Firmware1";
inline constexpr const char *object_path = "/org/talvorin/Firmware1";
inline constexpr const char *interface = "org.talvorin.Firmware1";

// The cache is refreshed at most once per interval for reads, so that no
// number of callers drives more than requests_per_snapshot firmware
// requests per interval; after every change it is refreshed at once.
inline constexpr std::chrono::milliseconds refresh_interval{250};

// A change waits at most lock_wait for a device lock that another program
// holds, trying again after 1 ms, then twice as long each time up to
// lock_retry (talvorinctl holds it for milliseconds); reads are served from
// the cache meanwhile.  Well below a D-Bus client's usual 25 s timeout.
inline constexpr std::chrono::seconds lock_wait{5};
inline constexpr std::chrono::milliseconds lock_retry{16};

struct Paths {
    std::string device = "/dev/smapi";
    std::string config = "/etc/talvorin/talvorind.conf";
    std::string state_dir = "/var/lib/talvorin";
    std::string state() const { return state_dir + "/settings"; }
};

class Service {
public:
    Service(sd_bus *bus, sd_event *event, const Paths &paths);
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Registers the object and the signals it follows; touches neither
    // the firmware nor the files.
    int start();
    // Once the bus name is ours: checks the state directory and removes what
    // an unfinished save left there, reads the firmware and applies the saved
    // settings (when the configuration asks for it at start), so that an
    // instance that cannot own the name changes nothing.
    void serve();

    // The cache, refreshed first when it is older than refresh_interval.
    const Snapshot &current();
    // Reads the firmware now and queues PropertiesChanged for what differs.
    void refresh();

    Authority &authority() { return authority_; }
    Device &device() { return device_; }
    const Paths &paths() const { return paths_; }

    // Makes the firmware hold what the layers want (saved settings, the
    // power source's section, the profile's section), writing only what
    // differs; one log line naming the trigger.
    void apply_layers(const Config &config, const std::string &trigger);

    // The following state as the properties show it.
    bool follow_power_profile() const { return follow_; }
    std::string power_profile() const { return follow_ ? profiles_.profile() : std::string(); }
    const std::vector<std::string> &settings_layers() const { return layers_; }

    // Applies c as soon as the device lock can be had, without blocking the
    // event loop, and then calls done with the outcome; after lock_wait it
    // gives up and calls done with the lock's failure.  Changes are applied
    // in the order they were asked for.
    void apply_locked(const Changes &c, std::function<void(const Applied &)> done);

    // Sends a reply for a change: success, or the error for its status.
    int reply_applied(sd_bus_message *call, const Applied &a) const;

    // After resume: the saved settings, when the configuration asks for it.
    void resumed();
    void on_battery_changed(bool on_battery);
    // From the profile watcher: trigger is nullptr when the daemon left.
    void on_profile(const char *trigger);
    // Asks upower for OnBattery; the answer goes to on_battery_changed.
    void ask_on_battery();
    // upower's OnBattery now (up to 2 s), or nullopt without an answer.
    std::optional<bool> on_battery_now();
    void changed(const char *property);

private:
    static int emit_pending(sd_event_source *s, void *userdata);
    // The configuration, or nullopt after logging why it was refused
    // (nothing is applied "when").  Updates FollowPowerProfile.
    std::optional<Config> reload(const char *when);
    // Queues PropertiesChanged for the following state that differs from
    // what was last shown.
    void publish();
    static int retry_locked(sd_event_source *s, std::uint64_t usec, void *userdata);
    void drain_locked();

    struct Waiting {
        Changes changes;
        std::chrono::steady_clock::time_point until;
        std::function<void(const Applied &)> done;
        std::chrono::milliseconds retry{1}; // the next wait
    };
    std::deque<Waiting> waiting_;
    sdbus::Source lock_timer_;

    sd_bus *bus_;
    sd_event *event_;
    Paths paths_;
    Device device_;
    Authority authority_;
    Snapshot snapshot_;
    std::chrono::steady_clock::time_point refreshed_{};
    bool have_snapshot_ = false;
    std::optional<bool> on_battery_;
    ProfileWatcher profiles_;
    bool follow_ = false;
    std::vector<std::string> layers_;
    bool shown_follow_ = false;
    std::string shown_profile_;
    std::vector<std::string> shown_layers_;
    std::set<std::string> changed_;
    sdbus::Source emitter_;
    sdbus::Slot vtable_slot_, sleep_slot_, battery_slot_, owner_slot_, battery_get_slot_;
};

// The error for a failed status, named for it by tool::bus_error_name
// (FirmwareStatus.xNN, Device.ESYMBOL, BadReply), with what failed in front
// of the message; a node that does not exist is named (node: its path).
int set_status_error(sd_bus_error *error, int status, const std::string &what, const std::string &node);

// Replies to a method call with that error.
int reply_status_error(sd_bus_message *call, int status, const std::string &what, const std::string &node);

} // namespace svc
