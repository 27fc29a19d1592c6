// The caller's memory and whether the caller is still there: the block and
// paths are read and written through /proc/TID/mem, 64-bit offsets, so a
// 32-bit simulator serves 64-bit targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <unordered_map>

namespace sim {

enum class Access { ok, fault, gone };

// /proc/TID/mem descriptors, kept per thread: opening one costs more than the
// rest of a request.  A cached descriptor is trusted only while the thread's
// pidfd says the thread it was opened for is alive (thread ids are reused);
// exec replaces the address space, so every exec empties the cache.
class TargetMemory {
public:
    explicit TargetMemory(int listener) : listener_(listener) {}
    ~TargetMemory();
    TargetMemory(const TargetMemory &) = delete;
    TargetMemory &operator=(const TargetMemory &) = delete;

    // Reads n bytes at addr from thread tid, the sender of notification id.
    // A short read returns fault with *got set.
    Access read(pid_t tid, std::uint64_t id, std::uint64_t addr, void *buf, std::size_t n, std::size_t *got = nullptr);

    // Writes through the descriptor of the last successful read.
    Access write(std::uint64_t addr, const void *buf, std::size_t n);

    void forget_all();

    // SECCOMP_IOCTL_NOTIF_ID_VALID: the notification is still pending.
    bool valid(std::uint64_t id);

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

    static void close_entry(Entry &e);
    static bool exited(int pidfd);
    void drop(pid_t tid);
    Entry *entry(pid_t tid, std::uint64_t id, Access *why);
    void sweep();

    static constexpr std::size_t cache_limit = 256;
    int listener_;
    std::unordered_map<pid_t, Entry> cache_;
    Entry uncached_;
    Entry *last_ = nullptr;
};

} // namespace sim
