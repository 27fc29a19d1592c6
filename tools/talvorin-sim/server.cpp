// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "server.hpp"

#include "caller_open.hpp"
#include "control.hpp"
#include "credentials.hpp"
#include "filter.hpp"
#include "x32.hpp"

#include <linux/audit.h>
#include <linux/openat2.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "messages.hpp"
#include "seccomp_compat.hpp"

namespace sim {

namespace {
constexpr int cap_sys_pacct = 20, cap_sys_admin = 21;
} // namespace

Server::Server(const RunOptions &o, Responder &responder, int listener, int device)
    : opts_(o), responder_(responder), listener_(listener), device_(device), mem_(listener),
      trace_(o.trace_fd, o.trace_version), device_id_(o.device, device)
{
    // A change made between two requests is a comment line between theirs.
    if (opts_.control && opts_.trace_fd >= 0)
        opts_.control->on_change([this](const std::string &line) { trace_.comment("control: " + line); });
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
    if (opts_.control)
        return serve_with_control(done);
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

// The same loop, waiting on the listener and the control connections at
// once; a control line is carried out between two notifications.
bool Server::serve_with_control(const std::atomic<bool> &done)
{
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign(1, {listener_, POLLIN, 0});
        opts_.control->add_fds(fds);
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                if (done || hung_up())
                    return true;
                continue;
            }
            std::fprintf(stderr, "talvorin-sim: poll: %s\n", std::strerror(errno));
            return false;
        }
        opts_.control->ready(fds);
        if (fds[0].revents & POLLIN) {
            std::memset(req_.data(), 0, req_.size());
            if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, req_.data()) == 0) {
                const auto &n = *reinterpret_cast<const seccomp_notif *>(req_.data());
                served_request_ = false;
                answer(n.id, handle(n));
                if (served_request_)
                    opts_.control->request_served();
                continue;
            }
            if (errno != EINTR && errno != ENOENT) {
                std::fprintf(stderr, "talvorin-sim: SECCOMP_IOCTL_NOTIF_RECV: %s\n", std::strerror(errno));
                return false;
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            return true; // no target is left
        }
        if (done)
            return true;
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
        const int err = send_fd(listener_, id, v.srcfd, v.cloexec);
        if (v.close_src)
            close(v.srcfd);
        if (err == 0)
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
    // The kernel opens every file of a 64-bit caller with O_LARGEFILE.
    const std::uint64_t largefile = i386 ? 0 : kernel_largefile;
    const pid_t tid = static_cast<pid_t>(n.pid);
    mem_.notified(tid);
    // A kernel without x32 fails the call itself (ENOSYS) once we let it go.
    if (d.arch == AUDIT_ARCH_X86_64 && (d.nr & x32_bit) && !kernel_serves_x32())
        return Verdict::to_kernel();
    const Call call = classify(d.arch, d.nr);
    switch (call) {
    case Call::open: return open_call(n, AT_FDCWD, arg(0), arg(1) | largefile, static_cast<mode_t>(arg(2)));
    case Call::creat:
        return open_call(n, AT_FDCWD, arg(0), O_CREAT | O_WRONLY | O_TRUNC | largefile, static_cast<mode_t>(arg(1)));
    case Call::openat:
        return open_call(n, static_cast<int>(arg(0)), arg(1), arg(2) | largefile, static_cast<mode_t>(arg(3)));
    case Call::openat2: return openat2_call(n, static_cast<int>(arg(0)), arg(1), arg(2), arg(3), largefile);
    case Call::ioctl:
        if (static_cast<std::uint32_t>(d.args[1]) != static_cast<std::uint32_t>(SMAPI_IOCTL_CALL))
            return node_call(n, static_cast<int>(d.args[0] & 0xFFFFFFFFU), Call::ioctl);
        return ioctl_call(n, static_cast<int>(d.args[0] & 0xFFFFFFFFU), arg(2));
    case Call::mmap: return node_call(n, static_cast<int>(d.args[4] & 0xFFFFFFFFU), Call::mmap);
    case Call::acct:
    case Call::swapon:
    case Call::swapoff: return kernel_open_call(n, call, arg(0), arg(1));
    case Call::exec:
        mem_.exec_starting(tid);
        return Verdict::to_kernel();
    case Call::none:
    case Call::refused: return Verdict::to_kernel();
    }
    return Verdict::to_kernel();
}

// The kernel checks struct open_how before it looks at the path: its size
// (at least the first version's, at most a page, zero beyond the fields
// it knows), flags and resolve bits it knows, a mode only with O_CREAT or
// O_TMPFILE.  Its own verdict is had by handing it our copy with a
// directory descriptor that cannot be: EBADF once the structure passed.
Verdict Server::openat2_call(const seccomp_notif &n, int dirfd, std::uint64_t path_addr, std::uint64_t how_addr,
                             std::uint64_t size, std::uint64_t largefile)
{
    const pid_t tid = static_cast<pid_t>(n.pid);
    constexpr std::uint64_t first_version = 24, page = 4096;
    if (size < first_version)
        return Verdict::fails(EINVAL);
    if (size > page)
        return Verdict::fails(E2BIG);
    std::vector<unsigned char> how(static_cast<std::size_t>(size));
    switch (mem_.peek(tid, n.id, how_addr, how.data(), how.size(), nullptr)) {
    case Access::ok: break;
    case Access::gone: return Verdict::caller_gone();
    case Access::denied: report_denied(tid); return denied_open();
    case Access::failed: return internal_failure(tid, mem_.failed_errno());
    case Access::fault: return Verdict::fails(EFAULT);
    }
    if (!mem_.readable(how_addr, how.size()))
        return Verdict::fails(EFAULT);
    if (syscall(SYS_openat2, -1, "x", how.data(), how.size()) >= 0 || errno != EBADF) {
        const int err = errno;
        return Verdict::fails(err == 0 ? EINVAL : err);
    }
    std::uint64_t flags = 0, mode = 0, resolve_bits = 0;
    std::memcpy(&flags, how.data(), sizeof flags);
    std::memcpy(&mode, how.data() + 8, sizeof mode);
    std::memcpy(&resolve_bits, how.data() + 16, sizeof resolve_bits);
    return open_call(n, dirfd, path_addr, flags | largefile, static_cast<mode_t>(mode), &resolve_bits);
}

// Flags that keep the kernel from magic links: its lookup is the caller's.
// Otherwise the kernel's own lookup, where it reaches what the caller's
// would: from the same root, with no magic link (in /proc, "self" is us),
// and not lost in /proc; else the lookup one component at a time, as the
// caller sees them.
void Server::lookup(pid_t tid, Caller &c, const std::string &path, bool follow, std::uint64_t asked, Resolved &r)
{
    constexpr std::uint64_t no_magic = RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_IN_ROOT;
    // RESOLVE_BENEATH and RESOLVE_IN_ROOT never look at the caller's root,
    // so the kernel's lookup is the caller's from any root.
    constexpr std::uint64_t rootless = RESOLVE_BENEATH | RESOLVE_IN_ROOT;
    bool done = false;
    if ((asked & rootless) || our_root_.same(c.root)) {
        resolve_how(c, path, follow, (asked & no_magic) ? asked : asked | RESOLVE_NO_MAGICLINKS, r);
        // A failure of the lookup itself (openat2 refused by a sandbox,
        // say) tells nothing: the walk below decides, as it does where the
        // kernel's lookup may not be the caller's.
        done = r.err == 0 || path_answer(r.err);
        if (done && !(asked & rootless))
            done = settled(r) || ((asked & no_magic) && r.err != 0 && r.err != ENOENT);
    }
    if (!done) {
        r.reset();
        mem_.ids_in_namespace(tid, &c.tgid, &c.tid);
        sim::resolve(c, path, follow, r, asked);
    }
}

// The permission checks of the caller's own open, for an open that reaches
// the device: the search of each directory on the way (the lookup again
// under the caller's ids, where they are not ours), the node's mode for the
// access asked, and O_NOATIME for its owner only.  The node is the one
// reached or, where none stands at the device path or a simulated
// descriptor is reopened, the simulated node, whose owner, group and mode
// our file carries.  0, or the errno.
int Server::refusal(pid_t tid, Caller &c, const std::string &path, bool follow, std::uint64_t asked,
                    const Resolved &r, std::uint64_t flags)
{
    std::string text;
    Credentials who;
    if (!mem_.status(&text) || !parse_status(text, &who))
        return 0; // as before: the caller's own checks cannot be had
    const AsCaller as(who, own_);
    if (!who.same_ids(own_)) {
        Resolved again;
        lookup(tid, c, path, follow, asked, again);
        if (again.err != r.err)
            return again.err != 0 ? again.err : EACCES;
    }
    if (flags & O_PATH)
        return 0; // opens no node
    struct stat st;
    int node = r.err == 0 ? r.fd : device_;
    if (fstat(node, &st) != 0)
        return 0;
    if (device_id_.is_sim(st.st_dev, st.st_ino))
        node = device_;
    const int acc = static_cast<int>(flags & O_ACCMODE);
    const int want = (acc == O_RDONLY ? R_OK : acc == O_WRONLY ? W_OK : R_OK | W_OK) | ((flags & O_TRUNC) ? W_OK : 0);
    if (syscall(SYS_faccessat2, node, "", want, AT_EMPTY_PATH | AT_EACCESS) != 0 && errno == EACCES)
        return EACCES;
    constexpr int cap_fowner = 3;
    if ((flags & O_NOATIME) && st.st_uid != who.fsuid && !who.has(cap_fowner))
        return EPERM;
    return 0;
}

int Server::reaches_device(pid_t tid, int dirfd, const std::string &path, std::uint64_t flags,
                           const std::uint64_t *resolve_flags, Resolved &r)
{
    Caller c;
    const auto opened = [&](const char *name, int *fd) {
        const Access a = mem_.open_path(name, fd);
        return a == Access::ok ? 0 : a == Access::failed ? -mem_.failed_errno() : a == Access::denied ? 2 : 1;
    };
    char name[16];
    if (dirfd != AT_FDCWD)
        std::snprintf(name, sizeof name, "%d", dirfd);
    int rc = opened("../root", &c.root);
    // An absolute path needs no start, unless RESOLVE_BENEATH or
    // RESOLVE_IN_ROOT make the start its root.
    constexpr std::uint64_t rooted = RESOLVE_BENEATH | RESOLVE_IN_ROOT;
    const bool needs_start = path[0] != '/' || (resolve_flags && (*resolve_flags & rooted));
    if (rc == 0 && needs_start)
        rc = opened(dirfd == AT_FDCWD ? "../cwd" : name, &c.start);
    int result = 0;
    if (rc < 0 || rc == 2) {
        result = rc; // we cannot tell, or we may not look
    } else if (rc == 1) {
        // No such directory descriptor (or the caller has gone, and the
        // answer goes nowhere).
        r.err = EBADF;
    } else {
        if (c.start < 0)
            c.start = c.root; // an absolute path starts there
        const bool follow = !(flags & O_NOFOLLOW) && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
        const std::uint64_t asked = resolve_flags ? *resolve_flags : 0;
        lookup(tid, c, path, follow, asked, r);
        // Whatever keeps the walk from an answer falls on the safe side: the
        // call fails rather than go to a kernel that might open the driver.
        if (r.err != 0 && !path_answer(r.err))
            result = -r.err;
        else
            result = device_id_.reached(r, &r.st) ? 1 : 0;
        if (result == 1) {
            refusal_ = refusal(tid, c, path, follow, asked, r, flags);
            if (refusal_ != 0)
                result = 3;
        }
    }
    if (c.start >= 0 && c.start != c.root)
        close(c.start);
    if (c.root >= 0)
        close(c.root);
    return result;
}

// The path of an open-like call, as the kernel copies it: EFAULT where the
// caller could not read it, ENAMETOOLONG without its end within PATH_MAX,
// ENOENT when empty.
std::optional<Verdict> Server::read_path(const seccomp_notif &n, std::uint64_t path_addr, std::string *path)
{
    const pid_t tid = static_cast<pid_t>(n.pid);
    char buf[4096];
    std::size_t got = 0;
    // Up to a page boundary or the end of the readable range: a shorter
    // read still holds the string if it ends there.
    const Access a = mem_.peek(tid, n.id, path_addr, buf, sizeof buf, &got);
    if (a == Access::gone)
        return Verdict::caller_gone();
    if (a == Access::failed)
        return internal_failure(tid, mem_.failed_errno());
    if (a == Access::denied) {
        report_denied(tid);
        return denied_open();
    }
    const void *nul = std::memchr(buf, 0, got);
    if (!nul)
        return Verdict::fails(got == sizeof buf ? ENAMETOOLONG : EFAULT);
    path->assign(buf, static_cast<std::size_t>(static_cast<const char *>(nul) - buf));
    if (!mem_.readable(path_addr, path->size() + 1))
        return Verdict::fails(EFAULT);
    if (path->empty())
        return Verdict::fails(ENOENT);
    return std::nullopt;
}

// The verdict of an open-like call whose path does not reach the device
// (or cannot be told), or nothing when it reaches the device.
std::optional<Verdict> Server::device_verdict(pid_t tid, int reached)
{
    if (reached < 0)
        return internal_failure(tid, -reached);
    if (reached == 2) {
        report_denied(tid);
        return denied_open();
    }
    if (reached == 3)
        return Verdict::fails(refusal_);
    return std::nullopt;
}

// acct(2), swapon(2) and swapoff(2) open their file inside the kernel, the
// driver's open included.  On the device they fail as on a character node
// (acct: not a regular file; swapon: not a swap area; swapoff: none in use),
// after the capability check that the kernel makes first.  Elsewhere the
// call is made here, on the node the lookup reached (by its /proc/self/fd
// name, which resolves no name again), for a caller that has the
// capability, and so this simulator too.
Verdict Server::kernel_open_call(const seccomp_notif &n, Call call, std::uint64_t path_addr, std::uint64_t swap_flags)
{
    if (path_addr == 0 && call == Call::acct)
        return Verdict::to_kernel(); // acct(NULL) ends accounting
    const pid_t tid = static_cast<pid_t>(n.pid);
    std::string path;
    if (auto v = read_path(n, path_addr, &path))
        return *v;
    Resolved r;
    const int reached = reaches_device(tid, AT_FDCWD, path, 0, nullptr, r);
    if (auto v = device_verdict(tid, reached))
        return *v;
    if (!mem_.capable(call == Call::acct ? cap_sys_pacct : cap_sys_admin))
        return Verdict::fails(EPERM);
    if (reached == 1)
        return Verdict::fails(call == Call::acct ? EACCES : EINVAL);
    if (r.err != 0)
        return Verdict::fails(r.err);
    char name[40];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", r.fd);
    const long rc = call == Call::acct     ? syscall(SYS_acct, name)
                    : call == Call::swapon ? syscall(SYS_swapon, name, static_cast<unsigned long>(swap_flags))
                                           : syscall(SYS_swapoff, name);
    return rc == 0 ? Verdict::returns(0) : Verdict::fails(errno);
}

Verdict Server::open_call(const seccomp_notif &n, int dirfd, std::uint64_t path_addr, std::uint64_t flags,
                          mode_t mode, const std::uint64_t *resolve_flags)
{
    const pid_t tid = static_cast<pid_t>(n.pid);
    // O_PATH ignores every other flag but these, as the kernel's open does.
    if (flags & O_PATH)
        flags &= O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    else if (const int err = flags_refused(flags))
        return Verdict::fails(err);
    std::string path;
    if (auto v = read_path(n, path_addr, &path))
        return *v;
    // O_CREAT with a trailing slash is refused at the last name, whether it
    // is there or not: it is looked up without the slash.
    const bool slash = path.back() == '/';
    std::string look_for = path;
    if ((flags & O_CREAT) && slash) {
        while (look_for.size() > 1 && look_for.back() == '/')
            look_for.pop_back();
    }
    // The caller's credentials, where they may not be ours (a privileged
    // simulator), and its umask for a file it creates.  A caller with our
    // file-system ids and capabilities has our rights whatever its groups,
    // where ours override every file's mode (root's).
    Credentials who = own_;
    const bool creates = (flags & (O_CREAT | O_TMPFILE)) != 0;
    const bool ours = own_.overrides_modes() && !creates &&
                      mem_.same_credentials(own_.fsuid, own_.fsgid, own_.cap_effective);
    if ((own_.privileged() && !ours) || creates) {
        std::string text;
        errno = 0;
        if (!mem_.status(&text) || !parse_status(text, &who)) {
            const int err = errno;
            if (!mem_.valid(n.id))
                return Verdict::caller_gone();
            return internal_failure(tid, internal_error(err) ? err : EIO);
        }
    }
    // A name created meanwhile by another process is looked up again.
    for (int attempt = 0;; ++attempt) {
        Resolved r;
        int reached = 0;
        {
            const AsCaller as(who, own_);
            reached = reaches_device(tid, dirfd, look_for, flags, resolve_flags, r);
            if (reached == 0) {
                if (auto v = open_elsewhere(n, path, flags, mode, who, r, attempt))
                    return *v;
                continue;
            }
        }
        if (auto v = device_verdict(tid, reached))
            return *v;
        break;
    }
    // The device: flags the kernel checks before the driver's open.  A
    // device is not a directory, also not when named with a trailing /.
    if ((flags & O_CREAT) && slash)
        return Verdict::fails(EISDIR);
    if ((flags & O_DIRECTORY) || slash)
        return Verdict::fails(ENOTDIR);
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        return Verdict::fails(EEXIST);
    // A path descriptor cannot be injected (the kernel adds only files it
    // can use); the kernel's own opens the node without its driver, and no
    // request can be made on it (EBADF, see ioctl_call).
    if (flags & O_PATH)
        return Verdict::to_kernel();
    // A new open file of the device's inode, as opening a real node gives:
    // flock(2) locks and file status flags are per open.  It is reopened
    // through our own descriptor's /proc name, as the caller's reopening
    // of /proc/self/fd/N does.
    char self_fd[40];
    std::snprintf(self_fd, sizeof self_fd, "/proc/self/fd/%d", device_);
    const int how = static_cast<int>(flags & (O_ACCMODE | O_NONBLOCK | O_APPEND)) | O_CLOEXEC | O_NOCTTY;
    // Our file's mode, which its owner may change as a node's owner may,
    // was checked above for the caller.
    const int open_file = open(self_fd, how);
    if (open_file < 0)
        return internal_failure(tid, errno);
    return Verdict::new_own_fd(open_file, (flags & O_CLOEXEC) != 0);
}

// An open that does not reach the device, made here on what the lookup
// reached, under the caller's credentials (see caller_open.hpp); nothing
// when a name was created meanwhile where the caller's O_CREAT was to
// create it, and the lookup is to be made again.
std::optional<Verdict> Server::open_elsewhere(const seccomp_notif &n, const std::string &path, std::uint64_t flags,
                                              mode_t mode, const Credentials &who, Resolved &r, int attempt)
{
    // A path descriptor opens no node, so no driver: the kernel's own
    // (which a descriptor could not be injected for).
    if (flags & O_PATH)
        return Verdict::to_kernel();
    const bool cloexec = (flags & O_CLOEXEC) != 0;
    const bool slash = path.back() == '/';
    const auto opened = [&](int fd) { return fd < 0 ? Verdict::fails(-fd) : Verdict::new_own_fd(fd, cloexec); };
    // Created under the caller's umask, which is ours for the moment.
    const auto with_umask = [&](auto &&make) {
        const mode_t old = umask(who.umask);
        const int fd = make();
        umask(old);
        return fd;
    };
    if (r.err == ENOENT && r.parent >= 0 && (flags & O_CREAT)) {
        if (slash)
            return Verdict::fails(EISDIR);
        const int fd = with_umask([&] { return create_in(r.parent, r.last, flags, mode); });
        // Bounded: a name that keeps coming and going is not looked for forever.
        constexpr int attempts = 16;
        if (fd == -EEXIST && !(flags & O_EXCL) && attempt + 1 < attempts)
            return std::nullopt;
        return opened(fd);
    }
    if (r.err != 0)
        return Verdict::fails(r.err);
    const struct stat &st = r.st; // as the device check found it
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        return Verdict::fails(EEXIST);
    if (S_ISLNK(st.st_mode))
        return Verdict::fails(ELOOP); // O_NOFOLLOW
    if ((flags & O_CREAT) && (slash || S_ISDIR(st.st_mode)))
        return Verdict::fails(EISDIR);
    if (slash && !S_ISDIR(st.st_mode))
        return Verdict::fails(ENOTDIR);
    if (const int err = terminal_refusal(st))
        return Verdict::fails(err);
    if (may_wait(st.st_mode, st.st_rdev, flags)) {
        const int err = reopen_and_answer(listener_, n.id, r.fd, flags, mode);
        if (err != 0)
            return internal_failure(static_cast<pid_t>(n.pid), err);
        r.fd = -1; // the thread's now
        return Verdict::answered();
    }
    if (flags & O_TMPFILE)
        return opened(with_umask([&] { return reopen(r.fd, flags, mode); }));
    return opened(reopen(r.fd, flags, mode));
}

// /dev/tty opens the opener's controlling terminal: ours is the caller's
// only where both have the same one.  ENXIO (as for a caller without one)
// where not, or 0.
int Server::terminal_refusal(const struct stat &st)
{
    if (!S_ISCHR(st.st_mode) || st.st_rdev != makedev(5, 0))
        return 0;
    std::string text;
    const long tty = mem_.read_proc("../stat", &text) ? controlling_tty(text) : 0;
    if (own_tty_ < 0)
        own_tty_ = own_controlling_tty();
    return tty != 0 && tty == own_tty_ ? 0 : ENXIO;
}

// The simulator could not tell whether a call reaches the device, or could
// not carry it out: the call fails, said once per run; it never goes to
// the kernel, which might reach a real driver.
Verdict Server::internal_failure(pid_t tid, int err)
{
    if (!failure_reported_) {
        failure_reported_ = true;
        tool::complain(prog, "cannot serve process " + std::to_string(tid) + ": " + std::strerror(err) +
                                 "; its device opens and requests fail until the simulator recovers");
    }
    return Verdict::fails(err);
}

// An open whose path we cannot read: the kernel's, unless a real node is
// at the device path, whose driver the kernel's open might reach.
Verdict Server::denied_open()
{
    return device_id_.has_real_node() ? Verdict::fails(EPERM) : Verdict::to_kernel();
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
                             std::strerror(mem_.denied_errno()) + "); its device requests fail with EPERM" +
                             (device_id_.has_real_node() ? ", and so do its opens" : ""));
}

Verdict Server::ioctl_call(const seccomp_notif &n, int fd, std::uint64_t addr)
{
    const pid_t tid = static_cast<pid_t>(n.pid);
    FileInfo file;
    switch (mem_.file_of(tid, n.id, fd, &file)) {
    case Access::ok: break;
    case Access::gone: return Verdict::caller_gone();
    case Access::denied:
        // It may be the device: never the kernel's to answer.
        report_denied(tid);
        return Verdict::fails(EPERM);
    case Access::failed: return internal_failure(tid, mem_.failed_errno());
    case Access::fault: return Verdict::fails(EBADF); // not open, as the kernel would say
    }
    // Closed before the answer: it lives no longer than the kernel's own
    // reference for the call would.
    const struct Held {
        int fd;
        ~Held()
        {
            if (fd >= 0)
                close(fd);
        }
    } held{file.dup};
    // A descriptor of the real node (or of its driver) came in from outside
    // the run: it is the device too, never the kernel's to answer.
    const bool device = device_id_.is_sim(file.dev, file.ino) ||
                        device_id_.is_real(file.dev, file.ino, file.mode, file.rdev);
    if (!device)
        return foreign_request(tid, file, addr);
    if (file.path_only)
        return Verdict::fails(EBADF); // an O_PATH descriptor makes no request
    smapi_block req{}, block{};
    Outcome o;
    switch (mem_.read(addr, &req, sizeof req)) {
    case Access::gone: return Verdict::caller_gone();
    case Access::failed: return internal_failure(tid, mem_.failed_errno());
    case Access::fault:
    case Access::denied: o = responder_.unreadable(); break;
    case Access::ok:
        block = req;
        o = responder_.call(block);
        // Where the caller cannot write the whole block, nothing is written.
        if (o.kind != Outcome::efault && write_reply(addr, req, block, o.kind == Outcome::ok) != Access::ok)
            o = {Outcome::efault, efault_unwritten};
        break;
    }
    served_request_ = true;
    // Traced before the caller goes on: once its call has returned, the
    // line is in the file.
    if (opts_.trace_fd >= 0)
        trace_.write(tid, fd, req, o.kind == Outcome::efault ? req : block, o);
    return verdict_of(o);
}

// The kernel answers these for the simulator's file, a regular one, as it
// would not for a node whose driver has none of them: a generic ioctl
// request there gets ENOTTY from the driver, and a shared mapping ENODEV
// after the checks of the open file's access (read, and write for a
// writable mapping) that come before it.  Any other descriptor's are the
// kernel's: another thread that turns it into a simulated one in between
// reaches only the simulator's file.
Verdict Server::node_call(const seccomp_notif &n, int fd, Call call)
{
    const pid_t tid = static_cast<pid_t>(n.pid);
    FileInfo file;
    const Access a = mem_.file_of(tid, n.id, fd, &file);
    if (a == Access::gone)
        return Verdict::caller_gone();
    if (a != Access::ok)
        return Verdict::to_kernel(); // no such descriptor, or one we may not see
    if (file.dup >= 0)
        close(file.dup);
    if (!device_id_.is_sim(file.dev, file.ino) && !device_id_.is_real(file.dev, file.ino, file.mode, file.rdev))
        return Verdict::to_kernel();
    if (file.path_only)
        return Verdict::fails(EBADF);
    if (call == Call::ioctl)
        return Verdict::fails(ENOTTY);
    const seccomp_data &d = n.data;
    const int acc = file.flags & O_ACCMODE;
    const bool writable_mapping = (static_cast<std::uint32_t>(d.args[2]) & PROT_WRITE) != 0;
    if ((d.arch == AUDIT_ARCH_I386 ? d.args[1] & 0xFFFFFFFFU : d.args[1]) == 0)
        return Verdict::fails(EINVAL); // no length
    if (acc == O_WRONLY || (writable_mapping && acc == O_RDONLY))
        return Verdict::fails(EACCES);
    return Verdict::fails(ENODEV);
}

// A request on a file that is not the device is made here, on the very open
// file that the caller's descriptor held when it was looked at: letting the
// call go on to the kernel would let another thread dup2() the driver's
// node onto that number in between.  The block goes through a copy; an
// unreadable one is passed as NULL, so that a driver's copy faults as it
// would have.
Verdict Server::foreign_request(pid_t tid, const FileInfo &file, std::uint64_t addr)
{
    if (file.dup < 0) {
        // Looked at by name only: the kernel's answer for files that are not
        // a device node; another driver's node cannot be reached here.
        const mode_t type = file.mode & S_IFMT;
        return Verdict::fails(type == S_IFCHR || type == S_IFBLK ? EPERM : ENOTTY);
    }
    smapi_block block{};
    void *arg = nullptr;
    switch (mem_.read(addr, &block, sizeof block)) {
    case Access::ok: arg = &block; break;
    case Access::gone: return Verdict::caller_gone();
    case Access::failed: return internal_failure(tid, mem_.failed_errno());
    case Access::fault:
    case Access::denied: break;
    }
    const smapi_block sent = block;
    const long r = syscall(SYS_ioctl, file.dup, static_cast<unsigned long>(SMAPI_IOCTL_CALL), arg);
    const int err = errno;
    if (arg && std::memcmp(&sent, &block, sizeof block) != 0 &&
        mem_.write(addr, &block, sizeof block) != Access::ok)
        return Verdict::fails(EFAULT);
    return r < 0 ? Verdict::fails(err) : Verdict::returns(r);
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
