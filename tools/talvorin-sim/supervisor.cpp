// Seccomp user notification in place of the driver.
//
// The child installs a filter that notifies on the open family, exec and
// SMAPI_IOCTL_CALL, hands the listener over a socket and execs COMMAND.  The
// parent answers: opening the device path injects a descriptor of one shared
// private file; SMAPI_IOCTL_CALL on that file is served by the firmware
// model through the target's memory (/proc/TID/mem, 64-bit offsets, so a
// 32-bit supervisor serves 64-bit targets); everything else continues.
#include "supervisor.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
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

static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64: target addresses are 64-bit");

#include "fd_passing.hpp"
#include "trace.hpp"
#include "seccomp_compat.hpp"
#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL
#endif

namespace sim {

namespace {

// ---------------------------------------------------------------------------
// The filter

// System calls of the targets, by architecture (not the supervisor's own).
enum class Call { none, open, creat, openat, openat2, ioctl, exec };

constexpr std::uint32_t x32_bit = 0x40000000;

Call classify(std::uint32_t arch, std::uint32_t nr)
{
    if (arch == AUDIT_ARCH_I386) {
        switch (nr) {
        case 5: return Call::open;
        case 8: return Call::creat;
        case 295: return Call::openat;
        case 437: return Call::openat2;
        case 54: return Call::ioctl;
        case 11: case 358: return Call::exec;
        }
    } else if (arch == AUDIT_ARCH_X86_64) {
        switch (nr) {
        case 2: case x32_bit | 2: return Call::open;
        case 85: case x32_bit | 85: return Call::creat;
        case 257: case x32_bit | 257: return Call::openat;
        case 437: case x32_bit | 437: return Call::openat2;
        case 16: case x32_bit | 514: return Call::ioctl;
        case 59: case 322: case x32_bit | 520: case x32_bit | 545: return Call::exec;
        }
    }
    return Call::none;
}

struct Filter {
    std::vector<sock_filter> code;
    std::vector<std::pair<std::size_t, bool>> to_notify; // (index, patch jt)

    void ld(std::uint32_t off) { code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, off)); }
    void ret(std::uint32_t v) { code.push_back(BPF_STMT(BPF_RET | BPF_K, v)); }
    // if A == k: jump to notify
    void notify_if(std::uint32_t k)
    {
        to_notify.emplace_back(code.size(), true);
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 0));
    }
    // if A == k: skip the next `skip` instructions
    void skip_if(std::uint32_t k, std::uint8_t skip) { code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, skip, 0)); }
};

std::vector<sock_filter> build_filter()
{
    // The ioctl request is an unsigned int in the kernel: only the low 32
    // bits of the argument count, for either architecture.
    constexpr std::uint32_t nr_off = offsetof(seccomp_data, nr);
    constexpr std::uint32_t arch_off = offsetof(seccomp_data, arch);
    constexpr std::uint32_t cmd_low_off = offsetof(seccomp_data, args) + sizeof(std::uint64_t) * 1;

    Filter f;
    struct Arch { std::uint32_t arch; std::vector<std::uint32_t> notify, ioctl; };
    const Arch arches[] = {
        {AUDIT_ARCH_X86_64,
         {2, 85, 257, 437, 59, 322, x32_bit | 2, x32_bit | 85, x32_bit | 257, x32_bit | 437, x32_bit | 520,
          x32_bit | 545},
         {16, x32_bit | 514}},
        {AUDIT_ARCH_I386, {5, 8, 295, 437, 11, 358}, {54}},
    };
    // Layout per architecture: [ld arch; jeq arch ? next : skip block]
    // block: ld nr; notify_if...; (jeq ioctl ? check : next)...; ret allow;
    //        check: ld cmd; jeq SMAPI ? notify : allow
    for (const Arch &a : arches) {
        f.ld(arch_off);
        const std::size_t jump_at = f.code.size();
        f.code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, a.arch, 0, 0)); // jf patched below
        f.ld(nr_off);
        for (std::uint32_t nr : a.notify)
            f.notify_if(nr);
        // Each ioctl number jumps over the remaining ioctl tests and the
        // allow to the request check.
        for (std::size_t i = 0; i < a.ioctl.size(); ++i)
            f.skip_if(a.ioctl[i], static_cast<std::uint8_t>(a.ioctl.size() - i));
        f.ret(SECCOMP_RET_ALLOW);
        f.ld(cmd_low_off);
        f.notify_if(static_cast<std::uint32_t>(SMAPI_IOCTL_CALL));
        f.ret(SECCOMP_RET_ALLOW);
        f.code[jump_at].jf = static_cast<std::uint8_t>(f.code.size() - jump_at - 1);
    }
    f.ret(SECCOMP_RET_ALLOW); // any other architecture
    const std::size_t notify_at = f.code.size();
    f.ret(SECCOMP_RET_USER_NOTIF);
    for (auto [i, jt] : f.to_notify)
        f.code[i].jt = static_cast<std::uint8_t>(notify_at - i - 1);
    return f.code;
}

int sys_seccomp(unsigned op, unsigned flags, void *arg) { return static_cast<int>(syscall(SYS_seccomp, op, flags, arg)); }

// ---------------------------------------------------------------------------
// Target memory

enum class Access { ok, fault, gone };

// /proc/TID/mem descriptors, kept per thread: opening one costs more than the
// rest of a request.  A cached descriptor is trusted only while the thread's
// pidfd says the thread it was opened for is alive (thread ids are reused);
// exec replaces the address space, so every exec empties the cache.
class Memory {
public:
    explicit Memory(int listener) : listener_(listener) {}
    ~Memory()
    {
        forget_all();
        close_entry(uncached_);
    }
    Memory(const Memory &) = delete;
    Memory &operator=(const Memory &) = delete;

    // Reads n bytes at addr from thread tid, the sender of notification id.
    // A short read returns fault with *got set.
    Access read(pid_t tid, std::uint64_t id, std::uint64_t addr, void *buf, std::size_t n, std::size_t *got = nullptr)
    {
        last_ = nullptr;
        for (int attempt = 0; attempt < 2; ++attempt) {
            Access why = Access::gone;
            Entry *e = entry(tid, id, &why);
            if (!e)
                return why;
            const ssize_t r = addr > INT64_MAX ? -1 : pread(e->mem, buf, n, static_cast<off_t>(addr));
            if (r == 0 && attempt == 0) {
                // The address space this descriptor was opened on is gone.
                drop(tid);
                continue;
            }
            if (got)
                *got = r > 0 ? static_cast<std::size_t>(r) : 0;
            if (r != static_cast<ssize_t>(n))
                return Access::fault;
            if (!e->trusted && !valid(id))
                return Access::gone;
            last_ = e;
            return Access::ok;
        }
        return Access::fault;
    }

    // Writes through the descriptor of the last successful read.
    Access write(std::uint64_t addr, const void *buf, std::size_t n)
    {
        if (!last_)
            return Access::fault;
        const ssize_t r = addr > INT64_MAX ? -1 : pwrite(last_->mem, buf, n, static_cast<off_t>(addr));
        return r == static_cast<ssize_t>(n) ? Access::ok : Access::fault;
    }

    // Leaves reply in the caller's block read as req from addr: the whole
    // block, or (whole false) only the span of bytes that differ, so that a
    // firmware error changes byte 0 alone.
    Access write(std::uint64_t addr, const smapi_block &req, const smapi_block &reply, bool whole)
    {
        const auto *a = reinterpret_cast<const unsigned char *>(&req);
        const auto *b = reinterpret_cast<const unsigned char *>(&reply);
        std::size_t first = 0, end = sizeof reply;
        if (!whole) {
            while (first < end && a[first] == b[first])
                ++first;
            while (end > first && a[end - 1] == b[end - 1])
                --end;
            if (first == end)
                return Access::ok;
        }
        return write(addr + first, b + first, end - first);
    }

    void forget_all()
    {
        last_ = nullptr;
        for (auto &[tid, e] : cache_)
            close_entry(e);
        cache_.clear();
    }

    bool valid(std::uint64_t id) { return ioctl(listener_, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0; }

    // With SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV a received notification
    // ends only with our answer or the thread's death, so a live pidfd
    // stands for SECCOMP_IOCTL_NOTIF_ID_VALID.
    bool killable_recv = false;

private:
    struct Entry {
        int mem = -1;
        int pidfd = -1;
        bool trusted = false; // no SECCOMP_IOCTL_NOTIF_ID_VALID needed after the read
    };

    static void close_entry(Entry &e)
    {
        if (e.mem >= 0)
            close(e.mem);
        if (e.pidfd >= 0)
            close(e.pidfd);
    }

    static bool exited(int pidfd)
    {
        pollfd p{pidfd, POLLIN, 0};
        return poll(&p, 1, 0) != 0;
    }

    void drop(pid_t tid)
    {
        last_ = nullptr;
        if (auto it = cache_.find(tid); it != cache_.end()) {
            close_entry(it->second);
            cache_.erase(it);
        }
    }

    // The thread's descriptor, or nullptr with *why: gone when the request
    // is no longer pending, fault when its memory cannot be opened.
    Entry *entry(pid_t tid, std::uint64_t id, Access *why)
    {
        if (auto it = cache_.find(tid); it != cache_.end()) {
            Entry &e = it->second;
            if (!exited(e.pidfd)) {
                e.trusted = killable_recv;
                return &e;
            }
            close_entry(e);
            cache_.erase(it);
        }
        if (cache_.size() >= cache_limit)
            sweep();
        last_ = nullptr;
        char path[48];
        std::snprintf(path, sizeof path, "/proc/%d/mem", static_cast<int>(tid));
        Entry e;
        e.mem = open(path, O_RDWR | O_CLOEXEC);
        if (e.mem < 0) {
            *why = valid(id) ? Access::fault : Access::gone;
            return nullptr;
        }
        e.pidfd = static_cast<int>(syscall(SYS_pidfd_open, tid, PIDFD_THREAD));
        // The thread id may have been reused before the open: only a
        // notification that is still pending proves the descriptor's owner.
        if (!valid(id)) {
            close_entry(e);
            return nullptr;
        }
        e.trusted = killable_recv;
        if (e.pidfd < 0) {
            // No thread pidfds: one descriptor per request, never cached.
            close_entry(uncached_);
            uncached_ = e;
            return &uncached_;
        }
        return &cache_.emplace(tid, e).first->second;
    }

    void sweep()
    {
        for (auto it = cache_.begin(); it != cache_.end();) {
            if (exited(it->second.pidfd)) {
                close_entry(it->second);
                it = cache_.erase(it);
            } else {
                ++it;
            }
        }
        if (cache_.size() >= cache_limit)
            forget_all();
    }

    static constexpr std::size_t cache_limit = 256;
    int listener_;
    std::unordered_map<pid_t, Entry> cache_;
    Entry uncached_;
    Entry *last_ = nullptr;
};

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
    Server(const RunOptions &o, Responder &responder, int listener, int device)
        : opts_(o), responder_(responder), listener_(listener), device_(device), mem_(listener),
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
        case Access::fault: o = responder_.unreadable(); break;
        case Access::ok:
            block = req;
            o = responder_.call(block);
            if (o.kind != Outcome::efault && mem_.write(addr, req, block, o.kind == Outcome::ok) != Access::ok)
                o = {Outcome::efault, 0};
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
        std::string line = trace::format_line(tid, fd, req, o.kind == Outcome::efault ? req : reply, o);
        if (opts_.trace_version && !trace_started_)
            line.insert(0, trace::version_line);
        trace_started_ = true;
        // One write per line: lines from one run never interleave.
        if (write(opts_.trace_fd, line.data(), line.size()) < 0)
            std::fprintf(stderr, "talvorin-sim: trace: %s\n", std::strerror(errno));
    }

    const RunOptions &opts_;
    const pid_t self_ = getpid();
    Responder &responder_;
    bool trace_started_ = false;
    int listener_;
    int device_;
    Memory mem_;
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

int run(const RunOptions &opts, Responder &responder)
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

    Server server(opts, responder, listener, device);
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
