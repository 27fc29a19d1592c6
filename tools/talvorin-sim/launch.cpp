// Start-up and shut-down of a run.
//
// The child installs the filter, hands the listener to the parent over a
// socket and execs COMMAND; the parent serves the listener (server.cpp)
// while a second thread reaps the command and its orphans.
#include "launch.hpp"

#include "filter.hpp"
#include "server.hpp"

#include <linux/seccomp.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fd_passing.hpp"
#include "seccomp_compat.hpp"

namespace sim {

namespace {

// ---------------------------------------------------------------------------
// The reaper

struct Reaper {
    pid_t child = -1;
    pthread_t main_thread{};
    std::atomic<bool> done{false};
    std::atomic<bool> acknowledged{false};
    int status = 0; // of child, valid once done
};

void wake(int) {}

// Reaps every process that ends up with us (the command and its orphans,
// as we are their subreaper), then wakes the server.
void *reap(void *arg)
{
    Reaper &r = *static_cast<Reaper *>(arg);
    for (;;) {
        int st = 0;
        const pid_t p = waitpid(-1, &st, __WALL);
        if (p == r.child)
            r.status = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
        if (p < 0 && errno == ECHILD)
            break;
    }
    r.done = true;
    // The server may sit in SECCOMP_IOCTL_NOTIF_RECV on a kernel that does
    // not end it when the last target has gone.
    while (!r.acknowledged) {
        pthread_kill(r.main_thread, SIGUSR2);
        usleep(100 * 1000);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Start

// What the child reports before exec: the listener, or why there is none.
struct Hello {
    int err = 0;           // errno of seccomp(), 0 if the listener follows
    int killable_recv = 0; // the filter waits killably once received
};

bool send_hello(int sock, const Hello &h, int fd)
{
    return send_with_fd(sock, &h, sizeof h, fd);
}

bool recv_hello(int sock, Hello &h, int &fd)
{
    return recv_with_fd(sock, &h, sizeof h, &fd);
}

[[noreturn]] void child(int sock, pid_t parent, const RunOptions &opts)
{
    // Die with the simulator: nothing may run unsupervised.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(exit_sim_failure);
    Hello h;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        h.err = errno;
        send_hello(sock, h, -1);
        _exit(exit_sim_failure);
    }
    std::vector<sock_filter> code = build_filter();
    sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
    int listener = sys_seccomp(SECCOMP_SET_MODE_FILTER,
                               SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV, &prog);
    h.killable_recv = listener >= 0;
    if (listener < 0 && errno == EINVAL) // a kernel before the killable wait
        listener = sys_seccomp(SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
    if (listener < 0) {
        h.err = errno;
        send_hello(sock, h, -1);
        _exit(exit_sim_failure);
    }
    if (!send_hello(sock, h, listener))
        _exit(exit_sim_failure);
    close(listener);
    close(sock);

    std::vector<char *> argv;
    for (const std::string &a : opts.command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    const int err = errno;
    std::fprintf(stderr, "talvorin-sim: %s: %s\n", argv[0], std::strerror(err));
    _exit(err == ENOENT ? 127 : 126);
}

pid_t forward_to = -1;
void forward(int sig)
{
    if (forward_to > 0)
        kill(forward_to, sig);
}

} // namespace

int run(const RunOptions &opts, Responder &responder, RunReport *out)
{
    RunReport unused;
    RunReport &report = out ? *out : unused;
    report = {};
    const auto failure = [&report] {
        report.failed = true;
        return exit_sim_failure;
    };
    if (opts.command.empty())
        return failure();
    // The one open file behind every simulated descriptor.
    const int device = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        std::fprintf(stderr, "talvorin-sim: /dev/null: %s\n", std::strerror(errno));
        return failure();
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        std::fprintf(stderr, "talvorin-sim: socketpair: %s\n", std::strerror(errno));
        return failure();
    }
    // Orphans of the command come to us, so that we see the last one go.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "talvorin-sim: fork: %s\n", std::strerror(errno));
        return failure();
    }
    if (pid == 0) {
        close(sv[0]);
        close(device);
        child(sv[1], parent, opts);
    }
    close(sv[1]);

    // The terminal signals the command itself; termination requests are
    // passed on.  The server must not die of a closed trace pipe, nor of a
    // trace that reaches the file size limit.
    forward_to = pid;
    struct sigaction sa{};
    sa.sa_handler = SIG_IGN;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    sigaction(SIGPIPE, &sa, nullptr);
    sigaction(SIGXFSZ, &sa, nullptr); // a trace past the file size limit fails, EFBIG
    sa.sa_handler = forward;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sa.sa_handler = wake;
    sa.sa_flags = 0; // interrupts SECCOMP_IOCTL_NOTIF_RECV
    sigaction(SIGUSR2, &sa, nullptr);

    Reaper reaper;
    reaper.child = pid;
    reaper.main_thread = pthread_self();

    Hello h;
    int listener = -1;
    const bool hello = recv_hello(sv[0], h, listener);
    close(sv[0]);
    bool ok = hello && h.err == 0 && listener >= 0;
    if (!ok) {
        if (!hello)
            std::fprintf(stderr, "talvorin-sim: the command's process ended before it was supervised\n");
        else
            std::fprintf(stderr, "talvorin-sim: seccomp user notification is not available: %s\n",
                         std::strerror(h.err));
    }

    Server server(opts, responder, listener, device);
    pthread_t reaper_thread;
    ok = ok && server.prepare(h.killable_recv != 0);
    if (!ok)
        kill(pid, SIGKILL);
    if (pthread_create(&reaper_thread, nullptr, reap, &reaper) != 0) {
        std::fprintf(stderr, "talvorin-sim: pthread_create failed\n");
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return failure();
    }
    if (ok && !server.serve(reaper.done)) {
        ok = false;
        kill(pid, SIGKILL);
    }
    reaper.acknowledged = true;
    pthread_join(reaper_thread, nullptr);
    if (listener >= 0)
        close(listener);
    close(device);
    report.trace = server.trace_stats();
    return ok ? reaper.status : failure();
}

} // namespace sim
