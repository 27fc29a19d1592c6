// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "authority.hpp"

#include "log.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace svc {

namespace {

// An answer can wait for a person typing a password.
constexpr std::uint64_t interactive_timeout_usec = 5ULL * 60 * 1000 * 1000;
constexpr std::uint64_t quick_timeout_usec = 25ULL * 1000 * 1000;
constexpr std::uint32_t allow_user_interaction = 1;

// The sender's effective uid by the bus's own record of the connection
// (not by anything read from /proc after the fact, which a process could
// have changed since it sent the call); false when it cannot be had.
bool sender_uid(sd_bus_message *call, uid_t *uid)
{
    sd_bus_creds *raw = nullptr;
    if (sd_bus_query_sender_creds(call, SD_BUS_CREDS_EUID, &raw) < 0)
        return false;
    sdbus::Creds creds(raw);
    if (sd_bus_creds_get_euid(creds.get(), uid) < 0)
        return false;
    return (sd_bus_creds_get_augmented_mask(creds.get()) & SD_BUS_CREDS_EUID) == 0;
}

} // namespace

int Authority::check(sd_bus_message *call, const char *action, Allowed allowed, sd_bus_error *error)
{
    uid_t uid = 0;
    if (!sender_uid(call, &uid))
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "the caller's user cannot be known; refused");
    // Root, and the service's own user, who can do all the service does
    // anyway (as a developer running it on a bus of their own).
    if (uid == 0 || uid == geteuid())
        return allowed(call);
    if (!sd_bus_message_get_sender(call))
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "the caller has no bus name");

    User &user = users_[uid];
    if (user.asking + user.waiting.size() >= max_queued_per_user) {
        log_caller(LOG_WARNING, "refused %s for uid %u: %u questions of that user are with polkit or waiting",
                   action, static_cast<unsigned>(uid), max_queued_per_user);
        return sd_bus_error_setf(error, SD_BUS_ERROR_LIMITS_EXCEEDED,
                                 "too many changes of this user wait for polkit (%u); refused", max_queued_per_user);
    }
    const bool interactive = sd_bus_message_get_allow_interactive_authorization(call) > 0;
    pending_.push_back(
        Pending{this, sdbus::Message::ref(call), action, interactive, std::move(allowed), uid, nullptr, {}});
    Pending &p = pending_.back();
    p.at = std::prev(pending_.end());
    user.waiting.push_back(p.at);
    ask_next();
    return 1;
}

void Authority::ask_next()
{
    while (asking_ < max_asking) {
        // The next user after the one asked about last, round the map.
        auto next = users_.upper_bound(turn_);
        auto found = users_.end();
        for (std::size_t i = 0; i < users_.size(); ++i, ++next) {
            if (next == users_.end())
                next = users_.begin();
            if (!next->second.waiting.empty() && next->second.asking < max_asking_per_user) {
                found = next;
                break;
            }
        }
        if (found == users_.end())
            return;
        turn_ = found->first;
        const Entry p = found->second.waiting.front();
        found->second.waiting.pop_front();
        if (ask(*p)) {
            ++asking_;
            ++found->second.asking;
        } else {
            forget(p, false);
        }
    }
}

bool Authority::ask(Pending &p)
{
    const char *sender = sd_bus_message_get_sender(p.call.get());
    sd_bus_message *raw = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &raw, "org.freedesktop.PolicyKit1",
                                           "/org/freedesktop/PolicyKit1/Authority",
                                           "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
    sdbus::Message question = sdbus::Message::adopt(raw);
    // The subject is the caller's unique bus name, as the bus reports it.
    if (r >= 0)
        r = sd_bus_message_append(question.get(), "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s", sender,
                                  p.action.c_str(), 0, p.interactive ? allow_user_interaction : 0U, "");
    sd_bus_slot *slot = nullptr;
    if (r >= 0)
        r = sd_bus_call_async(bus_, &slot, question.get(), on_reply, &p,
                              p.interactive ? interactive_timeout_usec : quick_timeout_usec);
    if (r < 0) {
        log_caller(LOG_WARNING, "cannot ask polkit about %s: %s; refused", p.action.c_str(), std::strerror(-r));
        sd_bus_reply_method_errorf(p.call.get(), SD_BUS_ERROR_ACCESS_DENIED, "polkit cannot be asked; refused");
        return false;
    }
    p.slot.reset(slot);
    return true;
}

int Authority::on_reply(sd_bus_message *reply, void *userdata, sd_bus_error *)
{
    auto &p = *static_cast<Pending *>(userdata);
    Authority *self = p.self;
    const Entry at = p.at;
    self->finish(p, reply);
    // The slot is released with its entry; sd-bus holds its own reference
    // for the rest of this callback.
    self->forget(at, true);
    self->ask_next();
    return 0;
}

void Authority::forget(Entry p, bool asked)
{
    const auto user = users_.find(p->uid);
    if (user != users_.end()) {
        if (asked) {
            --user->second.asking;
            --asking_;
        }
        if (user->second.asking == 0 && user->second.waiting.empty())
            users_.erase(user);
    }
    pending_.erase(p);
}

bool Authority::still_connected(const char *sender)
{
    sdbus::Error error;
    sd_bus_message *raw = nullptr;
    const int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", error.get(), &raw, "s", sender);
    if (r < 0)
        return false;
    sdbus::Message answer = sdbus::Message::adopt(raw);
    int has = 0;
    return sd_bus_message_read(answer.get(), "b", &has) >= 0 && has;
}

void Authority::finish(Pending &p, sd_bus_message *reply)
{
    sd_bus_message *call = p.call.get();
    const char *sender = sd_bus_message_get_sender(call);
    const auto refuse = [&](const char *name, const char *text) {
        sd_bus_reply_method_errorf(call, name, "%s", text);
    };

    if (const sd_bus_error *e = sd_bus_message_get_error(reply)) {
        log_caller(LOG_WARNING, "polkit did not answer about %s for %s: %s; refused", p.action.c_str(), sender,
            e->message ? e->message : e->name);
        return refuse(SD_BUS_ERROR_ACCESS_DENIED, "polkit cannot be asked; refused");
    }
    int authorized = 0, challenge = 0;
    if (sd_bus_message_enter_container(reply, 'r', "bba{ss}") < 0 ||
        sd_bus_message_read(reply, "bb", &authorized, &challenge) < 0) {
        log_caller(LOG_WARNING, "polkit's answer about %s could not be read; refused", p.action.c_str());
        return refuse(SD_BUS_ERROR_ACCESS_DENIED, "polkit's answer could not be read; refused");
    }
    if (!authorized) {
        if (challenge && !p.interactive)
            return refuse(SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED,
                          "authentication is required; allow interactive authorization to be asked");
        return refuse(SD_BUS_ERROR_ACCESS_DENIED, "not authorized");
    }
    // A caller that left while polkit decided no longer wants the change.
    if (!still_connected(sender)) {
        log_caller(LOG_INFO, "%s left before polkit allowed %s; nothing changed", sender, p.action.c_str());
        return;
    }
    sdbus::Error error;
    const int r = p.allowed(call);
    if (r < 0) {
        sd_bus_error_set_errno(error.get(), r);
        sd_bus_reply_method_error(call, error.get());
    }
}

} // namespace svc
