// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Fuzzes talvorinctl's command line in-process: the tool is linked in as
// talvorinctl_core and run through ctl::main, and the library beneath it is
// the shipped one, its ioctl answered by the fake driver defined here.
//
// Input: the arguments, separated by NUL bytes; after an empty argument
// (two NULs in a row) come the driver's answers, one control byte and 16
// reply bytes per request.  The device is always /dev/null, which is only
// opened: every request goes to the fake.  Arguments naming another device,
// or a file for dump to write, are not run.
//
// Checked: no crash; the exit status is 0, 1, 2 or 3 (a dump in which
// some queries failed); 2 (a refused command
// line) comes with a "talvorinctl: " message on standard error, nothing on
// standard output (but a JSON document with "errors" when JSON was asked
// for) and no firmware request; 1 (a failed operation) comes
// with a "talvorinctl: " message.
#include "cli.hpp"
#include "talvorin.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

const std::uint8_t *script = nullptr;
std::size_t script_left = 0;
int requests = 0;

std::uint8_t next_byte()
{
    if (script_left == 0)
        return 0;
    --script_left;
    return *script++;
}

[[noreturn]] void fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "fuzz_talvorinctl: %s\n%s\n", what, detail.c_str());
    std::abort();
}

int stdout_mem = -1;

std::string take_stdout()
{
    std::fflush(stdout);
    std::string text;
    char buf[4096];
    off_t at = 0;
    for (ssize_t n; (n = pread(STDOUT_FILENO, buf, sizeof buf, at)) > 0; at += n)
        text.append(buf, static_cast<std::size_t>(n));
    if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)
        fail("cannot reset standard output", "");
    return text;
}

} // namespace

// The fake driver: success with the scripted reply, or a scripted failure.
extern "C" int ioctl(int, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    auto *block = static_cast<smapi_block *>(va_arg(ap, void *));
    va_end(ap);
    ++requests;
    if (request != SMAPI_IOCTL_CALL) {
        errno = ENOTTY;
        return -1;
    }
    const std::uint8_t ctl = next_byte();
    std::uint8_t reply[16];
    for (std::uint8_t &b : reply)
        b = next_byte();
    std::memcpy(block, reply, sizeof reply);
    switch (ctl % 4) {
    case 0: case 1: return 0;
    case 2: errno = SMAPI_ERRNO_STATUS; return -1;
    default: errno = ctl >> 2; return -1;
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    stdout_mem = memfd_create("fuzz_talvorinctl_stdout", 0);
    if (stdout_mem < 0 || dup2(stdout_mem, STDOUT_FILENO) != STDOUT_FILENO)
        fail("cannot redirect standard output", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> args{"talvorinctl", "--device=/dev/null"};
    std::size_t i = 0;
    std::string cur;
    for (; i < size; ++i) {
        if (data[i] != 0) {
            cur.push_back(static_cast<char>(data[i]));
            continue;
        }
        if (cur.empty()) { // two NULs: the driver's answers follow
            ++i;
            break;
        }
        args.push_back(cur);
        cur.clear();
    }
    if (!cur.empty())
        args.push_back(cur);
    if (args.size() > 24)
        return -1;
    for (std::size_t k = 2; k < args.size(); ++k)
        if (args[k].rfind("--d", 0) == 0 || args[k].rfind("--o", 0) == 0 ||
            (args[k].rfind("-", 0) == 0 && args[k].rfind("--", 0) != 0 &&
             args[k].find_first_of("do") != std::string::npos))
            return -1; // never let an input choose which device is opened or which file is written
    script = data + i;
    script_left = i < size ? size - i : 0;
    requests = 0;

    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Standard error goes to memory for the call; sanitizer and fuzzer
    // reports still reach the real one, which they write directly.
    char *err_text = nullptr;
    std::size_t err_size = 0;
    FILE *err = open_memstream(&err_text, &err_size);
    if (!err)
        fail("cannot capture standard error", "");
    FILE *real_stderr = stderr;
    stderr = err;
    const int rc = ctl::main(static_cast<int>(args.size()), argv.data());
    stderr = real_stderr;
    std::fclose(err);
    const std::string err_str(err_text, err_size);
    std::free(err_text);
    const std::string out_str = take_stdout();

    std::string line;
    for (const std::string &a : args)
        line += "'" + a + "' ";
    line += "-> exit " + std::to_string(rc) + "\nstderr: " + err_str;
    if (std::getenv("FUZZ_TALVORINCTL_SHOW"))
        std::fprintf(real_stderr, "%s\nstdout: %s\n", line.c_str(), out_str.c_str());
    if (rc != 0 && rc != 1 && rc != 2 && rc != 3)
        fail("exit status other than 0, 1, 2 or 3", line);
    if (rc != 0 && err_str.rfind("talvorinctl: ", 0) != 0)
        fail("a failure without a \"talvorinctl: \" message on standard error", line);
    // A refused command line prints nothing on standard output but, when
    // JSON was asked for, one document whose "errors" says why.
    bool json = false;
    for (const std::string &a : args)
        json = json || a == "--json" || a == "--json=pretty" || a == "--json=short";
    if (rc == 2 && !out_str.empty()) {
        const auto doc = nlohmann::json::parse(out_str, nullptr, false);
        if (!json || doc.is_discarded() || !doc.contains("errors") || doc["errors"].empty())
            fail("a refused command line printed on standard output", line + "\nstdout: " + out_str);
    }
    if (rc == 2 && requests != 0)
        fail("a refused command line made a firmware request", line);
    return 0;
}
