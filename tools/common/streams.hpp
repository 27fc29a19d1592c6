// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The standard descriptors of both tools: open at start, checked at exit.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

// Which of descriptors 0, 1 and 2 are closed: bit N for descriptor N.
inline unsigned closed_standard_descriptors()
{
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            closed |= 1U << fd;
    return closed;
}

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the tool opens later (a device, a memory file) takes one of their
// numbers.  Returns true when descriptor 1 was closed: output written to it
// is lost, which finish_stdout then reports.  With close_on_exec, the
// stand-ins go at exec, so that a program the tool runs gets its standard
// descriptors as the tool got them.
inline bool open_standard_descriptors(bool close_on_exec = false)
{
    bool stdout_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        if (fd == STDOUT_FILENO)
            stdout_closed = true;
        // The lowest free number is fd itself, the lower ones being open.
        const int null =
            open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | (close_on_exec ? O_CLOEXEC : 0));
        if (null >= 0 && null != fd)
            close(null);
    }
    return stdout_closed;
}

// A reader that went away makes writes fail with EPIPE, which finish_stdout
// turns into exit status 1, instead of killing the tool by SIGPIPE.  Not for
// a process that goes on to exec: the ignored signal would stay ignored in
// the program it runs.
inline void report_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

// Reports a failed write to standard output as "program: standard output:
// REASON", except that of a reader that stopped reading (EPIPE, as in
// "talvorinctl show | head"): that is normal use, and the tool ends quietly
// with the status of a failed write.  A pipe whose reader is gone counts as
// EPIPE also when the error at hand is another (an earlier write's EPIPE
// leaves only the stream's error flag).
inline void report_stdout_error(const char *program, int err)
{
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    struct stat st{};
    if (err == EPIPE || (fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode) && poll(&out, 1, 0) == 1 &&
                         (out.revents & POLLERR) != 0))
        return;
    std::fprintf(stderr, "%s: standard output: %s\n", program, std::strerror(err));
}

// Flushes standard output; when that fails (a full disk, a closed pipe, a
// descriptor that was closed at start) reports it (report_stdout_error) and
// returns 1, else 0.  Callers that write through std::cout flush it first.
inline int finish_stdout(const char *program, bool stdout_closed)
{
    errno = 0;
    int err = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        err = errno != 0 ? errno : EIO;
    else if (stdout_closed)
        err = EBADF;
    if (err == 0)
        return 0;
    report_stdout_error(program, err);
    return 1;
}

} // namespace tool
