// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The command line of talvorinctl: global options, the commands, usage
// errors in the tool's words, and the one action the command attached.
#include "cli.hpp"

#include "commands.hpp"
#include "context.hpp"
#include "dump.hpp"
#include "firmware.hpp"
#include "messages.hpp"
#include "number.hpp"
#include "output.hpp"
#include "streams.hpp"
#include "usage.hpp"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace ctl {

CLI::Validator number(std::uint64_t max)
{
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(max));
    const std::string range = "0.." + std::to_string(max) + (max > 9 ? std::string(" (0x") + hex + ")" : "");
    return CLI::Validator(
        [max, range](std::string &s) -> std::string {
            const auto v = tool::parse_number(s);
            if (!v)
                return "'" + s + "' is not a number (decimal or 0x hex)";
            if (*v > max)
                return s + " is out of range " + range;
            return {};
        },
        range);
}

std::uint64_t number_value(const std::string &s)
{
    return *tool::parse_number(s);
}

namespace {

constexpr int exit_usage = 2;

// Every command, in the order of --help.  A command declares its options and
// attaches its action in one function; a new command is one more entry.
void (*const commands[])(CLI::App &, Context &) = {
    add_show,
    add_queries,
    add_setters,
    add_raw,
    add_saved,
    add_dump,
    add_metrics,
    add_watch,
    add_version,
};

std::string version_text()
{
    return std::string(program) + " " TALVORINCTL_VERSION " (library " + library_version() + ")";
}

// The format asked for with --json[=pretty|short], looked for before
// parsing, so that a usage error can still answer in JSON.
Format json_in(int argc, char **argv)
{
    Format f = Format::text;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--json" || a == "--json=pretty")
            f = Format::pretty;
        else if (a == "--json=short")
            f = Format::short_json;
    }
    return f;
}

// --json takes its value only after '=' (it is a flag): "--json short"
// leaves "short" to be taken for a command or an argument.  The message for
// that word then suggests "--json=short".
std::string json_value_apart(int argc, char **argv, std::string message)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view a = argv[i], next = argv[i + 1];
        if (a != "--json" || (next != "pretty" && next != "short"))
            continue;
        const std::string quoted = "'" + std::string(next) + "'";
        if (message.find(quoted) == std::string::npos)
            continue;
        return message.substr(0, message.find("; did you mean")) + "; did you mean '--json=" + std::string(next) +
               "'?";
    }
    return message;
}

Format format_of(const std::string &json)
{
    return json.empty() ? Format::text : json == "short" ? Format::short_json : Format::pretty;
}

// CLI11's help, but a flag's name without its default value: "--json", not
// "--json{pretty}"; and for a setter, whose further changes a positional
// out of the help takes ("MORE"), the two forms in its usage line.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option *opt, bool is_positional) const override
    {
        std::string name = Formatter::make_option_name(opt, is_positional);
        for (std::size_t open; (open = name.find('{')) != std::string::npos;)
            name.erase(open, name.find('}', open) - open + 1);
        return name;
    }

    std::string make_usage(const CLI::App *app, std::string name) const override
    {
        std::string usage = Formatter::make_usage(app, name);
        const CLI::Option *more = app->get_option_no_throw("MORE");
        const std::size_t options = usage.find(" [OPTIONS]");
        if (!more || options == std::string::npos)
            return usage;
        return usage.substr(0, options + 10) + " " + more->get_description() + "\n";
    }

    // CLI11 counts the hidden group among the groups of options, and ends
    // the last shown with the blank line that would stand between the two.
    std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode mode) const override
    {
        std::string help = Formatter::make_help(app, std::move(name), mode);
        if (app->get_option_no_throw("MORE"))
            for (std::size_t at; (at = help.find("\n\n\n")) != std::string::npos;)
                help.erase(at, 1);
        return help;
    }
};

// The global options, listed under every command's --help too, but --json
// under dump and metrics, which write a profile and Prometheus text and
// refuse it.
void list_global_options(CLI::App &app)
{
    const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
    if (!formatter)
        return;
    const auto text_of = [&](bool json) {
        std::vector<const CLI::Option *> globals;
        for (const CLI::Option *o : app.get_options())
            if (o != app.get_help_ptr() && o->get_group() == "Global options" && (json || o->get_name() != "--json"))
                globals.push_back(o);
        std::string text = formatter->make_group("Global options", false, globals);
        // The footer comes after a blank line of its own.
        while (!text.empty() && text.front() == '\n')
            text.erase(0, 1);
        return text;
    };
    const std::string all = text_of(true), without_json = text_of(false);
    const auto walk = [&](auto &self, CLI::App *at) -> void {
        for (CLI::App *sub : at->get_subcommands([](CLI::App *) { return true; })) {
            const bool no_json = sub->get_name() == "dump" || sub->get_name() == "metrics";
            sub->footer(no_json && at == &app ? without_json : all);
            self(self, sub);
        }
    };
    walk(walk, &app);
}

// Opens the device as the command needs it; -1 with errno on failure.
int open_device(const std::string &path, Access access)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // A user who may only read the node can still read.
    if (fd < 0 && access == Access::read && (errno == EACCES || errno == EPERM))
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd;
}

// What gives access to a node that refused it: root, or its group when the
// group may open it so.
std::string access_hint(const std::string &path, Access access)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return "hint: opening " + path + " needs root, or a group that may open it";
    const passwd *pw = getpwuid(st.st_uid);
    const group *gr = getgrgid(st.st_gid);
    const std::string owner = pw ? pw->pw_name : std::to_string(st.st_uid);
    const std::string grp = gr ? gr->gr_name : std::to_string(st.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const bool writes = access == Access::write;
    const std::string is = "hint: " + path + " is " + owner + ":" + grp + " mode " + mode + ": ";
    if ((st.st_mode & (writes ? S_IWGRP : S_IRGRP)) != 0 && st.st_gid != 0)
        return is + "run as root or as a member of group " + grp;
    return is + "only root may open it" + (writes ? " to write" : "");
}

int run(int argc, char **argv, bool stdout_closed)
{
    Context ctx;
    CLI::App app{"Reads and changes the firmware settings of a portable computer through its\n"
                 "SMAPI BIOS.  Numbers are decimal or 0x hex.",
                 program};
    app.set_version_flag("-V,--version", version_text, "Print the tool's and the library's version and exit");
    CLI::Option *device_opt = app.add_option("--device", ctx.device, "The SMAPI device node")
                                  ->type_name("PATH")
                                  ->capture_default_str()
                                  ->group("Global options");
    app.add_flag("--bus", ctx.bus,
                 "Use talvorind, the firmware settings service, instead of the device node (used by itself "
                 "when the default node cannot be opened for lack of permission; never with --device)")
        ->group("Global options");
    app.add_flag("--no-ask-password", ctx.no_ask_password,
                 "Through talvorind, never ask for a password: a change that polkit allows only after "
                 "authentication is refused (without a terminal on standard input, nothing is asked anyway)")
        ->group("Global options");
    app.add_flag("--json{pretty}", ctx.json, "Print one JSON document instead of text, indented or on one line")
        ->check(tool::one_of({"pretty", "short"}))
        ->option_text("[=pretty|short]")
        ->group("Global options");
    app.add_flag("-q,--quiet", ctx.quiet, "Do not print the library's warnings (JSON still lists them)")
        ->group("Global options");
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.require_subcommand(1);
    // Global options are accepted after the command too; subcommands inherit it.
    app.fallthrough();
    for (const auto add : commands)
        add(app, ctx);
    list_global_options(app);
    app.footer("Exit status: 0 on success; 1 if an operation failed or standard output could not be\n"
               "written; 2 on a usage error (the device is not opened); 3 if dump wrote the profile\n"
               "but some queries failed; 4 if watch ended because talvorind left the bus.\n"
               "See talvorinctl(1).");

    const auto usage_error = [&](const std::string &message) {
        tool::complain(program, message);
        tool::usage_hint(program, tool::command_path(app));
        Output out(json_in(argc, argv));
        if (!out.json())
            return tool::finish_stdout(program, stdout_closed) != 0 ? 1 : exit_usage;
        out.failure("usage", message, nullptr, false);
        return out.finish(stdout_closed, exit_usage);
    };

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() != 0)
            return usage_error(json_value_apart(argc, argv, tool::usage_message(app, e)));
        // --help or --version, through stdio like every other output, so
        // that a failed write keeps its errno for the message.
        std::ostringstream text;
        app.exit(e, text, text);
        std::fwrite(text.str().data(), 1, text.str().size(), stdout);
        return tool::finish_stdout(program, stdout_closed);
    }

    if (ctx.bus && device_opt->count() > 0)
        return usage_error("--bus cannot be used with --device: the service opens its own device");
    const Action &action = ctx.action;
    if (action.check)
        if (const std::string why = action.check(); !why.empty())
            return usage_error(why);

    Output out(format_of(ctx.json), ctx.quiet);
    const Access access = action.access();
    // polkit may ask for a password only where someone can type it (a
    // polkit text agent, started by the first change through the service).
    const bool interactive = !ctx.no_ask_password && isatty(STDIN_FILENO) == 1;
    int fd = -1;
    std::unique_ptr<Firmware> service;
    if (access == Access::service || (access != Access::none && ctx.bus)) {
        std::string why;
        if (!(service = bus_firmware(&why, interactive))) {
            out.failure("cannot reach talvorind", why, nullptr);
            return out.finish(stdout_closed);
        }
    } else if (access != Access::none) {
        fd = open_device(ctx.device, access);
        if (fd < 0) {
            const int err = errno;
            // Without the right to open the default node, the service may
            // still serve this user.  A node named by --device is that node
            // or nothing: the service's own device is another one.
            const bool may_fall_back = device_opt->count() == 0 && (err == EACCES || err == EPERM);
            std::string why;
            const bool no_node = err == ENOENT || err == ENODEV || err == ENXIO;
            if (may_fall_back && (service = bus_firmware(&why, interactive))) {
                // Carries on through the service.
            } else {
                out.failure("cannot open " + ctx.device, std::strerror(err), -err);
                if (no_node && device_opt->count() == 0 && bus_firmware(&why, false)) {
                    tool::complain(program, "hint: talvorind serves the firmware settings on the system bus: "
                                            "talvorinctl --bus COMMAND");
                } else if (no_node) {
                    tool::complain(program, "hint: no SMAPI driver here; try the tool on a simulated machine: talvorin-sim -- talvorinctl show");
                    if (device_opt->count() == 0)
                        tool::complain(program, "hint: the service that serves the settings to users is in the "
                                                "talvorind package (now: " + why + ")");
                } else if (err == EACCES || err == EPERM) {
                    tool::complain(program, access_hint(ctx.device, access));
                    if (may_fall_back)
                        tool::complain(program, "hint: or install and start talvorind, which the tool then uses "
                                                "by itself (now: " + why + ")");
                }
                return out.finish(stdout_closed);
            }
        }
    }
    DeviceFirmware device(fd);
    action.body(service ? *service : static_cast<Firmware &>(device), out);
    if (service)
        for (const std::string &hint : service->hints())
            tool::complain(program, hint);
    if (fd >= 0)
        close(fd);
    return out.finish(stdout_closed, ctx.exit_status);
}

} // namespace

int main(int argc, char **argv)
{
    const bool stdout_closed = tool::open_standard_descriptors();
    tool::report_broken_pipes();
    try {
        return run(argc, argv, stdout_closed);
    } catch (const std::exception &e) {
        // Out of memory and the like: still a message, never an abort.
        tool::complain(program, std::string("internal error: ") + e.what());
        return 1;
    }
}

} // namespace ctl
