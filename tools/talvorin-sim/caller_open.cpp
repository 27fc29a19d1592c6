// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "caller_open.hpp"

#include "seccomp_compat.hpp"

#include <linux/seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace sim {

namespace {

// The flags of the caller's own open that a reopen keeps.
std::uint64_t reopen_flags(std::uint64_t flags)
{
    return (flags & ~static_cast<std::uint64_t>(O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY)) | O_NOCTTY | O_CLOEXEC;
}

// Raw, so that the flags are exactly the caller's (the C library would add
// O_LARGEFILE to those of a 32-bit caller).
int raw_openat(int dir, const char *name, std::uint64_t flags, mode_t mode)
{
    const long fd = syscall(SYS_openat, dir, name, static_cast<unsigned long>(flags), static_cast<unsigned long>(mode));
    return fd < 0 ? -errno : static_cast<int>(fd);
}

struct Job {
    int listener;
    std::uint64_t id;
    int path_fd;
    std::uint64_t flags;
    mode_t mode;
};

void *run_job(void *arg)
{
    const Job job = *static_cast<Job *>(arg);
    delete static_cast<Job *>(arg);
    const int fd = reopen(job.path_fd, job.flags, job.mode);
    close(job.path_fd);
    if (fd < 0) {
        send_error(job.listener, job.id, -fd);
        return nullptr;
    }
    const int err = send_fd(job.listener, job.id, fd, (job.flags & O_CLOEXEC) != 0);
    close(fd);
    if (err != 0)
        send_error(job.listener, job.id, err);
    return nullptr;
}

} // namespace

int flags_refused(std::uint64_t flags)
{
    constexpr std::uint64_t tmpfile_bit = O_TMPFILE & ~O_DIRECTORY; // O_TMPFILE holds O_DIRECTORY
    if ((flags & tmpfile_bit) &&
        ((flags & (O_TMPFILE | O_CREAT)) != static_cast<std::uint64_t>(O_TMPFILE) || (flags & O_ACCMODE) == O_RDONLY))
        return EINVAL;
    if ((flags & (O_CREAT | O_DIRECTORY)) == static_cast<std::uint64_t>(O_CREAT | O_DIRECTORY))
        return EINVAL;
    return 0;
}

int reopen(int path_fd, std::uint64_t flags, mode_t mode)
{
    // Our descriptor directory, looked up once: "/proc" and "self" are not
    // resolved again for every open.
    static const int own_fds = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    char name[40];
    std::snprintf(name, sizeof name, own_fds >= 0 ? "%d" : "/proc/self/fd/%d", path_fd);
    return raw_openat(own_fds >= 0 ? own_fds : AT_FDCWD, name, reopen_flags(flags), mode);
}

int create_in(int parent, const std::string &name, std::uint64_t flags, mode_t mode)
{
    return raw_openat(parent, name.c_str(), reopen_flags(flags) | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

bool may_wait(mode_t mode, dev_t rdev, std::uint64_t flags)
{
    if (flags & O_NONBLOCK)
        return false;
    if (S_ISFIFO(mode))
        return (flags & O_ACCMODE) != O_RDWR; // read and write ends at once: never waits
    return (S_ISCHR(mode) || S_ISBLK(mode)) && !(S_ISCHR(mode) && major(rdev) == 1);
}

int send_fd(int listener, std::uint64_t id, int fd, bool cloexec)
{
    seccomp_notif_addfd add{};
    add.id = id;
    add.flags = SECCOMP_ADDFD_FLAG_SEND;
    add.srcfd = static_cast<std::uint32_t>(fd);
    add.newfd_flags = cloexec ? O_CLOEXEC : 0;
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &add) >= 0 || errno == ENOENT || errno == EINPROGRESS)
        return 0;
    return errno;
}

void send_error(int listener, std::uint64_t id, int err)
{
    seccomp_notif_resp r{};
    r.id = id;
    r.error = -err;
    (void)ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &r);
}

int reopen_and_answer(int listener, std::uint64_t id, int path_fd, std::uint64_t flags, mode_t mode)
{
    Job *job = new Job{listener, id, path_fd, flags, mode};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    // Signals stay with the serving thread, which waits for them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t t;
    const int err = pthread_create(&t, &attr, run_job, job);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (err != 0)
        delete job;
    return err;
}

long controlling_tty(std::string_view stat)
{
    // After the command's name, which may hold anything but ends at the
    // last ')': state, ppid, pgrp, session, tty_nr.
    const std::size_t end = stat.rfind(')');
    if (end == std::string_view::npos)
        return 0;
    const std::string rest(stat.substr(end + 1));
    // Skip the state (one character), then ppid, pgrp and session.
    const char *p = rest.c_str();
    while (*p == ' ')
        ++p;
    if (*p == '\0')
        return 0;
    ++p;
    for (int field = 0; field < 4; ++field) {
        char *next = nullptr;
        const long v = std::strtol(p, &next, 10);
        if (next == p)
            return 0;
        if (field == 3)
            return v;
        p = next;
    }
    return 0;
}

long own_controlling_tty()
{
    char buf[1024];
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return n > 0 ? controlling_tty(std::string_view(buf, static_cast<std::size_t>(n))) : 0;
}

} // namespace sim
