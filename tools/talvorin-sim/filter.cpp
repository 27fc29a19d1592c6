// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "filter.hpp"

#include "talvorin.h"

#include <linux/audit.h>
#include <linux/seccomp.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>

namespace sim {

namespace {

struct Syscall {
    std::uint32_t nr;
    Call call;
};

struct ArchCalls {
    std::uint32_t arch;
    std::span<const Syscall> calls;
};

// x32 programs run under AUDIT_ARCH_X86_64 with this bit set in the number.
constexpr std::uint32_t x32_bit = 0x40000000;

constexpr Syscall x86_64_calls[] = {
    {2, Call::open},           {x32_bit | 2, Call::open},
    {85, Call::creat},         {x32_bit | 85, Call::creat},
    {257, Call::openat},       {x32_bit | 257, Call::openat},
    {437, Call::openat2},      {x32_bit | 437, Call::openat2},
    {59, Call::exec},          {322, Call::exec},
    {x32_bit | 520, Call::exec}, {x32_bit | 545, Call::exec},
    {16, Call::ioctl},         {x32_bit | 514, Call::ioctl},
    {163, Call::acct},         {x32_bit | 163, Call::acct},
    {167, Call::swapon},       {x32_bit | 167, Call::swapon},
    {425, Call::refused},      {x32_bit | 425, Call::refused},
    {426, Call::refused},      {x32_bit | 426, Call::refused},
    {427, Call::refused},      {x32_bit | 427, Call::refused},
};

constexpr Syscall i386_calls[] = {
    {5, Call::open},   {8, Call::creat}, {295, Call::openat}, {437, Call::openat2},
    {11, Call::exec},  {358, Call::exec}, {54, Call::ioctl},
    {51, Call::acct},  {87, Call::swapon},
    {425, Call::refused}, {426, Call::refused}, {427, Call::refused},
};

constexpr ArchCalls arches[] = {
    {AUDIT_ARCH_X86_64, x86_64_calls},
    {AUDIT_ARCH_I386, i386_calls},
};

// Every jump of the program is an 8-bit offset: the whole program is
// shorter than 256 instructions.
static_assert(2 * (std::size(x86_64_calls) + std::size(i386_calls)) + 8 * std::size(arches) < 256);

// A BPF program with forward jumps to labels, resolved at the end.
class Assembler {
public:
    using Label = std::size_t;
    static constexpr Label next = SIZE_MAX; // the following instruction

    Label label()
    {
        at_.push_back(SIZE_MAX);
        return at_.size() - 1;
    }
    void bind(Label l) { at_[l] = code_.size(); }

    void ld(std::uint32_t off) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, off)); }
    void ret(std::uint32_t v) { code_.push_back(BPF_STMT(BPF_RET | BPF_K, v)); }
    // if A <op> k: jt, else jf
    void jump(std::uint16_t op, std::uint32_t k, Label jt, Label jf)
    {
        targets_.emplace_back(jt, jf);
        jumps_.push_back(code_.size());
        code_.push_back(BPF_JUMP(BPF_JMP | op | BPF_K, k, 0, 0));
    }

    std::vector<sock_filter> finish()
    {
        for (std::size_t i = 0; i < jumps_.size(); ++i) {
            const std::size_t from = jumps_[i];
            code_[from].jt = offset(from, targets_[i].first);
            code_[from].jf = offset(from, targets_[i].second);
        }
        return std::move(code_);
    }

private:
    std::uint8_t offset(std::size_t from, Label to) const
    {
        return to == next ? 0 : static_cast<std::uint8_t>(at_[to] - from - 1);
    }

    std::vector<sock_filter> code_;
    std::vector<std::size_t> at_;                  // label -> instruction
    std::vector<std::size_t> jumps_;               // the jumps
    std::vector<std::pair<Label, Label>> targets_; // their jt and jf
};

// io_uring_setup, io_uring_enter and io_uring_register: a ring's openat and
// its driver commands never pass through the filter, so the ring is
// refused as such, with EPERM as when io_uring is disabled on the machine.

// A search tree over the sorted numbers of one architecture, in A: a
// number in the table jumps to its target, any other to allow.  The kernel
// evaluates the filter once per system call number when it is installed
// (so that the calls it always allows skip it), and compiles it: the depth
// of the tree and the length of the program are what starting a command
// costs.
struct Targets {
    Assembler::Label notify, ioctl, refuse, allow;
};

Assembler::Label target_of(const Syscall &s, const Targets &to)
{
    return s.call == Call::ioctl ? to.ioctl : s.call == Call::refused ? to.refuse : to.notify;
}

void search(Assembler &a, std::span<const Syscall> calls, const Targets &to)
{
    if (calls.size() <= 3) {
        for (std::size_t i = 0; i < calls.size(); ++i)
            a.jump(BPF_JEQ, calls[i].nr, target_of(calls[i], to), i + 1 == calls.size() ? to.allow : Assembler::next);
        return;
    }
    const std::size_t mid = calls.size() / 2;
    const Assembler::Label upper = a.label();
    a.jump(BPF_JGE, calls[mid].nr, upper, Assembler::next);
    search(a, calls.first(mid), to);
    a.bind(upper);
    search(a, calls.subspan(mid), to);
}

} // namespace

Call classify(std::uint32_t arch, std::uint32_t nr)
{
    for (const ArchCalls &a : arches) {
        if (a.arch != arch)
            continue;
        for (const Syscall &s : a.calls)
            if (s.nr == nr)
                return s.call;
    }
    return Call::none;
}

std::vector<sock_filter> build_filter()
{
    // The ioctl request is an unsigned int in the kernel: only the low 32
    // bits of the argument count, for either architecture.
    constexpr std::uint32_t nr_off = offsetof(seccomp_data, nr);
    constexpr std::uint32_t arch_off = offsetof(seccomp_data, arch);
    constexpr std::uint32_t cmd_low_off = offsetof(seccomp_data, args) + sizeof(std::uint64_t) * 1;

    Assembler a;
    const Targets to{a.label(), a.label(), a.label(), a.label()};
    std::vector<Assembler::Label> blocks;
    a.ld(arch_off);
    for (std::size_t i = 0; i < std::size(arches); ++i) {
        blocks.push_back(a.label());
        a.jump(BPF_JEQ, arches[i].arch, blocks.back(), i + 1 == std::size(arches) ? to.allow : Assembler::next);
    }
    for (std::size_t i = 0; i < std::size(arches); ++i) {
        a.bind(blocks[i]);
        std::vector<Syscall> sorted(arches[i].calls.begin(), arches[i].calls.end());
        std::sort(sorted.begin(), sorted.end(), [](const Syscall &x, const Syscall &y) { return x.nr < y.nr; });
        a.ld(nr_off);
        search(a, sorted, to);
    }
    a.bind(to.ioctl);
    a.ld(cmd_low_off);
    a.jump(BPF_JEQ, static_cast<std::uint32_t>(SMAPI_IOCTL_CALL), to.notify, to.allow);
    a.bind(to.allow); // also any other architecture
    a.ret(SECCOMP_RET_ALLOW);
    a.bind(to.refuse);
    a.ret(SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
    a.bind(to.notify);
    a.ret(SECCOMP_RET_USER_NOTIF);
    return a.finish();
}

} // namespace sim
