// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "log.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace svc {

void log(int priority, const char *format, ...) // NOLINT(cert-dcl50-cpp): see log.hpp
{
    // systemd sets JOURNAL_STREAM when standard error is a journal stream.
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    char line[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (journal)
        std::fprintf(stderr, "<%d>%s\n", priority, line);
    else
        std::fprintf(stderr, "talvorind: %s\n", line);
}

} // namespace svc
