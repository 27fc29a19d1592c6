#include "server.hpp"

#include "filter.hpp"
#include "trace.hpp"

#include <linux/audit.h>
#include <linux/kcmp.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "seccomp_compat.hpp"

namespace sim {

namespace {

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

} // namespace

Server::Server(const RunOptions &o, Responder &responder, int listener, int device)
    : opts_(o), self_(getpid()), responder_(responder), listener_(listener), device_(device), mem_(listener),
      device_path_(normalize(o.device))
{
    struct stat st;
    if (stat(device_path_.c_str(), &st) == 0) {
        real_node_ = true;
        real_dev_ = st.st_dev;
        real_ino_ = st.st_ino;
    }
}

bool Server::prepare(bool killable_recv)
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

bool Server::serve(const std::atomic<bool> &done)
{
    for (;;) {
        std::memset(req_.data(), 0, req_.size());
        if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, req_.data()) == 0) {
            const auto &n = *reinterpret_cast<const seccomp_notif *>(req_.data());
            answer(n.id, handle(n));
            continue;
        }
        const int err = errno;
        if (err == EINTR || err == ENOENT) {
            // ENOENT: the target died or was interrupted before we took
            // its request, or no target is left.
            if (done || hung_up())
                return true;
            continue;
        }
        std::fprintf(stderr, "talvorin-sim: SECCOMP_IOCTL_NOTIF_RECV: %s\n", std::strerror(err));
        return false;
    }
}

bool Server::hung_up()
{
    pollfd p{listener_, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
}

// The one place a notification is answered.  ENOENT from the kernel means
// the target has gone or was interrupted: there is nobody left to answer.
void Server::answer(std::uint64_t id, const Verdict &v)
{
    if (v.kind == Verdict::gone)
        return;
    if (v.kind == Verdict::add_fd) {
        seccomp_notif_addfd add{};
        add.id = id;
        add.flags = SECCOMP_ADDFD_FLAG_SEND;
        add.srcfd = static_cast<std::uint32_t>(v.srcfd);
        add.newfd_flags = v.cloexec ? O_CLOEXEC : 0;
        if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_ADDFD, &add) >= 0 || errno == ENOENT || errno == EINPROGRESS)
            return;
        // Not added, so not answered: fail the call as open would (EMFILE
        // and the like).
        return answer(id, Verdict::fails(errno));
    }
    std::memset(resp_.data(), 0, resp_.size());
    auto &r = *reinterpret_cast<seccomp_notif_resp *>(resp_.data());
    r.id = id;
    switch (v.kind) {
    case Verdict::proceed: r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE; break;
    case Verdict::value: r.val = v.val; break;
    case Verdict::error: r.error = -v.err; break;
    case Verdict::add_fd:
    case Verdict::gone: break;
    }
    (void)ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &r);
}

Verdict Server::handle(const seccomp_notif &n)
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
        if (arg(3) < sizeof flags ||
            mem_.read(static_cast<pid_t>(n.pid), n.id, arg(2), &flags, sizeof flags) != Access::ok)
            return Verdict::to_kernel();
        return open_call(n, static_cast<int>(arg(0)), arg(1), flags);
    }
    case Call::ioctl: return ioctl_call(n, static_cast<int>(d.args[0] & 0xFFFFFFFFU), arg(2));
    case Call::exec:
        mem_.forget_all();
        return Verdict::to_kernel();
    case Call::none: return Verdict::to_kernel();
    }
    return Verdict::to_kernel();
}

bool Server::is_device(pid_t tid, int dirfd, const std::string &path)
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

Verdict Server::open_call(const seccomp_notif &n, int dirfd, std::uint64_t path_addr, std::uint64_t flags)
{
    const pid_t tid = static_cast<pid_t>(n.pid);
    char buf[4096];
    std::size_t got = 0;
    // Up to a page boundary or the end of the readable range: a shorter
    // read still holds the string if it ends there.
    const Access a = mem_.read(tid, n.id, path_addr, buf, sizeof buf, &got);
    if (a == Access::gone)
        return Verdict::caller_gone();
    const void *nul = std::memchr(buf, 0, got);
    const std::string path(buf, nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - buf) : 0);
    if (path.empty() || !is_device(tid, dirfd, path))
        return Verdict::to_kernel();
    if (flags & O_PATH)
        return Verdict::to_kernel(); // a path descriptor cannot make requests
    // A device is not a directory, also not when named with a trailing /.
    if ((flags & O_DIRECTORY) || path.back() == '/')
        return Verdict::fails(ENOTDIR);
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        return Verdict::fails(EEXIST);
    return Verdict::new_fd(device_, (flags & O_CLOEXEC) != 0);
}

bool Server::simulated(pid_t tid, int fd)
{
    return syscall(SYS_kcmp, self_, tid, KCMP_FILE, device_, fd) == 0;
}

Verdict Server::ioctl_call(const seccomp_notif &n, int fd, std::uint64_t addr)
{
    const pid_t tid = static_cast<pid_t>(n.pid);
    if (!simulated(tid, fd))
        return Verdict::to_kernel(); // the kernel answers: ENOTTY, EBADF, ...
    smapi_block req{}, block{};
    Outcome o;
    switch (mem_.read(tid, n.id, addr, &req, sizeof req)) {
    case Access::gone: return Verdict::caller_gone();
    case Access::fault: o = responder_.unreadable(); break;
    case Access::ok:
        block = req;
        o = responder_.call(block);
        if (o.kind != Outcome::efault && write_reply(addr, req, block, o.kind == Outcome::ok) != Access::ok)
            o = {Outcome::efault, 0};
        break;
    }
    // Traced before the caller goes on: once its call has returned, the
    // line is in the file.
    if (opts_.trace_fd >= 0)
        trace(tid, fd, req, block, o);
    switch (o.kind) {
    case Outcome::ok: return Verdict::returns(0);
    case Outcome::status: return Verdict::fails(SMAPI_ERRNO_STATUS);
    case Outcome::error: return Verdict::fails(static_cast<int>(o.value));
    case Outcome::ret: return Verdict::returns(o.value);
    case Outcome::efault: return Verdict::fails(EFAULT);
    }
    return Verdict::fails(EFAULT);
}

// The whole reply, or (whole false) only the span of bytes that differ
// from the request: a firmware error changes byte 0 alone, an errno or a
// return value nothing, unless the real driver wrote more.
Access Server::write_reply(std::uint64_t addr, const smapi_block &req, const smapi_block &reply, bool whole)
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
    return mem_.write(addr + first, b + first, end - first);
}

void Server::trace(pid_t tid, int fd, const smapi_block &req, const smapi_block &reply, const Outcome &o)
{
    std::string line = trace::format_line(tid, fd, req, o.kind == Outcome::efault ? req : reply, o);
    if (opts_.trace_version && !trace_started_)
        line.insert(0, trace::version_line);
    trace_started_ = true;
    // After a failed line the trace ends there: a gap would pass for a
    // trace that missed nothing.  main reports the loss once, at the end.
    if (trace_.error != 0) {
        ++trace_.lost;
        return;
    }
    // One write per line: lines from one run never interleave.  A short
    // write (a disk just full) is carried on, to learn why it stopped.
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = write(opts_.trace_fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            trace_.error = n < 0 ? errno : EIO;
            ++trace_.lost;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    ++trace_.written;
}

} // namespace sim
