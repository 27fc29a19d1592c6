// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "settings.hpp"

#include "files.hpp"
#include "messages.hpp"

#include <cerrno>
#include <cstring>

namespace svc {

namespace {

constexpr std::size_t max_file_size = 64 * 1024;

// The whole file, or nullopt with *error: ENOENT for a missing file,
// EFBIG for one larger than max_file_size.
std::optional<std::string> read_whole(const std::string &path, int *error)
{
    std::string text;
    *error = tool::read_file(path, max_file_size, &text);
    if (*error != 0)
        return std::nullopt;
    return text;
}

std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::optional<bool> boolean(const std::string &v)
{
    if (v == "yes" || v == "true" || v == "on" || v == "1")
        return true;
    if (v == "no" || v == "false" || v == "off" || v == "0")
        return false;
    return std::nullopt;
}

// Calls line_fn(number, text) for each line that is neither blank nor a
// comment; stops at the first error it returns.
template <typename F>
std::optional<FileError> each_line(const std::string &path, const std::string &text, F &&line_fn)
{
    unsigned number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        ++number;
        const std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.find('\0') != std::string::npos)
            return FileError{path, number, "a NUL byte"};
        std::string reason = line_fn(line);
        if (!reason.empty())
            return FileError{path, number, reason};
    }
    return std::nullopt;
}

// "KEY=VALUE" split, or a reason.
std::string split(const std::string &line, std::string &key, std::string &value)
{
    const auto eq = line.find('=');
    if (eq == std::string::npos)
        return "expected KEY=VALUE, got '" + line + "'";
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    if (key.empty())
        return "a value without a key";
    return {};
}

} // namespace

std::string FileError::text() const
{
    return tool::located(file, {line, reason});
}

bool parse_setting(Changes &c, const std::string &key, const std::string &value, std::string &reason)
{
    for (unsigned i = 0; i < 2; ++i) {
        if (key != power_key[i])
            continue;
        if (value.size() != 1 || value[0] < '0' || value[0] > '2')
            reason = key + ": a power mode is 0, 1 or 2, not '" + value + "'";
        else
            c.power[i] = static_cast<std::uint32_t>(value[0] - '0');
        return true;
    }
    for (unsigned i = 0; i < 6; ++i) {
        if (key != item_key[i])
            continue;
        if (value == "on" || value == "off")
            c.item[i] = value == "on";
        else
            reason = key + ": a display item is on or off, not '" + value + "'";
        return true;
    }
    return false;
}

std::variant<Config, FileError> load_config(const std::string &path)
{
    Config cfg;
    int error = 0;
    const auto text = read_whole(path, &error);
    if (!text) {
        if (error == ENOENT)
            return cfg;
        return FileError{path, 0, std::strerror(error)};
    }
    std::string section;
    // The settings a section other than [Apply] names, or nullptr.
    const auto settings_of = [&cfg](const std::string &name) -> Changes * {
        if (name == "OnBattery")
            return &cfg.on_battery;
        if (name == "OnAC")
            return &cfg.on_ac;
        for (unsigned i = 0; i < 3; ++i)
            if (name == profile_names[i])
                return &cfg.profile[i];
        return nullptr;
    };
    std::optional<FileError> err = each_line(path, *text, [&](const std::string &line) -> std::string {
        if (line.front() == '[') {
            if (line.back() != ']')
                return "a section header ends with ']'";
            section = line.substr(1, line.size() - 2);
            if (section != "Apply" && !settings_of(section))
                return "unknown section [" + section +
                       "] (known: [Apply], [OnBattery], [OnAC], [power-saver], [balanced], [performance])";
            return {};
        }
        std::string key, value;
        if (std::string r = split(line, key, value); !r.empty())
            return r;
        if (section.empty())
            return "'" + key + "' before any section";
        if (section == "Apply") {
            bool *target = key == "OnStart"              ? &cfg.apply_on_start
                           : key == "OnResume"           ? &cfg.apply_on_resume
                           : key == "OnPowerChange"      ? &cfg.apply_on_power_change
                           : key == "FollowPowerProfile" ? &cfg.follow_power_profile
                                                         : nullptr;
            if (!target)
                return "unknown key '" + key +
                       "' in [Apply] (known: OnStart, OnResume, OnPowerChange, FollowPowerProfile)";
            const auto b = boolean(value);
            if (!b)
                return key + ": expected yes or no, not '" + value + "'";
            *target = *b;
            return {};
        }
        std::string reason;
        if (!parse_setting(*settings_of(section), key, value, reason))
            return "unknown setting '" + key + "' in [" + section + "]";
        return reason;
    });
    if (err)
        return *err;
    return cfg;
}

std::variant<Changes, FileError> load_state(const std::string &path)
{
    int error = 0;
    const auto text = read_whole(path, &error);
    if (!text) {
        if (error == ENOENT)
            return Changes{};
        return FileError{path, 0, std::strerror(error)};
    }
    if (!text->empty() && text->back() != '\n')
        return FileError{path, 0, "cut short (no newline at the end)"};
    Changes seen;
    std::optional<FileError> err = each_line(path, *text, [&](const std::string &line) -> std::string {
        std::string key, value, reason;
        if (std::string r = split(line, key, value); !r.empty())
            return r;
        Changes one;
        if (!parse_setting(one, key, value, reason))
            return "unknown setting '" + key + "'";
        if (!reason.empty())
            return reason;
        for (unsigned i = 0; i < 2; ++i)
            if (one.power[i] && seen.power[i])
                return key + " given twice";
        for (unsigned i = 0; i < 6; ++i)
            if (one.item[i] && seen.item[i])
                return key + " given twice";
        seen = overlay(seen, one);
        return {};
    });
    if (err)
        return *err;
    return seen;
}

std::string format_state(const Changes &c)
{
    std::string text = "# Saved by talvorind; applied at start and after resume.\n";
    for (unsigned i = 0; i < 2; ++i)
        if (c.power[i])
            text += std::string(power_key[i]) + "=" + std::to_string(*c.power[i]) + "\n";
    for (unsigned i = 0; i < 6; ++i)
        if (c.item[i])
            text += std::string(item_key[i]) + "=" + (*c.item[i] ? "on" : "off") + "\n";
    return text;
}

Changes overlay(Changes a, const Changes &b)
{
    for (unsigned i = 0; i < 2; ++i)
        if (b.power[i])
            a.power[i] = b.power[i];
    for (unsigned i = 0; i < 6; ++i)
        if (b.item[i])
            a.item[i] = b.item[i];
    return a;
}

std::optional<std::string> replace_file(const std::string &path, const std::string &text)
{
    std::string why;
    const auto file = tool::AtomicFile::check(path, &why);
    if (!file || !file->write(text, &why))
        return why;
    return std::nullopt;
}

} // namespace svc
