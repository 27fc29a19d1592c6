// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "agent.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace ctl {

namespace {

// How long the agent may take to register before the tool goes on without.
constexpr int ready_timeout_ms = 5000;

} // namespace

PolkitAgent::PolkitAgent()
{
    if (isatty(STDIN_FILENO) != 1)
        return;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        // The write end, kept open across exec: the agent closes it once it
        // has registered.
        const int fd = fcntl(ready[1], F_DUPFD, 3);
        if (fd < 0)
            _exit(127);
        const std::string notify = std::to_string(fd);
        execl("/usr/bin/pkttyagent", "pkttyagent", "--notify-fd", notify.c_str(), "--fallback",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    if (pid_ > 0) {
        // Ready when the write end is closed (or the agent ended).
        pollfd p{ready[0], POLLIN, 0};
        while (poll(&p, 1, ready_timeout_ms) < 0 && errno == EINTR) {
        }
    }
    close(ready[0]);
}

PolkitAgent::~PolkitAgent()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace ctl
