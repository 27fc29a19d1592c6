// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "command_line.hpp"

#include "files.hpp"
#include "messages.hpp"
#include "streams.hpp"
#include "suggest.hpp"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace sim {

// Returns the exit status besides printing, so that a check in parse_command_line can report and
// stop in one statement, "return usage_error(...)". The reason goes first, then the usage line and
// the hint, all worded with prog.
int usage_error(const std::string &why)
{
    tool::complain(prog, why);
    std::fprintf(stderr, "usage: %s [OPTIONS] [--] COMMAND [ARGS...]\n", prog);
    tool::usage_hint(prog);
    return sim::exit_sim_failure;
}

namespace {

// --help and --version: the text, or exit 1 when standard output cannot
// take it (a full disk, a closed descriptor: see stdout_closed).
int print(const std::string &text, bool stdout_closed)
{
    // Tested before any write is tried, so no errno exists yet and EBADF is put into words by
    // hand.
    if (stdout_closed) {
        tool::complain(prog, std::string("standard output: ") + std::strerror(EBADF));
        return 1;
    }
    tool::report_broken_pipes(); // no command is run after this

    // errno is read straight after a failed write_all; a call put between the two could overwrite
    // it.
    if (tool::write_all(STDOUT_FILENO, text))
        return 0;
    tool::report_stdout_error(prog, errno);
    return 1;
}

// The options, parsed by getopt_long: the simulator starts with every
// command it runs, and a command-line library's static set-up and code took
// a sixth of that.
enum : int {
    // Numbered from 256, above every character value, so that a long option's code cannot collide
    // with 'h', 'V' or getopt's own '?' and ':'.
    opt_device = 256, opt_profile, opt_save, opt_fail, opt_trace, opt_replay, opt_replay_order, opt_passthrough,
    opt_no_sync, opt_control, opt_connect,
    // Must stay the last enumerator: the codes after it are taken by opt_device_node + index, and
    // a name added behind it would share a number with one of them.
    opt_device_node // + the index in node_attributes
};
// With a null flag pointer in each entry, getopt_long returns the fourth field and reports the
// entry's position through index, which the parser uses to look up the full name. The entry with
// the null name ends the table both for getopt_long and for the loop in unknown().
const option options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"device", required_argument, nullptr, opt_device},
    {"profile", required_argument, nullptr, opt_profile},
    {"save", required_argument, nullptr, opt_save},
    {"fail", required_argument, nullptr, opt_fail},
    {"trace", required_argument, nullptr, opt_trace},
    {"replay", required_argument, nullptr, opt_replay},
    {"replay-order", required_argument, nullptr, opt_replay_order},
    {"passthrough", no_argument, nullptr, opt_passthrough},
    {"no-sync-wakeup", no_argument, nullptr, opt_no_sync},
    {"control", required_argument, nullptr, opt_control},
    {"connect", required_argument, nullptr, opt_connect},
    {node_attributes[node_owner].option, required_argument, nullptr, opt_device_node + node_owner},
    {node_attributes[node_group].option, required_argument, nullptr, opt_device_node + node_group},
    {node_attributes[node_mode].option, required_argument, nullptr, opt_device_node + node_mode},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// "unknown option '--profle'; did you mean '--profile'?", in the words of
// talvorinctl's usage errors.
std::string unknown(const std::string &name)
{
    // The table holds only long names, so the short ones are listed by hand; they have to match
    // the letters in the getopt_long call.
    std::vector<std::string> names = {"-h", "-V"};
    for (const option *o = options; o->name; ++o)
        names.push_back(std::string("--") + o->name);
    return "unknown option '" + name + "'" + tool::did_you_mean(name, names);
}

// Written out by hand, not built from the options table: an option added or changed there needs
// its line here too.
std::string help()
{
    return "Runs COMMAND with a simulated SMAPI device: opening the device path yields a simulated\n"
           "descriptor whose SMAPI_IOCTL_CALL requests a firmware model answers.\n"
           "Usage: talvorin-sim [OPTIONS] [--] COMMAND [ARGS...]\n"
           "       talvorin-sim --connect SOCKET [LINE...]\n"
           "\n"
           "Options:\n"
           "  -h,--help                   Print this help message and exit\n"
           "  --device PATH=/dev/smapi    Path of the simulated device\n"
           "  --device-owner UID          Owner, group and mode (octal) of the simulated node where no node\n"
           "  --device-group GID          stands at the device path (default: the simulator's user and group,\n"
           "  --device-mode MODE          mode 0777)\n"
           "  --profile FILE              Machine and faults from a TOML profile\n"
           "  --save FILE                 Write the final machine state to FILE as a profile\n"
           "  --fail SPEC                 Make requests fail: FUNCTION:SUBFUNCTION[#N]=status:S|errno:E|return:V\n"
           "  --trace FILE                Append one line per request to FILE\n"
           "  --replay TRACE              Answer each request from a trace written by --trace\n"
           "  --replay-order strict|any   strict: in the recorded order (default); any: by the first unused\n"
           "                              recorded request with the same bytes\n"
           "  --passthrough               Forward every request to the real driver node at --device\n"
           "  --no-sync-wakeup            Do not ask the kernel for synchronous wake-ups\n"
           "  --control SOCKET            Take changes to the machine on a Unix socket while COMMAND runs\n"
           "  --connect SOCKET            Send LINEs (or standard input's) to a simulator's --control SOCKET:\n"
           "                              TABLE.KEY = VALUE, fail SPEC, clear [SPEC], show, wait N\n"
           "  -V,--version                Display program version information and exit\n"
           "\n"
           "COMMAND is the first word that is not an option, or the word after --.\n"
           "\n"
           "Exit status: COMMAND's (128 + signal if killed); 126/127 if it cannot be run;\n"
           "125 if the simulator fails: before COMMAND (bad option, profile or path: COMMAND is\n"
           "not started) or after it (incomplete trace, failed save: the message gives COMMAND's status);\n"
           "124 inside another simulator (they do not nest); 123 if the requests departed from the\n"
           "--replay trace.  --connect: 0 when every line was carried out, 1 when one was refused,\n"
           "125 when it cannot connect.\n"
           "See talvorin-sim(1).\n";
}

} // namespace

// Returns an exit status when the run ends here (help, version or a usage error), and nullopt when
// the caller should go on, with either connect_path and connect_lines filled in or run and the
// paths. Only run is reset: connect_path and device_node must come in empty, or the first such
// option would count as a repeat, and fail_specs are appended to what is there.
std::optional<int> parse_command_line(int argc, char **argv, CommandLine *out)
{
    const bool stdout_closed = out->stdout_closed;
    // The options up to the first word that is not one, or up to the first
    // "--" (never the value of an option before it): the rest is COMMAND,
    // untouched.
    int split = 1;
    // getopt is later shown only the words before split. So in "--device -- ls" it finds --device
    // without a value and reports that, where it would otherwise take "--" as the path.
    while (split < argc && std::strcmp(argv[split], "--") != 0)
        ++split;

    RunOptions &run = out->run;
    run = RunOptions{};
    std::optional<std::string> device, profile_arg, save_arg, trace_arg, replay_arg, order_arg, control_arg;
    std::vector<std::string> &fail_specs = out->fail_specs;
    bool &passthrough = out->passthrough;
    bool no_sync = false;
    // Each option spelled out in full.  optind 0 starts getopt afresh, a
    // cluster of short options left unfinished by an earlier parse too.
    optind = 0;
    // getopt prints nothing itself; every message comes from usage_error below.
    opterr = 0;
    // In "+:hV" the '+' stops at the first word that is not an option, so COMMAND's own options
    // are left alone, and the ':' makes a missing value come back as ':' instead of '?'.
    // getopt_long sets index only for a long option, hence the reset to -1 each round. at starts
    // at 1 because optind is still 0 before the first call.
    for (int c, index = -1, at = 1; (c = getopt_long(split, argv, "+:hV", options, &index)) != -1;
         index = -1, at = optind) {
        // The word that named the option: the one getopt stood at when
        // called (within a cluster of short options, it stays there).
        const std::string word = argv[at];
        // "--device=/x" gives "--device"; without a '=' find returns npos and the whole word is
        // kept.
        const std::string named = word.substr(0, word.find('='));
        // getopt_long accepts any unambiguous prefix, so "--sav=x" arrives here as --save; the
        // spelling is compared and it is refused with "did you mean '--save'?".
        if (c != '?' && c != ':' && index >= 0 && named != std::string("--") + options[index].name)
            return usage_error(unknown(named)); // an abbreviation
        // Tells whether this is the option's first use. An optional is needed for that, as an
        // empty value ("--save=") also counts as given.
        const auto once = [&](std::optional<std::string> &slot) {
            const bool first = !slot;
            slot = optarg;
            return first;
        };
        bool ok = true;
        switch (c) {
        // Acts at once: "-h --bogus" prints the help, while "--bogus -h" is an error, and the
        // checks after the loop are not reached.
        case 'h': return print(help(), stdout_closed);
        case 'V': return print(std::string(prog) + " " TALVORIN_VERSION "\n", stdout_closed);
        case opt_device: ok = once(device); break;
        case opt_profile: ok = once(profile_arg); break;
        case opt_save: ok = once(save_arg); break;
        case opt_trace: ok = once(trace_arg); break;
        case opt_replay: ok = once(replay_arg); break;
        case opt_replay_order: ok = once(order_arg); break;
        case opt_control: ok = once(control_arg); break;
        case opt_connect: ok = once(out->connect_path); break;
        case opt_passthrough: passthrough = true; break;
        // May be repeated; the texts are only collected here, in order, and not parsed.
        case opt_fail: fail_specs.emplace_back(optarg); break;
        case opt_no_sync: no_sync = true; break;
        case opt_device_node + node_owner:
        case opt_device_node + node_group:
        case opt_device_node + node_mode: {
            // Undoes the addition made in the options table: the same index picks the attribute's
            // parser and its slot in values.
            const std::size_t i = static_cast<std::size_t>(c - opt_device_node);
            std::string why;
            std::optional<std::uint32_t> &slot = out->device_node.values[i];
            // Read before the slot is overwritten. A bad value returns at once, so it is reported
            // ahead of a repetition.
            ok = !slot;
            slot = parse_node_attribute(i, optarg, &why);
            if (!slot)
                return usage_error(named + " " + optarg + ": " + why);
            break;
        }
        case ':': return usage_error(named + " needs a value");
        // For example, "-xh" gives "unknown option '-x'", "--passthrough=1" gives "--passthrough
        // takes no value", and "--profle" is looked up for a suggestion.
        default:
            // A short option, alone or in a cluster: getopt names it in optopt.
            if (!word.starts_with("--"))
                return usage_error(unknown(std::string("-") + static_cast<char>(optopt)));
            // A long one: optopt names a known option given a value, 0 an
            // unknown one.
            return usage_error(optopt != 0 && word.find('=') != std::string::npos ? named + " takes no value"
                                                                                : unknown(named));
        }
        if (!ok)
            return usage_error(named + " given more than once");
    }
    // Stopped at "--": COMMAND follows it.
    const bool after_dashes = optind == split && split < argc;
    // getopt did not see the "--", so it is stepped over here: for "--passthrough -- ls", split
    // and optind are both 2, and COMMAND starts at 3.
    if (after_dashes)
        ++optind;
    if (out->connect_path) {
        // A client of a running simulator: the rest are the lines.
        if (device || profile_arg || save_arg || trace_arg || replay_arg || order_arg || control_arg || passthrough ||
            no_sync || !fail_specs.empty() || out->device_node.any())
            return usage_error("--connect takes no other option: its words are the lines to send");
        // No words at all is accepted here, unlike the missing COMMAND below. The return skips all
        // the later checks and leaves run as it was reset.
        out->connect_lines.assign(argv + optind, argv + argc);
        return std::nullopt;
    }
    // The model's options mean nothing when a trace or the real driver answers.
    for (const auto &[given, name] : {std::pair{replay_arg.has_value(), "--replay"},
                                      std::pair{passthrough, "--passthrough"}}) {
        if (!given)
            continue;
        // This tests whether the option was given, not its text, so an empty value conflicts as
        // well. --trace is not among the exclusions and may go with either.
        if (profile_arg)
            return usage_error(std::string(name) + " excludes --profile");
        if (!fail_specs.empty())
            return usage_error(std::string(name) + " excludes --fail");
        if (save_arg)
            return usage_error(std::string(name) + " excludes --save");
        if (control_arg)
            return usage_error(std::string(name) + " excludes --control");
    }
    if (replay_arg && passthrough)
        return usage_error("--replay excludes --passthrough");
    // The value is checked before the need for --replay, so a misspelt order is reported first,
    // even when --replay is absent too.
    if (order_arg && *order_arg != "strict" && *order_arg != "any")
        return usage_error("--replay-order must be strict or any, not '" + *order_arg + "'");
    if (order_arg && !replay_arg)
        return usage_error("--replay-order needs --replay");
    out->replay_any_order = order_arg && *order_arg == "any";
    // From here on an absent path and an empty one look the same in out; the check for empty paths
    // below therefore goes back to the optionals.
    out->control_path = control_arg.value_or("");
    if (device)
        run.device = *device;
    out->profile_path = profile_arg.value_or("");
    out->save_path = save_arg.value_or("");
    out->trace_path = trace_arg.value_or("");
    out->replay_path = replay_arg.value_or("");
    // Compared with argc, not split, since optind may already have moved past the "--".
    if (optind == argc)
        return usage_error(after_dashes ? "no COMMAND after --" : "expected COMMAND [ARGS...]");
    // Everything up to argc is taken, so a "--" among COMMAND's own arguments, as in "ls -- x", is
    // passed on to it.
    run.command.assign(argv + optind, argv + argc);
    run.sync_wakeup = !no_sync;
    // Has to come before the relative path is completed, which would turn an empty path into the
    // working directory with a slash.
    if (run.device.empty())
        return usage_error("--device: empty path");
    for (const auto &[name, value] : {std::pair{"--profile", &profile_arg}, std::pair{"--save", &save_arg},
                                      std::pair{"--trace", &trace_arg}, std::pair{"--replay", &replay_arg},
                                      std::pair{"--control", &control_arg}})
        if (*value && (*value)->empty())
            return usage_error(std::string(name) + ": empty path");
    // Made absolute by joining text only: "smapi" in /tmp becomes "/tmp/smapi", and "." or ".."
    // parts and links stay as written.
    if (run.device[0] != '/') {
        char cwd[4096];
        // Fails when the working directory has been removed, or when its path does not fit in cwd.
        if (!getcwd(cwd, sizeof cwd))
            return usage_error(std::string("getcwd: ") + std::strerror(errno));
        run.device = std::string(cwd) + "/" + run.device;
    }
    return std::nullopt;
}

} // namespace sim
