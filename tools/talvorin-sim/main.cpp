// talvorin-sim [OPTIONS] -- COMMAND [ARGS...]: runs COMMAND with a simulated
// SMAPI device.
#include "launch.hpp"
#include "messages.hpp"
#include "passthrough.hpp"
#include "profile.hpp"
#include "replay.hpp"
#include "save.hpp"
#include "trace.hpp"
#include "usage.hpp"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *prog = "talvorin-sim";

int usage_error(const std::string &why)
{
    tool::complain(prog, why);
    std::fprintf(stderr, "usage: %s [OPTIONS] -- COMMAND [ARGS...]\n", prog);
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

// What ends a message about output lost after the command ran, so that its
// status is not lost with it.
std::string command_status(int status) { return " (command exit status " + std::to_string(status) + ")"; }

int simulate(int argc, char **argv)
{
    // Everything after the first "--" is the command, untouched.
    int split = 1;
    while (split < argc && std::strcmp(argv[split], "--") != 0)
        ++split;

    CLI::App app{"Runs COMMAND with a simulated SMAPI device: opening the device path yields a simulated "
                 "descriptor whose SMAPI_IOCTL_CALL requests a firmware model answers.",
                 prog};
    sim::RunOptions run;
    std::string profile_path, save_path, trace_path, replay_path;
    std::vector<std::string> fail_specs;
    bool no_sync = false, passthrough = false;
    app.footer("Usage: talvorin-sim [OPTIONS] -- COMMAND [ARGS...]\n"
               "Exit status: COMMAND's (128 + signal if killed); 126/127 if it cannot be run;\n"
               "125 if the simulator fails: before COMMAND (bad option, profile or path: COMMAND is\n"
               "not started) or after it (incomplete trace, failed save: the message gives COMMAND's status);\n"
               "123 if the requests departed from the --replay trace.\n"
               "See talvorin-sim(1).");
    app.add_option("--device", run.device, "Path of the simulated device")->type_name("PATH")->capture_default_str();
    CLI::Option *profile_opt =
        app.add_option("--profile", profile_path, "Machine and faults from a TOML profile")->type_name("FILE");
    CLI::Option *save_opt =
        app.add_option("--save", save_path, "Write the final machine state to FILE as a profile")->type_name("FILE");
    CLI::Option *fail_opt =
        app.add_option("--fail", fail_specs, "Make requests fail: FUNCTION:SUBFUNCTION[#N]=status:S|errno:E|return:V")
            ->type_name("SPEC")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The model's options mean nothing when a trace or the real driver answers.
    CLI::Option *replay_opt =
        app.add_option("--replay", replay_path, "Answer each request from a trace written by --trace")
            ->type_name("TRACE")
            ->excludes(profile_opt, save_opt, fail_opt);
    app.add_flag("--passthrough", passthrough, "Forward every request to the real driver node at --device")
        ->excludes(profile_opt, save_opt, fail_opt, replay_opt);
    CLI::Option *trace_opt =
        app.add_option("--trace", trace_path, "Append one line per request to FILE")->type_name("FILE");
    app.add_flag("--no-sync-wakeup", no_sync, "Do not ask the kernel for synchronous wake-ups");
    app.set_version_flag("--version", std::string(prog) + " " TALVORIN_VERSION);
    try {
        app.parse(split, argv);
    } catch (const CLI::CallForHelp &e) {
        std::ostringstream text;
        app.exit(e, text, text);
        return print(text.str());
    } catch (const CLI::CallForVersion &e) {
        std::ostringstream text;
        app.exit(e, text, text);
        return print(text.str());
    } catch (const CLI::ExtrasError &e) {
        return usage_error(split == argc ? "COMMAND must follow --" : tool::usage_message(app, e));
    } catch (const CLI::ParseError &e) {
        return usage_error(tool::usage_message(app, e));
    }
    if (split + 1 >= argc)
        return usage_error(split == argc ? "expected -- COMMAND [ARGS...]" : "no COMMAND after --");
    run.command.assign(argv + split + 1, argv + argc);
    run.sync_wakeup = !no_sync;
    if (run.device.empty())
        return usage_error("--device: empty path");
    for (const CLI::Option *o : {profile_opt, save_opt, trace_opt, replay_opt})
        if (o->count() > 0 && o->as<std::string>().empty())
            return usage_error(o->get_name() + ": empty path");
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
        replay = std::make_unique<sim::Replay>(std::move(entries),
                                               [](const std::string &message) { tool::complain(prog, message); });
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
    sim::ModelResponder model(fw);
    sim::Passthrough real(node);
    sim::Responder &responder = replay ? static_cast<sim::Responder &>(*replay)
                                : passthrough ? static_cast<sim::Responder &>(real)
                                              : static_cast<sim::Responder &>(model);
    sim::RunReport report;
    const int status = sim::run(run, responder, &report);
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
