// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorin-sim [OPTIONS] [--] COMMAND [ARGS...]: runs COMMAND with a
// simulated SMAPI device; talvorin-sim --connect SOCKET [LINE...] changes the
// machine of one that runs with --control SOCKET.
#include "command_line.hpp"
#include "control.hpp"
#include "files.hpp"
#include "launch.hpp"
#include "messages.hpp"
#include "passthrough.hpp"
#include "profile.hpp"
#include "replay.hpp"
#include "streams.hpp"
#include "trace.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sim::prog;

// What ends a message about output lost after the command ran, so that its
// status is not lost with it.
std::string command_status(int status) { return " (command exit status " + std::to_string(status) + ")"; }

// What a run needs, loaded and opened before the command starts.
struct Setup {
    sim::Profile profile;
    std::unique_ptr<sim::Replay> replay;
    int node = -1; // --passthrough: the real node, opened by the simulator alone
    std::optional<tool::AtomicFile> save;
};

// Loads the profile, fault rules and recorded trace, opens the node and
// the trace, and checks the save file; an exit status when any of them
// cannot be had, before anything has run.
std::optional<int> prepare(sim::CommandLine &cl, Setup &s)
{
    sim::RunOptions &run = cl.run;
    // A directory cannot be the device: the command could not open it.  The
    // device is the node at the path or, without one, the name in its
    // directory, which must be there to be reached.
    {
        const std::size_t slash = run.device.find_last_of('/');
        const std::string last = run.device.substr(slash + 1);
        const std::string parent = slash == 0 ? "/" : run.device.substr(0, slash);
        struct stat st;
        if (last.empty() || last == "." || last == ".." || (stat(run.device.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
            tool::complain(prog, "--device " + run.device + ": is a directory");
            return sim::exit_sim_failure;
        }
        const int err = stat(parent.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        if (err != 0) {
            tool::complain(prog, "--device " + run.device + ": " + parent + ": " + std::strerror(err));
            return sim::exit_sim_failure;
        }
    }

    if (!cl.profile_path.empty()) {
        const auto errors = sim::load_profile(cl.profile_path, s.profile);
        if (!errors.empty()) {
            std::fputs(tool::format_errors(prog, cl.profile_path, errors).c_str(), stderr);
            return sim::exit_sim_failure;
        }
    }
    // The simulated node's attributes stand in for a node that is not
    // there; a node at the device path has its own.
    run.device_node = s.profile.device;
    run.device_node.merge(cl.device_node);
    if (struct stat st; run.device_node.any() && stat(run.device.c_str(), &st) == 0) {
        tool::complain(prog, "--device " + run.device +
                                 ": a node stands there, whose own owner, group and mode apply (--device-owner, "
                                 "--device-group, --device-mode and [device] are for a path with nothing there)");
        return sim::exit_sim_failure;
    }
    for (const std::string &spec : cl.fail_specs) {
        std::string why;
        const auto f = sim::parse_fault(spec, &why);
        if (!f)
            return sim::usage_error("--fail " + spec + ": " + why);
        s.profile.faults.push_back(*f);
    }
    if (!cl.replay_path.empty()) {
        std::vector<sim::trace::Entry> entries;
        tool::LineError e;
        if (!sim::trace::load(cl.replay_path, entries, &e)) {
            tool::complain(prog, tool::located(cl.replay_path, e));
            return sim::exit_sim_failure;
        }
        s.replay = std::make_unique<sim::Replay>(
            std::move(entries), [](const std::string &message) { tool::complain(prog, message); },
            cl.replay_any_order ? sim::Replay::any : sim::Replay::strict);
    }
    if (cl.passthrough) {
        s.node = open(run.device.c_str(), O_RDWR | O_CLOEXEC);
        if (s.node < 0) {
            tool::complain(prog, "--passthrough: cannot open " + run.device + ": " + std::strerror(errno));
            return sim::exit_sim_failure;
        }
    }
    // A path that cannot be saved to must not cost the run.
    if (!cl.save_path.empty()) {
        std::string why;
        s.save = tool::AtomicFile::check(cl.save_path, &why);
        // A standard descriptor that was closed is only stood in for.
        const int named = s.save ? s.save->descriptor() : -1;
        if (named >= 0 && named <= 2 && (cl.closed_standard >> named & 1U) != 0) {
            s.save.reset();
            why = std::strerror(EBADF);
        }
        if (!s.save) {
            tool::complain(prog, "--save " + cl.save_path + ": " + why);
            return sim::exit_sim_failure;
        }
    }
    if (!cl.trace_path.empty()) {
        run.trace_fd = open(cl.trace_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (run.trace_fd < 0) {
            tool::complain(prog, "--trace " + cl.trace_path + ": " + std::strerror(errno));
            return sim::exit_sim_failure;
        }
        // A file that starts empty (or a pipe) gets the version line first.
        struct stat st;
        run.trace_version = fstat(run.trace_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0;
    }
    return std::nullopt;
}

// What the run leaves, reported with the command's status: the trace's
// losses and the saved state.  False when any of it was lost.
bool keep(const sim::CommandLine &cl, const Setup &s, const sim::Firmware &fw, sim::RunReport &report, int status)
{
    bool complete = true;
    if (cl.run.trace_fd >= 0 && close(cl.run.trace_fd) != 0 && report.trace.error == 0)
        report.trace.error = errno; // a write-back error of a network file system, say
    if (report.trace.error != 0) {
        const std::uint64_t all = report.trace.written + report.trace.lost;
        const std::string loss = report.trace.lost == 0
                                     ? "the trace may be incomplete"
                                     : "the trace is incomplete, " + std::to_string(report.trace.lost) + " of " +
                                           std::to_string(all) + " requests not written";
        tool::complain(prog, "--trace " + cl.trace_path + ": " + std::strerror(report.trace.error) + ": " + loss +
                                 command_status(status));
        complete = false;
    }
    // Saved after a trace that failed too: the state is not lost with it.
    if (s.save && !report.failed) {
        std::string why;
        if (!s.save->write(sim::format_profile(fw.machine()), &why)) {
            tool::complain(prog, "--save " + cl.save_path + ": " + why + command_status(status));
            complete = false;
        }
    }
    return complete;
}

// Everything is checked before the command starts; then the run, and what
// it leaves: the trace's losses, the saved state, a departure from a replay.
int simulate(sim::CommandLine &cl)
{
    Setup s;
    if (const auto refused = prepare(cl, s))
        return *refused;
    sim::Firmware fw(s.profile.machine, s.profile.faults);
    // The socket is there before COMMAND starts, so that COMMAND can connect.
    std::unique_ptr<sim::ControlServer> control;
    if (!cl.control_path.empty()) {
        std::string why;
        control = sim::ControlServer::listen_at(cl.control_path, fw, &why);
        if (!control) {
            tool::complain(prog, "--control " + cl.control_path + ": " + why);
            if (cl.run.trace_fd >= 0)
                close(cl.run.trace_fd);
            return sim::exit_sim_failure;
        }
        cl.run.control = control.get();
    }
    sim::ModelResponder model(fw);
    sim::Passthrough real(s.node);
    sim::Responder &responder = s.replay        ? static_cast<sim::Responder &>(*s.replay)
                                : cl.passthrough ? static_cast<sim::Responder &>(real)
                                                 : static_cast<sim::Responder &>(model);
    sim::RunReport report;
    const int status = sim::run(cl.run, responder, &report);
    control.reset(); // the socket goes with the run
    if (s.node >= 0)
        close(s.node);
    // Recorded requests left over are a divergence too.
    const bool diverged = s.replay && !report.failed && !s.replay->finish();
    if (!keep(cl, s, fw, report, status))
        return sim::exit_sim_failure;
    return diverged ? sim::exit_replay_diverged : status;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        sim::CommandLine cl;
        // A closed standard descriptor would be taken by the trace or the
        // device, and our messages written into it; COMMAND still gets
        // them closed.
        cl.closed_standard = tool::closed_standard_descriptors();
        cl.stdout_closed = tool::open_standard_descriptors(true);
        if (const auto done = sim::parse_command_line(argc, argv, &cl))
            return *done;
        if (cl.connect_path)
            return sim::connect_and_send(prog, *cl.connect_path, std::move(cl.connect_lines));
        return simulate(cl);
    } catch (const std::exception &e) { // out of memory and the like
        tool::complain(prog, e.what());
        return sim::exit_sim_failure;
    }
}
