// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "settings.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace svc {

namespace {

constexpr std::size_t max_file_size = 64 * 1024;

// Reads a whole file of at most max_file_size bytes.  nullopt with errno
// set (ENOENT for a missing file, EFBIG for one too large).
std::optional<std::string> read_bounded(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            close(fd);
            errno = e;
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > max_file_size) {
            close(fd);
            errno = EFBIG;
            return std::nullopt;
        }
    }
    close(fd);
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
    return line ? file + ":" + std::to_string(line) + ": " + reason : file + ": " + reason;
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
    const auto text = read_bounded(path);
    if (!text) {
        if (errno == ENOENT)
            return cfg;
        return FileError{path, 0, std::strerror(errno)};
    }
    std::string section;
    std::optional<FileError> err = each_line(path, *text, [&](const std::string &line) -> std::string {
        if (line.front() == '[') {
            if (line.back() != ']')
                return "a section header ends with ']'";
            section = line.substr(1, line.size() - 2);
            if (section != "Apply" && section != "OnBattery" && section != "OnAC")
                return "unknown section [" + section + "] (known: [Apply], [OnBattery], [OnAC])";
            return {};
        }
        std::string key, value;
        if (std::string r = split(line, key, value); !r.empty())
            return r;
        if (section.empty())
            return "'" + key + "' before any section";
        if (section == "Apply") {
            bool *target = key == "OnStart"         ? &cfg.apply_on_start
                           : key == "OnResume"      ? &cfg.apply_on_resume
                           : key == "OnPowerChange" ? &cfg.apply_on_power_change
                                                    : nullptr;
            if (!target)
                return "unknown key '" + key + "' in [Apply] (known: OnStart, OnResume, OnPowerChange)";
            const auto b = boolean(value);
            if (!b)
                return key + ": expected yes or no, not '" + value + "'";
            *target = *b;
            return {};
        }
        std::string reason;
        if (!parse_setting(section == "OnBattery" ? cfg.on_battery : cfg.on_ac, key, value, reason))
            return "unknown setting '" + key + "' in [" + section + "]";
        return reason;
    });
    if (err)
        return *err;
    return cfg;
}

std::variant<Changes, FileError> load_state(const std::string &path)
{
    const auto text = read_bounded(path);
    if (!text) {
        if (errno == ENOENT)
            return Changes{};
        return FileError{path, 0, std::strerror(errno)};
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

int replace_file(const std::string &path, const std::string &text)
{
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string tmp = path + ".new";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return errno;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            close(fd);
            unlink(tmp.c_str());
            return e;
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        return e;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        return e;
    }
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

} // namespace svc
