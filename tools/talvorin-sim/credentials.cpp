// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "credentials.hpp"

#include <linux/capability.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

namespace {

// The numbers after "KEY:" up to the end of its line.
bool numbers(std::string_view text, std::string_view key, int base, std::vector<std::uint64_t> *out)
{
    out->clear();
    std::size_t at = text.rfind(key, 0) == 0 ? 0 : text.find("\n" + std::string(key));
    if (at == std::string_view::npos)
        return false;
    at += text[at] == '\n' ? key.size() + 1 : key.size();
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const char *p = text.data() + at, *stop = text.data() + end;
    for (;;) {
        while (p < stop && (*p == ' ' || *p == '\t'))
            ++p;
        if (p == stop)
            return true;
        std::uint64_t v = 0;
        const auto r = std::from_chars(p, stop, v, base);
        if (r.ec != std::errc())
            return false;
        out->push_back(v);
        p = r.ptr;
    }
}

// This thread's capability sets (the first two words of each).
bool get_caps(__user_cap_data_struct (&d)[2])
{
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &h, d) == 0;
}

bool set_effective(std::uint64_t effective)
{
    __user_cap_data_struct d[2];
    if (!get_caps(d))
        return false;
    d[0].effective = static_cast<std::uint32_t>(effective) & d[0].permitted;
    d[1].effective = static_cast<std::uint32_t>(effective >> 32) & d[1].permitted;
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &h, d) == 0;
}

thread_local bool as_caller_active = false;

#if defined(__i386__)
constexpr long nr_setfsuid = SYS_setfsuid32, nr_setfsgid = SYS_setfsgid32, nr_setgroups = SYS_setgroups32;
#else
constexpr long nr_setfsuid = SYS_setfsuid, nr_setfsgid = SYS_setfsgid, nr_setgroups = SYS_setgroups;
#endif

} // namespace

bool Credentials::same_ids(const Credentials &o) const
{
    auto a = groups, b = o.groups;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return fsuid == o.fsuid && fsgid == o.fsgid && a == b;
}

bool parse_status(std::string_view text, Credentials *out)
{
    std::vector<std::uint64_t> uid, gid, groups, caps;
    // Uid and Gid: real, effective, saved, file system.
    if (!numbers(text, "Uid:", 10, &uid) || uid.size() != 4 || !numbers(text, "Gid:", 10, &gid) ||
        gid.size() != 4 || !numbers(text, "Groups:", 10, &groups) || !numbers(text, "CapEff:", 16, &caps) ||
        caps.size() != 1)
        return false;
    out->fsuid = static_cast<uid_t>(uid[3]);
    out->fsgid = static_cast<gid_t>(gid[3]);
    out->groups.assign(groups.begin(), groups.end());
    out->cap_effective = caps[0];
    std::vector<std::uint64_t> mask;
    if (numbers(text, "Umask:", 8, &mask) && mask.size() == 1)
        out->umask = static_cast<mode_t>(mask[0] & 0777);
    return true;
}

Credentials own_credentials()
{
    Credentials c;
    c.fsuid = geteuid();
    c.fsgid = getegid();
    const int n = getgroups(0, nullptr);
    if (n > 0) {
        c.groups.resize(static_cast<std::size_t>(n));
        if (getgroups(n, c.groups.data()) != n)
            c.groups.clear();
    }
    __user_cap_data_struct d[2];
    if (get_caps(d)) {
        c.cap_effective = d[0].effective | static_cast<std::uint64_t>(d[1].effective) << 32;
        c.cap_permitted = d[0].permitted | static_cast<std::uint64_t>(d[1].permitted) << 32;
    }
    return c;
}

AsCaller::AsCaller(const Credentials &caller, const Credentials &own) : own_(own)
{
    if (as_caller_active)
        return;
    switched_ = own.fsuid == 0 && !caller.same_ids(own);
    // Capabilities the caller lacks (a user other than root has none that
    // bear on files once its file-system user id is set).
    caps_ = (own.cap_effective & ~caller.cap_effective) != 0;
    as_caller_active = switched_ || caps_;
    if (switched_) {
        (void)syscall(nr_setgroups, caller.groups.size(), caller.groups.data());
        (void)syscall(nr_setfsgid, caller.fsgid);
        (void)syscall(nr_setfsuid, caller.fsuid);
    }
    if (caps_)
        (void)set_effective(caller.cap_effective);
}

AsCaller::~AsCaller()
{
    if (switched_) {
        (void)syscall(nr_setfsuid, own_.fsuid);
        (void)syscall(nr_setfsgid, own_.fsgid);
        (void)syscall(nr_setgroups, own_.groups.size(), own_.groups.data());
    }
    if (caps_)
        (void)set_effective(own_.cap_effective);
    if (switched_ || caps_)
        as_caller_active = false;
}

} // namespace sim
