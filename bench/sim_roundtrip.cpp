// Round trip of one ioctl_smapi() under talvorin-sim, against a bare ioctl
// on /dev/null in the same process and against a minimal seccomp-notify
// responder that does nothing but answer: the cost of the model and of the
// simulator's bookkeeping (reading and writing the block, identifying the
// descriptor) on top of the notification itself.
//
//   sim_roundtrip [--sim PATH] [--iterations N]
//   sim_roundtrip --target N     (run by the simulator: prints two medians)
#include "talvorin.h"

#include <linux/filter.h>
#include <linux/seccomp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fd_passing.hpp"
#include "procfs_compat.hpp"
#include "seccomp_compat.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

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
    std::nth_element(t.begin(), t.begin() + n / 2, t.end());
    return t[n / 2];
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

// The reference: a filter that notifies on SMAPI_IOCTL_CALL only and a
// responder that answers 0 without looking at anything.
struct Pair {
    double notified, bare;
};

// What the simulator does beyond the reference, one system call at a time,
// on a notification held open.  Its four per request: find the descriptor's
// file through the caller's /proc/TID/fd (which also shows that the thread
// is alive), the protection of the block's mapping (PROCMAP_QUERY on
// /proc/TID/maps), and read and write the block through /proc/TID/mem.
// Then the alternatives: kcmp and a pidfd's poll (what identified the
// descriptor and the thread before), process_vm_readv/writev, reading the
// whole mapping list (where PROCMAP_QUERY is missing), ID_VALID.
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
    std::printf("per request, ns: statx(/proc/TID/fd/N) %.0f, PROCMAP_QUERY %.0f, pread %.0f, pwrite %.0f\n",
                median_ns(n, [&] {
                    struct statx st;
                    (void)statx(fds, fd_name, AT_STATX_DONT_SYNC, STATX_INO, &st);
                }),
                median_ns(n, [&] {
                    procmap_query q{};
                    q.size = sizeof q;
                    q.query_addr = addr;
                    (void)ioctl(maps, PROCMAP_QUERY, &q);
                }),
                median_ns(n, [&] { (void)!pread(mem, block, sizeof block, static_cast<off_t>(addr)); }),
                median_ns(n, [&] { (void)!pwrite(mem, block, sizeof block, static_cast<off_t>(addr)); }));
    std::printf("alternatives, ns: kcmp %.0f, poll(pidfd) %.0f, process_vm_readv %.0f, process_vm_writev %.0f, "
                "whole maps list %.0f, ID_VALID %.0f\n",
                median_ns(n, [&] { syscall(SYS_kcmp, self, req.pid, 0 /* KCMP_FILE */, null,
                                           static_cast<int>(req.data.args[0])); }),
                median_ns(n, [&] {
                    pollfd p{pidfd, POLLIN, 0};
                    (void)poll(&p, 1, 0);
                }),
                median_ns(n, [&] { remote(false); }), median_ns(n, [&] { remote(true); }),
                median_ns(n / 20, [&] { (void)!pread(maps, list.data(), list.size(), 0); }),
                median_ns(n, [&] { (void)ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id); }));
    for (int fd : {mem, maps, fds, pidfd, null})
        close(fd);
}

bool reference(unsigned n, bool sync, Pair &out, bool explain)
{
    int sv[2], res[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) || pipe(res))
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 8),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(SMAPI_IOCTL_CALL), 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog{4, code};
        const int lfd = static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                                 SECCOMP_FILTER_FLAG_NEW_LISTENER |
                                                     SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV,
                                                 &prog));
        if (lfd < 0)
            _exit(1);
        const char byte = 0;
        sim::send_with_fd(sv[1], &byte, 1, lfd);
        close(lfd);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        smapi_block b{};
        Pair p;
        p.notified = median_ns(n, [&] { (void)ioctl(null, SMAPI_IOCTL_CALL, &b); });
        p.bare = bare_ns(n);
        (void)!write(res[1], &p, sizeof p);
        _exit(0);
    }
    close(sv[1]);
    close(res[1]);
    char byte;
    int lfd = -1;
    sim::recv_with_fd(sv[0], &byte, 1, &lfd);
    close(sv[0]);
    if (lfd < 0)
        return false;
    if (sync) {
        std::uint64_t flags = SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP;
        ioctl(lfd, SECCOMP_IOCTL_NOTIF_SET_FLAGS, flags);
    }
    seccomp_notif_sizes sizes{};
    syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
    std::vector<unsigned char> req(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<unsigned char> resp(std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    for (;;) {
        std::memset(req.data(), 0, req.size());
        if (ioctl(lfd, SECCOMP_IOCTL_NOTIF_RECV, req.data()) != 0) {
            if (errno == EINTR)
                continue;
            break; // ENOENT: the child has gone
        }
        if (explain) {
            breakdown(lfd, *reinterpret_cast<seccomp_notif *>(req.data()), n);
            explain = false;
        }
        std::memset(resp.data(), 0, resp.size());
        reinterpret_cast<seccomp_notif_resp *>(resp.data())->id = reinterpret_cast<seccomp_notif *>(req.data())->id;
        ioctl(lfd, SECCOMP_IOCTL_NOTIF_SEND, resp.data());
    }
    const bool ok = read(res[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
    close(res[0]);
    close(lfd);
    waitpid(pid, nullptr, 0);
    return ok;
}

bool simulated(const std::string &sim, const char *self, unsigned n, bool sync, Pair &out)
{
    std::string cmd = "'" + sim + "' " + (sync ? "" : "--no-sync-wakeup ") + "-- '" + self + "' --target " +
                      std::to_string(n);
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    int bad = 1;
    const bool ok = std::fscanf(p, "%lf %lf %d", &out.notified, &out.bare, &bad) == 3;
    return pclose(p) == 0 && ok && bad == 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string sim = TALVORIN_SIM;
    unsigned n = 20000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--target" && i + 1 < argc)
            return target(static_cast<unsigned>(std::atoi(argv[i + 1])));
        if (a == "--sim" && i + 1 < argc)
            sim = argv[++i];
        else if (a == "--iterations" && i + 1 < argc)
            n = static_cast<unsigned>(std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--sim PATH] [--iterations N]\n", argv[0]);
            return 2;
        }
    }
    std::printf("median round trip of %u calls, ns (%zu-bit)\n", n, sizeof(void *) * 8);
    Pair ignored{};
    if (!reference(n, true, ignored, true)) {
        std::fprintf(stderr, "sim_roundtrip: seccomp user notification is not available\n");
        return 1;
    }
    std::printf("%-14s %10s %10s %10s %12s %12s\n", "wake-up", "bare", "reference", "simulator", "sim/bare",
                "sim/reference");
    for (bool sync : {true, false}) {
        Pair ref{}, s{};
        if (!reference(n, sync, ref, false) || !simulated(sim, argv[0], n, sync, s)) {
            std::fprintf(stderr, "sim_roundtrip: a run failed (is seccomp user notification available?)\n");
            return 1;
        }
        std::printf("%-14s %10.0f %10.0f %10.0f %11.1fx %11.2fx\n", sync ? "sync" : "no-sync", s.bare, ref.notified,
                    s.notified, s.notified / s.bare, s.notified / ref.notified);
    }
    return 0;
}
