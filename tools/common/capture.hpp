// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// What the library prints on standard output during one call (its BCD
// warnings, through printf), collected instead of printed.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tool {

// While alive, stdio's standard output (the stdout stream, which printf
// writes to) is a memory stream of this process; take() puts the real one
// back and returns what was written.  No system call is made: the
// descriptor and what is buffered for it are left alone.  Not for threads:
// stdout is one variable of the process.  If no memory stream can be made,
// nothing is redirected and take() returns "".
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    std::string take();

private:
    bool active_ = false;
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

// The lines of captured text, without their newlines.
std::vector<std::string> lines_of(std::string_view text);

} // namespace tool
