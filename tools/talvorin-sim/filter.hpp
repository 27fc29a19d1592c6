// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The seccomp filter: which system calls of the targets reach the
// simulator.  One table per architecture; the BPF program and classify()
// are both generated from it.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace sim {

// What an intercepted system call is, whatever its number.
// refused: failed with EPERM by the filter itself, never notified (io_uring,
// whose submissions the filter cannot see).
enum class Call { none, open, creat, openat, openat2, ioctl, exec, acct, swapon, refused };

// The intercepted call with number nr on architecture arch (an AUDIT_ARCH_
// value), or Call::none.
Call classify(std::uint32_t arch, std::uint32_t nr);

// The filter: the table's calls notify, ioctl only for SMAPI_IOCTL_CALL
// (the low 32 bits of the request), the refused ones fail with EPERM;
// everything else is allowed.
std::vector<sock_filter> build_filter();

inline int sys_seccomp(unsigned op, unsigned flags, void *arg)
{
    return static_cast<int>(syscall(SYS_seccomp, op, flags, arg));
}

} // namespace sim
