// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// `talvorinctl --version` and `talvorinctl -V`, answered before the C++
// runtime starts.  glibc calls an executable's constructors with argc, argv
// and envp, and this one runs first (priority 101), before the static
// initialisation of the standard streams, the locale and CLI11 that would
// otherwise be most of what the version costs over a C program printing the
// same.  It uses only the C library, and is linked into the executable
// alone: any other command line, and every other libc, goes to ctl::main,
// which prints the same text.
#include "streams.hpp"
#include "talvorin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __GLIBC__

namespace {

[[gnu::constructor(101)]] void version_before_start(int argc, char **argv, char **)
{
    if (argc != 2 || (std::strcmp(argv[1], "--version") != 0 && std::strcmp(argv[1], "-V") != 0))
        return;
    const bool stdout_closed = tool::open_standard_descriptors();
    tool::report_broken_pipes();
    talvorin_Info info{};
    talvorin_GetInfo(&info);
    std::printf("talvorinctl " TALVORINCTL_VERSION " (library %s)\n", info.szLibVersion);
    std::exit(tool::finish_stdout("talvorinctl", stdout_closed));
}

} // namespace

#endif
