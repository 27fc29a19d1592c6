// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorin-sim [OPTIONS] [--] COMMAND [ARGS...]: runs COMMAND with a
// simulated SMAPI device; talvorin-sim --connect SOCKET [LINE...] changes the
// machine of one that runs with --control SOCKET.
#include "control.hpp"
#include "launch.hpp"
#include "messages.hpp"
#include "passthrough.hpp"
#include "profile.hpp"
#include "replay.hpp"
#include "save.hpp"
#include "suggest.hpp"
#include "trace.hpp"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *prog = "talvorin-sim";

int usage_error(const std::string &why)
{
    tool::complain(prog, why);
    std::fprintf(stderr, "usage: %s [OPTIONS] [--] COMMAND [ARGS...]\n", prog);
    tool::usage_hint(prog);
    return sim::exit_sim_failure;
}

// --help and --version: the text, or exit 1 when standard output cannot
// take it (a full disk, a closed descriptor).
int print(const std::string &text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            tool::complain(prog, std::string("standard output: ") + std::strerror(n < 0 ? errno : EIO));
            return 1;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The options, parsed by getopt_long: the simulator starts with every
// command it runs, and a command-line library's static set-up and code took
// a sixth of that.
enum : int {
    opt_device = 256, opt_profile, opt_save, opt_fail, opt_trace, opt_replay, opt_replay_order, opt_passthrough,
    opt_no_sync, opt_control, opt_connect
};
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
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// "unknown option '--profle'; did you mean '--profile'?", in the words of
// talvorinctl's usage errors.
std::string unknown(const std::string &name)
{
    std::vector<std::string> names = {"-h", "-V"};
    for (const option *o = options; o->name; ++o)
        names.push_back(std::string("--") + o->name);
    return "unknown option '" + name + "'" + tool::did_you_mean(name, names);
}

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
           "  --profile FILE              Machine and faults from a TOML profile\n"
           "  --save FILE                 Write the final machine state to FILE as a profile\n"
           "  --fail SPEC                 Make requests fail: FUNCTION:SUBFUNCTION[#N]=status:S|errno:E|return:V\n"
           "  --trace FILE                Append one line per request to FILE\n"
           "  --replay TRACE              Answer each request from a trace written by --trace\n"
           "  --replay-order strict|any   strict: the recorded order (default); any: the first unused\n"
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
           "123 if the requests departed from the --replay trace.  --connect: 0 when every line was\n"
           "carried out, 1 when one was refused, 125 when it cannot connect.\n"
           "See talvorin-sim(1).\n";
}

// What ends a message about output lost after the command ran, so that its
// status is not lost with it.
std::string command_status(int status) { return " (command exit status " + std::to_string(status) + ")"; }

// Lines for --connect from standard input, when none are given.
std::vector<std::string> input_lines()
{
    std::vector<std::string> lines;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(STDIN_FILENO, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, nl - at);
        if (line.find_first_not_of(" \t\r") != std::string::npos && line[line.find_first_not_of(" \t")] != '#')
            lines.push_back(std::move(line));
        at = nl + 1;
    }
    return lines;
}

int simulate(int argc, char **argv)
{
    sim::RunOptions run;
    std::optional<std::string> device, profile_arg, save_arg, trace_arg, replay_arg, order_arg, control_arg,
        connect_arg;
    std::vector<std::string> fail_specs;
    bool no_sync = false, passthrough = false;
    // The options up to the first word that is not one, or up to the first
    // "--" (never the value of an option before it): the rest is COMMAND,
    // untouched.  Each option is spelled out in full.
    int split = 1;
    while (split < argc && std::strcmp(argv[split], "--") != 0)
        ++split;
    optind = 1;
    opterr = 0;
    for (int c, index = -1; (c = getopt_long(split, argv, "+:hV", options, &index)) != -1; index = -1) {
        // The word that named the option: before its value when that is a
        // word of its own.
        const bool value_apart = optarg && optind >= 2 && optarg == argv[optind - 1];
        const std::string word = argv[optind - (value_apart ? 2 : 1)];
        const std::string named = word.substr(0, word.find('='));
        if (c != '?' && c != ':' && index >= 0 && named != std::string("--") + options[index].name)
            return usage_error(unknown(named)); // an abbreviation
        const auto once = [&](std::optional<std::string> &slot) {
            const bool first = !slot;
            slot = optarg;
            return first;
        };
        bool ok = true;
        switch (c) {
        case 'h': return print(help());
        case 'V': return print(std::string(prog) + " " TALVORIN_VERSION "\n");
        case opt_device: ok = once(device); break;
        case opt_profile: ok = once(profile_arg); break;
        case opt_save: ok = once(save_arg); break;
        case opt_trace: ok = once(trace_arg); break;
        case opt_replay: ok = once(replay_arg); break;
        case opt_replay_order: ok = once(order_arg); break;
        case opt_control: ok = once(control_arg); break;
        case opt_connect: ok = once(connect_arg); break;
        case opt_passthrough: passthrough = true; break;
        case opt_fail: fail_specs.emplace_back(optarg); break;
        case opt_no_sync: no_sync = true; break;
        case ':': return usage_error(named + " needs a value");
        default:
            return usage_error(optopt != 0 && optopt != 'h' && optopt != 'V' && word.find('=') != std::string::npos
                                   ? named + " takes no value"
                                   : unknown(named));
        }
        if (!ok)
            return usage_error(named + " given more than once");
    }
    // Stopped at "--": COMMAND follows it.
    const bool after_dashes = optind == split && split < argc;
    if (after_dashes)
        ++optind;
    if (connect_arg) {
        // A client of a running simulator: the rest are the lines.
        const bool others = device || profile_arg || save_arg || trace_arg || replay_arg || order_arg ||
                            control_arg || passthrough || no_sync || !fail_specs.empty();
        if (others)
            return usage_error("--connect takes no other option: its words are the lines to send");
        std::vector<std::string> lines(argv + optind, argv + argc);
        if (optind == argc)
            lines = input_lines();
        return sim::connect_and_send(prog, *connect_arg, lines);
    }
    // The model's options mean nothing when a trace or the real driver answers.
    for (const auto &[given, name] : {std::pair{replay_arg.has_value(), "--replay"},
                                      std::pair{passthrough, "--passthrough"}}) {
        if (!given)
            continue;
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
    if (order_arg && *order_arg != "strict" && *order_arg != "any")
        return usage_error("--replay-order must be strict or any, not '" + *order_arg + "'");
    if (order_arg && !replay_arg)
        return usage_error("--replay-order needs --replay");
    if (device)
        run.device = *device;
    const std::string profile_path = profile_arg.value_or(""), save_path = save_arg.value_or(""),
                      trace_path = trace_arg.value_or(""), replay_path = replay_arg.value_or("");
    if (optind == argc)
        return usage_error(after_dashes ? "no COMMAND after --" : "expected COMMAND [ARGS...]");
    run.command.assign(argv + optind, argv + argc);
    run.sync_wakeup = !no_sync;
    if (run.device.empty())
        return usage_error("--device: empty path");
    for (const auto &[name, value] : {std::pair{"--profile", &profile_arg}, std::pair{"--save", &save_arg},
                                      std::pair{"--trace", &trace_arg}, std::pair{"--replay", &replay_arg},
                                      std::pair{"--control", &control_arg}})
        if (*value && (*value)->empty())
            return usage_error(std::string(name) + ": empty path");
    if (run.device[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return usage_error(std::string("getcwd: ") + std::strerror(errno));
        run.device = std::string(cwd) + "/" + run.device;
    }

    // Everything is checked before the command starts.
    sim::Profile profile;
    if (!profile_path.empty()) {
        const auto errors = sim::load_profile(profile_path, profile);
        if (!errors.empty()) {
            std::fputs(sim::format_errors(prog, profile_path, errors).c_str(), stderr);
            return sim::exit_sim_failure;
        }
    }
    for (const std::string &spec : fail_specs) {
        std::string why;
        const auto f = sim::parse_fault(spec, &why);
        if (!f)
            return usage_error("--fail " + spec + ": " + why);
        profile.faults.push_back(*f);
    }
    std::unique_ptr<sim::Replay> replay;
    if (!replay_path.empty()) {
        std::vector<sim::trace::Entry> entries;
        sim::trace::Error e;
        if (!sim::trace::load(replay_path, entries, &e)) {
            tool::complain(prog, replay_path + (e.line ? ":" + std::to_string(e.line) : "") + ": " + e.reason);
            return sim::exit_sim_failure;
        }
        replay = std::make_unique<sim::Replay>(
            std::move(entries), [](const std::string &message) { tool::complain(prog, message); },
            order_arg.value_or("strict") == "any" ? sim::Replay::any : sim::Replay::strict);
    }
    // The real node, opened by the simulator alone.
    int node = -1;
    if (passthrough) {
        node = open(run.device.c_str(), O_RDWR | O_CLOEXEC);
        if (node < 0) {
            tool::complain(prog, "--passthrough: cannot open " + run.device + ": " + std::strerror(errno));
            return sim::exit_sim_failure;
        }
    }
    // A path that cannot be saved to must not cost the run.
    std::optional<sim::SaveFile> save;
    if (!save_path.empty()) {
        std::string why;
        save = sim::SaveFile::check(save_path, &why);
        if (!save) {
            tool::complain(prog, "--save " + save_path + ": " + why);
            return sim::exit_sim_failure;
        }
    }
    if (!trace_path.empty()) {
        run.trace_fd = open(trace_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (run.trace_fd < 0) {
            tool::complain(prog, "--trace " + trace_path + ": " + std::strerror(errno));
            return sim::exit_sim_failure;
        }
        // A file that starts empty (or a pipe) gets the version line first.
        struct stat st;
        run.trace_version = fstat(run.trace_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0;
    }

    sim::Firmware fw(profile.machine, profile.faults);
    // The socket is there before COMMAND starts, so that COMMAND can connect.
    std::unique_ptr<sim::ControlServer> control;
    if (control_arg) {
        std::string why;
        control = sim::ControlServer::listen_at(*control_arg, fw, &why);
        if (!control) {
            tool::complain(prog, "--control " + *control_arg + ": " + why);
            if (run.trace_fd >= 0)
                close(run.trace_fd);
            return sim::exit_sim_failure;
        }
        run.control = control.get();
    }
    sim::ModelResponder model(fw);
    sim::Passthrough real(node);
    sim::Responder &responder = replay ? static_cast<sim::Responder &>(*replay)
                                : passthrough ? static_cast<sim::Responder &>(real)
                                              : static_cast<sim::Responder &>(model);
    sim::RunReport report;
    const int status = sim::run(run, responder, &report);
    control.reset(); // the socket goes with the run
    if (node >= 0)
        close(node);
    // Recorded requests left over are a divergence too.
    const bool diverged = replay && !report.failed && !replay->finish();
    bool complete = true;
    if (run.trace_fd >= 0 && close(run.trace_fd) != 0 && report.trace.error == 0)
        report.trace.error = errno; // a write-back error of a network file system, say
    if (report.trace.error != 0) {
        const std::uint64_t all = report.trace.written + report.trace.lost;
        const std::string loss = report.trace.lost == 0
                                     ? "the trace may be incomplete"
                                     : "the trace is incomplete, " + std::to_string(report.trace.lost) + " of " +
                                           std::to_string(all) + " requests not written";
        tool::complain(prog, "--trace " + trace_path + ": " + std::strerror(report.trace.error) + ": " + loss +
                                 command_status(status));
        complete = false;
    }
    // Saved after a trace that failed too: the state is not lost with it.
    if (save && !report.failed) {
        std::string why;
        if (!save->write(sim::format_profile(fw.machine()), &why)) {
            tool::complain(prog, "--save " + save_path + ": " + why + command_status(status));
            complete = false;
        }
    }
    if (!complete)
        return sim::exit_sim_failure;
    return diverged ? sim::exit_replay_diverged : status;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return simulate(argc, argv);
    } catch (const std::exception &e) { // out of memory and the like
        std::fprintf(stderr, "%s: %s\n", prog, e.what());
        return sim::exit_sim_failure;
    }
}
