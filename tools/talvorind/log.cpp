// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "log.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace svc {

namespace {

// Formats messages and writes each as one line to standard error, with a limit on those that
// callers cause. log() writes at once; log_caller() counts lines in a window shared by all its
// uses and, once that is full, keeps just a count and the latest line. log_dropped() turns these
// into one summary, sent through log() so that the limit cannot hold it back.
void write_line(int priority, const char *line)
{
    // systemd sets JOURNAL_STREAM when standard error is a journal stream.
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    if (journal)
        std::fprintf(stderr, "<%d>%s\n", priority, line);
    else
        std::fprintf(stderr, "talvorind: %s\n", line);
}

struct CallerWindow {
    std::chrono::steady_clock::time_point start{};
    unsigned written = 0;
    unsigned long dropped = 0;
    int last_priority = LOG_INFO;
    std::string last; // the last line dropped
};

CallerWindow &window()
{
    static CallerWindow w;
    return w;
}

} // namespace

void log(int priority, const char *format, ...) // NOLINT(cert-dcl50-cpp): see log.hpp
{
    char line[1024];
    va_list ap;
    va_start(ap, format);
    // A message over 1023 bytes is cut to fit; the result is still terminated.
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    write_line(priority, line);
}

void log_caller(int priority, const char *format, ...) // NOLINT(cert-dcl50-cpp): see log.hpp
{
    char line[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    CallerWindow &w = window();
    const auto now = std::chrono::steady_clock::now();
    if (now - w.start >= caller_interval) {
        // Reported before this line, so the log keeps its order: after 12 lines in one window, 10
        // were written and the summary counts 2.
        log_dropped();
        w.start = now;
        w.written = 0;
    }
    if (w.written < caller_burst) {
        ++w.written;
        write_line(priority, line);
        return;
    }
    ++w.dropped;
    w.last_priority = priority;
    w.last = line;
}

void log_dropped()
{
    CallerWindow &w = window();
    if (w.dropped == 0)
        return;
    log(w.last_priority, "dropped %lu lines that callers caused, more than %u in %lld s; the last: %s", w.dropped,
        caller_burst, static_cast<long long>(caller_interval.count()), w.last.c_str());
    w.dropped = 0;
    w.last.clear();
}

} // namespace svc
