// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "profiles.hpp"

#include "log.hpp"

#include <cstring>
#include <string_view>

namespace svc {

namespace {

// Both trigger texts are also compared by address: on_profile() tests asked_trigger_ ==
// trigger_changed, so callers of ask() must pass these constants and not an equal string from
// elsewhere.
constexpr const char *trigger_appeared = "after the power profile daemon appeared";
constexpr const char *trigger_changed = "after the power profile changed";
// sd-bus counts timeouts in microseconds: 2 * 1000 * 1000 is 2 s, the longest the blocking Get in
// start() may hold up the service.
constexpr std::uint64_t start_timeout_usec = std::uint64_t{2} * 1000 * 1000;

// ActiveProfile out of a PropertiesChanged (sa{sv}as) for interface: 1 with
// the value, 2 when it is only invalidated, 0 when absent, or an error.
int read_active_profile(sd_bus_message *m, const char *interface, std::string &profile)
{
    const char *iface = nullptr;
    int r = sd_bus_message_read(m, "s", &iface);
    if (r < 0)
        return r;
    // PropertiesChanged names the interface it speaks of first; one for another interface of the
    // same object is not an error, just nothing to learn.
    if (std::strcmp(iface, interface) != 0)
        return 0;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0)
        return r;
    int found = 0;
    // Entering returns 1 for each entry, 0 at the end of the array and a negative errno on a
    // malformed message, so r must be looked at again after the loop.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char *name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0)
            return r;
        if (std::string_view(name) == "ActiveProfile") {
            const char *value = nullptr;
            if ((r = sd_bus_message_read(m, "v", "s", &value)) < 0)
                return r;
            // The value points into the message, so it is copied into the caller's string here.
            profile = value;
            found = 1;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
        return r;
    // A value sent along settles it, so the list of invalidated names is then left unread.
    if (found)
        return 1;
    if ((r = sd_bus_message_enter_container(m, 'a', "s")) < 0)
        return r;
    const char *name = nullptr;
    // Reads on to the end of the list even after a match, so that a malformed rest is still
    // returned as an error and not as 2.
    while ((r = sd_bus_message_read(m, "s", &name)) > 0)
        if (std::string_view(name) == "ActiveProfile")
            found = 2;
    return r < 0 ? r : found;
}

} // namespace

// Each source points back to this watcher, and its own address becomes the userdata of its
// matches, so neither may move while they are registered. The order of the two entries is the
// preference that followed() applies.
ProfileWatcher::ProfileWatcher(sd_bus *bus, Notify notify)
    : bus_(bus), notify_(std::move(notify)),
      sources_{{{this, "org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
                 "org.freedesktop.UPower.PowerProfiles", {}, {}, {}},
                {this, "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles", {}, {}, {}}}}
{
}

// The matches are sent before the owners are asked for, so an owner that changes just after its
// answer still arrives as a signal and goes through set_owner(). Only a match that cannot be added
// is returned as an error; a daemon that is absent or does not answer leaves the profile empty and
// the result 0.
int ProfileWatcher::start()
{
    for (Source &s : sources_) {
        const std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                             "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                                 s.name + "'";
        sd_bus_slot *slot = nullptr;
        int r = sd_bus_add_match_async(bus_, &slot, rule.c_str(), on_owner_changed, nullptr, &s);
        if (r < 0)
            return r;
        s.owner_match.reset(slot);
        r = sd_bus_match_signal_async(bus_, &slot, s.name, s.path, "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged", on_properties, nullptr, &s);
        if (r < 0)
            return r;
        s.properties_match.reset(slot);
    }
    // GetNameOwner never starts an activatable daemon.
    for (Source &s : sources_) {
        sdbus::Error error;
        sd_bus_message *raw = nullptr;
        // The call fails when nobody owns the name; owner then stays "", which followed() reads as
        // absent.
        if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", error.get(), &raw, "s", s.name) < 0)
            continue;
        sdbus::Message reply = sdbus::Message::adopt(raw);
        const char *owner = nullptr;
        if (sd_bus_message_read(reply.get(), "s", &owner) >= 0)
            s.owner = owner;
    }
    Source *s = followed();
    if (!s)
        return 0;
    sd_bus_message *raw = nullptr;
    if (sd_bus_message_new_method_call(bus_, &raw, s->owner.c_str(), s->path, "org.freedesktop.DBus.Properties",
                                       "Get") < 0)
        return 0;
    sdbus::Message question = sdbus::Message::adopt(raw);
    sdbus::Error error;
    sd_bus_message *answer_raw = nullptr;
    // When the append fails, no call is made and error is still unset, so the log line ends with
    // an empty message.
    if (sd_bus_message_append(question.get(), "ss", s->interface, "ActiveProfile") < 0 ||
        sd_bus_call(bus_, question.get(), start_timeout_usec, error.get(), &answer_raw) < 0) {
        log(LOG_WARNING, "cannot read the power profile from %s: %s", s->name, error.message());
        return 0;
    }
    sdbus::Message answer = sdbus::Message::adopt(answer_raw);
    const char *active = nullptr;
    // Assigned directly and not through learned(), which would call notify_ before the caller has
    // made its first apply.
    if (sd_bus_message_read(answer.get(), "v", "s", &active) >= 0)
        profile_ = active;
    return 0;
}

// Worked out anew from the owners at each call, so there is no separate choice to keep in step.
// The first entry with an owner wins; null means that neither name is owned.
ProfileWatcher::Source *ProfileWatcher::followed()
{
    for (Source &s : sources_)
        if (!s.owner.empty())
            return &s;
    return nullptr;
}

// Compares whom we follow before and after the change. If the second name gains an owner while the
// first has one, nothing is asked; if the first then loses its owner, the second is asked; a new
// owner of the followed name is asked again, though the source is the same.
void ProfileWatcher::set_owner(Source &s, const std::string &owner)
{
    if (s.owner == owner)
        return;
    Source *before = followed();
    s.owner = owner;
    Source *after = followed();
    if (after && (after != before || after == &s))
        ask(*after, trigger_appeared);
    else if (!after) {
        // Dropping the slot cancels a Get still under way, so that no late answer reports a
        // profile for a daemon that has left.
        ask_slot_.reset();
        learned("", nullptr);
    }
}

// Replaces any question still pending: at most one answer is awaited, and asked_owner_ and
// asked_trigger_ describe that one for on_profile().
void ProfileWatcher::ask(Source &s, const char *trigger)
{
    // The unique name as destination: it is never activated, and only that
    // owner can answer.
    ask_slot_.reset();
    sd_bus_message *raw = nullptr;
    if (sd_bus_message_new_method_call(bus_, &raw, s.owner.c_str(), s.path, "org.freedesktop.DBus.Properties",
                                       "Get") < 0)
        return;
    sdbus::Message question = sdbus::Message::adopt(raw);
    sd_bus_slot *slot = nullptr;
    asked_owner_ = s.owner;
    asked_trigger_ = trigger;
    // The slot is kept only once the call is queued. The timeout of 0 selects sd-bus's default,
    // and an answer that never comes reaches on_profile() as a method error.
    if (sd_bus_message_set_auto_start(question.get(), 0) >= 0 &&
        sd_bus_message_append(question.get(), "ss", s.interface, "ActiveProfile") >= 0 &&
        sd_bus_call_async(bus_, &slot, question.get(), on_profile, &s, 0) >= 0)
        ask_slot_.reset(slot);
}

// With a trigger the callback runs even for an unchanged profile; without one it runs only on a
// change, so a daemon leaving when the profile is already "" is not reported.
void ProfileWatcher::learned(const std::string &profile, const char *trigger)
{
    if (!trigger && profile == profile_)
        return;
    // Stored before the callback runs, because the callback's owner reads it back through
    // profile().
    profile_ = profile;
    notify_(profile_, trigger);
}

// An empty new_owner means the name was given up, and set_owner() takes it as such. The name is
// compared again, since a message sent straight to the service does not have to satisfy the
// match's arg0.
int ProfileWatcher::on_owner_changed(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    Source &s = *static_cast<Source *>(userdata);
    const char *sender = sd_bus_message_get_sender(m);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (!sender || std::strcmp(sender, "org.freedesktop.DBus") != 0 ||
        sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0 || std::strcmp(name, s.name) != 0)
        return 0;
    s.watcher->set_owner(s, new_owner);
    return 0;
}

int ProfileWatcher::on_properties(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    Source &s = *static_cast<Source *>(userdata);
    ProfileWatcher &w = *s.watcher;
    const char *sender = sd_bus_message_get_sender(m);
    // The bus delivers a signal sent straight to the service whatever the
    // match says: only the owner of the name followed is believed.
    if (w.followed() != &s)
        return 0; // the other name is followed
    // Both are unique names, so they can be compared directly. The test for the followed source
    // comes first, so that signals of the other daemon are dropped without a warning.
    if (!sender || s.owner != sender) {
        log(LOG_WARNING, "ignored a power profile change from %s, which does not own %s", sender ? sender : "?",
            s.name);
        return 0;
    }
    if (std::strcmp(sd_bus_message_get_path(m), s.path) != 0)
        return 0;
    std::string active;
    const int r = read_active_profile(m, s.interface, active);
    // learned() with a trigger would report an equal profile too, so a repeated value is held back
    // here. An invalidated one has to be fetched first, and on_profile() makes the same comparison
    // then.
    if (r == 1 && active != w.profile_)
        w.learned(active, trigger_changed);
    else if (r == 2)
        w.ask(s, trigger_changed);
    return 0;
}

int ProfileWatcher::on_profile(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    Source &s = *static_cast<Source *>(userdata);
    ProfileWatcher &w = *s.watcher;
    if (w.followed() != &s || s.owner != w.asked_owner_)
        return 0; // the owner changed meanwhile: another question is out
    const char *active = nullptr;
    // A failed read counts as an empty profile and is reported with its trigger, so the old
    // daemon's profile does not linger under a new owner.
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "v", "s", &active) < 0) {
        log(LOG_WARNING, "cannot read the power profile from %s", s.name);
        w.learned("", w.asked_trigger_);
        return 0;
    }
    // After a change an equal value is no news; after trigger_appeared it is passed on all the
    // same.
    if (w.asked_trigger_ == trigger_changed && active == w.profile_)
        return 0;
    w.learned(active, w.asked_trigger_);
    return 0;
}

} // namespace svc
