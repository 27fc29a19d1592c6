// talvorinctl: read and change the firmware settings of a portable computer
// through libtalvorin, for people (aligned text) and scripts (--json).
#include "commands.hpp"
#include "dump.hpp"
#include "messages.hpp"
#include "number.hpp"
#include "output.hpp"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

constexpr int exit_usage = 2;

// Validates a number argument against 0..max; the message names the range.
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

template <typename T>
T value_of(const std::string &s)
{
    return static_cast<T>(*tool::parse_number(s));
}

std::string version_text()
{
    return "talvorinctl " TALVORINCTL_VERSION " (library " + ctl::library_version() + ")";
}

// A usage error: the message and a one-line hint, exit 2; the device is
// never opened.
int usage_error(const std::string &message, const std::string &command)
{
    ctl::complain(message);
    tool::usage_hint("talvorinctl", command);
    return exit_usage;
}

int run(int argc, char **argv)
{
    CLI::App app{"Reads and changes the firmware settings of a portable computer through its\n"
                 "SMAPI BIOS.  Numbers are decimal or 0x hex.",
                 "talvorinctl"};
    app.set_version_flag("--version", version_text, "Print the tool's and the library's version and exit");
    std::string device = "/dev/smapi";
    bool json = false;
    app.add_option("--device", device, "The SMAPI device node")->type_name("PATH")->capture_default_str();
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.add_flag("--json", json, "Print one JSON document instead of text");
    app.require_subcommand(1);
    // Global options are accepted after the command too; subcommands inherit it.
    app.fallthrough();

    const auto command = [](CLI::App *parent, const char *name, const char *what) {
        return parent->add_subcommand(name, what)->group("Commands");
    };

    std::string refresh_mode = "0";
    auto *show = command(&app, "show", "Everything that can be read");
    show->add_option("--refresh-mode", refresh_mode, "The mode for the screen refresh query")
        ->type_name("NUMBER")->check(number(0xFFFF))
        ->capture_default_str();

    auto *bios = command(&app, "bios", "BIOS information");
    auto *cpu = command(&app, "cpu", "CPU information");
    auto *display_info = command(&app, "display-info", "Display information");
    auto *docking = command(&app, "docking", "Docking information");
    auto *ultrabay = command(&app, "ultrabay", "Ultrabay information");
    auto *sensor = command(&app, "sensor", "Sensor information");
    auto *refresh = command(&app, "refresh", "Screen refresh information");
    refresh->add_option("MODE", refresh_mode, "The mode to ask for")->type_name("NUMBER")->check(number(0xFFFF))->capture_default_str();
    auto *slave = command(&app, "slave", "Slave controller information");

    std::string selector;
    auto *display = command(&app, "display", "Display capability and the six display items");
    auto *selector_opt =
        display->add_option("--selector", selector, "Only this selector (both by default)")->type_name("NUMBER")->check(number(1));
    std::string item, state;
    auto *display_set = command(display, "set", "Switch one display item on or off");
    display_set->add_option("ITEM", item, "The item")->required()->type_name("NUMBER")->check(number(5));
    display_set->add_option("STATE", state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    display->require_subcommand(0, 1);

    std::string which;
    auto *power = command(&app, "power", "Power expenditure modes");
    power->add_option("WHICH", which, "low or high (both by default)")->check(CLI::IsMember({"low", "high"}));
    std::string set_which, mode;
    auto *power_set = command(power, "set", "Change one power expenditure mode");
    power_set->add_option("WHICH", set_which, "low or high")->required()->check(CLI::IsMember({"low", "high"}));
    power_set->add_option("MODE", mode, "0, 1 or 2")->required()->type_name("NUMBER")->check(number(2));
    power->require_subcommand(0, 1);

    auto *raw = command(&app, "raw", "Send one request through ioctl_smapi and print the reply block");
    const char *raw_names[] = {"FUNCTION", "SUBFUNCTION", "WORD1", "WORD2", "WORD3", "DWORD4", "DWORD5"};
    const std::uint64_t raw_max[] = {0xFF, 0xFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    std::string raw_args[7];
    for (int i = 0; i < 7; ++i) {
        auto *o = raw->add_option(raw_names[i], raw_args[i])->type_name("NUMBER")->check(number(raw_max[i]));
        if (i < 2)
            o->required();
    }

    auto *version = command(&app, "version", "Print the library's version");

    std::string dump_output, dump_refresh_mode = "0";
    auto *dump = command(&app, "dump", "Write the machine's replies to every read query as a talvorin-sim profile");
    dump->add_option("--output,-o", dump_output, "Write the profile to FILE (standard output by default)")
        ->type_name("FILE");
    dump->add_option("--refresh-mode", dump_refresh_mode, "The mode for the screen refresh query")
        ->type_name("NUMBER")->check(number(0xFFFF))->capture_default_str();

    try {
        app.parse(argc, argv);
        if (display_set->parsed() && selector_opt->count() > 0)
            throw CLI::ExcludesError("--selector cannot be used with 'display set', which uses the setter's selector",
                                     CLI::ExitCodes::ExcludesError);
        if (power->parsed() && power_set->parsed() && !which.empty())
            throw CLI::ExtrasError("power", {which});
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0)
            return app.exit(e);
        // Name the command whose --help would help.
        std::string where;
        for (const CLI::App *sub = &app; !sub->get_subcommands().empty();) {
            sub = sub->get_subcommands().front();
            where += (where.empty() ? "" : " ") + sub->get_name();
        }
        if (where.empty() && !app.remaining().empty())
            return usage_error("unknown command '" + app.remaining().front() + "'", "");
        return usage_error(e.what(), where);
    }

    ctl::Output out(json);
    if (version->parsed()) {
        ctl::version(out);
        return out.finish();
    }

    // dump's output is prepared before the device is opened, so that a path
    // that cannot be written costs no request.
    ctl::DumpOutput dump_out;
    if (dump->parsed()) {
        std::string why;
        if (dump_output.empty() && dump->count("--output") > 0)
            return usage_error("--output needs a file name", "dump");
        if (!dump_out.open(dump_output, &why)) {
            ctl::complain("dump: " + why);
            return 1;
        }
    }

    const int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        ctl::complain("cannot open " + device + ": " + std::strerror(err));
        if (err == ENOENT || err == ENODEV || err == ENXIO)
            ctl::complain("hint: no SMAPI driver here; try the tool on a simulated machine: talvorin-sim -- talvorinctl show");
        return 1;
    }

    if (dump->parsed()) {
        int failed = 0;
        const std::string profile =
            ctl::dump(fd, {device, value_of<std::uint16_t>(dump_refresh_mode)}, &failed);
        close(fd);
        std::string why;
        if (!dump_out.commit(profile, &why)) {
            ctl::complain("dump: " + why);
            return 1;
        }
        return failed > 0 ? ctl::exit_dump_partial : 0;
    }
    if (show->parsed()) {
        ctl::show(fd, out, value_of<std::uint16_t>(refresh_mode));
    } else if (bios->parsed()) {
        ctl::bios(fd, out);
    } else if (cpu->parsed()) {
        ctl::cpu(fd, out);
    } else if (display_info->parsed()) {
        ctl::display_info(fd, out);
    } else if (docking->parsed()) {
        ctl::docking(fd, out);
    } else if (ultrabay->parsed()) {
        ctl::ultrabay(fd, out);
    } else if (sensor->parsed()) {
        ctl::sensor(fd, out);
    } else if (refresh->parsed()) {
        ctl::refresh(fd, out, value_of<std::uint16_t>(refresh_mode));
    } else if (slave->parsed()) {
        ctl::slave(fd, out);
    } else if (display_set->parsed()) {
        ctl::display_set(fd, out, value_of<talvorin_DisplayItem>(item), state == "on");
    } else if (display->parsed()) {
        std::optional<talvorin_StateSelector> sel;
        if (!selector.empty())
            sel = value_of<talvorin_StateSelector>(selector);
        ctl::display(fd, out, sel);
    } else if (power_set->parsed()) {
        ctl::power_set(fd, out, set_which == "low" ? PWRSEL_LOW : PWRSEL_HIGH, value_of<talvorin_PowerMode>(mode));
    } else if (power->parsed()) {
        std::optional<talvorin_PowerSelector> sel;
        if (!which.empty())
            sel = which == "low" ? PWRSEL_LOW : PWRSEL_HIGH;
        ctl::power(fd, out, sel);
    } else if (raw->parsed()) {
        smapi_block b{};
        b.function = value_of<std::uint8_t>(raw_args[0]);
        b.subfunction = value_of<std::uint8_t>(raw_args[1]);
        const auto arg = [&](int i) { return raw_args[i].empty() ? 0 : *tool::parse_number(raw_args[i]); };
        b.word1 = static_cast<std::uint16_t>(arg(2));
        b.word2 = static_cast<std::uint16_t>(arg(3));
        b.word3 = static_cast<std::uint16_t>(arg(4));
        b.dword4 = static_cast<std::uint32_t>(arg(5));
        b.dword5 = static_cast<std::uint32_t>(arg(6));
        ctl::raw(fd, out, b);
    }
    close(fd);
    return out.finish();
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        // Out of memory and the like: still a message, never an abort.
        ctl::complain(std::string("internal error: ") + e.what());
        return 1;
    }
}
