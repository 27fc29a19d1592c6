// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "trace.hpp"

#include "files.hpp"
#include "number.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::trace {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool zero(const smapi_block &b)
{
    static constexpr smapi_block none{};
    return std::memcmp(&b, &none, sizeof b) == 0;
}

bool parse_block(std::string_view s, smapi_block &b)
{
    if (s.size() != 2 * sizeof b)
        return false;
    auto *p = reinterpret_cast<unsigned char *>(&b);
    for (std::size_t i = 0; i < sizeof b; ++i) {
        const int hi = hex_digit(s[2 * i]), lo = hex_digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        p[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

// One request line: the five fields in their order, one space apart.
bool parse_entry(std::string_view line, Entry &e, std::string *why)
{
    static constexpr std::string_view keys[] = {"pid=", "fd=", "req=", "reply=", "outcome="};
    std::string_view value[5];
    for (std::size_t i = 0; i < 5; ++i) {
        const std::size_t end = i < 4 ? line.find(' ') : line.size();
        const std::string_view field = line.substr(0, end);
        if (end == std::string_view::npos || field.substr(0, keys[i].size()) != keys[i]) {
            *why = "expected pid=PID fd=FD req=HEX32 reply=HEX32 outcome=OUTCOME";
            return false;
        }
        value[i] = field.substr(keys[i].size());
        line.remove_prefix(i < 4 ? end + 1 : end);
    }
    const auto pid = tool::parse_number(value[0]), fd = tool::parse_number(value[1]);
    if (!pid || *pid > INT32_MAX || !fd || *fd > INT32_MAX) {
        *why = "pid and fd must be numbers 0..2147483647";
        return false;
    }
    e.pid = static_cast<std::int64_t>(*pid);
    e.fd = static_cast<std::int64_t>(*fd);
    if (!parse_block(value[2], e.req) || !parse_block(value[3], e.reply)) {
        *why = "req and reply must be 32 hex digits";
        return false;
    }
    if (const auto o = parse_outcome(value[4], true)) {
        e.outcome = *o;
    } else {
        *why = "outcome must be " + traced_outcome_forms();
        return false;
    }
    // A block that could not be read is all zeros.  Before efault:write, an
    // efault with a request in it was one whose reply could not be written.
    if (e.outcome == Outcome{Outcome::efault, 0} && !(zero(e.req) && zero(e.reply)))
        e.outcome.value = efault_unwritten;
    return true;
}

} // namespace

std::string hex(const smapi_block &b)
{
    char out[2 * sizeof b + 1];
    const auto *p = reinterpret_cast<const unsigned char *>(&b);
    for (std::size_t i = 0; i < sizeof b; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", p[i]);
    return out;
}

std::string format_line(std::int64_t pid, std::int64_t fd, const smapi_block &req, const smapi_block &reply,
                        const Outcome &o)
{
    return "pid=" + std::to_string(pid) + " fd=" + std::to_string(fd) + " req=" + hex(req) + " reply=" + hex(reply) +
           " outcome=" + to_string(o) + "\n";
}

namespace {

// Line n of a trace, without its newline: the version line, a comment or a
// request, which is appended to entries.
bool parse_line(std::string_view line, unsigned n, std::vector<Entry> &entries, tool::LineError *err)
{
    const std::string_view header = version_line.substr(0, version_line.size() - 1);
    constexpr std::string_view header_prefix = "# talvorin-sim trace ";
    if (line.substr(0, header_prefix.size()) == header_prefix) {
        if (n != 1) {
            *err = {n, "the version line must be the first line"};
            return false;
        }
        if (line != header) {
            *err = {n, "trace version " + std::string(line.substr(header_prefix.size())) +
                           " is not supported (this simulator reads version " + std::to_string(version) + ")"};
            return false;
        }
        return true;
    }
    if (line.substr(0, 1) == "#")
        return true; // a comment: a change made by --control, say
    Entry e;
    std::string why;
    if (!parse_entry(line, e, &why)) {
        *err = {n, why};
        return false;
    }
    e.line = n;
    entries.push_back(e);
    return true;
}

// Every line the simulator writes ends with its newline: one without was
// cut short ("errno:104" cut to "errno:10" still parses).
tool::LineError cut_short(unsigned n) { return {n, "the last line has no newline: the trace was cut short"}; }

} // namespace

bool parse(std::string_view text, std::vector<Entry> &entries, tool::LineError *err)
{
    entries.clear();
    for (unsigned n = 1; !text.empty(); ++n) {
        const std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            *err = cut_short(n);
            return false;
        }
        if (!parse_line(text.substr(0, nl), n, entries, err))
            return false;
        text.remove_prefix(nl + 1);
    }
    return true;
}

// Read as a stream, a line at a time: the text is never held whole.
bool load(const std::string &path, std::vector<Entry> &entries, tool::LineError *err)
{
    entries.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *err = {0, std::strerror(errno)};
        return false;
    }
    // A request line takes some 110 bytes: room for all of a file's at
    // once, without the copies of a growing vector.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= max_bytes)
        entries.reserve(static_cast<std::size_t>(st.st_size) / 100);
    // No trace line is this long: one that is (/dev/zero, say) is not kept,
    // and refused at the end, unless the file is too large first.
    constexpr std::size_t longest = 64 * 1024;
    std::string pending;
    std::size_t total = 0;
    unsigned n = 1, overlong = 0;
    char buf[65536];
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || static_cast<std::size_t>(got) > max_bytes - total) {
            const int e = got < 0 ? errno : EFBIG;
            close(fd);
            entries.clear();
            *err = {0, e == EFBIG ? "larger than " + std::to_string(max_bytes >> 20) +
                                        " MiB: split the run into shorter ones, each with a trace of its own"
                                  : std::strerror(e)};
            return false;
        }
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
        if (overlong)
            continue;
        pending.append(buf, static_cast<std::size_t>(got));
        std::size_t at = 0;
        for (std::size_t nl; (nl = pending.find('\n', at)) != std::string::npos; at = nl + 1, ++n)
            if (!parse_line(std::string_view(pending).substr(at, nl - at), n, entries, err)) {
                close(fd);
                entries.clear();
                return false;
            }
        pending.erase(0, at);
        if (pending.size() > longest)
            overlong = n;
    }
    close(fd);
    if (overlong || !pending.empty()) {
        entries.clear();
        *err = overlong ? tool::LineError{overlong, "a line longer than " + std::to_string(longest) + " bytes"}
                        : cut_short(n);
        return false;
    }
    return true;
}

void Writer::write(std::int64_t pid, std::int64_t fd, const smapi_block &req, const smapi_block &reply,
                   const Outcome &o)
{
    if (put(format_line(pid, fd, req, reply, o)))
        ++stats_.written;
    else
        ++stats_.lost;
}

void Writer::comment(std::string_view text) { (void)put("# " + std::string(text) + "\n"); }

bool Writer::put(std::string line)
{
    // Several simulators may append to one new trace: whether the file is
    // still empty is asked under a lock that the first line is written in.
    const bool first = version_pending_;
    version_pending_ = false;
    struct stat st;
    const bool lock = first && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && flock(fd_, LOCK_EX) == 0;
    if (first && (!lock || (fstat(fd_, &st) == 0 && st.st_size == 0)))
        line.insert(0, version_line);
    struct Unlock {
        int fd;
        ~Unlock()
        {
            if (fd >= 0)
                flock(fd, LOCK_UN);
        }
    } unlock{lock ? fd_ : -1};
    // After a failed line the trace ends there: a gap would pass for a
    // trace that missed nothing.  The loss is reported once, at the end.
    if (stats_.error != 0)
        return false;
    // One write per line: lines from one run never interleave.  A short
    // write (a disk just full) is carried on, to learn why it stopped.
    if (!tool::write_all(fd_, line)) {
        stats_.error = errno;
        return false;
    }
    return true;
}

} // namespace sim::trace
