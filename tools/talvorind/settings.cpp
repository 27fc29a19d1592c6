// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "settings.hpp"

#include "files.hpp"
#include "messages.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace svc {

namespace {

// Turns the daemon's two text files into Config and Changes values, and saved changes back into
// text. Both loaders take the same path: read_whole vets the file and returns its bytes, each_line
// trims and numbers the lines, split cuts each at its equals sign, and parse_setting stores one
// setting. The first error ends a load and comes back as a FileError instead of a partial result,
// while a missing file gives a default value. The state file is handled more strictly than the
// configuration: its directory must pass check_state_directory first, and a repeated key is
// refused. No state is kept between calls.
constexpr std::size_t max_file_size = 64 * 1024;

// The number of the first line that is not valid UTF-8 (RFC 3629: no
// overlong forms, surrogates or values past U+10FFFF), or 0.
unsigned invalid_utf8_line(std::string_view text)
{
    // Lines count from 1, which leaves 0 free to mean that the whole text is valid.
    unsigned line = 1;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            line += c == '\n';
            ++i;
            continue;
        }
        // The lead byte gives the number of continuation bytes, its own payload bits and the least
        // value that needs this length. A stray continuation byte or 0xF8 and above matches no
        // pattern.
        unsigned more = 0;
        std::uint32_t value = 0, least = 0;
        if ((c & 0xE0) == 0xC0)
            more = 1, value = c & 0x1FU, least = 0x80;
        else if ((c & 0xF0) == 0xE0)
            more = 2, value = c & 0x0FU, least = 0x800;
        else if ((c & 0xF8) == 0xF0)
            more = 3, value = c & 0x07U, least = 0x10000;
        else
            return line;
        // Each continuation byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9. A
        // sequence that runs past the end of the text is refused before the missing byte is read.
        for (unsigned k = 1; k <= more; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return line;
            value = value << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
        }
        // The bit patterns alone let these through: C0 AF decodes to 0x2F, below its least value
        // of 0x80, and ED A0 80 decodes to the surrogate 0xD800.
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return line;
        i += more + 1;
    }
    return 0;
}

// The whole file, opened without following a symbolic link at its end and
// without blocking (a FIFO would hold the service), read only when it is a
// regular file of at most max_file_size bytes in valid UTF-8 (what it says
// goes into D-Bus strings).  nullopt for a file that is not there, or with
// *error set.
std::optional<std::string> read_whole(const std::string &path, std::optional<FileError> *error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // With O_NOFOLLOW a link as the last component fails with ELOOP, which gets a message of
        // its own. ENOENT leaves *error untouched, so callers pass in an empty one and tell a
        // missing file from a failure by it.
        if (errno == ELOOP)
            *error = FileError{path, 0, "a symbolic link, which is not followed"};
        else if (errno != ENOENT)
            *error = FileError{path, 0, std::strerror(errno)};
        return std::nullopt;
    }
    struct stat st;
    std::string text;
    // errno is copied at once, because the close() further down may overwrite it before the
    // message is made.
    int err = fstat(fd, &st) != 0 ? errno : 0;
    if (err == 0 && !S_ISREG(st.st_mode)) {
        close(fd);
        *error = FileError{path, 0, "not a regular file"};
        return std::nullopt;
    }
    if (err == 0)
        err = tool::read_descriptor(fd, max_file_size, &text);
    close(fd);
    if (err != 0) {
        *error = FileError{path, 0, std::strerror(err)};
        return std::nullopt;
    }
    if (const unsigned line = invalid_utf8_line(text)) {
        *error = FileError{path, line, "not valid UTF-8"};
        return std::nullopt;
    }
    return text;
}

// The part before the last slash, without that slash: "/var/lib/talvorin/settings" gives
// "/var/lib/talvorin". A bare name gives ".", and "/settings" gives "/", where the plain substring
// would be empty.
std::string directory_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A carriage return is dropped only at the end, so that "OnStart=yes\r" from a file with CRLF line
// ends still gives the value "yes".
std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Matches exact lower-case words only; "Yes" or an empty value gives nullopt, which load_config
// reports as an error.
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
    // A final newline does not produce an extra empty line: for "a=1\n" start becomes 4, the size
    // of the text, and the loop ends. Without that newline the last line runs to the end of the
    // text.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        ++number;
        const std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        // A NUL byte is valid UTF-8, so read_whole lets it pass; it is caught here before the line
        // can reach a message or a setting.
        if (line.find('\0') != std::string::npos)
            return FileError{path, number, "a NUL byte"};
        // line_fn sees only the trimmed text and answers with an empty string to go on; the path
        // and line number are joined to its reason here.
        std::string reason = line_fn(line);
        if (!reason.empty())
            return FileError{path, number, reason};
    }
    return std::nullopt;
}

// "KEY=VALUE" split, or a reason.
std::string split(const std::string &line, std::string &key, std::string &value)
{
    // Only the first equals sign divides, so "a = b=c" gives the key "a" and the value "b=c". An
    // empty value is passed on for the caller to judge.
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

// A line of 0 is used for errors that concern the file or directory as a whole.
std::string FileError::text() const
{
    return tool::located(file, {line, reason});
}

// The return value says only whether the key is known. A known key with a bad value also returns
// true, but sets reason and leaves c unchanged, so callers must check both and pass reason in
// empty.
bool parse_setting(Changes &c, const std::string &key, const std::string &value, std::string &reason)
{
    for (unsigned i = 0; i < 2; ++i) {
        if (key != power_key[i])
            continue;
        // Testing the length first refuses an empty value and forms such as "02", and makes
        // value[0] the whole number: '2' - '0' stores 2.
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

// A missing file is no error and yields the defaults of Config. Sections may be reopened and keys
// repeated; the later value then replaces the earlier one.
std::variant<Config, FileError> load_config(const std::string &path)
{
    Config cfg;
    std::optional<FileError> error;
    const auto text = read_whole(path, &error);
    if (!text) {
        if (!error)
            return cfg;
        return *error;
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
            // The line starts with '[' and ends with ']', so it has at least two characters and
            // the length cannot wrap. "[]" gives an empty name, which is refused as unknown.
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
        // settings_of cannot return nullptr here: an unknown section header has already ended the
        // reading, and the empty name and [Apply] were dealt with above.
        if (!parse_setting(*settings_of(section), key, value, reason))
            return "unknown setting '" + key + "' in [" + section + "]";
        return reason;
    });
    if (err)
        return *err;
    return cfg;
}

// A missing or empty file means that nothing was saved and gives an empty Changes. The directory
// is judged before the file is opened, so settings from a refused directory are never parsed.
std::variant<Changes, FileError> load_state(const std::string &path)
{
    if (auto unsafe = check_state_directory(directory_of(path)))
        return *unsafe;
    std::optional<FileError> error;
    const auto text = read_whole(path, &error);
    if (!text) {
        if (!error)
            return Changes{};
        return *error;
    }
    // format_state ends every line with a newline, so any other last byte means that the text
    // stopped within a line. The whole file is then refused, even if its last line would parse.
    if (!text->empty() && text->back() != '\n')
        return FileError{path, 0, "cut short (no newline at the end)"};
    Changes seen;
    std::optional<FileError> err = each_line(path, *text, [&](const std::string &line) -> std::string {
        std::string key, value, reason;
        if (std::string r = split(line, key, value); !r.empty())
            return r;
        // Each line is parsed into an empty Changes of its own; parsing straight into seen would
        // overwrite the earlier value and hide a duplicate.
        Changes one;
        if (!parse_setting(one, key, value, reason))
            return "unknown setting '" + key + "'";
        if (!reason.empty())
            return reason;
        // These tests ask whether a value is present, not what it is, so a mode of 0 or an item
        // that is off counts as given too.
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

// Returns nullopt when the directory may be used. One that does not exist passes as well, and
// load_state then finds no file in it.
std::optional<FileError> check_state_directory(const std::string &dir)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<FileError>(FileError{dir, 0, std::strerror(errno)});
    char mode[8];
    // The mask leaves at most four octal digits, such as 1777, which fit the buffer with their
    // terminating NUL.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const auto refused = [&](const std::string &who) {
        return FileError{dir, 0, std::string("writable by ") + who + " (mode " + mode +
                                     "); the saved settings there are neither used nor written"};
    };
    // The sticky bit makes no exception, so a directory of mode 1777 is refused.
    if ((st.st_mode & S_IWOTH) != 0)
        return refused("every user");
    // Write permission for a group is accepted only for group 0 or the process's own effective
    // group.
    if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 && st.st_gid != getegid())
        return refused("group " + std::to_string(st.st_gid));
    // The owner's write bit is not consulted, since an owner can grant it to itself at any time.
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return refused("its owner, uid " + std::to_string(st.st_uid) + ",");
    return std::nullopt;
}

// Returns the full paths of the files it removed. Failures are passed over, so an empty result can
// also mean that the directory was refused or could not be opened.
std::vector<std::string> remove_stale_temporaries(const std::string &path)
{
    std::vector<std::string> removed;
    const std::string dir = directory_of(path);
    if (check_state_directory(dir))
        return removed;
    // The name replace_file() gives its temporary file: .NAME.XXXXXX.
    const std::string prefix = "." + path.substr(path.rfind('/') + 1) + ".";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return removed;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        struct stat st;
        // For "settings" the prefix is ".settings." and a match has exactly 16 characters. The
        // name is tested first, so other entries are not examined, and a symbolic link is left
        // alone because its own type is checked.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 ||
            fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (unlinkat(dirfd(d), e->d_name, 0) == 0)
            removed.push_back(dir + "/" + name);
    }
    closedir(d);
    return removed;
}

// The text is made to pass load_state: the heading is skipped as a comment, each setting appears
// at most once, and even an empty Changes gives text that ends in a newline. Unset values are left
// out.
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

// Values present in b win, including 0 and off; where b has none, a keeps its own. A mode of 2 in
// a and 0 in b gives 0.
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

// Returns nullopt on success and otherwise the reason; nothing is written when the check of the
// path fails.
std::optional<std::string> replace_file(const std::string &path, const std::string &text)
{
    std::string why;
    const auto file = tool::AtomicFile::check(path, &why);
    if (!file || !file->write(text, &why))
        return why;
    return std::nullopt;
}

} // namespace svc
