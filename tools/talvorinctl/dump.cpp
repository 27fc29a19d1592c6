// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "dump.hpp"

#include "calls.hpp"
#include "commands.hpp"
#include "files.hpp"
#include "messages.hpp"
#include "number.hpp"
#include "output.hpp"
#include "profile_text.hpp"
#include "records.hpp"
#include "talvorin.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace ctl {

namespace {

// What one request came back with.
struct Result {
    enum Kind { ok, status, error } kind = ok;
    unsigned value = 0;
    friend bool operator==(const Result &, const Result &) = default;
};

// ioctl_smapi gives a firmware status or a negated errno.  An ioctl that
// returns a positive value, or fails with the firmware errno and status 0,
// comes back as -EIO: it is recorded as that errno, as the library sees it.
Result call(int fd, smapi_block &b)
{
    const int rc = ioctl_smapi(fd, &b);
    if (rc == 0)
        return {};
    if (rc > 0 && rc <= 255)
        return {Result::status, static_cast<unsigned>(rc)};
    return {Result::error, static_cast<unsigned>(-rc)};
}

std::string describe(const Result &r)
{
    switch (r.kind) {
    case Result::ok: return "ok";
    case Result::status: return status_text(static_cast<int>(r.value));
    case Result::error: return status_text(-static_cast<int>(r.value));
    }
    return "?";
}

// One read request as the library builds it, and what came back.
struct Query {
    const tool::ReadRequest *row = nullptr;
    std::string label; // for messages and comments
    smapi_block request{};
    bool asked = false;
    Result result;
    smapi_block reply{};
};

void ask(int fd, Query &q)
{
    q.asked = true;
    q.reply = q.request;
    q.result = call(fd, q.reply);
}

using tool::hex;

std::string request_name(const smapi_block &b)
{
    return hex(b.function, 2) + "/" + std::to_string(b.subfunction);
}

std::string utc_now()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    char buf[32];
    if (gmtime_r(&t, &tm) == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
        return "an unknown time";
    return buf;
}

// The raw words of a reply, then its fields by name as a comment; a status
// byte the simulator cannot give back, noted.
std::string reply_text(const Query &q)
{
    std::string s = tool::profile_table(q.row->table, tool::reply_words(q.reply));
    if (q.reply.status != 0)
        s += "# byte 0 of the reply was " + hex(q.reply.status, 2) + "; the simulator answers 0 there\n";
    return s;
}

std::string fault_text(const smapi_block &req, const Result &r)
{
    return tool::fail_table(req.function, req.subfunction, 0, r.kind == Result::status ? "status" : "errno", r.value);
}

} // namespace

std::string dump(int fd, const DumpOptions &opts, int *failed)
{
    *failed = 0;
    // Every read request, in the order that talvorinctl show asks them.
    std::vector<Query> q(tool::read_request_count);
    for (std::size_t i = 0; i < q.size(); ++i) {
        const tool::ReadRequest &r = tool::read_requests[i];
        q[i].row = &r;
        q[i].label = std::string(r.label);
        if (r.input == tool::Input::mode)
            q[i].label += ", mode " + std::to_string(opts.refresh_mode);
        if (r.input == tool::Input::previous) {
            // The second request sends the first reply back, as the library
            // does, and is made only when the first one succeeded.
            if (i == 0 || q[i - 1].result.kind != Result::ok || !q[i - 1].asked)
                continue;
            q[i].request = tool::read_request_block(r, 0, &q[i - 1].reply);
        } else {
            q[i].request = tool::read_request_block(r, opts.refresh_mode);
        }
        ask(fd, q[i]);
    }

    std::string header = "# A machine captured by talvorinctl " TALVORINCTL_VERSION " (library " + library_version() +
                         ") from " + tool::printable(opts.device, true) + "\n# on " + utc_now() + ", for talvorin-sim --profile.\n";
    header += "# Each table holds every reply byte after the status as raw words, and\n"
              "# beneath them the same values by name.  The refresh query was asked\n";
    header += "# with mode " + std::to_string(opts.refresh_mode) + "; the simulator gives this reply for every mode.\n";
    std::string body, faults, notes;
    // A fault rule matches a function and sub-function, whatever else the
    // request carries: it can stand for a failure only when every request
    // of that pair failed alike.
    std::vector<std::pair<std::uint16_t, Result>> ruled;
    for (std::size_t i = 0; i < q.size(); ++i) {
        const Query &x = q[i];
        const std::string table(x.row->table);
        if (!x.asked) {
            notes += "# [" + table + "] not captured: the library asks for it only after " +
                     request_name(q[i - 1].request) + " succeeds.\n";
            continue;
        }
        if (x.result.kind == Result::ok) {
            body += reply_text(x);
            continue;
        }
        ++*failed;
        tool::complain(program, "dump: " + x.label + " (" + request_name(x.request) + "): " + describe(x.result));
        const std::uint16_t key = static_cast<std::uint16_t>(x.request.function << 8 | x.request.subfunction);
        bool alike = true, seen = false;
        for (const Query &o : q)
            if (o.asked && o.request.function == x.request.function && o.request.subfunction == x.request.subfunction)
                alike &= o.result == x.result;
        for (const auto &[k, r] : ruled)
            seen |= k == key;
        if (!alike) {
            notes += "# [" + table + "] not captured: " + request_name(x.request) + " failed here (" +
                     describe(x.result) + ") but not for every request of its kind, which a\n"
                     "# fault rule cannot tell apart.\n";
        } else if (!seen) {
            ruled.emplace_back(key, x.result);
            notes += "# [" + table + "] failed: " + describe(x.result) + " (the fault rule below).\n";
            faults += fault_text(x.request, x.result);
        } else {
            notes += "# [" + table + "] failed: " + describe(x.result) + " (the same fault rule).\n";
        }
    }
    if (!notes.empty())
        header += "#\n" + notes;
    return header + body + faults;
}

// --- Output --------------------------------------------------------------

namespace {

// Standard output, written once past stdio so that a failure is seen here
// with its reason.
bool write_standard_output(const std::string &text, std::string *why)
{
    std::fflush(stdout);
    if (tool::write_all(STDOUT_FILENO, text))
        return true;
    *why = std::string("standard output: ") + std::strerror(errno);
    return false;
}

} // namespace

// --- The command --------------------------------------------------------

void add_dump(CLI::App &app, Context &ctx)
{
    struct Options {
        std::string output, refresh_mode = "0";
    };
    auto o = std::make_shared<Options>();
    auto *cmd = command(app, "dump", "Write the machine as a talvorin-sim profile: every read query, no write");
    auto *output = cmd->add_option("-o,--output", o->output, "Write the profile to FILE (standard output by default)")
                       ->type_name("FILE");
    cmd->add_option("--refresh-mode", o->refresh_mode, "The mode for the screen refresh query")
        ->type_name("NUMBER")
        ->check(number(0xFFFF))
        ->capture_default_str();
    const auto check = [&ctx, o, output] {
        if (!ctx.json.empty())
            return std::string("dump writes a profile, not JSON: leave out --json");
        if (output->count() > 0 && o->output.empty())
            return std::string("--output needs a file name");
        return std::string();
    };
    cmd->callback(ctx.act(
        Access::read,
        [&ctx, o](Firmware &fw, Output &out) {
            const int fd = fw.fd();
            if (fd < 0)
                return needs_device(out, "dump", "dump");
            // The output is prepared before the first request, so that a path
            // that cannot be written costs none.
            std::optional<tool::AtomicFile> file;
            std::string why;
            if (!o->output.empty() && !(file = tool::AtomicFile::check(o->output, &why)))
                return out.failure("dump", o->output + ": " + why, nullptr);
            int failed = 0;
            const std::string profile =
                dump(fd, {ctx.device, static_cast<std::uint16_t>(number_value(o->refresh_mode))}, &failed);
            if (file ? !file->write(profile, &why) : !write_standard_output(profile, &why))
                return out.failure("dump", file ? o->output + ": " + why : why, nullptr);
            if (failed > 0)
                ctx.exit_status = exit_dump_partial;
        },
        check));
}

} // namespace ctl
