// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Who may change what: polkit's CheckAuthorization, asked over the bus
// without waiting, so that every other caller is served while one answers
// a password prompt.  Root is allowed without asking; when polkit cannot
// be asked, the answer is no.
#pragma once

#include "sdbus.hpp"

#include <functional>
#include <list>
#include <string>

namespace svc {

class Authority {
public:
    // Runs with the method call once its sender is allowed; it sends the
    // reply.  Returns what a method handler returns.
    using Allowed = std::function<int(sd_bus_message *call)>;

    explicit Authority(sd_bus *bus) : bus_(bus) {}
    Authority(const Authority &) = delete;
    Authority &operator=(const Authority &) = delete;

    // From a method handler: 1 when the answer is under way (the reply is
    // sent later, by allowed or with an error), allowed's result when it
    // ran at once, or a negative errno with error set.
    int check(sd_bus_message *call, const char *action, Allowed allowed, sd_bus_error *error);

    // Questions not answered yet (for tests and the log).
    std::size_t pending() const { return pending_.size(); }

private:
    struct Pending {
        Authority *self;
        sdbus::Message call;
        std::string action;
        bool interactive;
        Allowed allowed;
        sdbus::Slot slot;
        std::list<Pending>::iterator at;
    };
    static int on_reply(sd_bus_message *reply, void *userdata, sd_bus_error *error);
    void finish(Pending &p, sd_bus_message *reply);
    bool still_connected(const char *sender);

    sd_bus *bus_;
    std::list<Pending> pending_;
};

} // namespace svc
