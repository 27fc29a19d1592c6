// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorin-sim's command line: [OPTIONS] [--] COMMAND [ARGS...] or
// --connect SOCKET [LINE...], parsed with
// getopt_long (the simulator starts with every command it runs), usage
// errors in the words of talvorinctl's.
#pragma once

#include "run_options.hpp"

#include <optional>
#include <string>
#include <vector>

namespace sim {


// What the command line asks for.
struct CommandLine {
    RunOptions run;           // the device made absolute, the command
    std::string profile_path; // each "" when not given
    std::string save_path;
    std::string trace_path;
    std::string replay_path;
    bool replay_any_order = false; // --replay-order=any
    std::string control_path;
    std::vector<std::string> fail_specs;
    DeviceNode device_node; // --device-owner, --device-group, --device-mode
    bool passthrough = false;
    bool stdout_closed = false; // given before parsing: descriptor 1 was closed at start
    unsigned closed_standard = 0; // and bit N: descriptor N was (stood in for by /dev/null)
    std::optional<std::string> connect_path; // --connect: a client, not a run
    std::vector<std::string> connect_lines;  // its LINEs (none: standard input's)
};

// Parses argv into *out.  nullopt when the run is to go ahead; otherwise the
// exit status, --help or --version printed or a usage error reported.
std::optional<int> parse_command_line(int argc, char **argv, CommandLine *out);

// Reports a usage error and returns exit_sim_failure.
int usage_error(const std::string &why);

} // namespace sim
