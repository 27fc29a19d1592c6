// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// A caller's file-system credentials, and this thread's taken on for a
// lookup, so that an open the simulator answers passes the permission
// checks that the kernel's open would have made for the caller.
#pragma once

#include <cstdint>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace sim {

struct Credentials {
    uid_t fsuid = 0;
    gid_t fsgid = 0;
    std::vector<gid_t> groups;
    std::uint64_t cap_effective = 0;

    bool has(int cap) const { return (cap_effective >> cap & 1) != 0; }
    bool same_ids(const Credentials &o) const;
};

// From the text of /proc/TID/status (its Uid, Gid, Groups and CapEff
// lines); false when one of them is missing.
bool parse_status(std::string_view text, Credentials *out);

// This process's own.
Credentials own_credentials();

// While it lives, this thread's file-system ids and supplementary groups are
// the caller's (raw per-thread system calls: the C library's would change
// every thread).  The kernel drops the file capabilities of a non-zero
// file-system user id by itself.  Without the privilege to change them (an
// unprivileged simulator, whose callers have its ids) nothing changes.
class AsCaller {
public:
    AsCaller(const Credentials &caller, const Credentials &own);
    ~AsCaller();
    AsCaller(const AsCaller &) = delete;
    AsCaller &operator=(const AsCaller &) = delete;

private:
    const Credentials &own_;
    bool switched_ = false;
};

} // namespace sim
