// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "dump.hpp"

#include "commands.hpp"
#include "named_fields.hpp"
#include "output.hpp"
#include "output_path.hpp"
#include "talvorin.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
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
    std::string table; // the profile table its reply fills
    std::string label; // for messages and comments
    smapi_block request{};
    bool asked = false;
    Result result;
    smapi_block reply{};
};

smapi_block request(std::uint8_t function, std::uint8_t subfunction, std::uint16_t word1 = 0)
{
    smapi_block b{};
    b.function = function;
    b.subfunction = subfunction;
    b.word1 = word1;
    return b;
}

Query query(std::string table, std::string label, const smapi_block &req = {})
{
    Query q;
    q.table = std::move(table);
    q.label = std::move(label);
    q.request = req;
    return q;
}

void ask(int fd, Query &q)
{
    q.asked = true;
    q.reply = q.request;
    q.result = call(fd, q.reply);
}

std::string hex(std::uint32_t v, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*x", digits, static_cast<unsigned>(v));
    return buf;
}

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

// The raw words of a reply, then its fields by name as a comment.
std::string table_text(const Query &q)
{
    const smapi_block &b = q.reply;
    const tool::Words w = {b.extra, b.word1, b.word2, b.word3, b.dword4, b.dword5};
    std::string s = "\n[" + q.table + "]\n";
    for (unsigned i = 0; i < tool::word_count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%-6s = %s\n", std::string(tool::word_names[i]).c_str(),
                      hex(w[i], static_cast<int>(tool::word_bits[i] / 4)).c_str());
        s += line;
    }
    if (b.status != 0)
        s += "# byte 0 of the reply was " + hex(b.status, 2) + "; the simulator answers 0 there\n";
    const auto fields = tool::named_fields_of(q.table);
    std::size_t width = 0;
    for (const tool::NamedField *f : fields)
        width = std::max(width, f->name.size());
    s += "# By name, as talvorinctl shows them:\n";
    for (const tool::NamedField *f : fields) {
        const tool::Decoded d = tool::decode(*f, w);
        std::string name(f->name);
        name.resize(width, ' ');
        s += "#   " + name + (d.by_name ? " = " : " : ") + d.text + "\n";
    }
    return s;
}

std::string fault_text(const smapi_block &req, const Result &r)
{
    std::string s = "\n[[fail]]\nfunction    = " + hex(req.function, 2) + "\nsubfunction = " +
                    std::to_string(req.subfunction) + "\n";
    switch (r.kind) {
    case Result::status: s += "status      = " + hex(r.value, 2) + "\n"; break;
    case Result::error: s += "errno       = " + std::to_string(r.value) + "\n"; break;
    case Result::ok: break;
    }
    return s;
}

} // namespace

std::string dump(int fd, const DumpOptions &opts, int *failed)
{
    *failed = 0;
    // In the order that talvorinctl show asks them.
    std::vector<Query> q = {
        query("bios", "BIOS information", request(SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_BIOS)),
        query("bios_sub8", "BIOS information, second request"),
        query("cpu", "CPU information", request(SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_CPU)),
        // The library asks for the display information with 0x0300 in word1.
        query("display_info", "display information", request(SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_DISPLAY, 0x0300)),
        query("docking", "docking information", request(SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_DOCKING)),
        query("ultrabay", "Ultrabay information", request(SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_ULTRABAY)),
        query("sensor", "sensor information", request(SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_SENSOR)),
        query("refresh", "screen refresh information, mode " + std::to_string(opts.refresh_mode),
              request(SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_REFRESH, opts.refresh_mode)),
        query("slave", "slave controller information", request(SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_SLAVE)),
        query("display.selector0", "display, selector 0", request(SMAPI_FN_DISPLAY, SMAPI_SUB_READ, 0)),
        query("display.selector1", "display, selector 1", request(SMAPI_FN_DISPLAY, SMAPI_SUB_READ, 1)),
        query("power", "power expenditure modes", request(SMAPI_FN_POWER, SMAPI_SUB_READ)),
    };
    for (std::size_t i = 0; i < q.size(); ++i) {
        if (q[i].table == "bios_sub8") {
            // The second BIOS request reuses the first reply, as the library
            // does, and is made only when the first one succeeded.
            if (q[0].result.kind != Result::ok)
                continue;
            q[i].request = q[0].reply;
            q[i].request.function = SMAPI_FN_SYSINFO;
            q[i].request.subfunction = SMAPI_SUB_SYSINFO_BIOS_EXTRA;
        }
        ask(fd, q[i]);
    }

    std::string header = "# A machine captured by talvorinctl " TALVORINCTL_VERSION " (library " + library_version() +
                         ") from " + opts.device + "\n# on " + utc_now() + ", for talvorin-sim --profile.\n";
    header += "# Each table holds every reply byte after the status as raw words, and\n"
              "# beneath them the same values by name.  The refresh query was asked\n";
    header += "# with mode " + std::to_string(opts.refresh_mode) + "; the simulator gives this reply for every mode.\n";
    std::string body, faults, notes;
    // A fault rule matches a function and sub-function, whatever else the
    // request carries: it can stand for a failure only when every request
    // of that pair failed alike.
    std::vector<std::pair<std::uint16_t, Result>> ruled;
    for (const Query &x : q) {
        if (!x.asked) {
            notes += "# [" + x.table + "] not captured: the library asks for it only after " +
                     request_name(q[0].request) + " succeeds.\n";
            continue;
        }
        if (x.result.kind == Result::ok) {
            body += table_text(x);
            continue;
        }
        ++*failed;
        complain("dump: " + x.label + " (" + request_name(x.request) + "): " + describe(x.result));
        const std::uint16_t key = static_cast<std::uint16_t>(x.request.function << 8 | x.request.subfunction);
        bool alike = true, seen = false;
        for (const Query &o : q)
            if (o.asked && o.request.function == x.request.function && o.request.subfunction == x.request.subfunction)
                alike &= o.result == x.result;
        for (const auto &[k, r] : ruled)
            seen |= k == key;
        if (!alike) {
            notes += "# [" + x.table + "] not captured: " + request_name(x.request) + " failed here (" +
                     describe(x.result) + ") but not for every request of its kind, which a\n"
                     "# fault rule cannot tell apart.\n";
        } else if (!seen) {
            ruled.emplace_back(key, x.result);
            notes += "# [" + x.table + "] failed: " + describe(x.result) + " (the fault rule below).\n";
            faults += fault_text(x.request, x.result);
        } else {
            notes += "# [" + x.table + "] failed: " + describe(x.result) + " (the same fault rule).\n";
        }
    }
    if (!notes.empty())
        header += "#\n" + notes;
    return header + body + faults;
}

// --- Output --------------------------------------------------------------

DumpOutput::~DumpOutput() { discard(); }

void DumpOutput::discard()
{
    if (fd_ >= 0 && !borrowed_)
        close(fd_);
    fd_ = -1;
    if (!temp_.empty())
        unlink(temp_.c_str());
    temp_.clear();
}

bool DumpOutput::open(const std::string &path, std::string *why)
{
    path_ = shown_ = path;
    if (path.empty())
        return true;
    const auto fail = [&](const std::string &what) {
        *why = path + ": " + what + std::strerror(errno);
        discard();
        return false;
    };
    // A path that names one of our descriptors (/dev/stdout onto a file,
    // say) is written through it, at its offset: renaming over its file
    // would throw away what the shell wrote there before and after.
    const tool::OutputPath where = tool::resolve_output_path(path);
    errno = where.err;
    if (where.err != 0)
        return fail("");
    if (where.descriptor >= 0) {
        errno = tool::descriptor_writable(where.descriptor);
        if (errno != 0)
            return fail("");
        fd_ = where.descriptor;
        borrowed_ = in_place_ = true;
        return true;
    }
    // A link is followed, so that the file it names is replaced, not the
    // link, also when that file does not exist yet.
    std::string target = where.target;
    if (char *real = realpath(target.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat st {};
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return fail("");
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe (/dev/stdout): written in place.
        fd_ = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0)
            return fail("");
        in_place_ = true;
        return true;
    }
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    fd_ = mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0)
        return fail("cannot create a file beside it: ");
    temp_ = temp;
    path_ = target;
    // The mode of the file it replaces, or what a new file would get.
    mode_t mode = 0;
    if (exists) {
        mode = st.st_mode & 07777;
        if (fchown(fd_, st.st_uid, st.st_gid) != 0) {
            // Only root may give a file away; the new file stays ours.
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd_, mode) != 0)
        return fail("");
    return true;
}

bool DumpOutput::commit(const std::string &text, std::string *why)
{
    if (path_.empty()) {
        // Standard output: written once, past stdio, so that a failure is
        // seen here with its reason.
        fd_ = STDOUT_FILENO;
        borrowed_ = in_place_ = true;
    }
    std::fflush(stdout);
    const auto fail = [&]() {
        *why = (shown_.empty() ? std::string("standard output") : shown_) + ": " +
               std::strerror(errno != 0 ? errno : EIO);
        if (in_place_ && fd_ >= 0) {
            if (!borrowed_)
                close(fd_);
            fd_ = -1;
        }
        discard();
        return false;
    };
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail();
        done += static_cast<std::size_t>(n);
    }
    if (in_place_) {
        const int rc = borrowed_ ? 0 : close(fd_);
        fd_ = -1;
        if (rc != 0)
            return fail();
        return true;
    }
    if (fsync(fd_) != 0)
        return fail();
    const int rc = close(fd_);
    fd_ = -1;
    if (rc != 0 || rename(temp_.c_str(), path_.c_str()) != 0)
        return fail();
    temp_.clear();
    return true;
}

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
        [&ctx, o](int fd, Output &out) {
            // The output is prepared before the first request, so that a path
            // that cannot be written costs none.
            DumpOutput file;
            std::string why;
            if (!file.open(o->output, &why))
                return out.failure("dump", why, nullptr);
            int failed = 0;
            const std::string profile =
                dump(fd, {ctx.device, static_cast<std::uint16_t>(number_value(o->refresh_mode))}, &failed);
            if (!file.commit(profile, &why))
                return out.failure("dump", why, nullptr);
            if (failed > 0)
                ctx.exit_status = exit_dump_partial;
        },
        check));
}

} // namespace ctl
