// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The commands that write: display set and power set.  Each takes one
// change (ITEM STATE, WHICH MODE) or several (ITEM=STATE...), made one
// read-modify-write after the other under one hold of the device lock; the
// first that fails ends the run, and what was applied is said.  A value
// already set is not written; --check reads and says, and writes nothing.
#include "calls.hpp"
#include "commands.hpp"
#include "usage.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ctl {

namespace {

// One change as the command line gave it, checked: key the item or
// selector, value the state or mode.
struct Change {
    unsigned key;
    unsigned value;
};

// Runs the changes under one hold of the lock.  name: "display set";
// key: the JSON key; current: reads the value a change would replace;
// describe: a change in messages (with its value or not), said: the line
// for people once it is made, to_json: its JSON object.  keyed: the
// KEY=VALUE form, whose JSON is the array of the changes applied.
// Each value is read first and written only when it differs; each change's
// JSON says so ("changed").  check: read and report, never write (and no
// lock, as nothing is written).
// Through the service there is no device to lock here: it takes the same
// lock around each change, and reads from its cache, which it refreshes
// after every change it makes.
template <typename Current, typename Set, typename Describe, typename Said, typename ToJson>
void set_all(const Firmware &fw, Output &out, const char *name, const char *key, const std::vector<Change> &changes,
             bool keyed, bool check, Current &&current, Set &&set, Describe &&describe, Said &&said,
             ToJson &&to_json)
{
    std::optional<DeviceLock> lock;
    if (!check && fw.fd() >= 0 && lock.emplace(fw.fd()).error() != 0)
        return lock->report(out, key, name);
    Json applied = Json::array();
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Change &c = changes[i];
        unsigned now = 0;
        int rc = call(out, [&] { return current(c, &now); });
        const bool differs = rc == 0 && now != c.value;
        if (rc == 0 && differs && !check)
            rc = call(out, [&] { return set(c); });
        if (rc != 0) {
            out.set(key, keyed ? applied : Json(nullptr));
            out.error(std::string(name) + " " + describe(c, false), rc);
            if (changes.size() > 1) {
                std::string done, left;
                for (std::size_t j = 0; j < changes.size(); ++j)
                    (j < i ? done : left) += std::string((j < i ? done : left).empty() ? "" : ", ") +
                                             describe(changes[j], true);
                out.failure(name, "applied: " + (done.empty() ? std::string("none") : done) + "; not applied: " + left,
                            nullptr);
            }
            return;
        }
        Json j = to_json(c);
        j["changed"] = differs;
        applied.push_back(std::move(j));
        if (differs && !check)
            out.say(said(c));
        else
            out.say(std::string(name) + " " + describe(c, true) + (differs ? ": would change" : ": already so"));
    }
    out.set(key, keyed ? applied : applied[0]);
}

// A display item's state: on, off, 1, 0, true or false in any case.
std::optional<bool> state_of(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (s == "on" || s == "1" || s == "true")
        return true;
    if (s == "off" || s == "0" || s == "false")
        return false;
    return std::nullopt;
}

CLI::Validator state_check()
{
    return CLI::Validator(
        // cppcheck-suppress constParameter ; CLI11's validator signature
        [](std::string &s) -> std::string {
            if (state_of(s))
                return {};
            std::string lower = s;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
            return "'" + s + "' is not on, off, 1, 0, true or false" +
                   tool::did_you_mean(lower, {"on", "off", "true", "false"});
        },
        std::string());
}

// The words of a setter as changes: KEY VALUE, or KEY=VALUE each; "" or the
// usage error.  keys and values check each word and name it in messages.
struct Words {
    const char *key_name, *value_name;
    CLI::Validator key_check, value_check;
    unsigned (*key_of)(const std::string &);
    unsigned (*value_of)(const std::string &);
};

std::string changes_of(const std::vector<std::string> &words, const Words &w, std::vector<Change> *out, bool *keyed)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    *keyed = std::any_of(words.begin(), words.end(), [](const std::string &s) { return s.find('=') != std::string::npos; });
    if (!*keyed) {
        if (words.size() < 2)
            return std::string("missing ") + w.value_name;
        if (words.size() > 2)
            return "unexpected argument '" + words[2] + "'";
        pairs.emplace_back(words[0], words[1]);
    } else {
        for (const std::string &s : words) {
            const std::size_t eq = s.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == s.size())
                return "'" + s + "' is not " + w.key_name + "=" + w.value_name +
                       ": give every change so, or one as " + w.key_name + " " + w.value_name;
            pairs.emplace_back(s.substr(0, eq), s.substr(eq + 1));
        }
    }
    out->clear();
    for (auto &[k, v] : pairs) {
        CLI::Validator key_check = w.key_check, value_check = w.value_check;
        if (std::string why = key_check(k); !why.empty())
            return std::string(w.key_name) + ": " + why;
        if (std::string why = value_check(v); !why.empty())
            return std::string(w.value_name) + ": " + why;
        const Change c{w.key_of(k), w.value_of(v)};
        if (std::any_of(out->begin(), out->end(), [&](const Change &o) { return o.key == c.key; }))
            return std::string(w.key_name) + " " + k + " given more than once";
        out->push_back(c);
    }
    return {};
}

// What a command line's words were: ITEM and STATE, and any after them.
struct Given {
    std::string first, second;
    std::vector<std::string> more;
    std::vector<std::string> all() const
    {
        std::vector<std::string> v = {first};
        if (!second.empty())
            v.push_back(second);
        v.insert(v.end(), more.begin(), more.end());
        return v;
    }
};

// ITEM and STATE (or WHICH and MODE) as the help shows them; the words of
// further changes after them, not shown (the usage line names them).
void add_words(CLI::App *set, Given &g, const char *key, const char *key_type, const char *key_help,
               const char *value, const char *value_type, const char *value_help)
{
    set->add_option(key, g.first, key_help)->required()->type_name(key_type);
    set->add_option(value, g.second, value_help)->type_name(value_type);
    set->add_option("MORE", g.more, std::string(key) + " " + value + " | " + key + "=" + value + "...")->group("");
}

// --check: report what would change, write nothing.
void add_check(CLI::App *set, bool &check)
{
    set->add_flag("--check", check, "Read and say what would change; write nothing");
}

Words display_words()
{
    return {"ITEM", "STATE", number(5), state_check(),
            [](const std::string &s) { return static_cast<unsigned>(number_value(s)); },
            [](const std::string &s) { return *state_of(s) ? 1U : 0U; }};
}

Words power_words()
{
    return {"WHICH", "MODE", tool::one_of({"low", "high"}), number(2),
            [](const std::string &s) { return static_cast<unsigned>(power_selector(s)); },
            [](const std::string &s) { return static_cast<unsigned>(number_value(s)); }};
}

void display_set(Firmware &fw, Output &out, const std::vector<Change> &changes, bool keyed, bool check)
{
    set_all(
        fw, out, "display set", "display_set", changes, keyed, check,
        // The state the setter's own read sees (selector 1).
        [&fw](const Change &c, unsigned *now) {
            std::int32_t on = 0;
            const int rc = fw.display_state(STATESEL_1, static_cast<talvorin_DisplayItem>(c.key), &on);
            *now = on != 0 ? 1U : 0U;
            return rc;
        },
        [&fw](const Change &c) { return fw.set_display(static_cast<talvorin_DisplayItem>(c.key), c.value != 0); },
        [](const Change &c, bool with_value) {
            return "item " + std::to_string(c.key) + (with_value ? c.value ? " on" : " off" : "");
        },
        [](const Change &c) { return "display item " + std::to_string(c.key) + " set " + (c.value ? "on" : "off"); },
        [](const Change &c) { return Json{{"item", c.key}, {"on", c.value != 0}}; });
}

void power_set(Firmware &fw, Output &out, const std::vector<Change> &changes, bool keyed, bool check)
{
    set_all(
        fw, out, "power set", "power_set", changes, keyed, check,
        // PWRMODE_OTHER (3) differs from every mode a change can give.
        [&fw](const Change &c, unsigned *now) {
            talvorin_PowerMode mode = 0;
            const int rc = fw.power(static_cast<talvorin_PowerSelector>(c.key), &mode);
            *now = mode;
            return rc;
        },
        [&fw](const Change &c) {
            return fw.set_power(static_cast<talvorin_PowerSelector>(c.key), static_cast<talvorin_PowerMode>(c.value));
        },
        [](const Change &c, bool with_value) {
            const std::string which = selector_name(static_cast<talvorin_PowerSelector>(c.key));
            return with_value ? which + " to mode " + std::to_string(c.value) : which;
        },
        [](const Change &c) {
            return "power " + std::string(selector_name(static_cast<talvorin_PowerSelector>(c.key))) +
                   " set to mode " + std::to_string(c.value);
        },
        [](const Change &c) {
            return Json{{"which", selector_name(static_cast<talvorin_PowerSelector>(c.key))}, {"mode", c.value}};
        });
}

// ---------------------------------------------------------------------------
// How the command line declares them: the set subcommands of display and
// power, which add_queries has declared.

void add_display_set(CLI::App &display_cmd, Context &ctx)
{
    const CLI::Option *selector_opt = display_cmd.get_option("--selector");
    auto given = std::make_shared<Given>();
    auto changes = std::make_shared<std::vector<Change>>();
    auto keyed = std::make_shared<bool>(false);
    auto check = std::make_shared<bool>(false);
    auto *set = command(display_cmd, "set", "Switch display items on or off: ITEM STATE, or ITEM=STATE...");
    add_words(set, *given, "ITEM", "NUMBER:0..5", "The item, 0..5", "STATE", "on|off",
              "on or off (1, 0, true, false; any case)");
    add_check(set, *check);
    set->callback(ctx.act(
        [check] { return *check ? Access::read : Access::write; },
        [changes, keyed, check](Firmware &fw, Output &out) { display_set(fw, out, *changes, *keyed, *check); },
        [selector_opt, given, changes, keyed] {
            if (selector_opt->count() > 0)
                return std::string("--selector cannot be used with 'display set', which uses the setter's selector");
            return changes_of(given->all(), display_words(), changes.get(), keyed.get());
        }));
}

void add_power_set(CLI::App &power_cmd, Context &ctx)
{
    const CLI::Option *which_opt = power_cmd.get_option("WHICH");
    auto given = std::make_shared<Given>();
    auto changes = std::make_shared<std::vector<Change>>();
    auto keyed = std::make_shared<bool>(false);
    auto check = std::make_shared<bool>(false);
    auto *set = command(power_cmd, "set", "Change power expenditure modes: WHICH MODE, or WHICH=MODE...");
    add_words(set, *given, "WHICH", "low|high", "low or high", "MODE", "NUMBER:0..2", "0, 1 or 2");
    add_check(set, *check);
    set->callback(ctx.act(
        [check] { return *check ? Access::read : Access::write; },
        [changes, keyed, check](Firmware &fw, Output &out) { power_set(fw, out, *changes, *keyed, *check); },
        [which_opt, given, changes, keyed] {
            if (which_opt->count() > 0)
                return "unexpected argument '" + which_opt->as<std::string>() + "' before 'set'";
            return changes_of(given->all(), power_words(), changes.get(), keyed.get());
        }));
}

} // namespace

void add_setters(CLI::App &app, Context &ctx)
{
    add_display_set(*app.get_subcommand("display"), ctx);
    add_power_set(*app.get_subcommand("power"), ctx);
}

} // namespace ctl
