// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// How the commands call the library: one call with what
// it printed handed to the output, a failure recorded, and the device lock
// that the setters and a raw request that may write hold.
#pragma once

#include "capture.hpp"
#include "firmware.hpp"
#include "output.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <sys/file.h>
#include <utility>

namespace ctl {

// Runs one library call and hands what it printed to out; returns the
// call's status.
template <typename F>
int call(Output &out, F &&f)
{
    std::string printed;
    const int rc = tool::captured(printed, std::forward<F>(f));
    out.library_text(printed);
    return rc;
}

// A query that failed outright: its key is null, the message on stderr.
inline void failed(Output &out, const std::string &key, const std::string &what, int rc)
{
    out.set(key, nullptr);
    out.error(what, rc);
}

// An exclusive flock on the device's open file, held around a setter's read
// and write so that talvorinctl processes (and any program that takes the
// same lock) never interleave two read-modify-writes.  Released on close
// too, so an exit in between cannot leave it held.
class DeviceLock {
public:
    explicit DeviceLock(int fd) : fd_(fd)
    {
        int rc;
        while ((rc = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        error_ = rc == 0 ? 0 : errno;
    }
    ~DeviceLock()
    {
        if (error_ == 0)
            flock(fd_, LOCK_UN);
    }
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;
    // 0, or why the lock could not be taken.
    int error() const { return error_; }

    // Reports that the lock could not be taken: key null, the failure
    // named what.
    void report(Output &out, const std::string &key, const std::string &what) const
    {
        out.set(key, nullptr);
        out.failure(what, std::string("cannot lock the device: ") + std::strerror(error_), nullptr);
    }

private:
    int fd_;
    int error_;
};

// Runs a setter under the device lock; returns its status, or reports that
// the lock failed (no request made) and returns nullopt.  Through the
// service, which takes the same lock around its own changes, there is no
// device to lock here.
template <typename F>
std::optional<int> locked(Firmware &fw, Output &out, const std::string &key, const std::string &what, F &&f)
{
    if (fw.fd() < 0)
        return call(out, std::forward<F>(f));
    DeviceLock lock(fw.fd());
    if (lock.error() != 0) {
        lock.report(out, key, what);
        return std::nullopt;
    }
    return call(out, std::forward<F>(f));
}

// What raw and dump, which need the node itself, report through the service.
inline void needs_device(Output &out, const std::string &key, const std::string &what)
{
    out.set(key, nullptr);
    out.failure(what, "needs the device node; talvorind makes no raw requests", nullptr);
}

} // namespace ctl
