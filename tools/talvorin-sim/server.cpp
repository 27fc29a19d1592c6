// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "server.hpp"

#include "filter.hpp"

#include <linux/audit.h>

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

#include "messages.hpp"
#include "seccomp_compat.hpp"

namespace sim {

namespace {

std::string read_link(const char *path)
{
    char buf[4096];
    const ssize_t n = readlink(path, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

Server::Server(const RunOptions &o, Responder &responder, int listener, int device)
    : opts_(o), responder_(responder), listener_(listener), device_(device), mem_(listener),
      trace_(o.trace_fd, o.trace_version), device_path_(normalize_path(o.device))
{
    struct stat st;
    if (fstat(device_, &st) == 0) {
        device_dev_ = st.st_dev;
        device_ino_ = st.st_ino;
    }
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
        tool::complain(prog, std::string("SECCOMP_GET_NOTIF_SIZES: ") + std::strerror(errno));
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
        tool::complain(prog, std::string("SECCOMP_IOCTL_NOTIF_RECV: ") + std::strerror(err));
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
        const bool sent = ioctl(listener_, SECCOMP_IOCTL_NOTIF_ADDFD, &add) >= 0 || errno == ENOENT ||
                          errno == EINPROGRESS;
        const int err = errno;
        if (v.close_src)
            close(v.srcfd);
        if (sent)
            return;
        // Not added, so not answered: fail the call as open would (EMFILE
        // and the like).
        return answer(id, Verdict::fails(err));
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
    const pid_t tid = static_cast<pid_t>(n.pid);
    mem_.notified(tid);
    switch (classify(d.arch, d.nr)) {
    case Call::open: return open_call(n, AT_FDCWD, arg(0), arg(1));
    case Call::creat: return open_call(n, AT_FDCWD, arg(0), O_CREAT | O_WRONLY | O_TRUNC);
    case Call::openat: return open_call(n, static_cast<int>(arg(0)), arg(1), arg(2));
    case Call::openat2: {
        // struct open_how starts with its 64-bit flags.
        std::uint64_t flags = 0;
        if (arg(3) < sizeof flags)
            return Verdict::to_kernel();
        switch (mem_.peek(tid, n.id, arg(2), &flags, sizeof flags, nullptr)) {
        case Access::ok: return open_call(n, static_cast<int>(arg(0)), arg(1), flags);
        case Access::gone: return Verdict::caller_gone();
        case Access::denied: report_denied(tid); return Verdict::to_kernel();
        case Access::fault: return Verdict::to_kernel();
        }
        return Verdict::to_kernel();
    }
    case Call::ioctl: return ioctl_call(n, static_cast<int>(d.args[0] & 0xFFFFFFFFU), arg(2));
    case Call::exec:
        mem_.exec_starting(tid);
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
    full = normalize_path(full);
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
    const Access a = mem_.peek(tid, n.id, path_addr, buf, sizeof buf, &got);
    if (a == Access::gone)
        return Verdict::caller_gone();
    if (a == Access::denied) {
        // Whatever the path, we cannot tell: the kernel opens it.
        report_denied(tid);
        return Verdict::to_kernel();
    }
    const void *nul = std::memchr(buf, 0, got);
    const std::string path(buf, nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - buf) : 0);
    if (path.empty() || !is_device(tid, dirfd, path))
        return Verdict::to_kernel();
    // The path was read whatever its protection; the kernel would have
    // failed to copy it from memory the caller cannot read.
    if (!mem_.readable(path_addr, path.size() + 1))
        return Verdict::fails(EFAULT);
    if (flags & O_PATH)
        return Verdict::to_kernel(); // a path descriptor cannot make requests
    // A device is not a directory, also not when named with a trailing /.
    if ((flags & O_DIRECTORY) || path.back() == '/')
        return Verdict::fails(ENOTDIR);
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        return Verdict::fails(EEXIST);
    // A new open file of the device's inode, as opening a real node gives:
    // flock(2) locks and file status flags are per open.  It is reopened
    // through our own descriptor's /proc name, as the caller's reopening
    // of /proc/self/fd/N does.
    char self_fd[40];
    std::snprintf(self_fd, sizeof self_fd, "/proc/self/fd/%d", device_);
    const int open_file =
        open(self_fd, static_cast<int>(flags & (O_ACCMODE | O_NONBLOCK | O_APPEND)) | O_CLOEXEC | O_NOCTTY);
    if (open_file < 0)
        return Verdict::fails(errno);
    return Verdict::new_own_fd(open_file, (flags & O_CLOEXEC) != 0);
}

// Once per run: a process whose memory and descriptors the kernel keeps
// from us makes requests that we can neither read nor tell apart.
void Server::report_denied(pid_t tid)
{
    if (denied_reported_)
        return;
    denied_reported_ = true;
    // The kernel hands a non-dumpable process's /proc entries to root.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(tid));
    struct stat st;
    const bool not_dumpable = stat(path, &st) == 0 && st.st_uid == 0 && geteuid() != 0;
    tool::complain(prog, "process " + std::to_string(tid) + (not_dumpable ? " is not dumpable" : " cannot be inspected") +
                             ": the simulator may not read its memory or descriptors (" +
                             std::strerror(mem_.denied_errno()) + "); its device requests fail with EPERM");
}

Verdict Server::ioctl_call(const seccomp_notif &n, int fd, std::uint64_t addr)
{
    const pid_t tid = static_cast<pid_t>(n.pid);
    dev_t dev{};
    ino_t ino{};
    switch (mem_.file_of(tid, n.id, fd, &dev, &ino)) {
    case Access::ok: break;
    case Access::gone: return Verdict::caller_gone();
    case Access::denied:
        // It may be the device: never the kernel's to answer.
        report_denied(tid);
        return Verdict::fails(EPERM);
    case Access::fault: return Verdict::to_kernel(); // not open: the kernel says EBADF
    }
    if (dev != device_dev_ || ino != device_ino_)
        return Verdict::to_kernel(); // the kernel answers: ENOTTY, ...
    smapi_block req{}, block{};
    Outcome o;
    switch (mem_.read(addr, &req, sizeof req)) {
    case Access::gone: return Verdict::caller_gone();
    case Access::fault:
    case Access::denied: o = responder_.unreadable(); break;
    case Access::ok:
        block = req;
        o = responder_.call(block);
        // Where the caller cannot write the whole block, nothing is written.
        if (o.kind != Outcome::efault && write_reply(addr, req, block, o.kind == Outcome::ok) != Access::ok)
            o = {Outcome::efault, 0};
        break;
    }
    // Traced before the caller goes on: once its call has returned, the
    // line is in the file.
    if (opts_.trace_fd >= 0)
        trace_.write(tid, fd, req, o.kind == Outcome::efault ? req : block, o);
    return verdict_of(o);
}

// The reply written back: see reply_span().
Access Server::write_reply(std::uint64_t addr, const smapi_block &req, const smapi_block &reply, bool whole)
{
    const Span span = reply_span(req, reply, whole);
    if (span.first == span.end)
        return Access::ok;
    return mem_.write(addr + span.first, reinterpret_cast<const unsigned char *>(&reply) + span.first,
                      span.end - span.first);
}

} // namespace sim
