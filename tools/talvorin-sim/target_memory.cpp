// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "target_memory.hpp"

#include <linux/capability.h>

#include <linux/seccomp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "procfs_compat.hpp"
#include "resolve.hpp"
#include "seccomp_compat.hpp"

static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64: target addresses are 64-bit");

#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL
#endif

namespace sim {

namespace {

// Whether the kernel's own user copy can read a page mapped PROT_EXEC alone
// (with protection keys it cannot).  Asked of this process once: the rule
// is the machine's, the same for every process on it.
bool exec_only_is_unreadable()
{
    const long page = sysconf(_SC_PAGESIZE);
    void *p = mmap(nullptr, static_cast<std::size_t>(page), PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    int pp[2];
    bool unreadable = false;
    if (pipe2(pp, O_CLOEXEC) == 0) {
        unreadable = write(pp[1], p, 16) < 0 && errno == EFAULT;
        close(pp[0]);
        close(pp[1]);
    }
    munmap(p, static_cast<std::size_t>(page));
    return unreadable;
}

bool parse_hex(const char *&s, const char *end, std::uint64_t *out)
{
    std::uint64_t v = 0;
    const char *start = s;
    for (; s < end; ++s) {
        const char c = *s;
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            break;
        v = v << 4 | static_cast<unsigned>(d);
    }
    *out = v;
    return s > start;
}

// exec_only_unreadable() is asked only of a mapping with PROT_EXEC alone.
template <typename F>
bool readable_bits(std::uint64_t vma_flags, F &&exec_only_unreadable)
{
    return (vma_flags & (PROCMAP_QUERY_VMA_READABLE | PROCMAP_QUERY_VMA_WRITABLE)) ||
           ((vma_flags & PROCMAP_QUERY_VMA_EXECUTABLE) && !exec_only_unreadable());
}

} // namespace

Protection protection_in_list(std::string_view list, std::uint64_t addr, std::uint64_t end, bool exec_only_unreadable)
{
    if (end < addr)
        return {};
    // Lines "START-END PERMS ...", in address order.
    Protection p{true, true};
    std::uint64_t a = addr;
    const char *s = list.data(), *stop = list.data() + list.size();
    while (s < stop && a < end) {
        const char *eol = std::find(s, stop, '\n');
        std::uint64_t start = 0, finish = 0;
        const char *c = s;
        if (parse_hex(c, eol, &start) && c < eol && *c == '-' && parse_hex(++c, eol, &finish) && eol - c >= 5 &&
            *c == ' ' && finish > a) {
            if (start > a)
                return {}; // a hole
            const char *perms = c + 1;
            const std::uint64_t bits = (perms[0] == 'r' ? PROCMAP_QUERY_VMA_READABLE : 0) |
                                       (perms[1] == 'w' ? PROCMAP_QUERY_VMA_WRITABLE : 0) |
                                       (perms[2] == 'x' ? PROCMAP_QUERY_VMA_EXECUTABLE : 0);
            p.readable = p.readable && readable_bits(bits, [=] { return exec_only_unreadable; });
            p.writable = p.writable && (bits & PROCMAP_QUERY_VMA_WRITABLE);
            a = finish;
        }
        s = eol + 1;
    }
    return a >= end ? p : Protection{};
}

TargetMemory::TargetMemory(int listener) : listener_(listener)
{
    // Four descriptors per cached thread, within our descriptor limit, with
    // room for our own (the listener, the trace, a lookup's few) beside
    // them.  With very few, one thread is cached at a time; a request that
    // still finds no descriptor fails, it never goes to the kernel.
    constexpr std::size_t reserve = 32;
    rlimit nofile{};
    if (getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY) {
        const auto have = static_cast<std::size_t>(nofile.rlim_cur);
        cache_limit_ = have > reserve + 4 ? std::min<std::size_t>((have - reserve) / 4, 256) : 1;
    }
}

TargetMemory::~TargetMemory()
{
    forget_all();
    close_entry(uncached_);
    end_exec();
}

namespace {

// fstat(2) itself: the C library's fstat is statx on i386, slower and with
// more to copy.  The kernel encodes device numbers as the C library's dev_t
// does (for majors below 4096, all Linux has).
bool raw_fstat(int fd, FileInfo *out)
{
#if defined(__i386__)
    // The kernel's struct stat64: st_dev at 0, st_mode at 16, st_rdev at
    // 32, the 64-bit st_ino at 88.
    unsigned char st[96];
    if (syscall(SYS_fstat64, fd, st) != 0)
        return false;
    std::uint64_t dev = 0, rdev = 0, ino = 0;
    std::uint32_t mode = 0;
    std::memcpy(&dev, st, sizeof dev);
    std::memcpy(&mode, st + 16, sizeof mode);
    std::memcpy(&rdev, st + 32, sizeof rdev);
    std::memcpy(&ino, st + 88, sizeof ino);
    out->dev = static_cast<dev_t>(dev);
    out->ino = static_cast<ino_t>(ino);
    out->mode = static_cast<mode_t>(mode);
    out->rdev = static_cast<dev_t>(rdev);
#else
    struct stat st; // the kernel's layout on x86-64
    if (syscall(SYS_fstat, fd, &st) != 0)
        return false;
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    out->mode = st.st_mode;
    out->rdev = st.st_rdev;
#endif
    return true;
}

} // namespace

Access TargetMemory::file_by_dup(Entry &e, int fd, FileInfo *out, bool *fallback)
{
    // The duplicate lives only while the caller's call is pending (the
    // server closes it before answering), so nothing the caller can see
    // (flock(2), the last close) changes.
    const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, e.pidfd, fd, 0));
    if (copy >= 0) {
        have_getfd_ = 1;
        const int flags = fcntl(copy, F_GETFL);
        if (!raw_fstat(copy, out)) {
            failed_errno_ = errno;
            close(copy);
            return Access::failed;
        }
        out->flags = flags >= 0 ? flags : 0;
        out->path_only = (out->flags & O_PATH) != 0;
        out->dup = copy;
        return Access::ok;
    }
    const int err = errno;
    switch (err) {
    case EBADF: return Access::fault; // the thread lives (the pidfd says) and has no such descriptor
    case ESRCH: return Access::gone;  // the thread this pidfd was opened for has ended
    case EMFILE:
    case ENFILE:
    case ENOMEM: failed_errno_ = err; return Access::failed;
    default:
        // EPERM and the like: the kernel may still show it through /proc;
        // ENOSYS, EINVAL: not on thread pidfds before Linux 6.9.
        if (err != EPERM && have_getfd_ < 0)
            have_getfd_ = 0;
        *fallback = true;
        return Access::fault;
    }
}

Access TargetMemory::file_by_name(Entry &e, const char *name, FileInfo *out)
{
    struct statx st;
    if (statx(e.fds, name, AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &st) != 0)
        return Access::fault;
    out->dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    out->ino = static_cast<ino_t>(st.stx_ino);
    out->mode = st.stx_mode;
    out->rdev = makedev(st.stx_rdev_major, st.stx_rdev_minor);
    // An O_PATH descriptor's flags show only in its fdinfo ("flags:\t0...",
    // octal).  Looked at for the device's files alone (see the server).
    out->path_only = false;
    out->flags = 0;
    char info[32];
    std::snprintf(info, sizeof info, "../fdinfo/%s", name);
    const int fd = openat(e.fds, info, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[256];
        const ssize_t r = ::read(fd, buf, sizeof buf - 1);
        close(fd);
        buf[r > 0 ? r : 0] = '\0';
        if (const char *f = std::strstr(buf, "flags:")) {
            out->flags = static_cast<int>(std::strtoul(f + 6, nullptr, 8));
            out->path_only = (out->flags & O_PATH) != 0;
        }
    }
    return Access::ok;
}

Access TargetMemory::file_of(pid_t tid, std::uint64_t id, int fd, FileInfo *out)
{
    bound_ = nullptr;
    char name[16];
    std::snprintf(name, sizeof name, "%d", fd);
    for (int attempt = 0; attempt < 2; ++attempt) {
        Access why = Access::gone;
        bool fresh = false;
        Entry *e = entry(tid, id, false, &why, &fresh);
        if (!e)
            return why;
        bool fallback = e->pidfd < 0 || have_getfd_ == 0;
        Access a = fallback ? Access::fault : file_by_dup(*e, fd, out, &fallback);
        if (fallback) {
            a = file_by_name(*e, name, out);
            if (a == Access::fault) {
                const int err = errno;
                if (err == EACCES || err == EPERM)
                    return denied_or_gone(id, err); // the thread became non-dumpable since
                if (internal_error(err)) {
                    failed_errno_ = err;
                    return Access::failed;
                }
                // Not found: no such descriptor, or the cached thread has
                // gone (its directory lists nothing).
                if (!fresh && dir_gone(e->fds)) {
                    drop(tid);
                    continue;
                }
            }
        } else if (a == Access::gone) {
            drop(tid); // a cached thread that has ended: look afresh
            if (fresh)
                return Access::gone;
            continue;
        }
        if (a == Access::ok) {
            bound_ = e;
            bound_tid_ = tid;
            bound_id_ = id;
        }
        return a;
    }
    return Access::fault;
}

Access TargetMemory::open_path(const char *name, int *out)
{
    *out = -1;
    if (!bound_)
        return Access::fault;
    *out = openat(bound_->fds, name, O_PATH | O_CLOEXEC);
    if (*out >= 0)
        return Access::ok;
    const int err = errno;
    if (internal_error(err)) {
        failed_errno_ = err;
        return Access::failed;
    }
    if (err == EACCES || err == EPERM) {
        denied_errno_ = err;
        return Access::denied;
    }
    return Access::fault;
}

bool TargetMemory::status(std::string *text)
{
    text->clear();
    if (!bound_)
        return false;
    if (bound_->status < 0)
        bound_->status = openat(bound_->fds, "../status", O_RDONLY | O_CLOEXEC);
    char buf[4096];
    const ssize_t r = bound_->status >= 0 ? pread(bound_->status, buf, sizeof buf, 0) : -1;
    if (r <= 0)
        return false;
    text->assign(buf, static_cast<std::size_t>(r));
    return true;
}

bool TargetMemory::same_credentials(uid_t fsuid, gid_t fsgid, std::uint64_t cap_effective)
{
    if (!bound_ || bound_->pidfd < 0 || have_pidfd_info_ == 0)
        return false;
    pidfd_creds info{};
    info.mask = pidfd_info_creds;
    if (ioctl(bound_->pidfd, PIDFD_GET_INFO, &info) != 0) {
        if (errno == ENOTTY || errno == EINVAL)
            have_pidfd_info_ = 0; // before Linux 6.13
        return false;
    }
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, bound_tid_};
    __user_cap_data_struct d[2];
    if (!(info.mask & pidfd_info_creds) || syscall(SYS_capget, &h, d) != 0)
        return false;
    const std::uint64_t caps = d[0].effective | static_cast<std::uint64_t>(d[1].effective) << 32;
    return info.fsuid == fsuid && info.fsgid == fsgid && caps == cap_effective;
}

bool TargetMemory::read_proc(const char *name, std::string *text)
{
    text->clear();
    if (!bound_)
        return false;
    const int fd = openat(bound_->fds, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    const ssize_t r = ::read(fd, buf, sizeof buf);
    close(fd);
    if (r <= 0)
        return false;
    text->assign(buf, static_cast<std::size_t>(r));
    return true;
}

bool TargetMemory::capable(int cap)
{
    std::string text;
    if (!status(&text))
        return false;
    const std::size_t at = text.find("\nCapEff:");
    return at != std::string::npos && (std::strtoull(text.c_str() + at + 8, nullptr, 16) >> cap & 1) != 0;
}

void TargetMemory::ids_in_namespace(pid_t tid, pid_t *tgid, pid_t *ns_tid)
{
    *tgid = tid;
    *ns_tid = tid;
    std::string text;
    if (!status(&text))
        return;
    const char *buf = text.c_str();
    // The last number of NStgid and NSpid: the ids in the innermost
    // namespace, the caller's own.
    const auto last_of = [&](const char *key, pid_t *v) {
        const char *line = std::strstr(buf, key);
        if (!line)
            return;
        const char *end = std::strchr(line, '\n');
        const char *p = line + std::strlen(key);
        while (p && *p && (!end || p < end)) {
            char *next = nullptr;
            const long n = std::strtol(p, &next, 10);
            if (next == p)
                break;
            *v = static_cast<pid_t>(n);
            p = next;
        }
    };
    last_of("\nNStgid:", tgid);
    last_of("\nNSpid:", ns_tid);
}

Access TargetMemory::read(std::uint64_t addr, void *buf, std::size_t n)
{
    write_ok_ = false;
    if (!bound_)
        return Access::fault;
    bool mm_gone = false;
    const Protection p = protection(*bound_, addr, n, &mm_gone);
    if (mm_gone) {
        // The address space this view was opened on has ended while its
        // thread lives on: nothing to read there.  Look afresh next time.
        drop(bound_tid_);
        return Access::fault;
    }
    if (!p.readable)
        return Access::fault;
    const ssize_t r = addr > static_cast<std::uint64_t>(INT64_MAX) - n
                          ? -1
                          : pread(bound_->mem, buf, n, static_cast<off_t>(addr));
    if (r != static_cast<ssize_t>(n))
        return Access::fault;
    if (!killable_recv && !valid(bound_id_))
        return Access::gone; // interrupted: the caller will ask again
    write_addr_ = addr;
    write_len_ = n;
    write_ok_ = p.writable;
    return Access::ok;
}

Access TargetMemory::write(std::uint64_t addr, const void *buf, std::size_t n)
{
    if (!bound_ || !write_ok_ || addr < write_addr_ || addr - write_addr_ > write_len_ ||
        n > write_len_ - (addr - write_addr_))
        return Access::fault;
    const ssize_t r = pwrite(bound_->mem, buf, n, static_cast<off_t>(addr));
    return r == static_cast<ssize_t>(n) ? Access::ok : Access::fault;
}

Access TargetMemory::peek(pid_t tid, std::uint64_t id, std::uint64_t addr, void *buf, std::size_t n,
                          std::size_t *got)
{
    bound_ = nullptr;
    if (got)
        *got = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Access why = Access::gone;
        bool fresh = false;
        Entry *e = entry(tid, id, true, &why, &fresh);
        if (!e)
            return why;
        const ssize_t r = addr > static_cast<std::uint64_t>(INT64_MAX) - n
                              ? -1
                              : pread(e->mem, buf, n, static_cast<off_t>(addr));
        if (r == 0 && !fresh) {
            // The address space this descriptor was opened on is gone.
            drop(tid);
            continue;
        }
        if (got)
            *got = r > 0 ? static_cast<std::size_t>(r) : 0;
        bound_ = e;
        bound_tid_ = tid;
        bound_id_ = id;
        if (r != static_cast<ssize_t>(n))
            return Access::fault;
        if (!killable_recv && !valid(id))
            return Access::gone;
        return Access::ok;
    }
    return Access::fault;
}

bool TargetMemory::readable(std::uint64_t addr, std::size_t n)
{
    bool mm_gone = false;
    return bound_ && protection(*bound_, addr, n, &mm_gone).readable;
}

// The thread pidfd's information where the kernel has it (a /proc status
// is far dearer to make), else the status's Tgid line.
pid_t TargetMemory::process_of(pid_t tid)
{
    if (have_pidfd_info_ != 0) {
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, tid, PIDFD_THREAD));
        if (pidfd < 0 && errno == ESRCH)
            return -1;
        if (pidfd >= 0) {
            pidfd_creds info{};
            const int rc = ioctl(pidfd, PIDFD_GET_INFO, &info);
            const int err = errno;
            close(pidfd);
            if (rc == 0 && (info.mask & pidfd_info_pid))
                return static_cast<pid_t>(info.tgid);
            if (rc != 0 && err == ESRCH)
                return -1;
            if (rc != 0 && (err == ENOTTY || err == EINVAL))
                have_pidfd_info_ = 0; // before Linux 6.13
        }
    }
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[1024];
    const ssize_t r = ::read(fd, buf, sizeof buf - 1);
    close(fd);
    buf[r > 0 ? r : 0] = '\0';
    const char *tgid = std::strstr(buf, "\nTgid:");
    return tgid ? static_cast<pid_t>(std::strtol(tgid + 6, nullptr, 10)) : 0;
}

void TargetMemory::exec_starting(pid_t tid)
{
    forget_all();
    end_exec();
    // A leader keeps its thread id through exec, and cannot make another
    // request before its exec has returned.  Any other thread that execs
    // takes over the leader's id, which then stands for a new address
    // space: a view of the leader's opened from now until then would
    // outlive it.
    const pid_t tgid = process_of(tid);
    if (tgid < 0 || tgid == tid)
        return; // the thread has gone, or leads its process
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d", static_cast<int>(tid));
    exec_probe_ = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (exec_probe_ >= 0)
        exec_tid_ = tid;
}

bool TargetMemory::valid(std::uint64_t id) { return ioctl(listener_, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0; }

void TargetMemory::close_entry(Entry &e)
{
    for (int *fd : {&e.mem, &e.maps, &e.fds, &e.pidfd, &e.status}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

bool TargetMemory::exited(int pidfd)
{
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

// A /proc/TID directory (or one below it) whose thread has ended lists
// nothing: ENOENT.
bool TargetMemory::dir_gone(int dirfd)
{
    char buf[256];
    lseek(dirfd, 0, SEEK_SET);
    return syscall(SYS_getdents64, dirfd, buf, sizeof buf) < 0 && errno == ENOENT;
}

void TargetMemory::drop(pid_t tid)
{
    bound_ = nullptr;
    if (auto it = cache_.find(tid); it != cache_.end()) {
        close_entry(it->second);
        cache_.erase(it);
    }
}

void TargetMemory::forget_all()
{
    bound_ = nullptr;
    for (auto &[tid, e] : cache_)
        close_entry(e);
    cache_.clear();
}

void TargetMemory::end_exec()
{
    if (exec_probe_ >= 0)
        close(exec_probe_);
    exec_probe_ = -1;
    exec_tid_ = -1;
}

// The exec'ing thread's own id ends when its exec succeeds (it has taken
// the leader's) and when it dies; a system call of its own shows that a
// failed exec has returned (notified()).
bool TargetMemory::exec_pending()
{
    if (exec_tid_ < 0)
        return false;
    if (!dir_gone(exec_probe_))
        return true;
    end_exec();
    return false;
}

Access TargetMemory::denied_or_gone(std::uint64_t id, int err)
{
    if (!valid(id))
        return Access::gone;
    if (err == EACCES || err == EPERM) {
        denied_errno_ = err;
        return Access::denied;
    }
    if (internal_error(err)) {
        failed_errno_ = err;
        return Access::failed;
    }
    return Access::fault;
}

// The thread's view, or nullptr with *why.  need_pidfd: the caller proves
// nothing about the thread itself, so a cached view is used only while the
// thread's pidfd shows it alive.
TargetMemory::Entry *TargetMemory::entry(pid_t tid, std::uint64_t id, bool need_pidfd, Access *why, bool *fresh)
{
    const bool pending = exec_pending();
    if (!pending) {
        if (auto it = cache_.find(tid); it != cache_.end()) {
            Entry &e = it->second;
            if (!need_pidfd || (e.pidfd >= 0 && !exited(e.pidfd))) {
                *fresh = false;
                return &e;
            }
            close_entry(e);
            cache_.erase(it);
        }
        if (cache_.size() >= cache_limit_)
            sweep();
    }
    bound_ = nullptr;
    Entry e;
    char path[48];
    const auto open_of = [&](const char *what, int flags) {
        std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(tid), what);
        return open(path, flags | O_CLOEXEC);
    };
    e.mem = open_of("mem", O_RDWR);
    int err = errno;
    if (e.mem >= 0) {
        e.maps = open_of("maps", O_RDONLY);
        err = errno;
    }
    if (e.maps >= 0) {
        e.fds = open_of("fd", O_RDONLY | O_DIRECTORY);
        err = errno;
    }
    if (e.fds < 0) {
        close_entry(e);
        *why = denied_or_gone(id, err);
        return nullptr;
    }
    e.pidfd = static_cast<int>(syscall(SYS_pidfd_open, tid, PIDFD_THREAD)); // -1 before Linux 6.9
    // The thread id may have been reused before the opens: only a
    // notification that is still pending proves whose they are.
    if (!valid(id)) {
        close_entry(e);
        *why = Access::gone;
        return nullptr;
    }
    *fresh = true;
    if (pending) {
        close_entry(uncached_);
        uncached_ = e;
        return &uncached_;
    }
    return &cache_.emplace(tid, e).first->second;
}

void TargetMemory::sweep()
{
    for (auto it = cache_.begin(); it != cache_.end();) {
        const Entry &e = it->second;
        if (e.pidfd >= 0 ? exited(e.pidfd) : dir_gone(e.fds)) {
            close_entry(it->second);
            it = cache_.erase(it);
        } else {
            ++it;
        }
    }
    if (cache_.size() >= cache_limit_)
        forget_all();
}

// What the caller may do with all of [addr, addr + n): one PROCMAP_QUERY
// per mapping the range touches (usually one).  Without PROCMAP_QUERY
// (before Linux 6.11) the whole mapping list is read instead.
Protection TargetMemory::protection(const Entry &e, std::uint64_t addr, std::size_t n, bool *mm_gone)
{
    Protection p{true, true};
    const std::uint64_t end = addr + n;
    if (end < addr)
        return {};
    if (have_query_ == 0)
        return protection_from_list(e, addr, end);
    for (std::uint64_t a = addr; a < end;) {
        procmap_query q{};
        q.size = sizeof q;
        q.query_addr = a;
        if (ioctl(e.maps, PROCMAP_QUERY, &q) != 0) {
            if (errno == ENOTTY && have_query_ < 0) {
                have_query_ = 0;
                return protection_from_list(e, addr, end);
            }
            *mm_gone = errno == ESRCH;
            return {}; // ENOENT: nothing mapped at a
        }
        have_query_ = 1;
        if (q.vma_start > a || q.vma_end <= a)
            return {};
        p.readable = p.readable && readable_bits(q.vma_flags, [this] { return exec_only_unreadable(); });
        p.writable = p.writable && (q.vma_flags & PROCMAP_QUERY_VMA_WRITABLE);
        a = q.vma_end;
    }
    return p;
}

// Asked once, and only of a mapping with PROT_EXEC alone, which few
// programs have: not every run pays for the probe.
bool TargetMemory::exec_only_unreadable()
{
    if (exec_only_unreadable_ < 0)
        exec_only_unreadable_ = exec_only_is_unreadable();
    return exec_only_unreadable_ != 0;
}

Protection TargetMemory::protection_from_list(const Entry &e, std::uint64_t addr, std::uint64_t end)
{
    if (lseek(e.maps, 0, SEEK_SET) != 0)
        return {};
    list_.resize(std::max<std::size_t>(list_.size(), 64 * 1024));
    std::size_t len = 0;
    for (;;) {
        if (len == list_.size())
            list_.resize(2 * list_.size());
        const ssize_t r = ::read(e.maps, list_.data() + len, list_.size() - len);
        if (r < 0)
            return {};
        if (r == 0)
            break;
        len += static_cast<std::size_t>(r);
    }
    return protection_in_list(std::string_view(list_.data(), len), addr, end, exec_only_unreadable());
}

} // namespace sim
