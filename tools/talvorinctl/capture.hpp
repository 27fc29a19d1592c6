// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Collects what the library prints on standard output during one call.
#pragma once

#include <cerrno>
#include <string>
#include <utility>

namespace ctl {

// While alive, file descriptor 1 points at an anonymous memory file; take()
// puts the real standard output back and returns what was written.  If no
// memory file can be made, nothing is redirected and take() returns "".
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    std::string take();

private:
    int mem_ = -1;
    int saved_ = -1;
};

// Calls f() (a library call returning a status) with its standard output
// captured into text.  errno starts at 0: an ioctl that returns a positive
// value leaves errno as it was, and such a failure should read the same
// every time.
template <typename F>
int captured(std::string &text, F &&f)
{
    StdoutCapture cap;
    errno = 0;
    const int rc = std::forward<F>(f)();
    text = cap.take();
    return rc;
}

} // namespace ctl
