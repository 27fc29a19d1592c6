// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorinctl as a library: the whole tool behind one call, for its main()
// and for the fuzz target.
#pragma once

namespace ctl {

// Runs the command line argv and returns the exit status: 0 success, 1 an
// operation failed, 2 a usage error, 3 a dump in which some queries failed.
int main(int argc, char **argv);

} // namespace ctl
