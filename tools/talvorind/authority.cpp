// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "authority.hpp"

#include "log.hpp"

#include <cerrno>
#include <cstring>

namespace svc {

namespace {

// An answer can wait for a person typing a password.
constexpr std::uint64_t interactive_timeout_usec = 5ULL * 60 * 1000 * 1000;
constexpr std::uint64_t quick_timeout_usec = 25ULL * 1000 * 1000;
constexpr std::uint32_t allow_user_interaction = 1;

// True when the sender is root by the bus's own record of the connection
// (not by anything read from /proc after the fact, which a process could
// have changed since it sent the call).
bool sender_is_root(sd_bus_message *call)
{
    sd_bus_creds *raw = nullptr;
    if (sd_bus_query_sender_creds(call, SD_BUS_CREDS_EUID, &raw) < 0)
        return false;
    sdbus::Creds creds(raw);
    uid_t uid = 0;
    if (sd_bus_creds_get_euid(creds.get(), &uid) < 0)
        return false;
    if (sd_bus_creds_get_augmented_mask(creds.get()) & SD_BUS_CREDS_EUID)
        return false;
    return uid == 0;
}

} // namespace

int Authority::check(sd_bus_message *call, const char *action, Allowed allowed, sd_bus_error *error)
{
    if (sender_is_root(call))
        return allowed(call);

    const char *sender = sd_bus_message_get_sender(call);
    if (!sender)
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "the caller has no bus name");
    const bool interactive = sd_bus_message_get_allow_interactive_authorization(call) > 0;

    sd_bus_message *raw = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &raw, "org.freedesktop.PolicyKit1",
                                           "/org/freedesktop/PolicyKit1/Authority",
                                           "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
    if (r < 0)
        return sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "cannot ask polkit: %s", std::strerror(-r));
    sdbus::Message question = sdbus::Message::adopt(raw);
    // The subject is the caller's unique bus name, as the bus reports it.
    r = sd_bus_message_append(question.get(), "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s", sender, action,
                              0, interactive ? allow_user_interaction : 0U, "");
    if (r < 0)
        return sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "cannot ask polkit: %s", std::strerror(-r));

    pending_.push_back(Pending{this, sdbus::Message::ref(call), action, interactive, std::move(allowed), nullptr, {}});
    Pending &p = pending_.back();
    p.at = std::prev(pending_.end());
    sd_bus_slot *slot = nullptr;
    r = sd_bus_call_async(bus_, &slot, question.get(), on_reply, &p,
                          interactive ? interactive_timeout_usec : quick_timeout_usec);
    if (r < 0) {
        pending_.erase(p.at);
        log(LOG_WARNING, "cannot ask polkit about %s: %s; refused", action, std::strerror(-r));
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "polkit cannot be asked; refused");
    }
    p.slot.reset(slot);
    return 1;
}

int Authority::on_reply(sd_bus_message *reply, void *userdata, sd_bus_error *)
{
    auto &p = *static_cast<Pending *>(userdata);
    Authority *self = p.self;
    auto at = p.at;
    self->finish(p, reply);
    // The slot is released with its entry; sd-bus holds its own reference
    // for the rest of this callback.
    self->pending_.erase(at);
    return 0;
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
        log(LOG_WARNING, "polkit did not answer about %s for %s: %s; refused", p.action.c_str(), sender,
            e->message ? e->message : e->name);
        return refuse(SD_BUS_ERROR_ACCESS_DENIED, "polkit cannot be asked; refused");
    }
    int authorized = 0, challenge = 0;
    if (sd_bus_message_enter_container(reply, 'r', "bba{ss}") < 0 ||
        sd_bus_message_read(reply, "bb", &authorized, &challenge) < 0) {
        log(LOG_WARNING, "polkit's answer about %s could not be read; refused", p.action.c_str());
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
        log(LOG_INFO, "%s left before polkit allowed %s; nothing changed", sender, p.action.c_str());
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
