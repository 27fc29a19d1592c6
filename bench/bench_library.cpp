// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The library's own cost per firmware request.  Every exported function runs
// against an instant in-process driver (the ioctl defined here, which the
// shipped library binds to at run time and which answers by copying a fixed
// reply), next to a bare ioctl_smapi against the same driver and a raw
// syscall(SYS_ioctl) on /dev/null, the cheapest real request there is.  All
// figures come from one run: every round measures each of them once, in
// turn, and each figure is its best round, so that a slow stretch of the
// machine cannot favour one of them.
#include "talvorin.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int plain_ioctl_smapi(int fd, smapi_block *block);
extern "C" int plain_ioctl_smapi_clearing(int fd, smapi_block *block);
extern "C" int plain_GetDockingInfo(int fd, talvorin_DockingInfo *info);

namespace {

// One reply that every request accepts without a warning or a BADREPLY:
// valid BCD bytes, capability kind 1, power modes 1 and 1.
constexpr smapi_block reply = [] {
    smapi_block b{};
    b.word1 = 0x0102;
    b.word2 = 0x0101;
    b.word3 = 0x0102;
    b.dword4 = 0x0304;
    b.dword5 = 0x0506;
    return b;
}();

unsigned long requests_seen = 0;

} // namespace

extern "C" int ioctl(int, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    std::memcpy(va_arg(ap, void *), &reply, sizeof reply);
    va_end(ap);
    ++requests_seen;
    return 0;
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rounds = 9;

// Nanoseconds per call of body over one stretch of iterations.
double ns_per_call(long iterations, void (*body)())
{
    const auto t0 = Clock::now();
    for (long i = 0; i < iterations; ++i)
        body();
    const auto t1 = Clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(iterations);
}

int fd = 3;      // passed through to the fake; never used as a descriptor
int null_fd = -1; // /dev/null, for the raw system call
smapi_block raw_block{};
// Every result goes through keep(), so no call can be dropped.
template <typename T>
void keep(T v)
{
    asm volatile("" : : "g"(v) : "memory");
}

struct Case {
    const char *name;
    int requests; // firmware requests per call
    void (*call)();
};

talvorin_DisplayInfo display_info{sizeof display_info, 0, 0, 0, 0};
talvorin_DockingInfo docking{sizeof docking, 0, 0, 0, 0};
talvorin_UltrabayInfo ultrabay{sizeof ultrabay, 0, 0};
talvorin_SensorInfo sensor{sizeof sensor, 0, 0, 0};
talvorin_ScreenRefreshInfo refresh{sizeof refresh, 0, 0, 0, 0, 0, 0, 0, 0};
talvorin_BiosInfo bios{sizeof bios, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
talvorin_CpuInfo cpu{sizeof cpu, 0, 0, 0, 0, 0};
talvorin_SlaveControllerInfo slave{sizeof slave, 0, {0, 0, 0}, 0, 0};
talvorin_DisplayCapability cap{sizeof cap, 0, 0};
talvorin_Info info{};
std::int32_t state = 0;
talvorin_PowerMode mode = 0;

const Case bare_case = {"ioctl_smapi (fake driver)", 1, [] {
    smapi_block b{};
    b.function = SMAPI_FN_SYSINFO;
    keep(ioctl_smapi(fd, &b));
}};
const Case raw_case = {"syscall(SYS_ioctl) on /dev/null", 1, [] {
    raw_block.function = SMAPI_FN_SYSINFO;
    keep(syscall(SYS_ioctl, null_fd, SMAPI_IOCTL_CALL, &raw_block));
}};

const Case cases[] = {
    {"talvorin_GetDisplayInfo", 1, [] { keep(talvorin_GetDisplayInfo(fd, &display_info)); }},
    {"talvorin_GetDockingInfo", 1, [] { keep(talvorin_GetDockingInfo(fd, &docking)); }},
    {"talvorin_GetUltrabayInfo", 1, [] { keep(talvorin_GetUltrabayInfo(fd, &ultrabay)); }},
    {"talvorin_GetSensorInfo", 1, [] { keep(talvorin_GetSensorInfo(fd, &sensor)); }},
    {"talvorin_GetScreenRefreshInfo", 1, [] { keep(talvorin_GetScreenRefreshInfo(fd, 0, &refresh)); }},
    {"talvorin_GetBiosInfo", 2, [] { keep(talvorin_GetBiosInfo(fd, &bios)); }},
    {"talvorin_GetCpuInfo", 1, [] { keep(talvorin_GetCpuInfo(fd, &cpu)); }},
    {"talvorin_GetSlaveControllerInfo", 1, [] { keep(talvorin_GetSlaveControllerInfo(fd, &slave)); }},
    {"talvorin_GetDisplayCapability", 1, [] { keep(talvorin_GetDisplayCapability(fd, STATESEL_0, &cap)); }},
    {"talvorin_GetDisplayState", 1, [] { keep(talvorin_GetDisplayState(fd, STATESEL_1, DISPITEM_3, &state)); }},
    {"talvorin_SetDisplayState", 2, [] { keep(talvorin_SetDisplayState(fd, STATESEL_SET, DISPITEM_3, 1)); }},
    {"talvorin_GetPowerExpenditureMode", 1, [] { keep(talvorin_GetPowerExpenditureMode(fd, PWRSEL_HIGH, &mode)); }},
    {"talvorin_SetPowerExpenditureMode", 2, [] { keep(talvorin_SetPowerExpenditureMode(fd, PWRSEL_LOW, PWRMODE_2)); }},
    {"talvorin_GetInfo", 0, [] { keep(talvorin_GetInfo(&info)); }},
    // The same logic written plainly in C (bench/plain_reference.c).
    {"plain C ioctl_smapi", 1, [] {
         smapi_block b{};
         b.function = SMAPI_FN_SYSINFO;
         keep(plain_ioctl_smapi(fd, &b));
     }},
    {"plain C ioctl_smapi, errno = 0", 1, [] {
         smapi_block b{};
         b.function = SMAPI_FN_SYSINFO;
         keep(plain_ioctl_smapi_clearing(fd, &b));
     }},
    {"plain C GetDockingInfo", 1, [] { keep(plain_GetDockingInfo(fd, &docking)); }},
    {"byte_of_bcd8", 0, [] { keep(byte_of_bcd8(0x42)); }},
    {"bcd8_of_byte", 0, [] { keep(bcd8_of_byte(42)); }},
};

} // namespace

int main(int argc, char **argv)
{
    const long iterations = argc > 1 ? std::atol(argv[1]) : 1000000;
    null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) {
        std::perror("bench_library: /dev/null");
        return 1;
    }
    constexpr std::size_t ncases = sizeof cases / sizeof cases[0];
    for (const Case &c : cases) {
        const unsigned long before = requests_seen;
        c.call();
        if (requests_seen - before != static_cast<unsigned long>(c.requests)) {
            std::fprintf(stderr, "bench_library: %s made %lu requests, expected %d\n", c.name,
                         requests_seen - before, c.requests);
            return 1;
        }
    }

    double bare = 1e300, raw = 1e300, best[ncases];
    std::fill(best, best + ncases, 1e300);
    for (int r = 0; r < rounds; ++r) {
        bare = std::min(bare, ns_per_call(iterations, bare_case.call));
        raw = std::min(raw, ns_per_call(iterations / 8, raw_case.call));
        for (std::size_t i = 0; i < ncases; ++i)
            best[i] = std::min(best[i], ns_per_call(iterations, cases[i].call));
    }

    std::printf("libtalvorin, %zu-bit, %ld iterations per round, best of %d rounds\n", sizeof(void *) * 8,
                iterations, rounds);
    std::printf("%-34s %8s %9s %11s %13s %14s\n", "", "requests", "ns/call", "ns/request", "x ioctl_smapi",
                "x raw syscall");
    std::printf("%-34s %8d %9.2f %11.2f %13.2f %14.3f\n", raw_case.name, 1, raw, raw, raw / bare, 1.0);
    std::printf("%-34s %8d %9.2f %11.2f %13.2f %14.3f\n", bare_case.name, 1, bare, bare, 1.0, bare / raw);
    double worst = 0;
    const char *worst_name = "";
    for (std::size_t i = 0; i < ncases; ++i) {
        const Case &c = cases[i];
        const double t = best[i];
        if (c.requests == 0) {
            std::printf("%-34s %8d %9.2f %11s %13s %14.3f\n", c.name, 0, t, "-", "-", t / raw);
            continue;
        }
        const double per = t / c.requests;
        std::printf("%-34s %8d %9.2f %11.2f %13.2f %14.3f\n", c.name, c.requests, t, per, per / bare, per / raw);
        if (per / bare > worst && std::strncmp(c.name, "plain C", 7) != 0) {
            worst = per / bare;
            worst_name = c.name;
        }
    }
    std::printf("highest cost per request: %s, %.2fx a bare ioctl_smapi (target: at most 1.5x)\n", worst_name,
                worst);
    // Against the plain C reference, side by side from the same rounds.
    const auto best_of = [&](const char *name) {
        for (std::size_t i = 0; i < ncases; ++i)
            if (std::strcmp(cases[i].name, name) == 0)
                return best[i];
        return 0.0;
    };
    const double plain_bare = best_of("plain C ioctl_smapi");
    std::printf("against plain C: ioctl_smapi %.3fx, talvorin_GetDockingInfo %.3fx (target: at most 1x); "
                "plain C clearing errno through the C library: %.3fx plain C\n",
                bare / plain_bare, best_of("talvorin_GetDockingInfo") / best_of("plain C GetDockingInfo"),
                best_of("plain C ioctl_smapi, errno = 0") / plain_bare);
    close(null_fd);
    return 0;
}
