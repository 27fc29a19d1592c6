// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The service's log: one line per event on standard error, with the
// syslog priority as a "<N>" prefix when standard error is the journal.
#pragma once

#include <chrono>
#include <syslog.h>

namespace svc {

// printf's format, which the compiler checks against the arguments (a
// parameter pack could not be checked).
void log(int priority, const char *format, ...) // NOLINT(cert-dcl50-cpp)
    __attribute__((format(printf, 2, 3)));

// What any caller can make happen as often as it likes (a refused or
// spoofed request) is logged through here: at most caller_burst such lines
// per caller_interval, all of them together.  The lines dropped are counted
// and reported, with the last of them, by the first such line after the
// interval and by log_dropped().
inline constexpr unsigned caller_burst = 10;
inline constexpr std::chrono::seconds caller_interval{10};
void log_caller(int priority, const char *format, ...) // NOLINT(cert-dcl50-cpp)
    __attribute__((format(printf, 2, 3)));

// Reports the lines log_caller() has dropped and not yet reported (at exit).
void log_dropped();

} // namespace svc
