// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The caller's memory, descriptors and liveness, as the driver would see
// them: the block is copied in and out only where the caller itself could
// read and write it, and only ever in the caller's own address space.
//
// Per calling thread the simulator keeps /proc/TID/mem (64-bit offsets, so
// a 32-bit simulator serves 64-bit targets), /proc/TID/maps and
// /proc/TID/fd.  Each is bound at open to that thread (its address space,
// its descriptor table): once one SECCOMP_IOCTL_NOTIF_ID_VALID after the
// opens has shown that the thread was the caller throughout, a reused
// thread id can never redirect them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace sim {

// What the caller may do with every byte of a range, as its own user copies
// would find it.
struct Protection {
    bool readable = false, writable = false;
};

// The protection of [addr, end) by a mapping list in the form of
// /proc/PID/maps: nothing where a byte is not mapped.  x86 user copies read
// any page mapped readable, writable or (unless exec_only_unreadable, as
// with protection keys) executable, and write only writable ones.
Protection protection_in_list(std::string_view list, std::uint64_t addr, std::uint64_t end,
                              bool exec_only_unreadable);

enum class Access {
    ok,
    fault,  // not there: no such memory or descriptor, or the caller may not access it
    gone,   // the request is no longer pending: nobody to answer
    denied, // the kernel keeps the caller from us (not dumpable): see denied_errno()
    failed, // the simulator itself failed (out of descriptors, say): see failed_errno()
};

// The file behind a caller's descriptor.
struct FileInfo {
    dev_t dev{};
    ino_t ino{};
    mode_t mode{};
    dev_t rdev{};
    bool path_only = false; // an O_PATH descriptor, which can make no request
    int flags = 0;          // its file status flags and access mode (O_RDWR, ...)
    // A duplicate of the caller's open file (pidfd_getfd), the receiver's to
    // close before the call is answered; -1 where the file was looked at by
    // its /proc name.
    int dup = -1;
};

class TargetMemory {
public:
    explicit TargetMemory(int listener);
    ~TargetMemory();
    TargetMemory(const TargetMemory &) = delete;
    TargetMemory &operator=(const TargetMemory &) = delete;

    // The file behind descriptor fd of thread tid, the sender of
    // notification id; fault when fd is not open.  Binds the thread for
    // read() and write().  Looked at through a duplicate taken with
    // pidfd_getfd(2) from the thread's pidfd, which fails once that thread
    // has ended (so a reused thread id is never taken for it) and is closed
    // again before the call is answered; where that is refused, through
    // the thread's own /proc/TID/fd, which lists nothing once it has ended.
    Access file_of(pid_t tid, std::uint64_t id, int fd, FileInfo *out);

    // The bound thread's /proc/TID/status, whole (read again on the
    // descriptor kept for it: each read at offset 0 is the status now).
    bool status(std::string *text);

    // Whether the bound thread's file-system ids and effective capabilities
    // are own's, asked cheaply (the thread's pidfd and capget(2)); false
    // also where that cannot be told (then see status()).
    bool same_credentials(uid_t fsuid, gid_t fsgid, std::uint64_t cap_effective);

    // The bound thread's file name (relative to /proc/TID/fd), up to 4 KiB.
    bool read_proc(const char *name, std::string *text);

    // Whether the bound thread has capability cap in its effective set
    // (false when that cannot be read).
    bool capable(int cap);

    // Copies n bytes at addr in from the bound thread, as the kernel's
    // user copy would: fault, with nothing read, unless the caller could
    // read all of them.  Notes whether it could also write them all.
    Access read(std::uint64_t addr, void *buf, std::size_t n);

    // Copies n bytes to addr in the bound thread, within the range of the
    // last read(): fault, with nothing written, unless the caller could
    // write all of that range.
    Access write(std::uint64_t addr, const void *buf, std::size_t n);

    // Up to n bytes at addr from thread tid, the sender of notification id,
    // whatever the protection (a path to look at): a short read returns
    // fault with *got set.  Binds the thread for readable().
    Access peek(pid_t tid, std::uint64_t id, std::uint64_t addr, void *buf, std::size_t n, std::size_t *got);

    // Whether the thread of the last successful peek() could read all n
    // bytes at addr itself.
    bool readable(std::uint64_t addr, std::size_t n);

    // An O_PATH descriptor of what name leads to from the /proc/TID/fd of
    // the thread of the last successful peek(): "N" its descriptor N,
    // "../cwd" and "../root" its directories.  fault when there is none.
    Access open_path(const char *name, int *out);

    // The thread's process and thread ids in its own pid namespace.
    void ids_in_namespace(pid_t tid, pid_t *tgid, pid_t *ns_tid);

    // Thread tid is about to exec: its address space is about to change.
    void exec_starting(pid_t tid);

    // Thread tid made a system call, so any exec of its own has returned.
    void notified(pid_t tid)
    {
        if (tid == exec_tid_)
            end_exec();
    }

    // SECCOMP_IOCTL_NOTIF_ID_VALID: the notification is still pending.
    bool valid(std::uint64_t id);

    // errno of the last denied access.
    int denied_errno() const { return denied_errno_; }

    // errno of the last failed access.
    int failed_errno() const { return failed_errno_; }

    // With SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV a received notification
    // ends only with our answer or the thread's death, so a live thread
    // stands for SECCOMP_IOCTL_NOTIF_ID_VALID.
    bool killable_recv = false;

private:
    struct Entry {
        int mem = -1;   // /proc/TID/mem
        int maps = -1;  // /proc/TID/maps
        int fds = -1;   // /proc/TID/fd
        int pidfd = -1; // the thread, where thread pidfds exist
        int status = -1; // /proc/TID/status, once asked for
    };

    static void close_entry(Entry &e);
    static bool exited(int pidfd);
    static bool dir_gone(int dirfd);
    void drop(pid_t tid);
    void forget_all();
    void end_exec();
    bool exec_pending();
    Entry *entry(pid_t tid, std::uint64_t id, bool need_pidfd, Access *why, bool *fresh);
    Access denied_or_gone(std::uint64_t id, int err);
    Access file_by_dup(Entry &e, int fd, FileInfo *out, bool *fallback);
    static Access file_by_name(Entry &e, const char *name, FileInfo *out);
    void sweep();
    Protection protection(const Entry &e, std::uint64_t addr, std::size_t n, bool *mm_gone);
    Protection protection_from_list(const Entry &e, std::uint64_t addr, std::uint64_t end);
    // Whether PROT_EXEC alone keeps the kernel's user copies out (protection
    // keys): probed on the first mapping that has it alone.
    bool exec_only_unreadable();
    // The process (thread group) id of thread tid: -1 once it has gone, 0
    // when it cannot be told.
    pid_t process_of(pid_t tid);

    int listener_;
    std::size_t cache_limit_ = 256;
    std::unordered_map<pid_t, Entry> cache_;
    Entry uncached_; // used for one request only (while an exec is pending)
    Entry *bound_ = nullptr;
    pid_t bound_tid_ = -1;
    std::uint64_t bound_id_ = 0;
    // What the last read() found writable.
    std::uint64_t write_addr_ = 0;
    std::size_t write_len_ = 0;
    bool write_ok_ = false;
    int denied_errno_ = 0;
    int failed_errno_ = 0;
    int have_getfd_ = -1; // pidfd_getfd on thread pidfds: -1 not yet tried, 0 no, 1 yes
    int have_query_ = -1;           // PROCMAP_QUERY: -1 not yet tried, 0 no, 1 yes
    int have_pidfd_info_ = -1;      // PIDFD_GET_INFO: -1 not yet known, 0 no
    int exec_only_unreadable_ = -1; // PROT_EXEC alone denies reads (protection keys): -1 not yet asked
    // A thread other than its process's leader is in exec: when it
    // succeeds it takes over the leader's thread id, with a new address
    // space, so until it is over nothing is cached.
    pid_t exec_tid_ = -1;
    int exec_probe_ = -1; // /proc/TID of that thread
    std::vector<char> list_; // /proc/TID/maps text, without PROCMAP_QUERY
};

} // namespace sim
