// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The notification loop: every notification the filter raises is handed to
// one handler, which returns a Verdict; answer() is the one place that
// sends it, so each notification is answered exactly once.
#pragma once

#include "caller_open.hpp"
#include "credentials.hpp"
#include "filter.hpp"
#include "resolve.hpp"
#include "responder.hpp"
#include "run_options.hpp"
#include "target_memory.hpp"
#include "trace.hpp"
#include "verdict.hpp"

#include <linux/seccomp.h>

#include <atomic>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace sim {

class Server {
public:
    // device is a descriptor of the inode behind every simulated
    // descriptor; each simulated open is a new open file of it.
    Server(const RunOptions &opts, Responder &responder, int listener, int device);
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Sizes the buffers and sets the listener's flags.  False (with a
    // message) when the kernel refuses.
    bool prepare(bool killable_recv);

    // Serves until the last target has gone (done set, or the listener
    // hung up).  False on a failure of our own.
    bool serve(const std::atomic<bool> &done);

    const trace::Stats &trace_stats() const { return trace_.stats(); }

private:
    bool hung_up();
    void answer(std::uint64_t id, const Verdict &v);

    Verdict handle(const seccomp_notif &n);
    // mode: the caller's for a file it creates; resolve_flags: openat2's
    // RESOLVE_ bits, or nullptr.
    Verdict open_call(const seccomp_notif &n, int dirfd, std::uint64_t path_addr, std::uint64_t flags, mode_t mode,
                      const std::uint64_t *resolve_flags = nullptr);
    Verdict openat2_call(const seccomp_notif &n, int dirfd, std::uint64_t path_addr, std::uint64_t how_addr,
                         std::uint64_t size, std::uint64_t largefile);
    Verdict ioctl_call(const seccomp_notif &n, int fd, std::uint64_t addr);
    // acct, swapon or swapoff; swap_flags: swapon's flags.
    Verdict kernel_open_call(const seccomp_notif &n, Call call, std::uint64_t path_addr, std::uint64_t swap_flags);
    // The path of an open-like call read from the caller, or the call's
    // verdict where it cannot be read.
    std::optional<Verdict> read_path(const seccomp_notif &n, std::uint64_t path_addr, std::string *path);
    // The verdict for what reaches_device() gave, but 0 and 1 (nothing).
    std::optional<Verdict> device_verdict(pid_t tid, int reached);
    std::optional<Verdict> open_elsewhere(const seccomp_notif &n, const std::string &path, std::uint64_t flags,
                                          mode_t mode, const Credentials &who, Resolved &r, int attempt);
    int terminal_refusal(const struct stat &st);
    Verdict foreign_request(pid_t tid, const FileInfo &file, std::uint64_t addr);
    // A generic ioctl request or a shared mapping: on the device, the
    // answer of a node without them; elsewhere the kernel's.
    Verdict node_call(const seccomp_notif &n, int fd, Call call);

    // Whether the caller's open reaches the device: 1 yes, 0 no (r is then
    // what the lookup reached, or EBADF for a directory descriptor that is
    // not open), 2 when the kernel keeps the caller's directories from us
    // (not dumpable), 3 when it does but the caller's permissions refuse it
    // (errno refusal_), or -errno when we cannot tell (then the open must
    // fail).
    int reaches_device(pid_t tid, int dirfd, const std::string &path, std::uint64_t flags,
                       const std::uint64_t *resolve_flags, Resolved &r);
    void lookup(pid_t tid, Caller &c, const std::string &path, bool follow, std::uint64_t asked, Resolved &r);
    int refusal(pid_t tid, Caller &c, const std::string &path, bool follow, std::uint64_t asked, const Resolved &r,
                std::uint64_t flags);
    void report_denied(pid_t tid);
    Verdict denied_open();
    Verdict internal_failure(pid_t tid, int err);
    Access write_reply(std::uint64_t addr, const smapi_block &req, const smapi_block &reply, bool whole);
    bool serve_with_control(const std::atomic<bool> &done);

    const RunOptions &opts_;
    Responder &responder_;
    int listener_;
    int device_;
    bool denied_reported_ = false;
    bool served_request_ = false; // the last notification was a device request
    bool failure_reported_ = false;
    TargetMemory mem_;
    trace::Writer trace_;
    DeviceId device_id_;
    Root our_root_;
    Credentials own_ = own_credentials();
    int refusal_ = 0;
    long own_tty_ = -1; // our controlling terminal, once asked for
    std::vector<unsigned char> req_, resp_;
};

} // namespace sim
