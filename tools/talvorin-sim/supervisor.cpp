// Seccomp user notification in place of the driver.
//
// The child installs a filter that notifies on the open family, exec and
// SMAPI_IOCTL_CALL, hands the listener over a socket and execs COMMAND.  The
// parent answers: opening the device path injects a descriptor of one shared
// private file; SMAPI_IOCTL_CALL on that file is served by the firmware
// model through the target's memory (/proc/TID/mem, 64-bit offsets, so a
// 32-bit supervisor serves 64-bit targets); everything else continues.
#include "supervisor.hpp"

#include "filter.hpp"
#include "target_memory.hpp"

#include <linux/audit.h>
#include <linux/kcmp.h>
#include <linux/seccomp.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>

#include "fd_passing.hpp"
#include "seccomp_compat.hpp"

namespace sim {

namespace {

// ---------------------------------------------------------------------------
// Paths

// Lexically normal absolute form: no ".", "..", empty or trailing parts.
std::string normalize(const std::string &path)
{
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        const std::size_t j = std::min(path.find('/', i), path.size());
        const std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string &p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string read_link(const char *path)
{
    char buf[4096];
    const ssize_t n = readlink(path, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// ---------------------------------------------------------------------------
// The server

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

class Server {
public:
    Server(const RunOptions &o, Firmware &fw, int listener, int device)
        : opts_(o), fw_(fw), listener_(listener), device_(device), mem_(listener),
          device_path_(normalize(o.device))
    {
        struct stat st;
        if (stat(device_path_.c_str(), &st) == 0) {
            real_node_ = true;
            real_dev_ = st.st_dev;
            real_ino_ = st.st_ino;
        }
    }

    bool prepare(bool killable_recv)
    {
        mem_.killable_recv = killable_recv;
        seccomp_notif_sizes sizes{};
        if (sys_seccomp(SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
            std::fprintf(stderr, "talvorin-sim: SECCOMP_GET_NOTIF_SIZES: %s\n", std::strerror(errno));
            return false;
        }
        req_.assign(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)), 0);
        resp_.assign(std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)), 0);
        if (opts_.sync_wakeup) {
            std::uint64_t flags = SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP;
            // Older kernels lack the flag; the answers are the same, only slower.
            (void)ioctl(listener_, SECCOMP_IOCTL_NOTIF_SET_FLAGS, flags);
        }
        return true;
    }

    // Serves until the last target has gone.  False on a failure of our own.
    bool serve(const Reaper &reaper)
    {
        for (;;) {
            std::memset(req_.data(), 0, req_.size());
            if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, req_.data()) == 0) {
                handle(*reinterpret_cast<const seccomp_notif *>(req_.data()));
                continue;
            }
            const int err = errno;
            if (err == EINTR || err == ENOENT) {
                // ENOENT: the target died or was interrupted before we took
                // its request, or no target is left.
                if (reaper.done || hung_up())
                    return true;
                continue;
            }
            std::fprintf(stderr, "talvorin-sim: SECCOMP_IOCTL_NOTIF_RECV: %s\n", std::strerror(err));
            return false;
        }
    }

private:
    bool hung_up()
    {
        pollfd p{listener_, POLLIN, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
    }

    seccomp_notif_resp &response(std::uint64_t id)
    {
        std::memset(resp_.data(), 0, resp_.size());
        auto &r = *reinterpret_cast<seccomp_notif_resp *>(resp_.data());
        r.id = id;
        return r;
    }

    // ENOENT from SEND: the target has gone or was interrupted; nothing to do.
    void send(seccomp_notif_resp &r) { (void)ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &r); }

    void proceed(std::uint64_t id)
    {
        auto &r = response(id);
        r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        send(r);
    }

    void fail(std::uint64_t id, int err)
    {
        auto &r = response(id);
        r.error = -err;
        send(r);
    }

    void handle(const seccomp_notif &n)
    {
        const seccomp_data &d = n.data;
        const bool i386 = d.arch == AUDIT_ARCH_I386;
        const auto arg = [&](int i) { return i386 ? d.args[i] & 0xFFFFFFFFU : d.args[i]; };
        switch (classify(d.arch, d.nr)) {
        case Call::open: return open_call(n, AT_FDCWD, arg(0), arg(1));
        case Call::creat: return open_call(n, AT_FDCWD, arg(0), O_CREAT | O_WRONLY | O_TRUNC);
        case Call::openat: return open_call(n, static_cast<int>(arg(0)), arg(1), arg(2));
        case Call::openat2: {
            // struct open_how starts with its 64-bit flags.
            std::uint64_t flags = 0;
            if (arg(3) < sizeof flags || mem_.read(static_cast<pid_t>(n.pid), n.id, arg(2), &flags, sizeof flags) !=
                                             Access::ok)
                return proceed(n.id);
            return open_call(n, static_cast<int>(arg(0)), arg(1), flags);
        }
        case Call::ioctl: return ioctl_call(n, static_cast<int>(d.args[0] & 0xFFFFFFFFU), arg(2));
        case Call::exec:
            mem_.forget_all();
            return proceed(n.id);
        case Call::none: return proceed(n.id);
        }
    }

    bool is_device(pid_t tid, int dirfd, const std::string &path)
    {
        std::string full = path;
        if (path.empty() || path[0] != '/') {
            char link[64];
            if (dirfd == AT_FDCWD)
                std::snprintf(link, sizeof link, "/proc/%d/cwd", static_cast<int>(tid));
            else
                std::snprintf(link, sizeof link, "/proc/%d/fd/%d", static_cast<int>(tid), dirfd);
            const std::string base = read_link(link);
            if (base.empty() || base[0] != '/')
                return false;
            full = base + "/" + path;
        }
        full = normalize(full);
        if (full == device_path_)
            return true;
        // Another name of a real node at the device path (a link, a
        // /proc/PID/fd entry) is the simulated device too.
        struct stat st;
        return real_node_ && stat(full.c_str(), &st) == 0 && st.st_dev == real_dev_ && st.st_ino == real_ino_;
    }

    void open_call(const seccomp_notif &n, int dirfd, std::uint64_t path_addr, std::uint64_t flags)
    {
        const pid_t tid = static_cast<pid_t>(n.pid);
        char buf[4096];
        std::size_t got = 0;
        // Up to a page boundary or the end of the readable range: a shorter
        // read still holds the string if it ends there.
        const Access a = mem_.read(tid, n.id, path_addr, buf, sizeof buf, &got);
        if (a == Access::gone)
            return;
        const void *nul = std::memchr(buf, 0, got);
        const std::string path(buf, nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - buf) : 0);
        if (path.empty() || !is_device(tid, dirfd, path))
            return proceed(n.id);
        if (flags & O_PATH)
            return proceed(n.id); // a path descriptor cannot make requests
        // A device is not a directory, also not when named with a trailing /.
        if ((flags & O_DIRECTORY) || path.back() == '/')
            return fail(n.id, ENOTDIR);
        if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
            return fail(n.id, EEXIST);
        seccomp_notif_addfd add{};
        add.id = n.id;
        add.flags = SECCOMP_ADDFD_FLAG_SEND;
        add.srcfd = static_cast<std::uint32_t>(device_);
        add.newfd_flags = (flags & O_CLOEXEC) ? O_CLOEXEC : 0;
        if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_ADDFD, &add) < 0 && errno != ENOENT && errno != EINPROGRESS)
            fail(n.id, errno); // EMFILE and the like, as open would
    }

    bool simulated(pid_t tid, int fd)
    {
        return syscall(SYS_kcmp, self_, tid, KCMP_FILE, device_, fd) == 0;
    }

    void ioctl_call(const seccomp_notif &n, int fd, std::uint64_t addr)
    {
        const pid_t tid = static_cast<pid_t>(n.pid);
        if (!simulated(tid, fd))
            return proceed(n.id); // the kernel answers: ENOTTY, EBADF, ...
        smapi_block req{}, block{};
        Outcome o;
        switch (mem_.read(tid, n.id, addr, &req, sizeof req)) {
        case Access::gone: return;
        case Access::fault: o = {Outcome::efault, 0}; break;
        case Access::ok:
            block = req;
            o = fw_.call(block);
            if (o.kind == Outcome::ok || o.kind == Outcome::status) {
                // A firmware error changes byte 0 only.
                const std::size_t n_out = o.kind == Outcome::ok ? sizeof block : 1;
                if (mem_.write(addr, &block, n_out) != Access::ok)
                    o = {Outcome::efault, 0};
            }
            break;
        }
        auto &r = response(n.id);
        switch (o.kind) {
        case Outcome::ok: break;
        case Outcome::status: r.error = -SMAPI_ERRNO_STATUS; break;
        case Outcome::error: r.error = -static_cast<std::int32_t>(o.value); break;
        case Outcome::ret: r.val = o.value; break;
        case Outcome::efault: r.error = -EFAULT; break;
        }
        // Traced before the caller goes on: once its call has returned, the
        // line is in the file.
        if (opts_.trace_fd >= 0)
            trace(tid, fd, req, block, o);
        send(r);
    }

    void trace(pid_t tid, int fd, const smapi_block &req, const smapi_block &reply, const Outcome &o)
    {
        char line[160];
        const auto hex = [](char *out, const smapi_block &b) {
            const auto *p = reinterpret_cast<const unsigned char *>(&b);
            for (std::size_t i = 0; i < sizeof b; ++i)
                std::snprintf(out + 2 * i, 3, "%02x", p[i]);
        };
        char rq[33], rp[33];
        hex(rq, req);
        hex(rp, o.kind == Outcome::ok || o.kind == Outcome::status ? reply : req);
        const int len = std::snprintf(line, sizeof line, "pid=%d fd=%d req=%s reply=%s outcome=%s\n",
                                      static_cast<int>(tid), fd, rq, rp, to_string(o).c_str());
        // One write per line: lines from one run never interleave.
        if (write(opts_.trace_fd, line, static_cast<std::size_t>(len)) < 0)
            std::fprintf(stderr, "talvorin-sim: trace: %s\n", std::strerror(errno));
    }

    const RunOptions &opts_;
    const pid_t self_ = getpid();
    Firmware &fw_;
    int listener_;
    int device_;
    TargetMemory mem_;
    std::string device_path_;
    bool real_node_ = false;
    dev_t real_dev_{};
    ino_t real_ino_{};
    std::vector<unsigned char> req_, resp_;
};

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
    // Die with the supervisor: nothing may run unsupervised.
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

int run(const RunOptions &opts, Firmware &fw)
{
    if (opts.command.empty())
        return exit_sim_failure;
    // The one open file behind every simulated descriptor.
    const int device = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        std::fprintf(stderr, "talvorin-sim: /dev/null: %s\n", std::strerror(errno));
        return exit_sim_failure;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        std::fprintf(stderr, "talvorin-sim: socketpair: %s\n", std::strerror(errno));
        return exit_sim_failure;
    }
    // Orphans of the command come to us, so that we see the last one go.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "talvorin-sim: fork: %s\n", std::strerror(errno));
        return exit_sim_failure;
    }
    if (pid == 0) {
        close(sv[0]);
        close(device);
        child(sv[1], parent, opts);
    }
    close(sv[1]);

    // The terminal signals the command itself; termination requests are
    // passed on.  The server must not die of a closed trace pipe.
    forward_to = pid;
    struct sigaction sa{};
    sa.sa_handler = SIG_IGN;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    sigaction(SIGPIPE, &sa, nullptr);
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

    Server server(opts, fw, listener, device);
    pthread_t reaper_thread;
    ok = ok && server.prepare(h.killable_recv != 0);
    if (!ok)
        kill(pid, SIGKILL);
    if (pthread_create(&reaper_thread, nullptr, reap, &reaper) != 0) {
        std::fprintf(stderr, "talvorin-sim: pthread_create failed\n");
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return exit_sim_failure;
    }
    if (ok && !server.serve(reaper)) {
        ok = false;
        kill(pid, SIGKILL);
    }
    reaper.acknowledged = true;
    pthread_join(reaper_thread, nullptr);
    if (listener >= 0)
        close(listener);
    close(device);
    return ok ? reaper.status : exit_sim_failure;
}

} // namespace sim
