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
    std::uint64_t cap_permitted = 0; // own_credentials() only
    mode_t umask = 022;              // from a Umask line, where there is one

    // Whether opens made with these credentials may pass checks that
    // another user's or a less capable caller's would fail.
    bool privileged() const { return fsuid == 0 || cap_effective != 0; }

    bool has(int cap) const { return (cap_effective >> cap & 1) != 0; }
    bool same_ids(const Credentials &o) const;
};

// From the text of /proc/TID/status (its Uid, Gid, Groups and CapEff
// lines, and Umask where it is given); false when one of them is missing.
bool parse_status(std::string_view text, Credentials *out);

// This process's own.
Credentials own_credentials();

// While it lives, this thread's file-system ids, supplementary groups and
// effective capabilities are the caller's (raw per-thread system calls: the
// C library's would change every thread; threads started meanwhile have
// them too).  Without the privilege to change them (an unprivileged
// simulator, whose callers have its ids) nothing changes.  Nested, the
// inner one changes nothing.
class AsCaller {
public:
    AsCaller(const Credentials &caller, const Credentials &own);
    ~AsCaller();
    AsCaller(const AsCaller &) = delete;
    AsCaller &operator=(const AsCaller &) = delete;

private:
    const Credentials &own_;
    bool switched_ = false;
    bool caps_ = false;
};

} // namespace sim
