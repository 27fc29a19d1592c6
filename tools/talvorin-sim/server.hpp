// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The notification loop: every notification the filter raises is handed to
// one handler, which returns a Verdict; answer() is the one place that
// sends it, so each notification is answered exactly once.
#pragma once

#include "responder.hpp"
#include "run_options.hpp"
#include "target_memory.hpp"
#include "trace.hpp"
#include "verdict.hpp"

#include <linux/seccomp.h>

#include <atomic>
#include <string>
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
    Verdict open_call(const seccomp_notif &n, int dirfd, std::uint64_t path_addr, std::uint64_t flags);
    Verdict ioctl_call(const seccomp_notif &n, int fd, std::uint64_t addr);

    bool is_device(pid_t tid, int dirfd, const std::string &path);
    void report_denied(pid_t tid);
    Access write_reply(std::uint64_t addr, const smapi_block &req, const smapi_block &reply, bool whole);

    const RunOptions &opts_;
    Responder &responder_;
    int listener_;
    int device_;
    dev_t device_dev_{};
    ino_t device_ino_{};
    bool denied_reported_ = false;
    TargetMemory mem_;
    trace::Writer trace_;
    std::string device_path_;
    bool real_node_ = false;
    dev_t real_dev_{};
    ino_t real_ino_{};
    std::vector<unsigned char> req_, resp_;
};

} // namespace sim
