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
enum class Call { none, open, creat, openat, openat2, ioctl, mmap, exec, acct, swapon, swapoff, refused };

// The intercepted call with number nr on architecture arch (an AUDIT_ARCH_
// value), or Call::none.
Call classify(std::uint32_t arch, std::uint32_t nr);

// Whether an ioctl with this request (its low 32 bits) is notified: the
// device's SMAPI_IOCTL_CALL, and the kernel's generic requests that a
// regular file answers where a node whose driver has only its own request
// gives ENOTTY.
bool notified_request(std::uint32_t cmd);

// Whether an mmap with these flags is notified: a shared mapping of a file,
// which a node without a mapping of its own refuses (ENODEV).  Private ones
// are left alone: every program's loader makes them.
bool notified_mapping(std::uint32_t flags);

// x32 programs run under AUDIT_ARCH_X86_64 with this bit set in the number.
inline constexpr std::uint32_t x32_bit = 0x40000000;

// The filter: the table's calls notify (ioctl and mmap as above), the
// refused ones fail with EPERM; everything else is allowed.
std::vector<sock_filter> build_filter();

inline int sys_seccomp(unsigned op, unsigned flags, void *arg)
{
    return static_cast<int>(syscall(SYS_seccomp, op, flags, arg));
}

} // namespace sim
