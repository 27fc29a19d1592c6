// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorinctl: read and change the firmware settings of a portable computer
// through libtalvorin, for people (aligned text) and scripts (--json).
#include "cli.hpp"

int main(int argc, char **argv) { return ctl::main(argc, argv); }
