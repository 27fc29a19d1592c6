// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Who may change what: polkit's CheckAuthorization, asked over the bus
// without waiting, so that every other caller is served while one answers
// a password prompt.  Root is allowed without asking; when polkit cannot
// be asked, the answer is no.
//
// Questions are bounded per user, so that no caller can take what another
// needs: the bus lets one connection (the service's) wait for a limited
// number of replies, and polkit may hold a question for minutes.  Each user
// has at most max_asking_per_user questions out to polkit and
// max_queued_per_user in all (more are refused at once); at most
// max_asking questions are out in all, and the next one is taken from the
// users in turn.
#pragma once

#include "sdbus.hpp"

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <sys/types.h>

namespace svc {

// Well below the bus's usual limit of 128 pending replies per connection,
// which the service's other calls share.
inline constexpr unsigned max_asking = 32;
inline constexpr unsigned max_asking_per_user = 4;
inline constexpr unsigned max_queued_per_user = 16;

class Authority {
public:
    // Runs with the method call once its sender is allowed; it sends the
    // reply (now or later).  Returns what a method handler returns.
    using Allowed = std::function<int(sd_bus_message *call)>;

    explicit Authority(sd_bus *bus) : bus_(bus) {}
    Authority(const Authority &) = delete;
    Authority &operator=(const Authority &) = delete;

    // From a method handler: 1 when the answer is under way (the reply is
    // sent later, by allowed or with an error), allowed's result when it
    // ran at once, or a negative errno with error set.
    int check(sd_bus_message *call, const char *action, Allowed allowed, sd_bus_error *error);

    // Questions not answered yet, asked or waiting (for tests and the log).
    std::size_t pending() const { return pending_.size(); }

private:
    struct Pending {
        Authority *self;
        sdbus::Message call;
        std::string action;
        bool interactive;
        Allowed allowed;
        uid_t uid;
        sdbus::Slot slot;
        std::list<Pending>::iterator at;
    };
    using Entry = std::list<Pending>::iterator;
    struct User {
        unsigned asking = 0;
        std::deque<Entry> waiting;
    };

    static int on_reply(sd_bus_message *reply, void *userdata, sd_bus_error *error);
    // Sends questions while there is room, taking users in turn.
    void ask_next();
    // Sends p's question; false (p answered with a refusal) when it cannot.
    bool ask(Pending &p);
    void finish(Pending &p, sd_bus_message *reply);
    // Forgets p (answered), and its user when nothing of theirs is left.
    void forget(Entry p, bool asked);
    bool still_connected(const char *sender);

    sd_bus *bus_;
    std::list<Pending> pending_;
    std::map<uid_t, User> users_;
    unsigned asking_ = 0;
    uid_t turn_ = 0; // the user asked about last
};

} // namespace svc
