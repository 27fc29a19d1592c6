// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The service's log: one line per event on standard error, with the
// syslog priority as a "<N>" prefix when standard error is the journal.
#pragma once

#include <syslog.h>

namespace svc {

// printf's format, which the compiler checks against the arguments (a
// parameter pack could not be checked).
void log(int priority, const char *format, ...) // NOLINT(cert-dcl50-cpp)
    __attribute__((format(printf, 2, 3)));

} // namespace svc
