// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The firmware as the service sees it: every value read in one pass (a
// snapshot), and changes made by read-modify-write under the exclusive
// flock that talvorinctl takes, so that neither loses the other's change.
// The node is opened for each pass and each change, so that a node that
// disappears and comes back is used again without a restart.
#pragma once

#include "messages.hpp"
#include "records.hpp"
#include "talvorin.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace svc {

// A query record as read (records.hpp): its status, 0 or why the query
// failed; its members, when the library wrote them (on success, and on the
// failures that fill it: a record filled in part, a reply not recognised);
// the lines the library printed meanwhile.
struct Record {
    int status = 0;
    bool filled = false;
    tool::RecordBytes bytes;
    tool::LibraryOutput printed;
    bool operator==(const Record &) const = default;
};

struct Items {
    int status = 0; // the first failed item's status
    std::array<bool, 6> on{};
    bool operator==(const Items &) const = default;
};

struct Mode {
    int status = 0;
    std::uint32_t mode = 0; // PWRMODE_0..PWRMODE_OTHER
    bool operator==(const Mode &) const = default;
};

// Everything the service serves.  Each record is read with its fixed
// argument (the screen refresh record with mode 0).
struct Snapshot {
    std::array<Mode, 2> power; // PWRSEL_LOW, PWRSEL_HIGH
    std::array<Items, 2> items; // selectors 0 and 1
    std::array<Record, tool::record_query_count> records; // in tool::record_queries' order
    bool operator==(const Snapshot &) const = default;
};

// The firmware requests one read_all() makes: bios 2, six one-request
// queries, refresh 1, per selector capability 1 and six items, two modes.
inline constexpr unsigned requests_per_snapshot = 2 + 6 + 1 + 2 * (1 + 6) + 2;

// What a change sets; unset members are left as they are.
struct Changes {
    std::array<std::optional<std::uint32_t>, 2> power; // mode 0..2
    std::array<std::optional<bool>, 6> item;
    bool empty() const;
    bool operator==(const Changes &) const = default;
};

// The outcome of apply(): 0, or the status of the first change that failed
// (or of opening or locking the node, negated errno) and which it was.
struct Applied {
    int status = 0;
    std::string failed; // "" on success, else the setting's name
    Changes written;    // the changes that differed and were written
};

class Device {
public:
    explicit Device(std::string path);
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const std::string &path() const { return path_; }
    Snapshot read_all();
    // Applies every change in a fixed order (power low, high, items 0..5)
    // under one exclusive lock; stops at the first failure.  Each setting
    // is read first and written only when it differs, so that a change to
    // the value already set sends no write request.  Does not wait for the
    // lock: {-EWOULDBLOCK, "lock"} when another holds it.
    Applied apply(const Changes &c);

private:
    template <typename F>
    int call(F &&f);

    std::string path_;
};

// The names of settings, as in the saved state, the configuration and the
// SetSettings dictionary.
extern const char *const power_key[2];   // PowerModeLow, PowerModeHigh
extern const char *const item_key[6];    // DisplayItem0..DisplayItem5

using tool::status_text;

} // namespace svc
