// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Start-up and shut-down of a run.
//
// The command's process (which shares our memory until its exec) installs
// the filter, hands the listener to us over a socket and execs COMMAND; we
// serve the listener (server.cpp), and reap the command and its orphans as
// SIGCHLD tells.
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
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fd_passing.hpp"
#include "messages.hpp"
#include "seccomp_compat.hpp"

namespace sim {

namespace {

// ---------------------------------------------------------------------------
// The reaper

// SIGCHLD reaps every process that ends up with us: the command and its
// orphans, as we are their subreaper.  The listener hangs up once the last
// of them has been reaped, which ends the server's wait; no thread of ours
// waits beside it.
std::atomic<pid_t> command_pid{-1};
// Set once the command has been reaped: its number may then belong to
// another process, so no signal is forwarded to it any more.
std::atomic<bool> command_reaped{false};
std::atomic<int> command_status{0};
std::atomic<bool> all_reaped{false};

void record(pid_t p, int st)
{
    if (p == command_pid) {
        command_status = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
        command_reaped = true;
    }
}

// Async-signal-safe.
void reap_ended()
{
    for (;;) {
        int st = 0;
        const pid_t p = waitpid(-1, &st, WNOHANG | __WALL);
        if (p > 0) {
            record(p, st);
            continue;
        }
        if (p < 0 && errno == ECHILD && !all_reaped.exchange(true)) {
            // Kernels before 6.6 do not end SECCOMP_IOCTL_NOTIF_RECV when
            // the last target has gone: interrupt it until the server sees
            // that all have been reaped.
            const itimerval poke{{0, 10000}, {0, 10000}};
            setitimer(ITIMER_REAL, &poke, nullptr);
        }
        return;
    }
}

void on_child(int)
{
    const int saved = errno;
    reap_ended();
    errno = saved;
}

void on_alarm(int) {}

// ---------------------------------------------------------------------------
// Start

// What the child reports before exec: the listener, or why there is none.
struct Hello {
    int err = 0;           // errno of seccomp(), 0 if the listener follows
    int killable_recv = 0; // the filter waits killably once received
};

bool send_hello(int sock, const Hello &h, int fd)
{
    return tool::send_with_fd(sock, &h, sizeof h, fd);
}

bool recv_hello(int sock, Hello &h, int &fd)
{
    return tool::recv_with_fd(sock, &h, sizeof h, &fd);
}

// What the command's process starts from: everything it needs made before
// it starts (see start_command()).
struct Start {
    int sock;
    int ours[2]; // the other end of sock and the device's file, closed first
    pid_t parent;
    sock_fprog filter;
    char *const *argv;
    std::string_view exec_failed; // "talvorin-sim: COMMAND: ", printable
    sigset_t mask;                // the one we were given, for COMMAND
};

// Starts with SIGTERM and SIGHUP blocked: one passed on before the listener
// is handed over waits, and ends the command once it is supervised, as it
// would have ended the running command.  COMMAND gets the mask we were given.
//
// Until its exec it may share our memory (see start_command()): it
// allocates nothing, writes only its own stack, and reads errno right after
// the call that set it (our thread makes no failing call meanwhile: it
// waits for the hello, and then for the exec's notification).
[[noreturn]] void child(const Start &s)
{
    for (const int fd : s.ours)
        close(fd);
    // Die with the simulator: nothing may run unsupervised.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != s.parent)
        _exit(exit_sim_failure);
    Hello h;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        h.err = errno;
        send_hello(s.sock, h, -1);
        _exit(exit_sim_failure);
    }
    sock_fprog filter = s.filter;
    int listener = sys_seccomp(SECCOMP_SET_MODE_FILTER,
                               SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV, &filter);
    h.killable_recv = listener >= 0;
    if (listener < 0 && errno == EINVAL) // a kernel before the killable wait
        listener = sys_seccomp(SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
    if (listener < 0) {
        h.err = errno;
        send_hello(s.sock, h, -1);
        _exit(exit_sim_failure);
    }
    if (!send_hello(s.sock, h, listener))
        _exit(exit_sim_failure);
    close(listener);
    close(s.sock);
    sigprocmask(SIG_SETMASK, &s.mask, nullptr);

    execvp(s.argv[0], s.argv);
    const int err = errno;
    // As complain() words it, without its allocations: the C locale's text
    // (we never set a locale), which needs no escaping.
    const char *why = strerrordesc_np(err);
    char unknown[32];
    if (!why) {
        std::snprintf(unknown, sizeof unknown, "Unknown error %d", err);
        why = unknown;
    }
    iovec parts[] = {{const_cast<char *>(s.exec_failed.data()), s.exec_failed.size()},
                     {const_cast<char *>(why), std::strlen(why)},
                     {const_cast<char *>("\n"), 1}};
    (void)writev(STDERR_FILENO, parts, 3);
    _exit(err == ENOENT ? 127 : 126);
}

// The sanitizers' run-time follows neither a second stack nor a process
// that shares our memory: under them the command's process is forked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool share_memory = false;
#elif defined(__has_feature)
constexpr bool share_memory = !(__has_feature(address_sanitizer) || __has_feature(thread_sanitizer));
#else
constexpr bool share_memory = true;
#endif

int run_child(void *start) { child(*static_cast<const Start *>(start)); }

// The command's process, sharing our memory until its exec (CLONE_VM, as
// posix_spawn(3) starts one) on a stack of its own: no page table is
// copied, and no page that either side writes before the exec is copied
// on write, which was most of what starting a command cost beyond its exec.
// The stack is ours to unmap once the run is over.  -1 with errno.
pid_t start_command(const Start &start, void **stack, std::size_t *stack_size)
{
    if (!share_memory)
        return fork();
    // execvp() builds a script's argv on this stack, a pointer an argument.
    std::size_t args = 0;
    while (start.argv[args])
        ++args;
    *stack_size = (std::size_t{1} << 20) + 2 * sizeof(char *) * args;
    *stack = mmap(nullptr, *stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE,
                  -1, 0);
    if (*stack == MAP_FAILED) {
        *stack = nullptr;
        return -1;
    }
    return clone(run_child, static_cast<char *>(*stack) + *stack_size, CLONE_VM | SIGCHLD, const_cast<Start *>(&start));
}

// Runs with SIGCHLD blocked, and reaping runs with SIGTERM and SIGHUP
// blocked, so the command cannot be reaped between the check and the kill.
// Once the command has ended the signal is the simulator's own, as it would
// be for any program: it ends the simulator, also one blocked writing --save
// or --trace into a pipe that nobody reads.
void forward(int sig)
{
    if (!command_reaped) {
        kill(command_pid, sig);
        return;
    }
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    raise(sig);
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
    // The inode behind every simulated descriptor, private to this run
    // (each open is a new open file of it): empty, and sealed so that it
    // stays so.
    const int device = memfd_create("talvorin-sim", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (device < 0 || fcntl(device, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        tool::complain(prog, std::string("memfd_create: ") + std::strerror(errno));
        return failure();
    }
    std::size_t refused = 0;
    if (const int err = apply_node(opts.device_node, device, &refused)) {
        const NodeAttribute &a = node_attributes[refused];
        char value[16];
        std::snprintf(value, sizeof value, a.base == 8 ? "%04o" : "%u", unsigned(*opts.device_node.values[refused]));
        tool::complain(prog, std::string("the simulated node's ") + std::string(a.key) + " " + value + ": " +
                                 std::strerror(err) +
                                 (err == EPERM ? " (only a privileged simulator gives its node another user's or "
                                                 "group's)"
                                               : ""));
        close(device);
        return failure();
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        tool::complain(prog, std::string("socketpair: ") + std::strerror(errno));
        return failure();
    }
    // Built here: the command's process allocates nothing.
    std::vector<sock_filter> code = build_filter();
    std::vector<char *> argv;
    for (const std::string &a : opts.command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::string exec_failed = std::string(prog) + ": " + tool::printable(opts.command[0]) + ": ";
    // Orphans of the command come to us, so that we see the last one go.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::fflush(nullptr);
    // Termination requests wait from here until forward() is in place, and
    // in the child until it is supervised (see child()).
    sigset_t term, given;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigaddset(&term, SIGHUP);
    sigprocmask(SIG_BLOCK, &term, &given);
    const Start start{sv[1], {sv[0], device}, getpid(), {static_cast<unsigned short>(code.size()), code.data()},
                      argv.data(), exec_failed, given};
    void *stack = nullptr;
    std::size_t stack_size = 0;
    const pid_t pid = start_command(start, &stack, &stack_size);
    if (pid < 0) {
        tool::complain(prog, std::string(share_memory ? "clone: " : "fork: ") + std::strerror(errno));
        if (stack)
            munmap(stack, stack_size);
        sigprocmask(SIG_SETMASK, &given, nullptr);
        return failure();
    }
    if (pid == 0) // forked
        child(start);
    close(sv[1]);

    // The terminal signals the command itself; termination requests are
    // passed on.  The server must not die of a closed trace pipe, nor of a
    // trace that reaches the file size limit.
    command_pid = pid;
    struct sigaction sa{};
    sa.sa_handler = SIG_IGN;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    sigaction(SIGPIPE, &sa, nullptr);
    sigaction(SIGXFSZ, &sa, nullptr); // a trace past the file size limit fails, EFBIG
    // Forwarding and reaping exclude each other (see forward()).
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sa.sa_handler = forward;
    sa.sa_flags = SA_RESTART;
    sa.sa_mask = chld;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Restarted: only a wait of the server that cannot be restarted ends
    // with EINTR, and the server then looks at all_reaped.
    sa.sa_handler = on_child;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sa.sa_mask = term;
    sigaction(SIGCHLD, &sa, nullptr);
    sa.sa_handler = on_alarm;
    sa.sa_flags = 0; // interrupts SECCOMP_IOCTL_NOTIF_RECV
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    // The child may have ended before SIGCHLD was caught.
    sigset_t both = chld;
    sigaddset(&both, SIGTERM);
    sigaddset(&both, SIGHUP);
    sigprocmask(SIG_BLOCK, &both, nullptr);
    reap_ended();
    sigprocmask(SIG_UNBLOCK, &both, nullptr);

    Hello h;
    int listener = -1;
    const bool hello = recv_hello(sv[0], h, listener);
    close(sv[0]);
    bool ok = hello && h.err == 0 && listener >= 0;
    const bool nested = hello && h.err == EBUSY;
    if (!ok) {
        if (!hello)
            tool::complain(prog, "the command's process ended before it was supervised");
        else if (h.err == EBUSY)
            // The kernel allows one listener in a process's filters: this
            // process already has one, most likely another simulator's.
            tool::complain(prog, "already running under a simulator (or another seccomp supervisor): "
                                 "simulators do not nest");
        else
            tool::complain(prog, std::string("seccomp user notification is not available: ") +
                                     std::strerror(h.err));
    }

    {
        Server server(opts, responder, listener, device);
        ok = ok && server.prepare(h.killable_recv != 0);
        if (!ok)
            kill(pid, SIGKILL);
        if (ok && !server.serve(all_reaped)) {
            ok = false;
            kill(pid, SIGKILL);
        }
        report.trace = server.trace_stats();
    }
    // Without the listener, whatever is left of the command fails its
    // intercepted calls instead of waiting for an answer.
    if (listener >= 0)
        close(listener);
    close(device);
    sigprocmask(SIG_BLOCK, &chld, nullptr);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    for (;;) {
        int st = 0;
        const pid_t p = waitpid(-1, &st, __WALL);
        if (p > 0)
            record(p, st);
        else if (errno != EINTR)
            break;
    }
    if (stack) // every process has been reaped
        munmap(stack, stack_size);
    // A SIGCHLD still pending must not arm the poke again: its SIGALRM would
    // interrupt what follows the run, such as opening a --save named pipe.
    all_reaped = true;
    sigprocmask(SIG_UNBLOCK, &chld, nullptr);
    if (nested) {
        report.failed = true;
        return exit_nested;
    }
    return ok ? command_status.load() : failure();
}

} // namespace sim
