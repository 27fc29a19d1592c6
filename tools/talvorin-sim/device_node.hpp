// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The simulated node's owner, group and mode, for a run with nothing at the
// device path: one table names them for the command line (--device-owner,
// --device-group, --device-mode) and for a profile's [device] table alike.
// The simulator's own file carries them, so that fstat(2) of a simulated
// descriptor shows them and an open is checked against them as the kernel
// checks a node's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct NodeAttribute {
    std::string_view key; // in a profile's [device] table
    const char *option;   // the command line's --OPTION
    int base;             // of the option's value: a mode in octal, as chmod(1) takes it
    std::uint32_t max;
};

// Owner and group stop short of (uid_t)-1, which fchown(2) takes for "keep".
inline constexpr std::size_t node_owner = 0, node_group = 1, node_mode = 2;
inline constexpr NodeAttribute node_attributes[] = {
    {"owner", "device-owner", 10, 0xFFFFFFFE},
    {"group", "device-group", 10, 0xFFFFFFFE},
    {"mode", "device-mode", 8, 07777},
};

// The attributes given, indexed as node_attributes; one not given keeps
// what the simulator's file has (its user, its group, the mode memfd_create
// gives).
struct DeviceNode {
    std::array<std::optional<std::uint32_t>, std::size(node_attributes)> values;

    bool any() const;
    // Those given in over replace ours (the command line's over a profile's).
    void merge(const DeviceNode &over);
};

// The value of attribute i given as text on the command line; nullopt with
// the reason when it is not a number of its base or is out of range.
std::optional<std::uint32_t> parse_node_attribute(std::size_t i, std::string_view text, std::string *why);

// Gives the file fd the attributes of node.  0, or the errno of the change
// the kernel refused (another user's or group's file needs privilege), with
// the attribute in *failed.
int apply_node(const DeviceNode &node, int fd, std::size_t *failed);

} // namespace sim
