// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Settings that last: the administrator's configuration (talvorind.conf)
// and the saved settings in the state directory.  Both are read whole and
// refused whole: a file with one bad line is reported as FILE:LINE: reason
// and nothing of it is used; neither is ever rewritten when it is damaged.
#pragma once

#include "device.hpp"

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace svc {

struct FileError {
    std::string file;
    unsigned line = 0; // 0: the file as a whole
    std::string reason;
    std::string text() const; // "FILE:LINE: reason" or "FILE: reason"
};

struct Config {
    bool apply_on_start = true;
    bool apply_on_resume = true;
    bool apply_on_power_change = false;
    Changes on_battery; // applied over the saved settings on battery
    Changes on_ac;      // and on AC, when apply_on_power_change
    bool follow_power_profile = false;
    std::array<Changes, 3> profile; // over those, per profile_names entry
};

// The power profiles that have a section, in the order of Config::profile.
inline constexpr const char *profile_names[3] = {"power-saver", "balanced", "performance"};

// A missing file is the defaults (config) or no saved settings (state).
// Either is opened without following a symbolic link at its end and
// without blocking, and read only when it is a regular file of valid UTF-8;
// the saved settings only from a directory that check_state_directory()
// passes.
std::variant<Config, FileError> load_config(const std::string &path);
std::variant<Changes, FileError> load_state(const std::string &path);

// Refuses a state directory that another user could write (a file or a
// link of theirs would be read or replaced as ours): one writable by every
// user, by a group other than ours or root's, or owned by another user than
// us or root.  A directory not there yet is no error.
std::optional<FileError> check_state_directory(const std::string &dir);

// Removes what an interrupted replace_file() of path left in its directory
// (.NAME.XXXXXX regular files), when check_state_directory() passes it;
// returns the paths removed.
std::vector<std::string> remove_stale_temporaries(const std::string &path);

// The saved settings as the state file holds them.
std::string format_state(const Changes &c);

// Replaces path with text atomically (a new file in the same directory,
// synced, renamed over it, the directory synced).  nullopt, or why not.
std::optional<std::string> replace_file(const std::string &path, const std::string &text);

// Parses one setting's value: 0..2 for a power mode, on/off for an item.
// Returns false when key is no setting name; sets reason when the value is
// bad.
bool parse_setting(Changes &c, const std::string &key, const std::string &value, std::string &reason);

// Overlays b's set members on a.
Changes overlay(Changes a, const Changes &b);

} // namespace svc
