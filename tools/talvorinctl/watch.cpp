// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorinctl watch: the service's property changes as they happen, one
// line each, flushed at once, until SIGINT or SIGTERM or until the service
// leaves the bus.  Only the current owner of org.talvorin.Firmware1 is
// believed: a signal sent straight to the tool by anyone else is dropped.
#include "commands.hpp"

#include "messages.hpp"

#ifdef TALVORINCTL_BUS
#include "libsystemd.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>
#endif

namespace ctl {

namespace {

constexpr int exit_service_left = 4;

#ifdef TALVORINCTL_BUS

constexpr const char *name = "org.talvorin.Firmware1";
constexpr const char *path = "/org/talvorin/Firmware1";
constexpr const char *interface = "org.talvorin.Firmware1";

struct Watch {
    const Api &api;
    bool json;
    std::string owner;
    bool left = false;
    int write_error = 0;
};

// The value at the message's position (inside a variant) as JSON.
int read_value(const Api &api, sd_bus_message *m, Json &v)
{
    char type = 0;
    const char *contents = nullptr;
    int r = api.peek_type(m, &type, &contents);
    if (r <= 0)
        return r < 0 ? r : -EBADMSG;
    switch (type) {
    case 'b': {
        int b = 0;
        r = api.read(m, "b", &b);
        v = b != 0;
        return r;
    }
    case 'u': {
        std::uint32_t u = 0;
        r = api.read(m, "u", &u);
        v = u;
        return r;
    }
    case 'i': {
        std::int32_t i = 0;
        r = api.read(m, "i", &i);
        v = i;
        return r;
    }
    case 'y': {
        std::uint8_t y = 0;
        r = api.read(m, "y", &y);
        v = y;
        return r;
    }
    case 's': {
        const char *s = nullptr;
        r = api.read(m, "s", &s);
        v = s ? s : "";
        return r;
    }
    case 'v':
        if ((r = api.enter_container(m, 'v', contents)) < 0 || (r = read_value(api, m, v)) < 0)
            return r;
        return api.exit_container(m);
    case 'a': {
        const bool dict = contents[0] == '{';
        v = dict ? Json::object() : Json::array();
        if ((r = api.enter_container(m, 'a', contents)) < 0)
            return r;
        for (;;) {
            if (dict) {
                std::string inner(contents + 1, std::strlen(contents) - 2);
                if ((r = api.enter_container(m, 'e', inner.c_str())) <= 0)
                    break;
                const char *key = nullptr;
                Json item;
                if ((r = api.read(m, "s", &key)) < 0 || (r = read_value(api, m, item)) < 0 ||
                    (r = api.exit_container(m)) < 0)
                    return r;
                v[key] = std::move(item);
            } else {
                if ((r = api.peek_type(m, nullptr, nullptr)) <= 0)
                    break;
                Json item;
                if ((r = read_value(api, m, item)) < 0)
                    return r;
                v.push_back(std::move(item));
            }
        }
        return r < 0 ? r : api.exit_container(m);
    }
    default:
        v = nullptr;
        return api.skip(m, contents);
    }
}

// One line, flushed at once so that a pipe or file sees it as it happens.
void print(Watch &w, const std::string &property, const Json &value)
{
    const std::string text = w.json ? Json{{"property", property}, {"value", value}}.dump() + "\n"
                                    : property + " " + value.dump() + "\n";
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0)
        w.write_error = errno != 0 ? errno : EIO;
}

int on_properties_changed(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    Watch &w = *static_cast<Watch *>(userdata);
    const Api &api = w.api;
    const char *sender = api.get_sender(m);
    const char *iface = nullptr;
    if (!sender || w.owner != sender || api.read(m, "s", &iface) < 0 || std::strcmp(iface, interface) != 0)
        return 0;
    if (api.enter_container(m, 'a', "{sv}") < 0)
        return 0;
    while (api.enter_container(m, 'e', "sv") > 0) {
        const char *property = nullptr;
        Json value;
        if (api.read(m, "s", &property) < 0 || read_value(api, m, value) < 0 || api.exit_container(m) < 0)
            return 0;
        print(w, property, value);
    }
    return 0;
}

int on_owner_changed(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    Watch &w = *static_cast<Watch *>(userdata);
    const char *sender = w.api.get_sender(m), *n = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (!sender || std::strcmp(sender, "org.freedesktop.DBus") != 0 ||
        w.api.read(m, "sss", &n, &old_owner, &new_owner) < 0 || std::strcmp(n, name) != 0)
        return 0;
    if (w.owner == old_owner)
        w.left = true;
    return 0;
}

int run_watch(Output &out, bool json, int *exit_status)
{
    std::string why;
    const Api *api = load_libsystemd(&why);
    if (!api) {
        out.failure("watch", why, nullptr);
        return 1;
    }
    // SIGINT and SIGTERM end the loop through a signalfd, between lines.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    const int sfd = signalfd(-1, &mask, SFD_CLOEXEC);
    sd_bus *bus = nullptr;
    if (int r = sfd < 0 ? -errno : api->open_system(&bus); r < 0) {
        out.failure("watch", std::string("cannot connect to the system bus: ") + std::strerror(-r), nullptr);
        return 1;
    }
    Watch w{*api, json, {}};
    const std::string changes = std::string("type='signal',sender='") + name + "',path='" + path +
                                "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',arg0='" +
                                interface + "'";
    const std::string owners = std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop."
                                           "DBus',member='NameOwnerChanged',arg0='") + name + "'";
    sd_bus_error e{};
    sd_bus_message *reply = nullptr;
    const char *owner = nullptr;
    // The matches first, then the owner: no change falls between.  Ping
    // starts the service by D-Bus activation if need be.
    int r = api->add_match(bus, nullptr, changes.c_str(), on_properties_changed, &w);
    if (r >= 0)
        r = api->add_match(bus, nullptr, owners.c_str(), on_owner_changed, &w);
    if (r >= 0)
        r = api->call_method(bus, name, path, "org.freedesktop.DBus.Peer", "Ping", &e, &reply, "");
    api->message_unref(reply);
    reply = nullptr;
    if (r >= 0)
        r = api->call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", &e, &reply, "s", name);
    if (r >= 0 && (r = api->read(reply, "s", &owner)) >= 0)
        w.owner = owner;
    if (r < 0) {
        out.failure("cannot reach talvorind", e.message ? e.message : std::strerror(-r), nullptr);
        api->message_unref(reply);
        api->error_free(&e);
        api->flush_close_unref(bus);
        return 1;
    }
    api->message_unref(reply);
    api->error_free(&e);

    int status = 0;
    for (;;) {
        r = api->process(bus, nullptr);
        if (r < 0) {
            out.failure("watch", std::string("the bus connection failed: ") + std::strerror(-r), nullptr);
            status = 1;
            break;
        }
        if (w.write_error) {
            tool::complain("talvorinctl", std::string("standard output: ") + std::strerror(w.write_error));
            status = 1;
            break;
        }
        if (w.left) {
            tool::complain("talvorinctl", "watch: talvorind left the bus");
            status = exit_service_left;
            break;
        }
        if (r > 0)
            continue;
        std::uint64_t until = UINT64_MAX;
        api->get_timeout(bus, &until);
        int timeout = -1;
        if (until != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t usec = std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000;
            timeout = until > usec ? static_cast<int>((until - usec + 999) / 1000) : 0;
        }
        pollfd fds[2] = {{api->get_fd(bus), static_cast<short>(api->get_events(bus)), 0}, {sfd, POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
            out.failure("watch", std::string("poll: ") + std::strerror(errno), nullptr);
            status = 1;
            break;
        }
        if (fds[1].revents & POLLIN)
            break; // SIGINT or SIGTERM: a normal end
    }
    api->flush_close_unref(bus);
    close(sfd);
    *exit_status = status;
    return status;
}

#endif

} // namespace

void add_watch(CLI::App &app, Context &ctx)
{
    auto *cmd = command(app, "watch", "Print each change of the service's settings as it happens, until interrupted");
    cmd->callback(ctx.act(Access::none, [&ctx](Firmware &, Output &out) {
        // Lines of its own: no document at the end, also with --json.
        out.streamed();
#ifdef TALVORINCTL_BUS
        run_watch(out, !ctx.json.empty(), &ctx.exit_status);
#else
        out.failure("watch", "this talvorinctl was built without D-Bus support", nullptr);
        (void)exit_service_left;
#endif
    }));
}

} // namespace ctl
