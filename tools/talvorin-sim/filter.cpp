// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "filter.hpp"

#include "talvorin.h"

#include <linux/audit.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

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

constexpr Syscall x86_64_calls[] = {
    {2, Call::open},           {x32_bit | 2, Call::open},
    {85, Call::creat},         {x32_bit | 85, Call::creat},
    {257, Call::openat},       {x32_bit | 257, Call::openat},
    {437, Call::openat2},      {x32_bit | 437, Call::openat2},
    {59, Call::exec},          {322, Call::exec},
    {x32_bit | 520, Call::exec}, {x32_bit | 545, Call::exec},
    {16, Call::ioctl},         {x32_bit | 514, Call::ioctl},
    {9, Call::mmap},           {x32_bit | 9, Call::mmap},
    {163, Call::acct},         {x32_bit | 163, Call::acct},
    {167, Call::swapon},       {x32_bit | 167, Call::swapon},
    {168, Call::swapoff},      {x32_bit | 168, Call::swapoff},
    {425, Call::refused},      {x32_bit | 425, Call::refused},
    {426, Call::refused},      {x32_bit | 426, Call::refused},
    {427, Call::refused},      {x32_bit | 427, Call::refused},
};

constexpr Syscall i386_calls[] = {
    {5, Call::open},   {8, Call::creat}, {295, Call::openat}, {437, Call::openat2},
    {11, Call::exec},  {358, Call::exec}, {54, Call::ioctl}, {192, Call::mmap},
    {51, Call::acct},  {87, Call::swapon}, {115, Call::swapoff},
    {425, Call::refused}, {426, Call::refused}, {427, Call::refused},
};

// The generic requests of the kernel's ioctl(2) that it answers for a
// regular file (the simulator's) but, on a character node, leaves to its
// driver, which has only SMAPI_IOCTL_CALL: ENOTTY.  The flags requests in
// both widths, whichever this build's headers spell (a long is 64 bits to
// an x86-64 program, 32 to others).  The other
// generic requests (FIOCLEX, FIONCLEX, FIONBIO, FIOASYNC, FIGETBSZ, FIFREEZE,
// FS_IOC_FIEMAP, ...) are the same for both, or the file system's.
constexpr std::uint32_t node_requests[] = {
    FIONREAD,
    FIOQSIZE,
    FIBMAP,
    static_cast<std::uint32_t>(_IOR('f', 1, std::uint64_t)), // FS_IOC_GETFLAGS
    static_cast<std::uint32_t>(_IOW('f', 2, std::uint64_t)), // FS_IOC_SETFLAGS
    static_cast<std::uint32_t>(FS_IOC32_GETFLAGS),
    static_cast<std::uint32_t>(FS_IOC32_SETFLAGS),
    static_cast<std::uint32_t>(FS_IOC_FSGETXATTR),
    static_cast<std::uint32_t>(FS_IOC_FSSETXATTR),
};

// A shared mapping of a file: MAP_SHARED or MAP_SHARED_VALIDATE without
// MAP_ANONYMOUS.
constexpr std::uint32_t mapping_mask = MAP_TYPE | MAP_ANONYMOUS;
constexpr std::uint32_t shared_mappings[] = {MAP_SHARED, MAP_SHARED_VALIDATE};

constexpr ArchCalls arches[] = {
    {AUDIT_ARCH_X86_64, x86_64_calls},
    {AUDIT_ARCH_I386, i386_calls},
};

// Every jump of the program is an 8-bit offset: the whole program is
// shorter than 256 instructions.
static_assert(2 * (std::size(x86_64_calls) + std::size(i386_calls)) + 8 * std::size(arches) + std::size(node_requests) +
                  std::size(shared_mappings) + 8 <
              256);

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
    void and_(std::uint32_t k) { code_.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, k)); }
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
    Assembler::Label notify, ioctl, mmap, refuse, allow;
};

Assembler::Label target_of(const Syscall &s, const Targets &to)
{
    switch (s.call) {
    case Call::ioctl: return to.ioctl;
    case Call::mmap: return to.mmap;
    case Call::refused: return to.refuse;
    default: return to.notify;
    }
}

// Notify when A is one of values, else allow.
void any_of(Assembler &a, std::span<const std::uint32_t> values, const Targets &to)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        a.jump(BPF_JEQ, values[i], to.notify, i + 1 == values.size() ? to.allow : Assembler::next);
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

bool notified_request(std::uint32_t cmd)
{
    return cmd == static_cast<std::uint32_t>(SMAPI_IOCTL_CALL) || std::ranges::find(node_requests, cmd) != std::end(node_requests);
}

bool notified_mapping(std::uint32_t flags)
{
    return std::ranges::find(shared_mappings, flags & mapping_mask) != std::end(shared_mappings);
}

std::vector<sock_filter> build_filter()
{
    // The ioctl request is an unsigned int in the kernel, and so are mmap's
    // flags: only the low 32 bits of the argument count, for either
    // architecture.
    constexpr std::uint32_t nr_off = offsetof(seccomp_data, nr);
    constexpr std::uint32_t arch_off = offsetof(seccomp_data, arch);
    constexpr std::uint32_t cmd_low_off = offsetof(seccomp_data, args) + sizeof(std::uint64_t) * 1;
    constexpr std::uint32_t mmap_flags_off = offsetof(seccomp_data, args) + sizeof(std::uint64_t) * 3;

    Assembler a;
    const Targets to{a.label(), a.label(), a.label(), a.label(), a.label()};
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
    a.jump(BPF_JEQ, static_cast<std::uint32_t>(SMAPI_IOCTL_CALL), to.notify, Assembler::next);
    any_of(a, node_requests, to);
    a.bind(to.mmap);
    a.ld(mmap_flags_off);
    a.and_(mapping_mask);
    any_of(a, shared_mappings, to);
    a.bind(to.allow); // also any other architecture
    a.ret(SECCOMP_RET_ALLOW);
    a.bind(to.refuse);
    a.ret(SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
    a.bind(to.notify);
    a.ret(SECCOMP_RET_USER_NOTIF);
    return a.finish();
}

} // namespace sim
