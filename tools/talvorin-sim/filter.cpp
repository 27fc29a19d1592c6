#include "filter.hpp"

#include "talvorin.h"

#include <linux/audit.h>
#include <linux/seccomp.h>

#include <cstddef>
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
};

constexpr Syscall i386_calls[] = {
    {5, Call::open},   {8, Call::creat}, {295, Call::openat}, {437, Call::openat2},
    {11, Call::exec},  {358, Call::exec}, {54, Call::ioctl},
};

constexpr ArchCalls arches[] = {
    {AUDIT_ARCH_X86_64, x86_64_calls},
    {AUDIT_ARCH_I386, i386_calls},
};

// Every jump of the program is an 8-bit offset.
static_assert(std::size(x86_64_calls) + std::size(i386_calls) + 8 * std::size(arches) < 256);

struct Program {
    std::vector<sock_filter> code;
    std::vector<std::size_t> to_notify; // jumps whose jt goes to the notify return

    void ld(std::uint32_t off) { code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, off)); }
    void ret(std::uint32_t v) { code.push_back(BPF_STMT(BPF_RET | BPF_K, v)); }
    // if A == k: jump to notify
    void notify_if(std::uint32_t k)
    {
        to_notify.push_back(code.size());
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 0));
    }
    // if A == k: skip the next `skip` instructions
    void skip_if(std::uint32_t k, std::uint8_t skip) { code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, skip, 0)); }
};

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

    Program p;
    // Layout per architecture: [ld arch; jeq arch ? next : skip block]
    // block: ld nr; notify_if...; (jeq ioctl ? check : next)...; ret allow;
    //        check: ld cmd; jeq SMAPI ? notify : allow
    for (const ArchCalls &a : arches) {
        p.ld(arch_off);
        const std::size_t jump_at = p.code.size();
        p.code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, a.arch, 0, 0)); // jf patched below
        p.ld(nr_off);
        std::vector<std::uint32_t> ioctls;
        for (const Syscall &s : a.calls) {
            if (s.call == Call::ioctl)
                ioctls.push_back(s.nr);
            else
                p.notify_if(s.nr);
        }
        // Each ioctl number jumps over the remaining ioctl tests and the
        // allow to the request check.
        for (std::size_t i = 0; i < ioctls.size(); ++i)
            p.skip_if(ioctls[i], static_cast<std::uint8_t>(ioctls.size() - i));
        p.ret(SECCOMP_RET_ALLOW);
        p.ld(cmd_low_off);
        p.notify_if(static_cast<std::uint32_t>(SMAPI_IOCTL_CALL));
        p.ret(SECCOMP_RET_ALLOW);
        p.code[jump_at].jf = static_cast<std::uint8_t>(p.code.size() - jump_at - 1);
    }
    p.ret(SECCOMP_RET_ALLOW); // any other architecture
    const std::size_t notify_at = p.code.size();
    p.ret(SECCOMP_RET_USER_NOTIF);
    for (std::size_t i : p.to_notify)
        p.code[i].jt = static_cast<std::uint8_t>(notify_at - i - 1);
    return p.code;
}

} // namespace sim
