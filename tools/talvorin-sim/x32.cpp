// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "x32.hpp"

#include "filter.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sim {

namespace {

#if !defined(__x86_64__)
// A static x86-64 ELF executable: the header, one loadable segment of the
// whole file at 0x400000, and at its entry (0x400078)
//     mov  eax, 0x40000027     x32 getpid
//     syscall
//     xor  edi, edi
//     cmp  rax, -38            -ENOSYS
//     sete dil
//     mov  eax, 60             exit(rax == -ENOSYS)
//     syscall
constexpr unsigned char probe[] = {
    0x7f, 0x45, 0x4c, 0x46, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // e_ident
    0x02, 0x00, 0x3e, 0x00, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, // ET_EXEC, x86-64, entry
    0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // e_phoff 64, e_shoff 0
    0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x38, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // one 56-byte phdr
    0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // PT_LOAD, R+X, offset 0
    0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, // vaddr, paddr
    0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // filesz, memsz 144
    0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                                 // align
    0xb8, 0x27, 0x00, 0x00, 0x40, 0x0f, 0x05, 0x31, 0xff, 0x48, 0x83, 0xf8, 0xda, 0x40, 0x0f, 0x94,
    0xc7, 0xb8, 0x3c, 0x00, 0x00, 0x00, 0x0f, 0x05,
};
static_assert(sizeof probe == 0x90);

bool run_probe()
{
    const int fd = memfd_create("talvorin-sim-x32-probe", MFD_CLOEXEC);
    if (fd < 0)
        return true;
    if (write(fd, probe, sizeof probe) != static_cast<ssize_t>(sizeof probe)) {
        close(fd);
        return true;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // Reaped here, not by the SIGCHLD handler, which waits for any child.
    sigset_t chld, was;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &was);
    char name[] = "x32-probe";
    char *argv[] = {name, nullptr};
    char *envp[] = {nullptr};
    pid_t pid = -1;
    int st = 0;
    const bool ran = posix_spawn(&pid, path, nullptr, nullptr, argv, envp) == 0 &&
                     waitpid(pid, &st, 0) == pid && WIFEXITED(st);
    sigprocmask(SIG_SETMASK, &was, nullptr);
    close(fd);
    return !ran || WEXITSTATUS(st) != 1;
}
#endif

} // namespace

bool kernel_serves_x32()
{
    static std::optional<bool> served;
    if (!served) {
#if defined(__x86_64__)
        served = syscall(x32_bit | SYS_getpid) >= 0 || errno != ENOSYS;
#else
        served = run_probe();
#endif
    }
    return *served;
}

} // namespace sim
