// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The filter and classify() come from one table; this runs the filter's
// program and checks that it notifies exactly the calls classify() names,
// ioctl only for SMAPI_IOCTL_CALL and the generic requests a node leaves
// to its driver, mmap only for shared mappings of a file.
#include "filter.hpp"

#include "talvorin.h"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/seccomp.h>

#include <cstddef>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/mman.h>

namespace {

// The return value of the program for one call, as the kernel computes it
// (the few instructions the generator emits; any other fails the test).
std::uint32_t run(const std::vector<sock_filter> &code, const seccomp_data &d)
{
    std::uint32_t a = 0;
    for (std::size_t pc = 0; pc < code.size(); ++pc) {
        const sock_filter &i = code[pc];
        switch (i.code) {
        case BPF_LD | BPF_W | BPF_ABS:
            EXPECT_EQ(i.k % 4, 0U);
            EXPECT_LE(i.k + 4, sizeof d);
            std::memcpy(&a, reinterpret_cast<const char *>(&d) + i.k, sizeof a);
            break;
        case BPF_ALU | BPF_AND | BPF_K: a &= i.k; break;
        case BPF_JMP | BPF_JEQ | BPF_K: pc += a == i.k ? i.jt : i.jf; break;
        case BPF_JMP | BPF_JGE | BPF_K: pc += a >= i.k ? i.jt : i.jf; break;
        case BPF_RET | BPF_K: return i.k;
        default: ADD_FAILURE() << "instruction " << i.code << " at " << pc; return 0;
        }
    }
    ADD_FAILURE() << "ran off the end";
    return 0;
}

TEST(Filter, NotifiesWhatClassifyNames)
{
    const std::vector<sock_filter> code = sim::build_filter();
    ASSERT_LT(code.size(), 256U);
    constexpr std::uint32_t x32 = 0x40000000;
    constexpr std::uint64_t smapi = static_cast<std::uint32_t>(SMAPI_IOCTL_CALL);
    int notified = 0;
    for (const std::uint32_t arch : {std::uint32_t{AUDIT_ARCH_X86_64}, std::uint32_t{AUDIT_ARCH_I386},
                                     std::uint32_t{AUDIT_ARCH_AARCH64}}) {
        for (const std::uint32_t high : {0U, x32}) {
            for (std::uint32_t nr = 0; nr < 1024; ++nr) {
                // The request's high half does not count: the kernel takes
                // an unsigned int; nor do mmap's flags beyond the type and
                // MAP_ANONYMOUS.
                const struct {
                    std::uint64_t cmd, mmap_flags;
                    bool ioctl, mmap;
                } args[] = {
                    {0, MAP_PRIVATE, false, false},
                    {smapi, MAP_SHARED, true, true},
                    {smapi | 0xFFFFFFFF00000000ULL, MAP_SHARED_VALIDATE | MAP_POPULATE, true, true},
                    {smapi + 1, MAP_SHARED | MAP_ANONYMOUS, false, false},
                    {FIONREAD, MAP_PRIVATE | MAP_FIXED, true, false},
                    {0x80086601, 0xFFFFFFFF00000000ULL | MAP_SHARED, true, true}, // FS_IOC_GETFLAGS, 64-bit
                    {0x80046601, MAP_PRIVATE | MAP_ANONYMOUS, true, false},       // the same, 32-bit
                    {FIONBIO, MAP_SHARED | MAP_FIXED, false, true},
                };
                for (const auto &arg : args) {
                    seccomp_data d{};
                    d.arch = arch;
                    d.nr = high | nr;
                    d.args[1] = arg.cmd;
                    d.args[3] = arg.mmap_flags;
                    const std::uint64_t cmd = arg.cmd;
                    const sim::Call c = sim::classify(arch, d.nr);
                    const bool want = c == sim::Call::ioctl  ? arg.ioctl
                                      : c == sim::Call::mmap ? arg.mmap
                                                             : c != sim::Call::none && c != sim::Call::refused;
                    EXPECT_EQ(sim::notified_request(static_cast<std::uint32_t>(cmd)), arg.ioctl) << std::hex << cmd;
                    EXPECT_EQ(sim::notified_mapping(static_cast<std::uint32_t>(arg.mmap_flags)), arg.mmap)
                        << std::hex << arg.mmap_flags;
                    const std::uint32_t got = run(code, d);
                    const std::uint32_t other = c == sim::Call::refused ? SECCOMP_RET_ERRNO | EPERM : SECCOMP_RET_ALLOW;
                    ASSERT_EQ(got, want ? SECCOMP_RET_USER_NOTIF : other)
                        << "arch " << std::hex << arch << " nr " << d.nr << " cmd " << cmd;
                    notified += want;
                }
            }
        }
    }
    EXPECT_GT(notified, 0);
}

TEST(Filter, ClassifiesTheTable)
{
    struct Case {
        std::uint32_t arch, nr;
        sim::Call call;
    } cases[] = {
        {AUDIT_ARCH_I386, 5, sim::Call::open},          {AUDIT_ARCH_I386, 295, sim::Call::openat},
        {AUDIT_ARCH_I386, 54, sim::Call::ioctl},        {AUDIT_ARCH_I386, 11, sim::Call::exec},
        {AUDIT_ARCH_I386, 2, sim::Call::none},          {AUDIT_ARCH_X86_64, 2, sim::Call::open},
        {AUDIT_ARCH_X86_64, 16, sim::Call::ioctl},      {AUDIT_ARCH_X86_64, 0x40000000 | 514, sim::Call::ioctl},
        {AUDIT_ARCH_X86_64, 0x40000000 | 16, sim::Call::none}, {AUDIT_ARCH_X86_64, 322, sim::Call::exec},
        {AUDIT_ARCH_X86_64, 437, sim::Call::openat2},   {AUDIT_ARCH_X86_64, 425, sim::Call::refused},
        {AUDIT_ARCH_I386, 426, sim::Call::refused},     {AUDIT_ARCH_X86_64, 0x40000000 | 427, sim::Call::refused},   {AUDIT_ARCH_AARCH64, 56, sim::Call::none},
        // acct(2), swapon(2) and swapoff(2) open their file inside the kernel.
        {AUDIT_ARCH_I386, 51, sim::Call::acct},         {AUDIT_ARCH_I386, 87, sim::Call::swapon},
        {AUDIT_ARCH_X86_64, 163, sim::Call::acct},      {AUDIT_ARCH_X86_64, 0x40000000 | 167, sim::Call::swapon},
        {AUDIT_ARCH_I386, 115, sim::Call::swapoff},     {AUDIT_ARCH_X86_64, 168, sim::Call::swapoff},
        // mmap, and i386's mmap2 (its old mmap takes its arguments in memory).
        {AUDIT_ARCH_X86_64, 9, sim::Call::mmap},        {AUDIT_ARCH_I386, 192, sim::Call::mmap},
        {AUDIT_ARCH_I386, 90, sim::Call::none},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sim::classify(c.arch, c.nr), c.call) << std::hex << c.arch << " " << c.nr;
}

} // namespace
