// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// org.talvorin.Firmware1 on the system bus: reads are properties served
// from a cache, changes are methods that polkit has allowed, and the
// settings that last are applied at start, after resume and, when the
// configuration asks for it, when the machine moves between AC and battery.
#pragma once

#include "authority.hpp"
#include "device.hpp"
#include "sdbus.hpp"
#include "settings.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace svc {

inline constexpr const char *bus_name = "org.talvorin.Firmware1";
inline constexpr const char *object_path = "/org/talvorin/Firmware1";
inline constexpr const char *interface = "org.talvorin.Firmware1";

// The cache is refreshed at most once per interval for reads, so that no
// number of callers drives more than requests_per_snapshot firmware
// requests per interval; after every change it is refreshed at once.
inline constexpr std::chrono::milliseconds refresh_interval{250};

// A change waits at most lock_wait for a device lock that another program
// holds, trying again every lock_retry; reads are served from the cache
// meanwhile.  Well below a D-Bus client's usual 25 s timeout.
inline constexpr std::chrono::seconds lock_wait{5};
inline constexpr std::chrono::milliseconds lock_retry{20};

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
    // Once the bus name is ours: reads the firmware and applies the saved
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

    // Applies the saved settings and the configuration's section for the
    // power source; why says when (for the log).
    void apply_saved(const char *why);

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
    // Asks upower for OnBattery; the answer goes to on_battery_changed.
    void ask_on_battery();
    void changed(const char *property);

private:
    static int emit_pending(sd_event_source *s, void *userdata);
    static int retry_locked(sd_event_source *s, std::uint64_t usec, void *userdata);
    void drain_locked();

    struct Waiting {
        Changes changes;
        std::chrono::steady_clock::time_point until;
        std::function<void(const Applied &)> done;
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
    std::set<std::string> changed_;
    sdbus::Source emitter_;
    sdbus::Slot vtable_slot_, sleep_slot_, battery_slot_, owner_slot_, battery_get_slot_;
};

// The error for a failed status: org.talvorin.Firmware1.Error.FirmwareStatus,
// .BadReply or .Device (errno), with what failed in front of the message;
// a node that does not exist is named (node: its path).
int set_status_error(sd_bus_error *error, int status, const std::string &what, const std::string &node);

} // namespace svc
