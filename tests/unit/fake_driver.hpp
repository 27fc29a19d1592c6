// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The fake driver: an ioctl() defined in the test executable, to which the
// library's call binds at run time.  While armed it records every block it
// is handed and answers from a per-test script; a request with no scripted
// answer fails the running test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace fake {

using Bytes = std::array<std::uint8_t, 16>;

// One scripted answer: what the driver writes into the caller's block (or
// nothing), the value ioctl returns and the errno it leaves.
struct Reply {
    std::optional<Bytes> block;
    int ret = 0;
    int err = 0; // kLeaveErrno: errno stays as the caller left it
};
constexpr int kLeaveErrno = -1;

// One request as the driver saw it.
struct Call {
    int fd;
    unsigned long request;
    const void *arg;
    Bytes block;   // the 16 bytes on entry
};

void arm();            // start recording; clears script and log
void disarm();         // stop; later ioctl calls go to the kernel
void reset();          // clear script and log between table rows
void script(const Reply &reply);
std::size_t pending(); // scripted answers not yet used
const std::vector<Call> &calls();

} // namespace fake
