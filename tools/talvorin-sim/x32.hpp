// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Whether the running kernel serves x32 system calls.  A kernel built
// without them, or booted with them off, answers ENOSYS; the filter is
// evaluated before that, so the simulator sees such calls all the same
// and must leave them to the kernel's answer.
#pragma once

namespace sim {

// Found once, at the first call: an x86-64 simulator makes one x32 call
// (getpid) itself; a 32-bit one cannot, and runs a tiny x86-64 program
// that makes it and exits 0 when it was served, 1 when ENOSYS came back.
// True where that cannot be run (a kernel that cannot run it sends no x32
// call either): serving the calls is the safe side.
bool kernel_serves_x32();

} // namespace sim
