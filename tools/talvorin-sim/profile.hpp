// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Profiles: a machine and fault rules in a TOML file, and back.
#pragma once

#include "device_node.hpp"
#include "messages.hpp"
#include "model.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct Profile {
    Machine machine = default_machine();
    std::vector<Fault> faults;
    DeviceNode device; // [device]: the simulated node's owner, group and mode
};

// Reads a profile over the built-in machine: a key not given keeps its
// default.  Returns every error in line order; a profile with errors is
// left unused as a whole.  name is the file name for toml++'s messages.
std::vector<tool::LineError> parse_profile(std::string_view text, std::string_view name, Profile &out);

// Reads the file at path; a file that cannot be opened or read, or one
// larger than max_profile_bytes, is an error at line 0 (the file as a whole)
// with the system's reason.
std::vector<tool::LineError> load_profile(const std::string &path, Profile &out);

// Profiles are a few kilobytes; this bounds what a pipe or device that
// never ends can make the simulator read.
inline constexpr std::size_t max_profile_bytes = 4 << 20;

// Keys nest at most this deep, counting a table header's parts and a dotted
// key's parts apart; the built-in tables need two.
inline constexpr unsigned max_key_parts = 16;

// A saved state (format_profile) begins with saved_first_line and ends with
// saved_end_mark, each a line of its own.  A profile that begins with the
// first line, or with a part of it, is refused unless the mark follows, so a
// saved state cut short is never read as a smaller machine.
inline constexpr std::string_view saved_first_line = "# talvorin-sim machine state";
inline constexpr std::string_view saved_end_mark = "# end of talvorin-sim machine state";

// The whole machine, and the fault rules given, as a profile that
// parse_profile reads back unchanged.
std::string format_profile(const Machine &m, const std::vector<Fault> &faults = {});

} // namespace sim
