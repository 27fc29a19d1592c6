#include "target_memory.hpp"

#include <linux/seccomp.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "seccomp_compat.hpp"

static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64: target addresses are 64-bit");

#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL
#endif

namespace sim {

TargetMemory::~TargetMemory()
{
    forget_all();
    close_entry(uncached_);
}

Access TargetMemory::read(pid_t tid, std::uint64_t id, std::uint64_t addr, void *buf, std::size_t n,
                          std::size_t *got)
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

Access TargetMemory::write(std::uint64_t addr, const void *buf, std::size_t n)
{
    if (!last_)
        return Access::fault;
    const ssize_t r = addr > INT64_MAX ? -1 : pwrite(last_->mem, buf, n, static_cast<off_t>(addr));
    return r == static_cast<ssize_t>(n) ? Access::ok : Access::fault;
}

void TargetMemory::forget_all()
{
    last_ = nullptr;
    for (auto &[tid, e] : cache_)
        close_entry(e);
    cache_.clear();
}

bool TargetMemory::valid(std::uint64_t id) { return ioctl(listener_, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0; }

void TargetMemory::close_entry(Entry &e)
{
    if (e.mem >= 0)
        close(e.mem);
    if (e.pidfd >= 0)
        close(e.pidfd);
}

bool TargetMemory::exited(int pidfd)
{
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

void TargetMemory::drop(pid_t tid)
{
    last_ = nullptr;
    if (auto it = cache_.find(tid); it != cache_.end()) {
        close_entry(it->second);
        cache_.erase(it);
    }
}

// The thread's descriptor, or nullptr with *why: gone when the request is
// no longer pending, fault when its memory cannot be opened.
TargetMemory::Entry *TargetMemory::entry(pid_t tid, std::uint64_t id, Access *why)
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

void TargetMemory::sweep()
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

} // namespace sim
