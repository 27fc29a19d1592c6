// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The notification loop: every notification the filter raises is handed to
// one handler, which returns a Verdict; answer() is the one place that
// sends it, so each notification is answered exactly once.
#pragma once

#include "launch.hpp"
#include "responder.hpp"
#include "target_memory.hpp"

#include <linux/seccomp.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sim {

// What becomes of one notification.
struct Verdict {
    enum Kind : std::uint8_t {
        proceed, // the kernel carries the call out as if never intercepted
        value,   // the call returns val
        error,   // the call fails with errno err
        add_fd,  // the call returns a new descriptor of srcfd (atomically)
        gone,    // the caller no longer waits: nothing to send
    };
    Kind kind = proceed;
    std::int64_t val = 0;
    int err = 0;
    int srcfd = -1;
    bool cloexec = false;
    bool close_src = false; // srcfd is ours to close once answered

    static Verdict to_kernel() { return {}; }
    static Verdict returns(std::int64_t v) { return {.kind = value, .val = v}; }
    static Verdict fails(int e) { return {.kind = error, .err = e}; }
    static Verdict new_fd(int src, bool close_on_exec) { return {.kind = add_fd, .srcfd = src, .cloexec = close_on_exec}; }
    // A descriptor opened for this answer alone: closed once it is sent.
    static Verdict new_own_fd(int src, bool close_on_exec)
    {
        return {.kind = add_fd, .srcfd = src, .cloexec = close_on_exec, .close_src = true};
    }
    static Verdict caller_gone() { return {.kind = gone}; }
};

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

    const TraceStats &trace_stats() const { return trace_; }

private:
    bool hung_up();
    void answer(std::uint64_t id, const Verdict &v);

    Verdict handle(const seccomp_notif &n);
    Verdict open_call(const seccomp_notif &n, int dirfd, std::uint64_t path_addr, std::uint64_t flags);
    Verdict ioctl_call(const seccomp_notif &n, int fd, std::uint64_t addr);

    bool is_device(pid_t tid, int dirfd, const std::string &path);
    void report_denied(pid_t tid);
    Access write_reply(std::uint64_t addr, const smapi_block &req, const smapi_block &reply, bool whole);
    void trace(pid_t tid, int fd, const smapi_block &req, const smapi_block &reply, const Outcome &o);
    void write_trace(std::string line, bool request);
    bool serve_with_control(const std::atomic<bool> &done);

    const RunOptions &opts_;
    Responder &responder_;
    bool trace_started_ = false; // the version line is out
    int listener_;
    int device_;
    dev_t device_dev_{};
    ino_t device_ino_{};
    bool denied_reported_ = false;
    bool served_request_ = false; // the last notification was a device request
    TargetMemory mem_;
    std::string device_path_;
    bool real_node_ = false;
    dev_t real_dev_{};
    ino_t real_ino_{};
    std::vector<unsigned char> req_, resp_;
    TraceStats trace_;
};

} // namespace sim
