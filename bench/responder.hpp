// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The reference the simulator is measured against: a seccomp-notify
// responder that does nothing but answer.  Its filter notifies on
// SMAPI_IOCTL_CALL only, and every notification is answered 0 without
// looking at the caller.
#pragma once

#include "talvorin.h"

#include <linux/filter.h>
#include <linux/seccomp.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "seccomp_compat.hpp"

namespace bench {

// In the process to be served: installs the filter and returns its
// listener, or -1.
inline int install_reference_filter()
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 8),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(SMAPI_IOCTL_CALL), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
    return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                    SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV, &prog));
}

// Answers every notification until no target is left: each(n, resp) sees
// it and fills in the answer (0 if it does nothing).
template <typename F>
void respond_each(int listener, bool sync_wakeup, F &&each)
{
    if (sync_wakeup) {
        std::uint64_t flags = SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP;
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SET_FLAGS, flags);
    }
    seccomp_notif_sizes sizes{};
    syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
    std::vector<unsigned char> req(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<unsigned char> resp(std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    for (;;) {
        std::memset(req.data(), 0, req.size());
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, req.data()) != 0) {
            if (errno == EINTR)
                continue;
            return; // ENOENT: no target is left
        }
        const auto &n = *reinterpret_cast<const seccomp_notif *>(req.data());
        std::memset(resp.data(), 0, resp.size());
        auto &r = *reinterpret_cast<seccomp_notif_resp *>(resp.data());
        r.id = n.id;
        each(n, r);
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, resp.data());
    }
}

// Answers 0 to every notification until no target is left.  on_first, if
// given, sees the first notification before it is answered.
template <typename F>
void respond(int listener, bool sync_wakeup, F &&on_first)
{
    bool first = true;
    respond_each(listener, sync_wakeup, [&](const seccomp_notif &n, seccomp_notif_resp &) {
        if (first)
            on_first(n);
        first = false;
    });
}

inline void respond(int listener, bool sync_wakeup)
{
    respond(listener, sync_wakeup, [](const seccomp_notif &) {});
}

} // namespace bench
