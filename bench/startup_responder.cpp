// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// startup_responder COMMAND [ARGS...]: runs COMMAND under the reference
// responder (responder.hpp) and exits with its status: what starting a
// command under seccomp user notification costs at the least, for
// sim_roundtrip to compare the simulator's start-up with.  Linked like the
// simulator.
#include "responder.hpp"

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/wait.h>

#include "fd_passing.hpp"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return 125;
    const pid_t pid = fork();
    if (pid < 0)
        return 125;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int listener = bench::install_reference_filter();
        const char byte = 0;
        if (listener < 0 || !tool::send_with_fd(sv[1], &byte, 1, listener))
            _exit(125);
        close(listener);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    close(sv[1]);
    char byte;
    int listener = -1;
    tool::recv_with_fd(sv[0], &byte, 1, &listener);
    close(sv[0]);
    if (listener >= 0) {
        bench::respond(listener, true);
        close(listener);
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        return 125;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
