// talvorin-sim [OPTIONS] -- COMMAND [ARGS...]: runs COMMAND with a simulated
// SMAPI device.
#include "messages.hpp"
#include "profile.hpp"
#include "supervisor.hpp"
#include "usage.hpp"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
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

bool write_file(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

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
    std::string profile_path, save_path, trace_path;
    std::vector<std::string> fail_specs;
    bool no_sync = false;
    app.footer("Usage: talvorin-sim [OPTIONS] -- COMMAND [ARGS...]\n"
               "Exit status: COMMAND's (128 + signal if killed); 126/127 if it cannot be run;\n"
               "125 if the simulator fails (bad option or profile: COMMAND is not started).\n"
               "See talvorin-sim(1).");
    app.add_option("--device", run.device, "Path of the simulated device")->type_name("PATH")->capture_default_str();
    app.add_option("--profile", profile_path, "Machine and faults from a TOML profile")->type_name("FILE");
    app.add_option("--save", save_path, "Write the final machine state to FILE as a profile")->type_name("FILE");
    app.add_option("--fail", fail_specs, "Make requests fail: FUNCTION:SUBFUNCTION[#N]=status:S|errno:E|return:V")
        ->type_name("SPEC")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--trace", trace_path, "Append one line per request to FILE")->type_name("FILE");
    app.add_flag("--no-sync-wakeup", no_sync, "Do not ask the kernel for synchronous wake-ups");
    app.set_version_flag("--version", std::string(prog) + " " TALVORIN_VERSION);
    try {
        app.parse(split, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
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
        for (const auto &e : errors) {
            if (e.line == 0) // the file as a whole
                std::fprintf(stderr, "%s: %s: %s\n", prog, profile_path.c_str(), e.reason.c_str());
            else
                std::fprintf(stderr, "%s: %s:%u: %s\n", prog, profile_path.c_str(), e.line, e.reason.c_str());
        }
        if (!errors.empty())
            return sim::exit_sim_failure;
    }
    for (const std::string &spec : fail_specs) {
        std::string why;
        const auto f = sim::parse_fault(spec, &why);
        if (!f)
            return usage_error("--fail " + spec + ": " + why);
        profile.faults.push_back(*f);
    }
    if (!trace_path.empty()) {
        run.trace_fd = open(trace_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (run.trace_fd < 0)
            return usage_error("--trace " + trace_path + ": " + std::strerror(errno));
    }

    sim::Firmware fw(profile.machine, profile.faults);
    const int status = sim::run(run, fw);
    if (run.trace_fd >= 0)
        close(run.trace_fd);
    if (!save_path.empty() && status != sim::exit_sim_failure &&
        !write_file(save_path, sim::format_profile(fw.machine()))) {
        std::fprintf(stderr, "%s: --save %s: %s\n", prog, save_path.c_str(), std::strerror(errno));
        return sim::exit_sim_failure;
    }
    return status;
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
