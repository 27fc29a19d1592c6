// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorind: the firmware settings on the system bus.
#include "log.hpp"
#include "node_watch.hpp"
#include "sdbus.hpp"
#include "service.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>

namespace {

// Reads the options, sets up the event loop and the bus connection, and runs the service until the
// loop ends. An option overrides STATE_DIRECTORY, which overrides the default state directory. The
// order of the setup matters: signals are blocked before the loop takes them, the bus is attached
// to the loop before the service gets both, and the service starts before the bus name is
// requested, so that whoever finds the name finds the interface too. Bad usage exits with 2, a
// failed setup step with 1.
void usage(FILE *to)
{
    std::fputs("Usage: talvorind [OPTIONS]\n"
               "Serves the firmware settings as org.talvorin.Firmware1 on the system bus.\n"
               "\n"
               "  --device PATH      the SMAPI device node (default /dev/smapi)\n"
               "  --config FILE      the configuration (default /etc/talvorin/talvorind.conf)\n"
               "  --state-dir DIR    where the saved settings are kept (default $STATE_DIRECTORY,\n"
               "                     else /var/lib/talvorin)\n"
               "  -h, --help         show this help and exit\n"
               "  -V, --version      show the version and exit\n",
               to);
}

// Takes r as sd-bus and sd-event return it, a negative errno, and negates it for strerror. The
// result is main's exit status, so a caller can return it directly.
int fail(const char *what, int r)
{
    std::fprintf(stderr, "talvorind: %s: %s\n", what, std::strerror(-r));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    svc::Paths paths;
    // An empty variable counts as unset and leaves the default in place.
    if (const char *dir = std::getenv("STATE_DIRECTORY"); dir && *dir) {
        // systemd may list several, separated by colons; ours is the first.
        std::string d = dir;
        // Without a colon find() gives npos and substr() takes the whole string; "/a:/b" gives
        // "/a".
        paths.state_dir = d.substr(0, d.find(':'));
    }
    static const option options[] = {
        {"device", required_argument, nullptr, 'd'},  {"config", required_argument, nullptr, 'c'},
        {"state-dir", required_argument, nullptr, 's'}, {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},        {nullptr, 0, nullptr, 0},
    };
    int opt;
    // Only h and V have short forms. The letters d, c and s are just the values returned for the
    // long options, so "-d" ends in the default case.
    while ((opt = getopt_long(argc, argv, "hV", options, nullptr)) != -1) {
        switch (opt) {
        case 'd':
            paths.device = optarg;
            break;
        case 'c':
            paths.config = optarg;
            break;
        case 's':
            paths.state_dir = optarg;
            break;
        case 'h':
            usage(stdout);
            return 0;
        case 'V':
            std::printf("talvorind %s\n", TALVORIND_VERSION);
            return 0;
        default:
            std::fputs("Try 'talvorind --help' for more information.\n", stderr);
            return 2;
        }
    }
    // getopt_long moves arguments that are not options to the end, so a stray one is found here
    // wherever it stood.
    if (optind < argc) {
        std::fprintf(stderr, "talvorind: unexpected argument '%s'\n", argv[optind]);
        std::fputs("Try 'talvorind --help' for more information.\n", stderr);
        return 2;
    }

    sd_event *raw_event = nullptr;
    if (const int r = sd_event_default(&raw_event); r < 0)
        return fail("cannot create the event loop", r);
    sdbus::Event event(raw_event);
    // SIGTERM and SIGINT end the loop (sd-event's default handler exits it).
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    // sd-event receives signals through a signalfd, which needs them blocked. Unblocked, SIGTERM
    // would kill the process at once and the log_dropped() after the loop would not run.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    sd_event_add_signal(event.get(), nullptr, SIGTERM, nullptr, nullptr);
    sd_event_add_signal(event.get(), nullptr, SIGINT, nullptr, nullptr);

    sd_bus *raw_bus = nullptr;
    if (const int r = sd_bus_open_system(&raw_bus); r < 0)
        return fail("cannot connect to the system bus", r);
    sdbus::Bus bus(raw_bus);
    if (const int r = sd_bus_attach_event(bus.get(), event.get(), SD_EVENT_PRIORITY_NORMAL); r < 0)
        return fail("cannot attach the bus to the event loop", r);

    svc::Service service(bus.get(), event.get(), paths);
    if (const int r = service.start(); r < 0)
        return fail("cannot register the interface", r);
    // With no flags the request neither queues nor replaces an owner: a second instance fails here
    // instead of waiting for the name.
    if (const int r = sd_bus_request_name(bus.get(), svc::bus_name, 0); r < 0)
        return fail("cannot own org.talvorin.Firmware1", r);
    service.serve();
    svc::log(LOG_INFO, "serving %s on the system bus", paths.device.c_str());
    // Declared in main's scope so that the watch lasts as long as the loop. Failing to set it up
    // is logged and the service runs on without it.
    sdbus::Source node_watch;
    if (const int r = svc::watch_for_node(event.get(), paths.device, node_watch); r < 0)
        svc::log(LOG_WARNING, "cannot watch for %s to appear: %s", paths.device.c_str(), std::strerror(-r));

    // 0 after SIGTERM or SIGINT, exit_node_appeared when the node appeared.
    const int r = sd_event_loop(event.get());
    svc::log_dropped();
    if (r < 0)
        return fail("event loop", r);
    return r;
}
