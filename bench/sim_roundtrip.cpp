// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The simulator against a minimal seccomp-notify responder (responder.hpp)
// that does nothing but answer:
//
//  - the round trip of one ioctl_smapi() under talvorin-sim, under the
//    responder and under a checking responder that makes the simulator's
//    checks and copies (Checker), all pinned to one CPU, with and without
//    SYNC_WAKE_UP, and a bare ioctl on /dev/null in the same process for
//    scale;
//  - what each system call the simulator adds to a request costs;
//  - the round trip with 10,000 fault rules that never match against none;
//  - start-up: `talvorin-sim -- /bin/true` against the responder around
//    /bin/true, each measured as a whole process.
//
// Figures are medians of alternating runs, and ratios of those medians.
//
//   sim_roundtrip [--sim PATH] [--responder PATH] [--iterations N] [--runs N]
//                 [--startup-runs N] [--cpu N | --no-pin]
//   sim_roundtrip --target N     (run by the simulator: prints two medians)
#include "responder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <vector>

#include "fd_passing.hpp"
#include "procfs_compat.hpp"
#include "seccomp_compat.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

template <typename F>
double median_ns(unsigned n, F &&call)
{
    std::vector<double> t(n);
    for (unsigned i = 0; i < n / 10; ++i) // warm-up
        call();
    for (unsigned i = 0; i < n; ++i) {
        const auto a = clock_type::now();
        call();
        t[i] = std::chrono::duration<double, std::nano>(clock_type::now() - a).count();
    }
    return median(std::move(t));
}

double bare_ns(unsigned n)
{
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int arg = 0;
    const double ns = median_ns(n, [&] { (void)ioctl(null, TCGETS, &arg); });
    close(null);
    return ns;
}

// Under the simulator: ioctl_smapi on the device, then the bare ioctl.
int target(unsigned n)
{
    const int fd = open("/dev/smapi", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror("/dev/smapi");
        return 1;
    }
    int bad = 0;
    const double smapi = median_ns(n, [&] {
        smapi_block b{};
        b.function = SMAPI_FN_POWER;
        bad |= ioctl_smapi(fd, &b);
    });
    std::printf("%.0f %.0f %d\n", smapi, bare_ns(n), bad);
    return bad != 0;
}

// fstat(2) itself, as the simulator calls it (the C library's is statx on
// i386).
int raw_fstat(int fd, unsigned char (&buf)[144])
{
#if defined(__i386__)
    return static_cast<int>(syscall(SYS_fstat64, fd, buf));
#else
    return static_cast<int>(syscall(SYS_fstat, fd, buf));
#endif
}

struct Pair {
    double notified = 0, bare = 0;
};

// What the simulator does beyond the reference, one system call at a time,
// on a notification held open.  Per request: the descriptor's file, through
// a duplicate taken from the thread's pidfd (which fails once that thread
// has ended), its flags and fstat, closed again; the protection of the
// block's mapping (PROCMAP_QUERY on /proc/TID/maps); the block read and
// written through /proc/TID/mem.  Then the alternatives: statx of
// /proc/TID/fd/N (the fallback), kcmp and a pidfd's poll (what identified
// the descriptor and the thread before), process_vm_readv/writev, reading
// the whole mapping list (where PROCMAP_QUERY is missing), ID_VALID.
void breakdown(int listener, const seccomp_notif &req, unsigned n)
{
    char path[48];
    const auto proc = [&](const char *what, int flags) {
        std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(req.pid), what);
        return open(path, flags | O_CLOEXEC);
    };
    const int mem = proc("mem", O_RDWR), maps = proc("maps", O_RDONLY), fds = proc("fd", O_RDONLY | O_DIRECTORY);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, req.pid, O_EXCL /* PIDFD_THREAD */));
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t self = getpid();
    const std::uint64_t addr = req.data.args[2];
    char fd_name[16];
    std::snprintf(fd_name, sizeof fd_name, "%d", static_cast<int>(req.data.args[0]));
    std::uint64_t id = req.id;
    unsigned char block[16];
    const auto remote = [&](bool write) {
        iovec local{block, sizeof block};
        iovec there{reinterpret_cast<void *>(static_cast<std::uintptr_t>(addr)), sizeof block};
        syscall(write ? SYS_process_vm_writev : SYS_process_vm_readv, req.pid, &local, 1, &there, 1, 0);
    };
    std::vector<char> list(256 * 1024);
    const int held = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, static_cast<int>(req.data.args[0]), 0));
    std::printf("per request, ns: pidfd_getfd+close %.0f, F_GETFL %.0f, fstat %.0f, PROCMAP_QUERY %.0f, pread %.0f, "
                "pwrite %.0f\n",
                median_ns(n, [&] {
                    close(static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, static_cast<int>(req.data.args[0]), 0)));
                }),
                median_ns(n, [&] { (void)fcntl(held, F_GETFL); }),
                median_ns(n, [&] {
                    unsigned char st[144];
                    (void)raw_fstat(held, st);
                }),
                median_ns(n, [&] {
                    procmap_query q{};
                    q.size = sizeof q;
                    q.query_addr = addr;
                    (void)ioctl(maps, PROCMAP_QUERY, &q);
                }),
                median_ns(n, [&] { (void)!pread(mem, block, sizeof block, static_cast<off_t>(addr)); }),
                median_ns(n, [&] { (void)!pwrite(mem, block, sizeof block, static_cast<off_t>(addr)); }));
    std::printf("alternatives, ns: statx(/proc/TID/fd/N) %.0f (where pidfd_getfd is refused), kcmp %.0f, poll(pidfd) %.0f, process_vm_readv %.0f, process_vm_writev %.0f, "
                "whole maps list %.0f, ID_VALID %.0f\n",
                median_ns(n, [&] {
                    struct statx st;
                    (void)statx(fds, fd_name, AT_STATX_DONT_SYNC, STATX_INO, &st);
                }),
                median_ns(n, [&] { syscall(SYS_kcmp, self, req.pid, 0 /* KCMP_FILE */, null,
                                           static_cast<int>(req.data.args[0])); }),
                median_ns(n, [&] {
                    pollfd p{pidfd, POLLIN, 0};
                    (void)poll(&p, 1, 0);
                }),
                median_ns(n, [&] { remote(false); }), median_ns(n, [&] { remote(true); }),
                median_ns(n / 20, [&] { (void)!pread(maps, list.data(), list.size(), 0); }),
                median_ns(n, [&] { (void)ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id); }));
    for (int fd : {mem, maps, fds, pidfd, null, held})
        close(fd);
}

// A responder that makes the simulator's checks and copies and nothing
// else: the descriptor's file recognised through a duplicate taken from the
// thread's pidfd (its flags and fstat, then closed), the protection of the
// block's mapping, the block read in and the same bytes written back.  The
// files of the thread are opened once, as the simulator caches them.
class Checker {
public:
    ~Checker()
    {
        for (int fd : {pidfd_, mem_, maps_})
            if (fd >= 0)
                close(fd);
    }
    void operator()(const seccomp_notif &n, seccomp_notif_resp &r)
    {
        if (pidfd_ < 0) {
            char path[48];
            pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, n.pid, O_EXCL /* PIDFD_THREAD */));
            std::snprintf(path, sizeof path, "/proc/%d/mem", static_cast<int>(n.pid));
            mem_ = open(path, O_RDWR | O_CLOEXEC);
            std::snprintf(path, sizeof path, "/proc/%d/maps", static_cast<int>(n.pid));
            maps_ = open(path, O_RDONLY | O_CLOEXEC);
        }
        const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd_, static_cast<int>(n.data.args[0]), 0));
        unsigned char st[144];
        const bool file = copy >= 0 && fcntl(copy, F_GETFL) >= 0 && raw_fstat(copy, st) == 0;
        if (copy >= 0)
            close(copy);
        const std::uint64_t addr = n.data.args[2];
        procmap_query q{};
        q.size = sizeof q;
        q.query_addr = addr;
        const bool writable = ioctl(maps_, PROCMAP_QUERY, &q) == 0 && (q.vma_flags & PROCMAP_QUERY_VMA_WRITABLE);
        unsigned char block[16];
        if (!file || !writable || pread(mem_, block, sizeof block, static_cast<off_t>(addr)) != sizeof block ||
            pwrite(mem_, block, sizeof block, static_cast<off_t>(addr)) != sizeof block)
            r.error = -EFAULT;
    }

private:
    int pidfd_ = -1, mem_ = -1, maps_ = -1;
};

// One run of the reference: a child makes n requests under the responder
// (checked: the one that makes the simulator's checks and copies).
bool reference(unsigned n, bool sync, Pair &out, bool explain, bool checked = false)
{
    int sv[2], res[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) || pipe(res))
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int lfd = bench::install_reference_filter();
        if (lfd < 0)
            _exit(1);
        const char byte = 0;
        tool::send_with_fd(sv[1], &byte, 1, lfd);
        close(lfd);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        smapi_block b{};
        Pair p;
        int bad = 0;
        p.notified = median_ns(n, [&] { bad |= ioctl(null, SMAPI_IOCTL_CALL, &b); });
        if (bad != 0)
            _exit(1); // the checking responder refused a request: not a fair figure
        p.bare = bare_ns(n);
        (void)!write(res[1], &p, sizeof p);
        _exit(0);
    }
    close(sv[1]);
    close(res[1]);
    char byte;
    int lfd = -1;
    tool::recv_with_fd(sv[0], &byte, 1, &lfd);
    close(sv[0]);
    if (lfd < 0) {
        close(res[0]);
        waitpid(pid, nullptr, 0);
        return false;
    }
    if (checked) {
        Checker check;
        bench::respond_each(lfd, sync, [&](const seccomp_notif &req, seccomp_notif_resp &r) { check(req, r); });
    } else {
        bench::respond(lfd, sync, [&](const seccomp_notif &req) {
            if (explain)
                breakdown(lfd, req, n);
        });
    }
    const bool ok = read(res[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
    close(res[0]);
    close(lfd);
    waitpid(pid, nullptr, 0);
    return ok;
}

// Runs argv to its end with standard output into *out; its exit status.
int run(const std::vector<std::string> &args, std::string *out)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int p[2] = {-1, -1};
    if (out && pipe(p) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (out) {
            dup2(p[1], STDOUT_FILENO);
            close(p[0]);
            close(p[1]);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (out) {
        close(p[1]);
        char buf[512];
        ssize_t got;
        while ((got = read(p[0], buf, sizeof buf)) > 0)
            out->append(buf, static_cast<std::size_t>(got));
        close(p[0]);
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// One run under the simulator, with extra options before "--".
bool simulated(const std::string &sim, const char *self, unsigned n, const std::vector<std::string> &options,
               Pair &out)
{
    std::vector<std::string> args = {sim};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--", self, "--target", std::to_string(n)});
    std::string text;
    int bad = 1;
    const int status = run(args, &text);
    return status == 0 && std::sscanf(text.c_str(), "%lf %lf %d", &out.notified, &out.bare, &bad) == 3 &&
           bad == 0;
}

// 10,000 rules, none for the function the target calls (power, 0x22).
std::vector<std::string> idle_rules()
{
    std::vector<std::string> r;
    for (unsigned i = 0; i < 10000; ++i) {
        r.push_back("--fail");
        r.push_back(std::to_string(0x30 + i / 256) + ":" + std::to_string(i % 256) + "=errno:5");
    }
    return r;
}

// Medians of `runs` alternating runs of a and b (each returns one figure).
bool alternate(unsigned runs, const std::function<bool(double &)> &a, const std::function<bool(double &)> &b,
               double &ma, double &mb)
{
    std::vector<double> ta, tb;
    for (unsigned i = 0; i < runs; ++i) {
        double x = 0, y = 0;
        if (!a(x) || !b(y))
            return false;
        ta.push_back(x);
        tb.push_back(y);
    }
    ma = median(ta);
    mb = median(tb);
    return true;
}

// Wall time of one whole process, fork to reaped, in microseconds.
bool whole_process_us(const std::vector<std::string> &args, double &us)
{
    const auto a = clock_type::now();
    const int status = run(args, nullptr);
    us = std::chrono::duration<double, std::micro>(clock_type::now() - a).count();
    return status == 0;
}

int fail(const char *what)
{
    std::fprintf(stderr, "sim_roundtrip: %s failed (is seccomp user notification available?)\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string sim = TALVORIN_SIM, responder = STARTUP_RESPONDER;
    unsigned n = 20000, runs = 11, startup_runs = 23;
    int cpu = sched_getcpu();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--target" && has_value)
            return target(static_cast<unsigned>(std::atoi(argv[i + 1])));
        if (a == "--sim" && has_value)
            sim = argv[++i];
        else if (a == "--responder" && has_value)
            responder = argv[++i];
        else if (a == "--iterations" && has_value)
            n = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--runs" && has_value)
            runs = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--startup-runs" && has_value)
            startup_runs = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--cpu" && has_value)
            cpu = std::atoi(argv[++i]);
        else if (a == "--no-pin")
            cpu = -1;
        else {
            std::fprintf(stderr,
                         "usage: %s [--sim PATH] [--responder PATH] [--iterations N] [--runs N] "
                         "[--startup-runs N] [--cpu N | --no-pin]\n",
                         argv[0]);
            return 2;
        }
    }
    if (n == 0 || runs == 0 || startup_runs == 0)
        return fail("a count of 0");
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            return fail("pinning to the CPU");
    }
    char pinned[32] = "not pinned";
    if (cpu >= 0)
        std::snprintf(pinned, sizeof pinned, "pinned to CPU %d", cpu);
    std::printf("%zu-bit, %s; round trips: medians of %u calls, %u alternating runs, medians of the runs\n",
                sizeof(void *) * 8, pinned, n, runs);

    Pair ignored;
    if (!reference(n, true, ignored, true))
        return fail("the reference responder");

    // 1. The round trip against the responder.
    const auto ref_run = [&](bool sync, Pair &p) { return reference(n, sync, p, false); };
    const auto sim_run = [&](bool sync, const std::vector<std::string> &options, Pair &p) {
        return simulated(sim, argv[0], n, sync ? options : [&] {
            std::vector<std::string> o = options;
            o.push_back("--no-sync-wakeup");
            return o;
        }(), p);
    };
    double bare = 0;
    std::vector<double> bares, checked;
    double ref_ns = 0, sim_ns = 0;
    if (!alternate(
            runs,
            [&](double &v) {
                Pair p, c;
                const bool ok = ref_run(true, p) && reference(n, true, c, false, true);
                v = p.notified;
                checked.push_back(c.notified);
                return ok;
            },
            [&](double &v) { Pair p; const bool ok = sim_run(true, {}, p); v = p.notified; bares.push_back(p.bare); return ok; },
            ref_ns, sim_ns))
        return fail("a round-trip run");
    bare = median(bares);
    const double checked_ns = median(checked);
    std::printf("round trip, ns:        bare ioctl %6.0f   responder %6.0f   checking responder %6.0f   "
                "simulator %6.0f\n"
                "  simulator/responder %.2fx   simulator/checking responder %.2fx   "
                "checking responder/responder %.2fx\n",
                bare, ref_ns, checked_ns, sim_ns, sim_ns / ref_ns, sim_ns / checked_ns, checked_ns / ref_ns);
    Pair ref_slow, sim_slow;
    if (!ref_run(false, ref_slow) || !sim_run(false, {}, sim_slow))
        return fail("a run without sync wake-up");
    std::printf("  no sync wake-up, one run each:   responder %6.0f   simulator %6.0f   "
                "simulator/responder %.2fx\n",
                ref_slow.notified, sim_slow.notified, sim_slow.notified / ref_slow.notified);

    // 2. Fault rules that never match.
    const std::vector<std::string> rules = idle_rules();
    double none_ns = 0, rules_ns = 0;
    if (!alternate(
            runs, [&](double &v) { Pair p; const bool ok = sim_run(true, {}, p); v = p.notified; return ok; },
            [&](double &v) { Pair p; const bool ok = sim_run(true, rules, p); v = p.notified; return ok; },
            none_ns, rules_ns))
        return fail("a run with fault rules");
    std::printf("10000 fault rules that never match, ns:  none %6.0f   10000 %6.0f   with/without %.2fx\n",
                none_ns, rules_ns, rules_ns / none_ns);

    // 3. Start-up, whole processes.
    double ref_us = 0, sim_us = 0;
    if (!alternate(
            startup_runs, [&](double &v) { return whole_process_us({responder, "/bin/true"}, v); },
            [&](double &v) { return whole_process_us({sim, "--", "/bin/true"}, v); }, ref_us, sim_us))
        return fail("a start-up run");
    std::printf("start-up of /bin/true, us (%u alternating runs, medians, whole process):  responder %6.0f   "
                "simulator %6.0f   simulator/responder %.2fx\n",
                startup_runs, ref_us, sim_us, sim_us / ref_us);
    return 0;
}
