// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The shipped library under talvorin-sim: a sweep of every firmware fault
// over every request of every exported function, and 16 threads in two
// processes calling every function at once.
//
// Each case runs this same executable again, in child mode, as the command
// of a simulator: the child makes the calls and checks what the library
// returned and wrote; the parent checks the child's exit status and the
// simulator's trace of the requests that reached the firmware.
#include "talvorin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// ---- running a command under the simulator --------------------------------

std::string self_path()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Runs argv, waits, returns the exit status (128 + signal when killed).
int run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

struct TempFile {
    std::string path;
    TempFile()
    {
        char name[] = "/tmp/talvorin-stress-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
    }
    ~TempFile() { unlink(path.c_str()); }
    std::vector<std::string> lines() const
    {
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    // The request lines of a trace, after its version line.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> out = lines();
        if (!out.empty()) {
            EXPECT_EQ(out.front(), "# talvorin-sim trace 1");
            out.erase(out.begin());
        }
        return out;
    }
};

std::string field(const std::string &line, const std::string &key)
{
    const std::size_t at = line.find(key + "=");
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + key.size() + 1;
    return line.substr(from, line.find(' ', from) - from);
}

// Skips the whole suite where the kernel offers no seccomp user notification.
void require_simulator()
{
    static const int rc = run({TALVORIN_SIM, "--", "/bin/true"});
    if (rc == 125)
        GTEST_SKIP() << "talvorin-sim cannot run here (no seccomp user notification)";
    ASSERT_EQ(rc, 0) << "talvorin-sim -- /bin/true";
}

// ---- the functions and their requests -------------------------------------

struct Request {
    std::uint8_t function, subfunction;
};

struct Function {
    const char *name;
    std::vector<Request> requests;
};

const std::vector<Function> functions = {
    {"ioctl_smapi", {{0x00, 0}}},
    {"talvorin_GetDisplayInfo", {{0x00, 2}}},
    {"talvorin_GetDockingInfo", {{0x00, 3}}},
    {"talvorin_GetUltrabayInfo", {{0x00, 4}}},
    {"talvorin_GetSensorInfo", {{0x00, 7}}},
    {"talvorin_GetScreenRefreshInfo", {{0x00, 9}}},
    {"talvorin_GetBiosInfo", {{0x00, 0}, {0x00, 8}}},
    {"talvorin_GetCpuInfo", {{0x00, 1}}},
    {"talvorin_GetSlaveControllerInfo", {{0x00, 6}}},
    {"talvorin_GetDisplayCapability", {{0x10, 0}}},
    {"talvorin_GetDisplayState", {{0x10, 0}}},
    {"talvorin_SetDisplayState", {{0x10, 0}, {0x10, 1}}},
    {"talvorin_GetPowerExpenditureMode", {{0x22, 0}}},
    {"talvorin_SetPowerExpenditureMode", {{0x22, 0}, {0x22, 1}}},
};

// The caller's memory for a record or out-parameter, with guard bytes.
constexpr std::size_t guard = 8, room = 32;
constexpr std::uint8_t canary = 0xA5;

struct Memory {
    alignas(8) std::uint8_t bytes[guard + room + guard];
    Memory() { std::memset(bytes, canary, sizeof bytes); }
    std::uint8_t *obj() { return bytes + guard; }
    template <typename T>
    T *as(std::uint32_t cb = sizeof(T))
    {
        std::memcpy(obj(), &cb, sizeof cb);
        return reinterpret_cast<T *>(obj());
    }
};

template <typename R>
void stamp(Memory &m)
{
    const std::uint32_t cb = sizeof(R);
    std::memcpy(m.obj(), &cb, sizeof cb);
}

// Calls function `index` once on fd with its record in m; returns the status.
int call(std::size_t index, int fd, Memory &m)
{
    switch (index) {
    case 0: {
        smapi_block b{};
        b.function = 0x00;
        b.subfunction = 0;
        std::memcpy(m.obj(), &b, sizeof b);
        return ioctl_smapi(fd, reinterpret_cast<smapi_block *>(m.obj()));
    }
    case 1: stamp<talvorin_DisplayInfo>(m); return talvorin_GetDisplayInfo(fd, reinterpret_cast<talvorin_DisplayInfo *>(m.obj()));
    case 2: stamp<talvorin_DockingInfo>(m); return talvorin_GetDockingInfo(fd, reinterpret_cast<talvorin_DockingInfo *>(m.obj()));
    case 3: stamp<talvorin_UltrabayInfo>(m); return talvorin_GetUltrabayInfo(fd, reinterpret_cast<talvorin_UltrabayInfo *>(m.obj()));
    case 4: stamp<talvorin_SensorInfo>(m); return talvorin_GetSensorInfo(fd, reinterpret_cast<talvorin_SensorInfo *>(m.obj()));
    case 5: stamp<talvorin_ScreenRefreshInfo>(m); return talvorin_GetScreenRefreshInfo(fd, 0, reinterpret_cast<talvorin_ScreenRefreshInfo *>(m.obj()));
    case 6: stamp<talvorin_BiosInfo>(m); return talvorin_GetBiosInfo(fd, reinterpret_cast<talvorin_BiosInfo *>(m.obj()));
    case 7: stamp<talvorin_CpuInfo>(m); return talvorin_GetCpuInfo(fd, reinterpret_cast<talvorin_CpuInfo *>(m.obj()));
    case 8: stamp<talvorin_SlaveControllerInfo>(m); return talvorin_GetSlaveControllerInfo(fd, reinterpret_cast<talvorin_SlaveControllerInfo *>(m.obj()));
    case 9: stamp<talvorin_DisplayCapability>(m); return talvorin_GetDisplayCapability(fd, STATESEL_1, reinterpret_cast<talvorin_DisplayCapability *>(m.obj()));
    case 10: return talvorin_GetDisplayState(fd, STATESEL_1, DISPITEM_3, reinterpret_cast<std::int32_t *>(m.obj()));
    case 11: return talvorin_SetDisplayState(fd, STATESEL_SET, DISPITEM_2, 1);
    case 12: return talvorin_GetPowerExpenditureMode(fd, PWRSEL_HIGH, reinterpret_cast<talvorin_PowerMode *>(m.obj()));
    case 13: return talvorin_SetPowerExpenditureMode(fd, PWRSEL_LOW, PWRMODE_2);
    default: std::abort();
    }
}

std::uint16_t bcd(std::uint8_t b)
{
    return (b >> 4) <= 9 && (b & 0x0F) <= 9 ? static_cast<std::uint16_t>((b >> 4) * 10 + (b & 0x0F)) : b;
}

int open_device()
{
    const int fd = open("/dev/smapi", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        std::fprintf(stderr, "child: cannot open /dev/smapi: %s\n", std::strerror(errno));
    return fd;
}

// ---- child: one case of the fault sweep ----------------------------------

// Makes function `index` meet the fault on its request `failing`, whose
// documented status is `expected`, and checks the status and the memory.
int sweep_child(std::size_t index, std::size_t failing, int expected)
{
    const int fd = open_device();
    if (fd < 0)
        return 1;
    const bool bios_second = index == 6 && failing == 1;
    smapi_block first{};
    if (bios_second && ioctl_smapi(fd, &first) != 0) { // the first request is not faulted
        std::fprintf(stderr, "child: reference request failed\n");
        return 1;
    }

    Memory m;
    Memory before = m;
    errno = 0; // what a positive ioctl result leaves behind: no cause
    const int got = call(index, fd, m);
    int bad = 0;
    if (got != expected) {
        std::fprintf(stderr, "child: %s: status %d, expected %d\n", functions[index].name, got, expected);
        bad = 1;
    }
    // What the memory must hold now.
    Memory want = before;
    const bool stamped = index >= 1 && index <= 9; // the record queries
    if (stamped)
        std::memcpy(want.obj(), m.obj(), sizeof(std::uint32_t)); // cbStruct as the caller set it
    if (index == 0) {
        smapi_block request{};
        std::memcpy(want.obj(), &request, sizeof request);
        if (expected > 0 && expected <= 255)
            want.obj()[0] = static_cast<std::uint8_t>(expected); // the driver's status byte
    } else if (bios_second) {
        // The first eight fields stay filled; wSub8High and wSub8Low unwritten.
        talvorin_BiosInfo r;
        std::memcpy(&r, want.obj(), sizeof r);
        r.wWord1 = first.word1;
        r.wWord2 = first.word2;
        r.wWord3High = bcd(static_cast<std::uint8_t>(first.word3 >> 8));
        r.wWord3Low = bcd(static_cast<std::uint8_t>(first.word3));
        r.wDword4High = bcd(static_cast<std::uint8_t>(first.dword4 >> 8));
        r.wDword4Low = bcd(static_cast<std::uint8_t>(first.dword4));
        r.wDword5High = bcd(static_cast<std::uint8_t>(first.dword5 >> 8));
        r.wDword5Low = bcd(static_cast<std::uint8_t>(first.dword5));
        std::memcpy(want.obj(), &r, sizeof r);
    }
    if (std::memcmp(m.bytes, want.bytes, sizeof m.bytes) != 0) {
        std::fprintf(stderr, "child: %s: memory differs:", functions[index].name);
        for (std::size_t i = 0; i < sizeof m.bytes; ++i)
            if (m.bytes[i] != want.bytes[i])
                std::fprintf(stderr, " [%zd]=%02x/%02x", static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(guard),
                             m.bytes[i], want.bytes[i]);
        std::fprintf(stderr, " (got/expected)\n");
        bad = 1;
    }
    close(fd);
    return bad;
}

// ---- child: the concurrency run ---------------------------------------------

// Requests each function makes when nothing fails.
std::size_t request_count(std::size_t index) { return functions[index].requests.size(); }

// One process: 8 threads calling every function until the deadline.  Every
// read-only query must give what it gave before the threads started; the
// display and power values must stay in range; every status must be 0.
// Returns the number of requests made, or -1 on the first wrong result.
long concurrency_process(double seconds)
{
    const int fd = open_device();
    if (fd < 0)
        return -1;
    constexpr std::size_t nfunctions = 14;
    Memory reference[nfunctions];
    long requests = 0;
    for (std::size_t i = 1; i <= 8; ++i) { // the system information queries
        if (call(i, fd, reference[i]) != 0)
            return -1;
        requests += static_cast<long>(request_count(i));
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::atomic<long> total{requests};
    std::atomic<bool> failed{false};
    auto worker = [&](unsigned t) {
        long mine = 0;
        for (unsigned round = 0; !failed && std::chrono::steady_clock::now() < deadline; ++round) {
            for (std::size_t i = 0; i < nfunctions && !failed; ++i) {
                Memory m;
                int rc = 0;
                // The setters write values from the documented range only.
                if (i == 11)
                    rc = talvorin_SetDisplayState(fd, STATESEL_SET, (t + round) % 6, (t ^ round) & 1);
                else if (i == 13)
                    rc = talvorin_SetPowerExpenditureMode(fd, (t + round) & 1, (t + round) % 3);
                else
                    rc = call(i, fd, m);
                mine += static_cast<long>(request_count(i));
                const char *wrong = nullptr;
                if (rc != 0)
                    wrong = "status";
                else if (i >= 1 && i <= 8 && std::memcmp(m.bytes, reference[i].bytes, sizeof m.bytes) != 0)
                    wrong = "record differs from the first read";
                else if (i == 10 && *reinterpret_cast<std::int32_t *>(m.obj()) > 1)
                    wrong = "display item outside 0..1";
                else if (i == 12 && *reinterpret_cast<std::uint32_t *>(m.obj()) > PWRMODE_2)
                    wrong = "power mode outside what the setters write";
                if (wrong) {
                    std::fprintf(stderr, "child %d thread %u: %s: %s (status %d)\n", getpid(), t,
                                 functions[i].name, wrong, rc);
                    failed = true;
                }
            }
            talvorin_Info info;
            std::memset(&info, 0xFF, sizeof info);
            if (talvorin_GetInfo(&info) != 0 || std::strcmp(info.szLibVersion, "2.0") != 0 ||
                byte_of_bcd8(0x42) != 42 || bcd8_of_byte(42) != 0x42) {
                std::fprintf(stderr, "child: identification or BCD conversion wrong under load\n");
                failed = true;
            }
        }
        total += mine;
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t)
        threads.emplace_back(worker, t);
    for (std::thread &th : threads)
        th.join();
    close(fd);
    return failed ? -1 : total.load();
}

// Two processes of 8 threads; writes the number of requests to count_file.
int concurrency_child(double seconds, const char *count_file)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return 1;
    const pid_t other = fork();
    if (other < 0)
        return 1;
    if (other == 0) {
        close(pipefd[0]);
        const long n = concurrency_process(seconds);
        const bool ok = write(pipefd[1], &n, sizeof n) == static_cast<ssize_t>(sizeof n);
        _exit(ok && n >= 0 ? 0 : 1);
    }
    close(pipefd[1]);
    const long mine = concurrency_process(seconds);
    long theirs = -1;
    const bool got = read(pipefd[0], &theirs, sizeof theirs) == static_cast<ssize_t>(sizeof theirs);
    int st = 0;
    waitpid(other, &st, 0);
    if (!got || mine < 0 || theirs < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return 1;
    FILE *f = std::fopen(count_file, "w");
    if (!f)
        return 1;
    std::fprintf(f, "%ld\n", mine + theirs);
    return std::fclose(f) == 0 ? 0 : 1;
}

// ---- the tests --------------------------------------------------------------

struct Fault {
    const char *kind;  // as --fail takes it
    const char *trace; // the outcome the simulator traces
    int status;        // what the library must return
};

const Fault faults[] = {
    {"status:1", "status:0x01", 1},
    {"status:0x84", "status:0x84", 0x84},
    {"status:255", "status:0xff", 255},
    {"errno:1", "errno:1", -1},
    {"errno:25", "errno:25", -25},
    {"errno:4095", "errno:4095", -4095},
    // errno stays as the caller left it (0): the library must not call that success.
    {"return:1", "return:1", -EIO},
    {"return:2147483647", "return:2147483647", -EIO},
};

TEST(Stress, EveryFaultOnEveryRequestOfEveryFunction)
{
    require_simulator();
    if (IsSkipped())
        return;
    const std::string self = self_path();
    for (std::size_t f = 0; f < functions.size(); ++f) {
        const Function &fn = functions[f];
        for (std::size_t k = 0; k < fn.requests.size(); ++k) {
            for (const Fault &fault : faults) {
                char spec[64];
                std::snprintf(spec, sizeof spec, "0x%02x:%u=%s", fn.requests[k].function,
                              fn.requests[k].subfunction, fault.kind);
                SCOPED_TRACE(std::string(fn.name) + " --fail " + spec);
                TempFile trace;
                const int rc = run({TALVORIN_SIM, "--trace", trace.path, "--fail", spec, "--", self, "--sweep-child",
                                    std::to_string(f), std::to_string(k), std::to_string(fault.status)});
                EXPECT_EQ(rc, 0);
                // The requests up to the failing one reached the firmware, none after it
                // (the BIOS case reads the first reply once more for reference).
                const std::vector<std::string> lines = trace.requests();
                const std::size_t reference = f == 6 && k == 1 ? 1 : 0;
                ASSERT_EQ(lines.size(), reference + k + 1);
                for (std::size_t i = 0; i + 1 < lines.size(); ++i)
                    EXPECT_EQ(field(lines[i], "outcome"), "ok") << lines[i];
                EXPECT_EQ(field(lines.back(), "outcome"), fault.trace) << lines.back();
            }
        }
    }
}

TEST(Stress, SixteenThreadsInTwoProcessesUnderOneSimulator)
{
    require_simulator();
    if (IsSkipped())
        return;
    const char *env = std::getenv("TALVORIN_STRESS_SECONDS");
    const std::string seconds = env && *env ? env : "2";
    TempFile trace, count;
    const int rc = run({TALVORIN_SIM, "--trace", trace.path, "--", self_path(), "--concurrency-child", seconds,
                        count.path});
    ASSERT_EQ(rc, 0);
    long requests = 0;
    std::ifstream(count.path) >> requests;
    // Every request the library made reached the firmware once, from both
    // processes, and every one succeeded.
    const std::vector<std::string> lines = trace.requests();
    EXPECT_EQ(static_cast<long>(lines.size()), requests);
    std::set<std::string> pids;
    std::size_t not_ok = 0;
    for (const std::string &l : lines) {
        pids.insert(field(l, "pid"));
        not_ok += field(l, "outcome") != "ok";
    }
    // Both processes reached it (the trace names the calling thread's id).
    EXPECT_GE(pids.size(), 2U);
    EXPECT_EQ(not_ok, 0U);
    std::printf("%ld requests from 16 threads in %s s\n", requests, seconds.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--sweep-child") == 0)
        return sweep_child(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10),
                           std::atoi(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "--concurrency-child") == 0)
        return concurrency_child(std::strtod(argv[2], nullptr), argv[3]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
