// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "service.hpp"

#include "bus_errors.hpp"
#include "log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace svc {

namespace {

// Used whenever the saved settings file cannot be read, replaced or removed, so that a client can
// tell this from a firmware error.
constexpr const char *error_settings_file = "org.talvorin.Firmware1.Error.SettingsFile";

// The index is the display item selector and also the index into Snapshot::items; statuses(),
// diff() and get_property() rely on that.
constexpr const char *items_property[2] = {"DisplayItems0", "DisplayItems1"};

// The polkit actions: this one guards what changes the firmware now, the next one what changes the
// saved file.
constexpr const char *action_change = "org.talvorin.firmware.change-settings";
constexpr const char *action_save = "org.talvorin.firmware.change-saved-settings";

// Works only for callbacks registered with the Service itself as userdata, as each registration in
// this file does. The sources in ProfileWatcher pass something else.
Service &self(void *userdata)
{
    return *static_cast<Service *>(userdata);
}

// --- properties ------------------------------------------------------------

// True when the property is read for a GetAll, whose one answer must not
// fail for one read that failed (see get_property).
bool in_get_all(sd_bus *bus)
{
    // There is no current message when emit_pending() has a property read from the event loop. The
    // result is then false, so a failed read makes the emission fail, which is how emit_pending()
    // finds the properties to invalidate.
    sd_bus_message *m = sd_bus_get_current_message(bus);
    return m && sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "GetAll") > 0;
}

// One member of a record in its dictionary: flags as b, a byte pair as ay,
// every other form as u.
int append_member(sd_bus_message *reply, const tool::NamedField &f, const tool::RecordBytes &bytes)
{
    const std::string name(f.name);
    // The value comes as one number whatever the member's form; the form only decides the D-Bus
    // type it is sent as.
    const std::uint32_t v = tool::member_value(f, bytes);
    switch (f.form) {
    case tool::Form::flag:
    // sd-bus takes a b from the argument list as an int, hence the cast here and at the other
    // booleans.
    case tool::Form::zero_flag: return sd_bus_message_append(reply, "{sv}", name.c_str(), "b", static_cast<int>(v != 0));
    case tool::Form::byte_pair: {
        // High byte first: 0x1234 is sent as 0x12, 0x34.
        const std::uint8_t pair[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        int r = sd_bus_message_open_container(reply, 'e', "sv");
        if (r >= 0)
            r = sd_bus_message_append(reply, "s", name.c_str());
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'v', "ay");
        if (r >= 0)
            r = sd_bus_message_append_array(reply, 'y', pair, sizeof pair);
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
        // The first close ended the variant, this one ends the dictionary entry; containers must
        // be closed from the inside out.
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    default: return sd_bus_message_append(reply, "{sv}", name.c_str(), "u", v);
    }
}

// A record's dictionary: the argument it was read with, its members by
// name (when the library wrote them), "status", the query's, "warnings",
// the lines the library printed meanwhile, and "not_bcd".
int append_record(sd_bus_message *reply, const tool::RecordQuery &q, const Record &rec)
{
    // Each step runs only while r is not negative, so the first error is carried to the end and
    // returned.
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    if (r >= 0 && !q.argument.empty())
        r = sd_bus_message_append(reply, "{sv}", std::string(q.argument).c_str(), "u", q.fixed_argument);
    // Which members count as written depends on the query, the bytes and the status, so a failed
    // read may give few or none; "status" below is sent in either case.
    for (const tool::NamedField *f : tool::members_written(q, rec.bytes, rec.status))
        if (r >= 0)
            r = append_member(reply, *f, rec.bytes);
    if (r >= 0)
        r = sd_bus_message_append(reply, "{sv}", "status", "i", rec.status);
    // What the library printed: its lines, and the BCD members that hold
    // a raw byte (as talvorinctl's JSON lists them).
    for (const auto &[key, lines] : {std::pair{"warnings", &rec.printed.lines}, std::pair{"not_bcd", &rec.printed.not_bcd}}) {
        // Opened even when the list is empty, so both keys are present in each dictionary, with an
        // empty array when nothing was printed.
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'e', "sv");
        if (r >= 0)
            r = sd_bus_message_append(reply, "s", key);
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'v', "as");
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'a', "s");
        for (const std::string &line : *lines)
            if (r >= 0)
                r = sd_bus_message_append(reply, "s", line.c_str());
        // Three levels are open here: the array of strings, the variant and the dictionary entry.
        for (int i = 0; i < 3 && r >= 0; ++i)
            r = sd_bus_message_close_container(reply);
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

// The status of every property the snapshot backs, by name.
std::vector<std::pair<std::string, int>> statuses(const Snapshot &s)
{
    // diff() compares two of these lists position by position, so the order must not depend on the
    // values.
    std::vector<std::pair<std::string, int>> out;
    for (unsigned i = 0; i < 2; ++i)
        out.emplace_back(power_key[i], s.power[i].status);
    for (unsigned i = 0; i < 2; ++i)
        out.emplace_back(items_property[i], s.items[i].status);
    for (std::size_t i = 0; i < tool::record_query_count; ++i)
        out.emplace_back(tool::record_queries[i].property, s.records[i].status);
    return out;
}

// The one getter behind all properties, told apart by name. The first group comes from the
// library, the service's own state or the saved file; the rest comes from the snapshot, which
// current() may first read afresh. A negative result makes sd-bus answer with the error that was
// set.
int get_property(sd_bus *bus, const char *, const char *, const char *property, sd_bus_message *reply,
                 void *userdata, sd_bus_error *error)
{
    Service &svc = self(userdata);
    const std::string_view p = property;
    if (p == "LibraryVersion") {
        talvorin_Info info{};
        talvorin_GetInfo(&info);
        return sd_bus_message_append(reply, "s", info.szLibVersion);
    }
    if (p == "FollowPowerProfile")
        return sd_bus_message_append(reply, "b", static_cast<int>(svc.follow_power_profile()));
    if (p == "PowerProfile")
        return sd_bus_message_append(reply, "s", svc.power_profile().c_str());
    if (p == "SettingsLayers") {
        int r = sd_bus_message_open_container(reply, 'a', "s");
        for (const std::string &layer : svc.settings_layers())
            if (r >= 0)
                r = sd_bus_message_append(reply, "s", layer.c_str());
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    if (p == "SavedSettings") {
        // Read from disk at each request and not cached, so the answer follows the file even when
        // it was changed by hand.
        const auto state = load_state(svc.paths().state());
        if (const auto *e = std::get_if<FileError>(&state))
            return sd_bus_error_setf(error, error_settings_file, "%s", e->text().c_str());
        const Changes &c = std::get<Changes>(state);
        int r = sd_bus_message_open_container(reply, 'a', "{sv}");
        // A setting that is not saved is left out of the dictionary instead of being given a
        // default.
        for (unsigned i = 0; i < 2 && r >= 0; ++i)
            if (c.power[i])
                r = sd_bus_message_append(reply, "{sv}", power_key[i], "u", *c.power[i]);
        for (unsigned i = 0; i < 6 && r >= 0; ++i)
            if (c.item[i])
                r = sd_bus_message_append(reply, "{sv}", item_key[i], "b", static_cast<int>(*c.item[i]));
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    // A value whose read failed is an error for Get; in GetAll, whose one
    // answer would otherwise fail whole, it is given empty and its status
    // is in Statuses.
    const Snapshot &s = svc.current();
    const bool all = in_get_all(bus);
    // Returns what sd_bus_error_set() returns, a negative errno, so a branch can hand it straight
    // back to sd-bus.
    const auto failed = [&](int status, const std::string &what) {
        return set_status_error(error, status, what, svc.device().path());
    };
    // Does not go through failed(): reporting failed reads is what this property is for.
    if (p == "Statuses") {
        int r = sd_bus_message_open_container(reply, 'a', "{si}");
        for (const auto &[name, status] : statuses(s))
            if (r >= 0)
                r = sd_bus_message_append(reply, "{si}", name.c_str(), status);
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    for (unsigned i = 0; i < 2; ++i) {
        if (p != power_key[i])
            continue;
        if (s.power[i].status != 0 && !all)
            return failed(s.power[i].status, i == 0 ? "power low" : "power high");
        // A u has no empty form, so in a GetAll a failed read sends whatever mode the snapshot
        // holds; the client has to consult Statuses before using it.
        return sd_bus_message_append(reply, "u", s.power[i].mode);
    }
    for (unsigned sel = 0; sel < 2; ++sel) {
        if (p != items_property[sel])
            continue;
        const Items &it = s.items[sel];
        if (it.status != 0 && !all)
            return failed(it.status, "display items selector " + std::to_string(sel));
        int r = sd_bus_message_open_container(reply, 'a', "b");
        // After a failed read in a GetAll the array is sent empty, so the stale or unset items are
        // not shown as values.
        if (it.status == 0)
            for (bool on : it.on)
                if (r >= 0)
                    r = sd_bus_message_append(reply, "b", static_cast<int>(on));
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    for (std::size_t i = 0; i < tool::record_query_count; ++i) {
        const tool::RecordQuery &q = tool::record_queries[i];
        if (p != q.property)
            continue;
        // A record filled despite its failure (in part, or with a reply not
        // recognised) is given with its status.
        const Record &rec = s.records[i];
        if (!rec.filled && !all) {
            // A query without a command name is described by its selector: with a fixed_argument
            // of 3 the error speaks of "display capability selector 3".
            const std::string what = q.command.empty() ? "display capability selector " + std::to_string(q.fixed_argument)
                                                       : std::string(q.command);
            return failed(rec.status, what);
        }
        return append_record(reply, q, rec);
    }
    return sd_bus_error_setf(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
}

// --- methods ---------------------------------------------------------------

int invalid(sd_bus_error *error, const std::string &text)
{
    // sd_bus_error_set() copies the text and returns a negative errno, so a handler can end with
    // "return invalid(...)" and sd-bus sends the error as the reply.
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, text.c_str());
}

// Checks, asks polkit, applies, refreshes, replies.
int change(Service &svc, sd_bus_message *m, const Changes &c, sd_bus_error *error)
{
    // The changes are captured by value because the check can outlast the method handler that
    // built them. Arguments are validated by the callers beforehand, so a malformed call is
    // refused without asking for authorization.
    return svc.authority().check(
        m, action_change,
        [&svc, c](sd_bus_message *call) {
            // apply_locked() may finish much later from a timer, so the callback holds its own
            // reference to the call. It refreshes before it replies: a client that reads a
            // property right after the reply sees the new value.
            svc.apply_locked(c, [&svc, call = sdbus::Message::ref(call)](const Applied &a) {
                svc.refresh();
                svc.reply_applied(call.get(), a);
            });
            // A positive result tells sd-bus that the call is taken care of; the reply is sent by
            // the callback above.
            return 1;
        },
        error);
}

int method_set_power_mode(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    const char *which = nullptr;
    std::uint32_t mode = 0;
    if (const int r = sd_bus_message_read(m, "su", &which, &mode); r < 0)
        return r;
    const std::string_view w = which;
    if (w != "low" && w != "high")
        return invalid(error, "which is \"low\" or \"high\", not \"" + std::string(w) + "\"");
    if (mode > 2)
        return invalid(error, "a power mode is 0, 1 or 2, not " + std::to_string(mode));
    Changes c;
    // Only the named mode is set; the other slots stay unset, and an unset slot means "leave as it
    // is".
    c.power[w == "low" ? PWRSEL_LOW : PWRSEL_HIGH] = mode;
    return change(self(userdata), m, c, error);
}

int method_set_display_item(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    std::uint32_t item = 0;
    // Must be an int: sd-bus stores a b through an int pointer, and a bool would be too small for
    // it.
    int on = 0;
    if (const int r = sd_bus_message_read(m, "ub", &item, &on); r < 0)
        return r;
    // This bound also keeps the index into the array below within its six entries.
    if (item > 5)
        return invalid(error, "a display item is 0..5, not " + std::to_string(item));
    Changes c;
    c.item[item] = on != 0;
    return change(self(userdata), m, c, error);
}

// Reads the a{sv} of SetSettings: power modes as u, items as b.
int read_settings(sd_bus_message *m, Changes &c, sd_bus_error *error)
{
    // Fills c entry by entry, so after an error c may hold a part of the settings. The caller must
    // drop it, and method_set_settings() does, so that a call is applied whole or not at all.
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0)
        return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char *key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0)
            return r;
        const std::string k = key;
        bool known = false;
        for (unsigned i = 0; i < 2; ++i) {
            if (k != power_key[i])
                continue;
            known = true;
            // A dictionary on the wire can repeat a key. That is refused, since the result would
            // otherwise depend on the order of the entries.
            if (c.power[i])
                return invalid(error, k + " given twice");
            std::uint32_t mode = 0;
            // The read fails when the variant holds another type, such as an i. The errno is
            // turned into an error that names the setting.
            if (sd_bus_message_read(m, "v", "u", &mode) < 0)
                return invalid(error, k + " is a power mode, of type u");
            if (mode > 2)
                return invalid(error, k + ": a power mode is 0, 1 or 2, not " + std::to_string(mode));
            c.power[i] = mode;
        }
        for (unsigned i = 0; i < 6; ++i) {
            if (k != item_key[i])
                continue;
            known = true;
            if (c.item[i])
                return invalid(error, k + " given twice");
            int on = 0;
            if (sd_bus_message_read(m, "v", "b", &on) < 0)
                return invalid(error, k + " is a display item, of type b");
            c.item[i] = on != 0;
        }
        // One unknown key refuses the whole call, so a misspelt name is not silently skipped while
        // the others are applied.
        if (!known)
            return invalid(error, "unknown setting " + k +
                                      " (known: PowerModeLow, PowerModeHigh, DisplayItem0..DisplayItem5)");
        if ((r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    // r is 0 when the entries ran out normally and negative when the message is malformed.
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

int method_set_settings(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    Changes c;
    if (const int r = read_settings(m, c, error); r < 0)
        return r;
    // An empty dictionary is valid D-Bus but would pass through authorization and the lock to
    // change nothing.
    if (c.empty())
        return invalid(error, "no setting given");
    return change(self(userdata), m, c, error);
}

// Saves what the firmware holds now, not what was last asked for: the file is checked, the
// firmware read, the changes built from the snapshot, and the file replaced. Any failed read ends
// it before the file is touched, so no partial set is saved.
int method_save_settings(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    Service &svc = self(userdata);
    return svc.authority().check(
        m, action_save,
        [&svc](sd_bus_message *call) {
            const std::string path = svc.paths().state();
            // A damaged file is the administrator's to repair: never replaced.
            const auto old = load_state(path);
            if (const auto *e = std::get_if<FileError>(&old))
                return sd_bus_reply_method_errorf(call, error_settings_file, "%s; not replaced", e->text().c_str());
            // Read afresh instead of through current(), whose snapshot may be up to
            // refresh_interval old.
            svc.refresh();
            const Snapshot &s = svc.current();
            Changes c;
            for (unsigned i = 0; i < 2; ++i) {
                // A read that succeeded can still give a mode outside the 0..2 the setters accept.
                // A mode of 7 with status 0 is answered as TALVORIN_E_BADREPLY and never reaches
                // the file.
                if (s.power[i].status != 0 || s.power[i].mode > 2)
                    return reply_status_error(call, s.power[i].status ? s.power[i].status : TALVORIN_E_BADREPLY,
                                              power_key[i], svc.device().path());
                c.power[i] = s.power[i].mode;
            }
            // Both selectors are in the snapshot, but the items saved are those of STATESEL_1.
            if (s.items[STATESEL_1].status != 0)
                return reply_status_error(call, s.items[STATESEL_1].status, "display items", svc.device().path());
            for (unsigned i = 0; i < 6; ++i)
                c.item[i] = s.items[STATESEL_1].on[i];
            // The unit's StateDirectory= makes it; run by hand, the service
            // makes it itself, its own (0700).
            if (mkdir(svc.paths().state_dir.c_str(), 0700) != 0 && errno != EEXIST)
                log(LOG_WARNING, "cannot make %s: %s", svc.paths().state_dir.c_str(), std::strerror(errno));
            // replace_file() gives a reason only on failure. A directory that could not be made is
            // merely logged above; it is the outcome of this write that decides the reply.
            if (const auto why = replace_file(path, format_state(c))) {
                log(LOG_ERR, "cannot write %s: %s", path.c_str(), why->c_str());
                return sd_bus_reply_method_errorf(call, error_settings_file, "%s: cannot write: %s", path.c_str(),
                                                  why->c_str());
            }
            log(LOG_INFO, "saved the settings in %s", path.c_str());
            // The saved file is not part of the snapshot, so diff() would not notice; the property
            // has to be marked by hand, here and after clearing.
            svc.changed("SavedSettings");
            return sd_bus_reply_method_return(call, "");
        },
        error);
}

// Removes the saved file and leaves the firmware as it is: the settings in force and the layers
// shown stay until the next apply.
int method_clear_settings(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    Service &svc = self(userdata);
    return svc.authority().check(
        m, action_save,
        [&svc](sd_bus_message *call) {
            const std::string path = svc.paths().state();
            const auto old = load_state(path);
            if (const auto *e = std::get_if<FileError>(&old))
                return sd_bus_reply_method_errorf(call, error_settings_file, "%s; not removed", e->text().c_str());
            // A file that is already gone counts as cleared, so calling this twice succeeds both
            // times.
            if (unlink(path.c_str()) != 0 && errno != ENOENT)
                return sd_bus_reply_method_errorf(call, error_settings_file, "%s: cannot remove: %s", path.c_str(),
                                                  std::strerror(errno));
            log(LOG_INFO, "cleared the saved settings");
            svc.changed("SavedSettings");
            return sd_bus_reply_method_return(call, "");
        },
        error);
}

// The interface: the properties the snapshot backs (the records' from
// their table), then the methods.
const sd_bus_vtable *vtable()
{
    // sd-bus keeps the pointer it is given and does not copy the table, so the vector is static,
    // built once and not changed afterwards: growth would move its entries.
    static const std::vector<sd_bus_vtable> v = [] {
        // sd_bus_emit_properties_changed() refuses a property without this flag, so whatever is
        // passed to changed() must carry it.
        constexpr auto flags = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
        std::vector<sd_bus_vtable> v = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("LibraryVersion", "s", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("PowerModeLow", "u", get_property, 0, flags),
            SD_BUS_PROPERTY("PowerModeHigh", "u", get_property, 0, flags),
            SD_BUS_PROPERTY("DisplayItems0", "ab", get_property, 0, flags),
            SD_BUS_PROPERTY("DisplayItems1", "ab", get_property, 0, flags),
        };
        // The macro needs a C string, so the property names in the query table must be
        // null-terminated; a view into a longer string would not do.
        for (const tool::RecordQuery &q : tool::record_queries)
            v.push_back(SD_BUS_PROPERTY(q.property.data(), "a{sv}", get_property, 0, flags));
        // Kept apart so that the record properties can be put in before it; the end marker must be
        // the last entry. The methods are marked unprivileged so that sd-bus lets ordinary callers
        // through to the polkit check, which decides.
        const sd_bus_vtable rest[] = {
            SD_BUS_PROPERTY("Statuses", "a{si}", get_property, 0, flags),
            SD_BUS_PROPERTY("SavedSettings", "a{sv}", get_property, 0, flags),
            SD_BUS_PROPERTY("FollowPowerProfile", "b", get_property, 0, flags),
            SD_BUS_PROPERTY("PowerProfile", "s", get_property, 0, flags),
            SD_BUS_PROPERTY("SettingsLayers", "as", get_property, 0, flags),
            SD_BUS_METHOD_WITH_ARGS("SetPowerMode", SD_BUS_ARGS("s", which, "u", mode), SD_BUS_NO_RESULT,
                                    method_set_power_mode, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD_WITH_ARGS("SetDisplayItem", SD_BUS_ARGS("u", item, "b", on), SD_BUS_NO_RESULT,
                                    method_set_display_item, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD_WITH_ARGS("SetSettings", SD_BUS_ARGS("a{sv}", settings), SD_BUS_NO_RESULT, method_set_settings,
                                    SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("SaveSettings", "", "", method_save_settings, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("ClearSettings", "", "", method_clear_settings, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        v.insert(v.end(), std::begin(rest), std::end(rest));
        return v;
    }();
    return v.data();
}


// The properties each part of a snapshot backs.
void diff(const Snapshot &a, const Snapshot &b, const std::function<void(const char *)> &changed)
{
    // Gives the name of each property whose part differs. The names are only collected by the
    // caller, so it does not matter that the new snapshot is not in place yet.
    for (unsigned i = 0; i < 2; ++i) {
        if (!(a.power[i] == b.power[i]))
            changed(power_key[i]);
        if (!(a.items[i] == b.items[i]))
            changed(items_property[i]);
    }
    for (std::size_t i = 0; i < tool::record_query_count; ++i)
        if (!(a.records[i] == b.records[i]))
            changed(tool::record_queries[i].property.data());
    // Compared as one list, because a single changed status alters this property whatever happened
    // to the others.
    if (statuses(a) != statuses(b))
        changed("Statuses");
}

// True when m comes from the current owner of name.  The bus delivers a
// signal sent straight to the service whatever its match rules say, so a
// signal's sender is checked against the name's owner before it is acted on.
bool sent_by_owner(sd_bus_message *m, const char *name)
{
    const char *sender = sd_bus_message_get_sender(m);
    if (!sender)
        return false;
    sdbus::Error error;
    sd_bus_message *raw = nullptr;
    // A blocking round trip to the bus, so the handlers call this only once the signal is known to
    // matter. A name without an owner makes the call fail, and the signal is refused.
    if (sd_bus_call_method(sd_bus_message_get_bus(m), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", error.get(), &raw, "s", name) < 0)
        return false;
    sdbus::Message answer = sdbus::Message::adopt(raw);
    const char *owner = nullptr;
    return sd_bus_message_read(answer.get(), "s", &owner) >= 0 && std::strcmp(owner, sender) == 0;
}

int on_prepare_for_sleep(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    int start = 0;
    // logind sends true before the machine sleeps and false after it wakes; only the second is
    // acted on.
    if (sd_bus_message_read(m, "b", &start) < 0 || start)
        return 0;
    if (!sent_by_owner(m, "org.freedesktop.login1")) {
        log_caller(LOG_WARNING, "ignored a PrepareForSleep from %s, which is not logind",
                   sd_bus_message_get_sender(m));
        return 0;
    }
    self(userdata).resumed();
    return 0;
}

// OnBattery in a PropertiesChanged (sa{sv}as) of the power daemon, or in
// the answer to Get (v).
int read_on_battery(sd_bus_message *m, bool &on_battery)
{
    // The first string is the interface name, which is passed over. The result is 1 with
    // on_battery set, 0 when OnBattery is not among the changed values, leaving on_battery
    // untouched, or a negative errno.
    int r = sd_bus_message_skip(m, "s");
    if (r < 0 || (r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0)
        return r;
    bool found = false;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char *name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0)
            return r;
        if (std::string_view(name) == "OnBattery") {
            int b = 0;
            if ((r = sd_bus_message_read(m, "v", "b", &b)) < 0)
                return r;
            on_battery = b != 0;
            found = true;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    return r < 0 ? r : found;
}

int on_power_properties(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    bool on_battery = false;
    // Absent and malformed are treated alike. The many signals about other properties end here,
    // before sent_by_owner() costs a call.
    if (read_on_battery(m, on_battery) <= 0)
        return 0;
    if (!sent_by_owner(m, "org.freedesktop.UPower")) {
        log_caller(LOG_WARNING, "ignored an OnBattery change from %s, which is not upower",
                   sd_bus_message_get_sender(m));
        return 0;
    }
    self(userdata).on_battery_changed(on_battery);
    return 0;
}

int on_name_owner_changed(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    const char *sender = sd_bus_message_get_sender(m);
    // The bus itself sends under this well-known name, not a unique one, so a plain comparison is
    // enough and no owner has to be asked for.
    if (!sender || std::strcmp(sender, "org.freedesktop.DBus") != 0 ||
        sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0)
        return 0;
    // The signal comes for all names on the bus. A non-empty new owner means that upower has come
    // up; when it leaves, the last known power source is kept.
    if (std::strcmp(name, "org.freedesktop.UPower") == 0 && *new_owner)
        self(userdata).ask_on_battery();
    return 0;
}

int on_battery_answer(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    int b = 0;
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "v", "b", &b) < 0)
        return 0; // no power daemon: the power source is not known
    // An answer equal to what is already known ends in on_battery_changed() without an apply.
    self(userdata).on_battery_changed(b != 0);
    return 0;
}

} // namespace

// Turns a library status or negative errno into a named D-Bus error. The result is the negative
// errno of sd_bus_error_set(), so a property getter can return it as it is.
int set_status_error(sd_bus_error *error, int status, const std::string &what, const std::string &node)
{
    const std::string name(tool::bus_error_name(status));
    return sd_bus_error_set(error, name.c_str(), tool::bus_error_text(status, what, node).c_str());
}

// For calls answered from a callback, where the error argument of the method handler is no longer
// at hand: a local error is filled, sent and freed.
int reply_status_error(sd_bus_message *call, int status, const std::string &what, const std::string &node)
{
    sdbus::Error e;
    set_status_error(e.get(), status, what, node);
    return sd_bus_reply_method_error(call, e.get());
}

// The callback drops the profile it is handed, since on_profile() reads it from profiles_. It
// captures this, so the Service must stay where it was built. Nothing is called yet: the watcher
// registers its matches in its own start().
Service::Service(sd_bus *bus, sd_event *event, const Paths &paths)
    : bus_(bus), event_(event), paths_(paths), device_(paths.device), authority_(bus),
      profiles_(bus, [this](const std::string &, const char *trigger) { on_profile(trigger); })
{
}

// Puts the object on the bus and adds the matches; must come before serve(), whose first apply
// needs the profile that profiles_.start() fetches. The slot variable is reused, so each slot is
// handed to its member before the next call overwrites it. Returns the first negative errno.
int Service::start()
{
    sd_bus_slot *slot = nullptr;
    int r = sd_bus_add_object_vtable(bus_, &slot, object_path, interface, vtable(), this);
    if (r < 0)
        return r;
    vtable_slot_.reset(slot);

    // Signals are acted on only from the names' owners (the match, and for
    // a signal sent straight to the service, sent_by_owner()), so that no
    // other client can trigger an apply.
    r = sd_bus_match_signal_async(bus_, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep", on_prepare_for_sleep, nullptr,
                                  this);
    if (r < 0)
        return r;
    sleep_slot_.reset(slot);
    r = sd_bus_match_signal_async(bus_, &slot, "org.freedesktop.UPower", "/org/freedesktop/UPower",
                                  "org.freedesktop.DBus.Properties", "PropertiesChanged", on_power_properties,
                                  nullptr, this);
    if (r < 0)
        return r;
    battery_slot_.reset(slot);
    // upower started after the service: its power source is asked for then.
    r = sd_bus_match_signal_async(bus_, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameOwnerChanged", on_name_owner_changed, nullptr, this);
    if (r < 0)
        return r;
    owner_slot_.reset(slot);
    if ((r = profiles_.start()) < 0)
        return r;
    return 0;
}

void Service::serve()
{
    // A problem with the directory is logged but does not stop the service; the firmware can still
    // be read and set.
    if (const auto unsafe = check_state_directory(paths_.state_dir))
        log(LOG_ERR, "%s", unsafe->text().c_str());
    for (const std::string &stale : remove_stale_temporaries(paths_.state()))
        log(LOG_INFO, "removed %s, left by a save that did not finish", stale.c_str());
    // The power source before the first apply, as the profile is, so that
    // the start makes one apply of every layer instead of two in a row.
    on_battery_ = on_battery_now();
    // Taken before anything is applied, so that the refresh after the apply has something to
    // compare with and signals what changed.
    refresh();
    const auto config = reload("at start");
    if (!config)
        return;
    // At most one of the two applies runs. In the second condition on_battery_ is an optional: the
    // test asks whether the power source is known, not whether it is the battery. If it is
    // unknown, the first on_battery_changed() makes that apply instead.
    if (config->apply_on_start)
        apply_layers(*config, "at start");
    else if (config->apply_on_power_change && on_battery_)
        apply_layers(*config, *on_battery_ ? "on battery" : "on AC");
}

// The blocking form, for use before the loop runs: it waits up to 2 s. No value means that the
// source is unknown, which is not the same as false, that is, on AC. Once the loop runs,
// ask_on_battery() asks without waiting.
std::optional<bool> Service::on_battery_now()
{
    sd_bus_message *raw = nullptr;
    if (sd_bus_message_new_method_call(bus_, &raw, "org.freedesktop.UPower", "/org/freedesktop/UPower",
                                       "org.freedesktop.DBus.Properties", "Get") < 0)
        return std::nullopt;
    sdbus::Message question = sdbus::Message::adopt(raw);
    sdbus::Error error;
    sd_bus_message *answer_raw = nullptr;
    // Never started for the service's sake; a slow one is asked again
    // when it announces a change.
    if (sd_bus_message_set_auto_start(question.get(), 0) < 0 ||
        sd_bus_message_append(question.get(), "ss", "org.freedesktop.UPower", "OnBattery") < 0 ||
        sd_bus_call(bus_, question.get(), std::uint64_t{2} * 1000 * 1000, error.get(), &answer_raw) < 0)
        return std::nullopt;
    sdbus::Message answer = sdbus::Message::adopt(answer_raw);
    int b = 0;
    if (sd_bus_message_read(answer.get(), "v", "b", &b) < 0)
        return std::nullopt;
    return b != 0;
}

// Reads the firmware again only when the snapshot has reached refresh_interval, so the many
// property reads of one GetAll normally share a snapshot. The reference is to the member, whose
// content the next refresh() replaces.
const Snapshot &Service::current()
{
    if (!have_snapshot_ || std::chrono::steady_clock::now() - refreshed_ >= refresh_interval)
        refresh();
    return snapshot_;
}

void Service::refresh()
{
    Snapshot fresh = device_.read_all();
    // Taken after the read, so a slow one does not use up part of the interval.
    refreshed_ = std::chrono::steady_clock::now();
    // The first snapshot has nothing to differ from, so it signals nothing. The comparison must
    // come before the move below, which overwrites the old values.
    if (have_snapshot_)
        diff(snapshot_, fresh, [this](const char *p) { changed(p); });
    snapshot_ = std::move(fresh);
    have_snapshot_ = true;
}

void Service::changed(const char *property)
{
    // Names gather here until the loop runs emit_pending(), so several changes made in one go are
    // sent together. If the event source cannot be made, they wait for the next change to try
    // again.
    changed_.insert(property);
    // Emitted from the loop, not from inside a property read or a method.
    if (!emitter_) {
        sd_event_source *s = nullptr;
        if (sd_event_add_defer(event_, &s, emit_pending, this) >= 0)
            emitter_.reset(s);
    } else {
        // The source is made once and then armed again; a deferred source fires once for each
        // arming.
        sd_event_source_set_enabled(emitter_.get(), SD_EVENT_ONESHOT);
    }
}

int Service::emit_pending(sd_event_source *, void *userdata)
{
    Service &svc = self(userdata);
    // The names are taken and the source is switched off before anything is sent. Emitting reads
    // the properties, which can refresh the snapshot and call changed() again; names added then
    // stay in the set, and the source is armed anew. Clearing or switching off after the loop
    // would lose them.
    std::vector<std::string> names(svc.changed_.begin(), svc.changed_.end());
    svc.changed_.clear();
    sd_event_source_set_enabled(svc.emitter_.get(), SD_EVENT_OFF);
    // One property at a time, so that one whose read now fails cannot hold
    // back the others' values: it is sent as invalidated instead (a client
    // that asks for it gets the error) and named in the log.
    std::vector<std::string> failed;
    int why = 0;
    for (const std::string &n : names)
        if (const int r = sd_bus_emit_properties_changed(svc.bus_, object_path, interface, n.c_str(), nullptr);
            r < 0) {
            failed.push_back(n);
            // One reason is kept for the log line, that of the last failure, though the names of
            // all are listed.
            why = r;
        }
    if (failed.empty())
        return 0;
    std::string list;
    for (const std::string &n : failed)
        list += (list.empty() ? "" : ", ") + n;
    log(LOG_WARNING, "changed but cannot be read (%s): %s; signalled as invalidated", std::strerror(-why),
        list.c_str());
    // sd_bus_emit_properties_changed() would read the value again and fail again, so the signal is
    // built by hand.
    sd_bus_message *raw = nullptr;
    int r = sd_bus_message_new_signal(svc.bus_, &raw, object_path, "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged");
    if (r < 0)
        return 0;
    sdbus::Message signal = sdbus::Message::adopt(raw);
    // The 0 is the number of dictionary entries: no values are sent, and the names go in the array
    // that follows.
    r = sd_bus_message_append(signal.get(), "sa{sv}", interface, 0);
    if (r >= 0)
        r = sd_bus_message_open_container(signal.get(), 'a', "s");
    for (const std::string &n : failed)
        if (r >= 0)
            r = sd_bus_message_append(signal.get(), "s", n.c_str());
    if (r >= 0)
        r = sd_bus_message_close_container(signal.get());
    if (r >= 0)
        r = sd_bus_send(svc.bus_, signal.get(), nullptr);
    if (r < 0)
        log(LOG_WARNING, "cannot signal the invalidated properties: %s", std::strerror(-r));
    // Failures are logged and not returned, since sd-event disables a source whose handler returns
    // a negative value.
    return 0;
}

int Service::reply_applied(sd_bus_message *call, const Applied &a) const
{
    if (a.status == 0)
        return sd_bus_reply_method_return(call, "");
    // a.failed names the part that did not go through, so the error tells the client which setting
    // to look at.
    return reply_status_error(call, a.status, a.failed, paths_.device);
}

// The file is read again at each trigger, so an edit takes effect without a restart. A refused
// file gives no value, and follow_ keeps what the last good one said. The argument when ends the
// log line, as in "nothing applied at start".
std::optional<Config> Service::reload(const char *when)
{
    auto cfg = load_config(paths_.config);
    if (const auto *e = std::get_if<FileError>(&cfg)) {
        log(LOG_ERR, "%s; configuration refused, nothing applied %s", e->text().c_str(), when);
        return std::nullopt;
    }
    follow_ = std::get<Config>(cfg).follow_power_profile;
    publish();
    return std::get<Config>(std::move(cfg));
}

// Compares the present values with those last announced and marks the ones that differ. It can be
// called as often as wanted: with nothing new it does nothing.
void Service::publish()
{
    if (follow_ != shown_follow_)
        changed("FollowPowerProfile");
    if (power_profile() != shown_profile_)
        changed("PowerProfile");
    if (layers_ != shown_layers_)
        changed("SettingsLayers");
    shown_follow_ = follow_;
    shown_profile_ = power_profile();
    shown_layers_ = layers_;
}

void Service::apply_layers(const Config &config, const std::string &trigger)
{
    const auto state = load_state(paths_.state());
    // Unreadable saved settings stop the whole apply, the configuration's layers included, since
    // composing without them could override what the administrator saved.
    if (const auto *e = std::get_if<FileError>(&state)) {
        log(LOG_ERR, "%s; saved settings refused, nothing applied %s", e->text().c_str(), trigger.c_str());
        return;
    }
    const Wanted wanted = compose(std::get<Changes>(state), config, {on_battery_, profiles_.profile()});
    // Set before the outcome is known: SettingsLayers names the layers that were chosen, even if
    // there is nothing to change or the write fails later.
    layers_ = wanted.layers;
    publish();
    if (wanted.changes.empty()) {
        log(LOG_INFO, "%s: no layer names a setting", trigger.c_str());
        return;
    }
    std::string layers;
    for (const std::string &l : wanted.layers)
        layers += (layers.empty() ? "" : ", ") + l;
    // Trigger and layers are captured by value, because the callback may run from the retry timer
    // long after this function has returned.
    apply_locked(wanted.changes, [this, trigger, layers](const Applied &a) {
        const std::string written = a.written.empty() ? "nothing differed" : "wrote " + describe(a.written);
        // Without the node the service waits for it, and applies them when
        // it starts again once the node is there.
        if (a.status == -ENOENT && a.failed == "device")
            log(LOG_NOTICE, "%s: %s not applied: no firmware device: %s does not exist", trigger.c_str(),
                layers.c_str(), paths_.device.c_str());
        else if (a.status != 0)
            log(LOG_ERR, "%s: applying %s: %s: %s (%s)", trigger.c_str(), layers.c_str(), a.failed.c_str(),
                status_text(a.status).c_str(), written.c_str());
        else
            log(LOG_INFO, "%s: applied %s: %s", trigger.c_str(), layers.c_str(), written.c_str());
        // A failed apply may have written some settings before it stopped, so it refreshes too.
        // Only when nothing failed and nothing was written is the snapshot left as it is.
        if (a.status != 0 || !a.written.empty())
            refresh();
    });
}

// Queues the change, and the changes are carried out in the order they came. With an empty queue
// it is tried at once, so done may run before this returns; otherwise a drain is already under way
// or a timer is set, and the change waits its turn. Its time limit counts from here, not from its
// first try.
void Service::apply_locked(const Changes &c, std::function<void(const Applied &)> done)
{
    waiting_.push_back(Waiting{c, std::chrono::steady_clock::now() + lock_wait, std::move(done)});
    if (waiting_.size() == 1)
        drain_locked();
}

void Service::drain_locked()
{
    while (!waiting_.empty()) {
        Waiting &w = waiting_.front();
        // Tried before the clock is looked at, so a change whose time ran out behind another still
        // gets one attempt.
        Applied a = device_.apply(w.changes);
        // Another program holds the lock. Any other status, success or failure, is final and goes
        // to done.
        if (a.status == -EWOULDBLOCK) {
            if (std::chrono::steady_clock::now() < w.until) {
                sd_event_source *s = nullptr;
                const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(w.retry).count();
                // The delay for this round is already in usec, so the doubling counts for the
                // next: the waits grow as d, 2d, 4d up to lock_retry.
                w.retry = std::min(w.retry * 2, lock_retry);
                // The accuracy is 1 µs because 0 would mean sd-event's default of 250 ms, which
                // could swamp a short delay.
                if (sd_event_add_time_relative(event_, &s, CLOCK_MONOTONIC, static_cast<std::uint64_t>(usec), 1,
                                               retry_locked, this) >= 0) {
                    // The change stays at the front and those behind it wait with it;
                    // retry_locked() takes up the loop again from here.
                    lock_timer_.reset(s);
                    return;
                }
            }
            // Reached when the time is up or no timer could be set. The status stays -EWOULDBLOCK;
            // only the text for the log and the reply is filled in.
            a.failed = "lock (held by another program for " + std::to_string(lock_wait.count()) + " s)";
        }
        // Taken off first: done may queue another change.
        Waiting finished = std::move(w);
        // The reference w is dead after this, which is why its content was moved out first. With
        // the entry gone, a change queued by done on an otherwise empty queue is tried at once.
        waiting_.pop_front();
        finished.done(a);
    }
}

int Service::retry_locked(sd_event_source *, std::uint64_t, void *userdata)
{
    self(userdata).drain_locked();
    return 0;
}

void Service::ask_on_battery()
{
    // Not started for the service's sake: when it starts, it is asked then.
    sd_bus_message *raw = nullptr;
    if (sd_bus_message_new_method_call(bus_, &raw, "org.freedesktop.UPower", "/org/freedesktop/UPower",
                                       "org.freedesktop.DBus.Properties", "Get") < 0)
        return;
    sdbus::Message question = sdbus::Message::adopt(raw);
    sd_bus_slot *slot = nullptr;
    // The timeout of 0 is sd-bus's default. Storing the slot drops an older one and so cancels its
    // Get; if a step fails, the power source stays as last known.
    if (sd_bus_message_set_auto_start(question.get(), 0) >= 0 &&
        sd_bus_message_append(question.get(), "ss", "org.freedesktop.UPower", "OnBattery") >= 0 &&
        sd_bus_call_async(bus_, &slot, question.get(), on_battery_answer, this, 0) >= 0)
        battery_get_slot_.reset(slot);
}

void Service::resumed()
{
    // The configuration is loaded even if resuming applies nothing, so a changed follow setting is
    // still published.
    if (const auto config = reload("after resume"); config && config->apply_on_resume)
        apply_layers(*config, "after resume");
}

void Service::on_battery_changed(bool on_battery)
{
    // Unknown until now means there was no move to report: unknown to battery gives "on battery",
    // battery to AC gives "after the move to AC", and battery to battery ends just below.
    const bool first = !on_battery_;
    if (on_battery_ && *on_battery_ == on_battery)
        return;
    // Stored before the layers are composed, which read it, and kept even if the configuration is
    // refused, so the next trigger starts from the right source.
    on_battery_ = on_battery;
    const char *trigger = first ? (on_battery ? "on battery" : "on AC")
                                : (on_battery ? "after the move to battery" : "after the move to AC");
    if (const auto config = reload(trigger); config && config->apply_on_power_change)
        apply_layers(*config, trigger);
}

void Service::on_profile(const char *trigger)
{
    // Also run when the daemon has left and trigger is null: reload() then publishes the empty
    // profile, but nothing is applied.
    const auto config = reload(trigger ? trigger : "after the power profile daemon left");
    // The log then reads, for a profile named balanced, "after the power profile changed to
    // balanced".
    if (config && trigger && config->follow_power_profile)
        apply_layers(*config, std::string(trigger) + " to " + profiles_.profile());
}

} // namespace svc
