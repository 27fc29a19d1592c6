// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "device_node.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

bool DeviceNode::any() const
{
    return std::ranges::any_of(values, [](const auto &v) { return v.has_value(); });
}

void DeviceNode::merge(const DeviceNode &over)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        if (over.values[i])
            values[i] = over.values[i];
}

std::optional<std::uint32_t> parse_node_attribute(std::size_t i, std::string_view text, std::string *why)
{
    const NodeAttribute &a = node_attributes[i];
    std::uint64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, a.base);
    if (text.empty() || r.ec == std::errc::invalid_argument || r.ptr != text.data() + text.size()) {
        *why = a.base == 8 ? "expected an octal mode, such as 0660" : "expected a number";
        return std::nullopt;
    }
    if (r.ec == std::errc::result_out_of_range || v > a.max) {
        *why = a.base == 8 ? "out of range (0..07777)" : "out of range (0.." + std::to_string(a.max) + ")";
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

int apply_node(const DeviceNode &node, int fd, std::size_t *failed)
{
    const auto &v = node.values;
    if (v[node_owner] || v[node_group]) {
        const uid_t uid = v[node_owner] ? static_cast<uid_t>(*v[node_owner]) : static_cast<uid_t>(-1);
        const gid_t gid = v[node_group] ? static_cast<gid_t>(*v[node_group]) : static_cast<gid_t>(-1);
        if (fchown(fd, uid, gid) != 0) {
            *failed = v[node_owner] ? node_owner : node_group;
            return errno;
        }
    }
    // After the owner: a change of owner clears the set-user-ID and
    // set-group-ID bits.
    if (v[node_mode] && fchmod(fd, static_cast<mode_t>(*v[node_mode])) != 0) {
        *failed = node_mode;
        return errno;
    }
    return 0;
}

} // namespace sim
