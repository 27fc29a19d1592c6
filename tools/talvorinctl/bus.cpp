// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The firmware through talvorind on the system bus: each library call
// answered from the service's properties and methods, with the status the
// service reports.  libsystemd is loaded only when the bus is used, so
// that every other run of the tool starts as fast as before.
#include "firmware.hpp"

#ifdef TALVORINCTL_BUS

#include "agent.hpp"
#include "bus_errors.hpp"
#include "libsystemd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

namespace {

constexpr const char *name = "org.talvorin.Firmware1";
constexpr const char *path = "/org/talvorin/Firmware1";
constexpr const char *interface = "org.talvorin.Firmware1";
// The polkit actions the service asks about for each change.
constexpr const char *action_change = "org.talvorin.firmware.change-settings";
constexpr const char *action_save = "org.talvorin.firmware.change-saved-settings";

// A value of a record's dictionary.
struct Value {
    std::uint32_t number = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> strings;
};
using Dict = std::map<std::string, Value, std::less<>>;

// A property's value: a record's dictionary, a power mode, display items,
// or the statuses by property name.
struct Property {
    Dict dict;
    std::uint32_t number = 0;
    std::vector<bool> on;
    std::map<std::string, int, std::less<>> statuses;
};

class BusFirmware final : public Firmware {
public:
    BusFirmware(const Api &api, sd_bus *bus, bool interactive) : api_(api), bus_(bus), interactive_(interactive) {}
    ~BusFirmware() override
    {
        agent_.reset();
        api_.flush_close_unref(bus_);
    }
    BusFirmware(const BusFirmware &) = delete;
    BusFirmware &operator=(const BusFirmware &) = delete;

    // 0 when the service answers (started by D-Bus activation if need be),
    // having read every property in one GetAll: the only call a command
    // that reads makes.  An error of the service's own (its saved settings
    // cannot be read) still means that it answers: its properties are then
    // read one by one.
    int connect(std::string *why)
    {
        sd_bus_error e{}; // SD_BUS_ERROR_NULL, without its compound literal
        int r = get_all(&e);
        const std::string_view error = e.name ? e.name : "";
        if (r < 0 && error.starts_with("org.talvorin.")) {
            r = 0;
        } else if (r < 0) {
            *why = e.message ? e.message : std::strerror(-r);
        } else {
            all_ = true;
        }
        api_.error_free(&e);
        return r;
    }

    int query(const tool::RecordQuery &q, std::uint32_t argument, tool::RecordBytes &r,
              tool::LibraryOutput &printed) override
    {
        // The service reads each record with its fixed argument only
        // (refresh with mode 0, a capability with its own selector).
        if (argument != q.fixed_argument)
            return -EOPNOTSUPP;
        const Property *p = nullptr;
        const int status = fetch(std::string(q.property), p);
        if (!p)
            return status;
        for (const tool::NamedField *f : tool::members_of(q)) {
            const auto it = p->dict.find(f->name);
            if (it == p->dict.end())
                continue;
            if (f->form != tool::Form::byte_pair)
                tool::set_member(*f, r, it->second.number);
            else if (it->second.bytes.size() == 2)
                tool::set_member(*f, r, it->second.bytes[0] << 8U | it->second.bytes[1]);
        }
        // What the library printed, as the service captured it.
        if (const auto it = p->dict.find("warnings"); it != p->dict.end())
            printed.lines = it->second.strings;
        if (const auto it = p->dict.find("not_bcd"); it != p->dict.end())
            printed.not_bcd = it->second.strings;
        return status;
    }
    int display_state(talvorin_StateSelector sel, talvorin_DisplayItem item, std::int32_t *on) override
    {
        const Property *p = nullptr;
        if (const int status = fetch(sel == STATESEL_0 ? "DisplayItems0" : "DisplayItems1", p); !p || status != 0)
            return status;
        if (item >= p->on.size())
            return TALVORIN_E_BADREPLY;
        *on = p->on[item] ? 1 : 0;
        return 0;
    }
    int power(talvorin_PowerSelector sel, talvorin_PowerMode *mode) override
    {
        const Property *p = nullptr;
        const int status = fetch(sel == PWRSEL_LOW ? "PowerModeLow" : "PowerModeHigh", p);
        if (p && status == 0)
            *mode = p->number;
        return status;
    }
    int set_display(talvorin_DisplayItem item, bool on) override
    {
        return method(action_change, [&](sd_bus_error *e, sd_bus_message **reply) {
            return api_.call_method(bus_, name, path, interface, "SetDisplayItem", e, reply, "ub", item,
                                    static_cast<int>(on));
        });
    }
    int set_power(talvorin_PowerSelector sel, talvorin_PowerMode mode) override
    {
        return method(action_change, [&](sd_bus_error *e, sd_bus_message **reply) {
            return api_.call_method(bus_, name, path, interface, "SetPowerMode", e, reply, "su",
                                    sel == PWRSEL_LOW ? "low" : "high", mode);
        });
    }
    int fd() const override { return -1; }

    int saved_settings(std::vector<std::pair<std::string, std::uint32_t>> *settings) override
    {
        // Read afresh: a save or clear since the GetAll changed them.
        Property v;
        sd_bus_error e{};
        const int r = get("SavedSettings", v, &e);
        const int status = r < 0 ? tool::bus_error_status(e.name ? e.name : "", r) : 0;
        api_.error_free(&e);
        const Dict &d = v.dict;
        // In the service's order: the power modes, low first, then the items.
        for (const char *key : {"PowerModeLow", "PowerModeHigh"})
            if (const auto it = d.find(key); it != d.end())
                settings->emplace_back(key, it->second.number);
        for (const auto &[key, value] : d)
            if (key.rfind("PowerMode", 0) != 0)
                settings->emplace_back(key, value.number);
        return status;
    }
    int save_settings() override { return saved_method("SaveSettings"); }
    int clear_settings() override { return saved_method("ClearSettings"); }

    std::vector<std::string> hints() const override
    {
        if (!no_device_.empty())
            return {"hint: talvorind has " + no_device_.substr(no_device_.find("no firmware device"))};
        if (refused_.empty())
            return {};
        const std::string rule = "an administrator can allow it with a polkit rule (see talvorind(8)); or run as root";
        if (refused_name_ == SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED)
            return {"hint: polkit allows " + refused_ + " after authentication, which was not asked for: run "
                    "talvorinctl on a terminal without --no-ask-password to be asked",
                    "hint: or " + rule};
        if (refused_message_.find("polkit cannot be asked") != std::string::npos)
            return {"hint: talvorind could not ask polkit about " + refused_ + " (is polkitd running?); run as root"};
        return {"hint: polkit refused " + refused_ + " to this user; " + rule};
    }

private:
    // A property's value and its status (Statuses), as GetAll read them;
    // where it failed, with one Get each.  p is null when there is no value
    // to show.
    int fetch(const std::string &prop, const Property *&p)
    {
        if (!all_ && !props_.contains(prop)) {
            for (const std::string &wanted : {std::string("Statuses"), prop}) {
                if (props_.contains(wanted))
                    continue;
                Property v;
                sd_bus_error e{};
                const int r = get(wanted.c_str(), v, &e);
                if (r >= 0)
                    props_[wanted] = std::move(v);
                else
                    failed_[wanted] = tool::bus_error_status(e.name ? e.name : "", r);
                api_.error_free(&e);
            }
        }
        int status = 0;
        if (const auto s = props_.find("Statuses"); s != props_.end())
            if (const auto it = s->second.statuses.find(prop); it != s->second.statuses.end())
                status = it->second;
        if (const auto it = props_.find(prop); it != props_.end())
            p = &it->second;
        else if (const auto f = failed_.find(prop); f != failed_.end() && status == 0)
            status = f->second;
        // A value whose read failed outright is empty: none to show, but
        // the records the library fills all the same (in part, or with a
        // reply not recognised) come with their members.
        if (p && status != 0 && p->dict.empty())
            p = nullptr;
        // A node that is not there: the service's own words, for the hint.
        if (status == -ENOENT && no_device_.empty()) {
            Property v;
            sd_bus_error e{};
            if (get(prop.c_str(), v, &e) < 0)
                note_device(e);
            api_.error_free(&e);
        }
        return status;
    }

    // Reads every property in one GetAll.
    int get_all(sd_bus_error *e)
    {
        sd_bus_message *reply = nullptr;
        int r = api_.call_method(bus_, name, path, "org.freedesktop.DBus.Properties", "GetAll", e, &reply, "s",
                                 interface);
        if (r >= 0) {
            r = api_.enter_container(reply, 'a', "{sv}");
            while (r >= 0 && (r = api_.enter_container(reply, 'e', "sv")) > 0) {
                const char *key = nullptr;
                Property v;
                if ((r = api_.read(reply, "s", &key)) < 0 || (r = read_variant(reply, v)) < 0 ||
                    (r = api_.exit_container(reply)) < 0)
                    break;
                props_[key] = std::move(v);
            }
            if (r >= 0)
                r = api_.exit_container(reply);
        }
        api_.message_unref(reply);
        if (r < 0)
            props_.clear();
        return r < 0 ? r : 0;
    }

    // Reads one property with Get.
    int get(const char *prop, Property &v, sd_bus_error *e)
    {
        sd_bus_message *reply = nullptr;
        int r = api_.call_method(bus_, name, path, "org.freedesktop.DBus.Properties", "Get", e, &reply, "ss",
                                 interface, prop);
        if (r >= 0 && (r = read_variant(reply, v)) < 0)
            r = TALVORIN_E_BADREPLY;
        api_.message_unref(reply);
        return r;
    }

    // A variant holding a property's value, of the types the service gives.
    int read_variant(sd_bus_message *m, Property &v)
    {
        char type = 0;
        const char *contents = nullptr;
        int r = api_.peek_type(m, &type, &contents);
        if (r < 0 || (r = api_.enter_container(m, 'v', contents)) < 0)
            return r;
        const std::string_view c = contents;
        if (c == "a{sv}") {
            r = read_dict(m, v.dict);
        } else if (c == "u") {
            r = api_.read(m, "u", &v.number);
        } else if (c == "ab") {
            r = api_.enter_container(m, 'a', "b");
            for (int b = 0; r >= 0 && (r = api_.read(m, "b", &b)) > 0;)
                v.on.push_back(b != 0);
            if (r >= 0)
                r = api_.exit_container(m);
        } else if (c == "a{si}") {
            r = api_.enter_container(m, 'a', "{si}");
            const char *key = nullptr;
            int status = 0;
            while (r >= 0 && (r = api_.read(m, "{si}", &key, &status)) > 0)
                v.statuses[key] = status;
            if (r >= 0)
                r = api_.exit_container(m);
        } else {
            r = api_.skip(m, contents);
        }
        return r < 0 ? r : api_.exit_container(m);
    }

    int read_dict(sd_bus_message *m, Dict &d)
    {
        int r = api_.enter_container(m, 'a', "{sv}");
        while (r >= 0 && (r = api_.enter_container(m, 'e', "sv")) > 0) {
            const char *key = nullptr;
            char type = 0;
            const char *contents = nullptr;
            if ((r = api_.read(m, "s", &key)) < 0 || (r = api_.peek_type(m, &type, &contents)) < 0 ||
                (r = api_.enter_container(m, 'v', contents)) < 0)
                return r;
            Value &v = d[key];
            const std::string_view c = contents;
            if (c == "b") {
                int b = 0;
                r = api_.read(m, "b", &b);
                v.number = b != 0;
            } else if (c == "u" || c == "i") {
                r = api_.read(m, c == "u" ? "u" : "i", &v.number);
            } else if (c == "ay") {
                const void *data = nullptr;
                size_t size = 0;
                if ((r = api_.read_array(m, 'y', &data, &size)) >= 0)
                    v.bytes.assign(static_cast<const std::uint8_t *>(data),
                                   static_cast<const std::uint8_t *>(data) + size);
            } else if (c == "as") {
                r = api_.enter_container(m, 'a', "s");
                const char *s = nullptr;
                while (r >= 0 && (r = api_.read(m, "s", &s)) > 0)
                    v.strings.emplace_back(s);
                if (r >= 0)
                    r = api_.exit_container(m);
            } else {
                r = api_.skip(m, contents);
            }
            if (r < 0 || (r = api_.exit_container(m)) < 0 || (r = api_.exit_container(m)) < 0)
                return r;
        }
        return r < 0 ? r : api_.exit_container(m);
    }

    // Calls a method with call(error, reply), for which the service asks
    // polkit about action; its status.  A refusal is kept for the hints.
    template <typename F>
    int method(const char *action, F &&call)
    {
        // The password, when polkit wants one, is asked on the terminal.
        if (interactive_ && !agent_)
            agent_.emplace();
        sd_bus_error e{};
        sd_bus_message *reply = nullptr;
        const int r = call(&e, &reply);
        const int status = r < 0 ? tool::bus_error_status(e.name ? e.name : "", r) : 0;
        if (r < 0)
            note_device(e);
        const std::string_view n = e.name ? e.name : "";
        if (r < 0 && (n == SD_BUS_ERROR_ACCESS_DENIED || n == SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED)) {
            refused_ = action;
            refused_name_ = n;
            refused_message_ = e.message ? e.message : "";
        }
        api_.message_unref(reply);
        api_.error_free(&e);
        return status;
    }

    // The service's own words for a node that is not there (the error
    // named for ENOENT), for the hint.
    void note_device(const sd_bus_error &e)
    {
        const std::string_view m = e.message ? e.message : "";
        if (no_device_.empty() && tool::bus_error_status(e.name ? e.name : "", 0) == -ENOENT &&
            m.find("no firmware device: ") != std::string_view::npos)
            no_device_ = std::string(m.substr(0, m.rfind(" (errno")));
    }

    int saved_method(const char *member)
    {
        return method(action_save, [&](sd_bus_error *e, sd_bus_message **reply) {
            return api_.call_method(bus_, name, path, interface, member, e, reply, "");
        });
    }

    const Api &api_;
    sd_bus *bus_;
    bool all_ = false;
    std::map<std::string, Property, std::less<>> props_;
    std::map<std::string, int, std::less<>> failed_;
    bool interactive_;
    std::optional<PolkitAgent> agent_; // from the first change on
    std::string refused_, refused_name_, refused_message_; // the action, the error
    std::string no_device_;
};

} // namespace

std::unique_ptr<Firmware> bus_firmware(std::string *why, bool interactive)
{
    const Api *api = load_libsystemd(why);
    if (!api)
        return nullptr;
    sd_bus *bus = nullptr;
    if (const int r = api->open_system(&bus); r < 0) {
        *why = std::string("cannot connect to the system bus: ") + std::strerror(-r);
        return nullptr;
    }
    // A change may need the person at the computer to authenticate, when
    // there is an agent to ask them.
    api->set_allow_interactive_authorization(bus, interactive ? 1 : 0);
    auto fw = std::make_unique<BusFirmware>(*api, bus, interactive);
    if (fw->connect(why) < 0)
        return nullptr;
    return fw;
}

} // namespace ctl

#else

namespace ctl {

std::unique_ptr<Firmware> bus_firmware(std::string *why, bool)
{
    *why = "this talvorinctl was built without D-Bus support";
    return nullptr;
}

} // namespace ctl

#endif
