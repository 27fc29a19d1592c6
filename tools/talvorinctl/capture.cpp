// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "capture.hpp"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ctl {

StdoutCapture::StdoutCapture()
{
    // What is buffered so far belongs to the real standard output.
    std::fflush(stdout);
    // Both descriptors are closed on exec, so a program started meanwhile inherits neither.
    mem_ = memfd_create("talvorinctl-stdout", MFD_CLOEXEC);
    if (mem_ < 0)
        return;
    // The copy is numbered 3 or higher, so it cannot land on a standard descriptor that happens to
    // be closed.
    saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(mem_, STDOUT_FILENO) < 0) {
        if (saved_ >= 0)
            close(saved_);
        close(mem_);
        // Either both are held or both are -1, so take() tests mem_ alone.
        saved_ = mem_ = -1;
    }
}

std::string StdoutCapture::take()
{
    std::string text;
    if (mem_ < 0)
        return text;
    // Flushed before the switch back, or buffered library text would reach the real output.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    // pread() keeps its own offset, as the writes left the file's at the end.
    while ((n = pread(mem_, buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    close(mem_);
    saved_ = mem_ = -1;
    return text;
}

StdoutCapture::~StdoutCapture()
{
    // Does nothing after an earlier take(), which left mem_ at -1.
    take();
}

} // namespace ctl
