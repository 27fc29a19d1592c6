// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorind on a private system bus of its own under talvorin-sim:
//
//  - start-up: from starting the simulator with the service to the first
//    answer to a property read (the client retrying until it comes);
//  - a cached property read (Properties.Get of PowerModeLow) against
//    org.freedesktop.DBus.Peer.Ping to the service from the same client,
//    alternating, medians and their ratio;
//  - the service's resident memory when idle, after those calls.
//
//   service_bench [--calls N] [--startup-runs N]
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
// The same string is the service's bus name and the interface that holds its property, so
// get_power passes it in both places.
constexpr const char *name = "org.talvorin.Firmware1";
constexpr const char *path = "/org/talvorin/Firmware1";

// Works on its own copy because nth_element reorders the values. v must hold at least one value;
// an even count gives the upper of the two middle ones, so four values yield the third smallest.
double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The pid returned is a direct child of this process, which stop() needs in order to wait for it.
pid_t spawn(const std::vector<std::string> &args, bool quiet = false)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Redirects the child's stderr alone; its stdout stays shared with the benchmark.
        if (quiet)
            freopen("/dev/null", "w", stderr);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // execvp finds the end of the argument array by this null pointer.
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only if execvp fails. _exit leaves out the exit handlers and the buffered output
        // that fork copied from the parent.
        _exit(127);
    }
    return pid;
}

// Returns once the child has ended and been reaped, so a caller can go on to remove or restart
// what it used.
void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// A private system bus in dir: dbus-daemon with the service's own policy.
struct Bus {
    std::string dir, address;
    pid_t pid = -1;
    // The order matters: the directory and both configuration files come before the daemon that
    // reads them, and the address is exported before main connects or spawns the service, which
    // inherits it.
    explicit Bus(const std::string &policy)
    {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array.
        char tmpl[] = "/tmp/talvorind-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        mkdir((dir + "/system.d").c_str(), 0755);
        std::ifstream in(policy);
        // The temporary stream closes at the end of the statement, so the policy is on disk before
        // the daemon starts. The default policy below denies owning names and sending method calls
        // to services, so the right to do either must come from this copy.
        std::ofstream(dir + "/system.d/org.talvorin.Firmware1.conf") << in.rdbuf();
        std::ofstream(dir + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><auth>EXTERNAL</auth>"
               "<listen>unix:path=" << dir << "/bus.sock</listen>"
               "<policy context=\"default\"><allow user=\"*\"/><deny own=\"*\"/>"
               "<deny send_type=\"method_call\"/><allow send_type=\"signal\"/>"
               "<allow send_requested_reply=\"true\" send_type=\"method_return\"/>"
               "<allow send_requested_reply=\"true\" send_type=\"error\"/>"
               "<allow receive_type=\"method_call\"/><allow receive_type=\"method_return\"/>"
               "<allow receive_type=\"error\"/><allow receive_type=\"signal\"/>"
               "<allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>"
               "</policy><includedir>" << dir << "/system.d</includedir></busconfig>\n";
        address = "unix:path=" + dir + "/bus.sock";
        // With --nofork the daemon stays the spawned process, so pid is the one that stop() must
        // signal.
        pid = spawn({"dbus-daemon", "--nofork", "--config-file=" + dir + "/bus.conf"});
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        struct stat st;
        // Waits for the socket to appear, so a client made after the constructor does not try to
        // connect too early.
        while (stat((dir + "/bus.sock").c_str(), &st) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The daemon is stopped before the directory with its socket and configuration goes.
    ~Bus()
    {
        stop(pid);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
};

// Returns a negative errno-style code on failure. The value itself is not read, but a property of
// another type than "u" counts as an error.
int get_power(sd_bus *bus)
{
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its compound literal
    sd_bus_message *reply = nullptr;
    int r = sd_bus_get_property(bus, name, path, name, "PowerModeLow", &error, &reply, "u");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r;
}

// Shaped like get_power, so that the two timings compare like with like; main also uses it to see
// when the service has gone.
int ping(sd_bus *bus)
{
    sd_bus_error error{};
    sd_bus_message *reply = nullptr;
    int r = sd_bus_call_method(bus, name, path, "org.freedesktop.DBus.Peer", "Ping", &error, &reply, "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned calls = 10000, startup_runs = 21;
    // Options are taken in pairs of name and value; an unknown pair is skipped.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--calls"))
            calls = static_cast<unsigned>(std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--startup-runs"))
            startup_runs = static_cast<unsigned>(std::atoi(argv[i + 1]));
    }
    Bus bus(TALVORIND_POLICY);
    const std::string state = bus.dir + "/state";
    mkdir(state.c_str(), 0755);
    const std::vector<std::string> service = {TALVORIN_SIM, "--", TALVORIND, "--state-dir", state,
                                              "--config", bus.dir + "/none.conf"};

    // One connection serves the whole run, so connecting the client is not part of any start-up
    // time.
    sd_bus *client = nullptr;
    if (sd_bus_open_system(&client) < 0) {
        std::fprintf(stderr, "service_bench: cannot connect to the private bus\n");
        return 1;
    }

    std::vector<double> startup;
    pid_t sim = -1;
    for (unsigned run = 0; run < startup_runs; ++run) {
        // Taken before the fork, so the figure includes starting the simulator as well as the
        // service.
        const auto t0 = clock_type::now();
        sim = spawn(service, true); // its log line on each start
        // ServiceUnknown until the name is owned: retried at once.
        while (get_power(client) < 0) {
        }
        startup.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
        // The last instance is left running for the timed calls and the memory reading: with 21
        // runs, the first 20 are stopped here and the last at the end of main.
        if (run + 1 < startup_runs) {
            stop(sim);
            // The name is released with the connection; wait for it.
            while (ping(client) >= 0) {
            }
        }
    }

    std::vector<double> get_ns, ping_ns;
    // A tenth as many pairs again, 1000 for the default 10000, go untimed first.
    for (unsigned i = 0; i < calls / 10; ++i) { // warm-up
        get_power(client);
        ping(client);
    }
    for (unsigned i = 0; i < calls; ++i) {
        auto a = clock_type::now();
        const int g = get_power(client);
        // This one reading ends the property read and starts the ping.
        auto b = clock_type::now();
        const int p = ping(client);
        auto c = clock_type::now();
        if (g < 0 || p < 0) {
            std::fprintf(stderr, "service_bench: a call failed: %s\n", std::strerror(-(g < 0 ? g : p)));
            return 1;
        }
        get_ns.push_back(std::chrono::duration<double, std::nano>(b - a).count());
        ping_ns.push_back(std::chrono::duration<double, std::nano>(c - b).count());
    }

    // The service's own process: the bus knows its pid.
    sd_bus_creds *creds = nullptr;
    // The simulator is what was spawned, so sim is not the pid wanted here. If the lookup fails
    // this stays 0, no status file opens and the memory prints as "?".
    pid_t service_pid = 0;
    if (sd_bus_get_name_creds(client, name, SD_BUS_CREDS_PID, &creds) >= 0)
        sd_bus_creds_get_pid(creds, &service_pid);
    sd_bus_creds_unref(creds);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string rss = "?";
    std::ifstream status("/proc/" + std::to_string(service_pid) + "/status");
    // Keeps what follows the six characters of "VmRSS:" and the blanks after it, so "VmRSS:   5120
    // kB" gives "5120 kB".
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            rss = line.substr(6 + line.substr(6).find_first_not_of(" \t"));

    const double g = median(get_ns), p = median(ping_ns);
    std::printf("start-up to the first answer    %8.2f ms (median of %u)\n", median(startup), startup_runs);
    std::printf("cached property read (Get)      %8.1f us (median of %u)\n", g / 1000, calls);
    std::printf("Peer.Ping                       %8.1f us (median of %u, alternating)\n", p / 1000, calls);
    std::printf("Get / Ping                      %8.2f\n", g / p);
    std::printf("idle resident memory            %s\n", rss.c_str());
    // The client closes first, then the service stops, and the Bus destructor ends the daemon
    // last, on return.
    sd_bus_flush_close_unref(client);
    stop(sim);
    return 0;
}
