// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// A program run under talvorin-sim by the end-to-end tests.  It uses the
// real library (and raw ioctls) against the simulated device and prints
// what it got, one line per operation, on standard output, where the
// library's warnings go too.
//
//   sim_client OP...          library calls and raw requests, in order (see run_op)
//   sim_client threads T N    T threads of N requests, each reply checked
//   sim_client signals RESTART N   N writes while signals rain on the caller
//   sim_client fork           the device across fork and exec
//   sim_client kill K         K children killed while they make requests
//   sim_client selfkill       SIGKILL to itself while a thread makes requests
//   sim_client raw            system-call level checks
//   sim_client memory         blocks and paths in memory the caller cannot
//                             read or write, against the kernel's own copies
//   sim_client files          one open file per open: flock, F_SETFL, reopening
//                             through /proc/.../fd/N and /dev/fd/N
//   sim_client nondumpable    requests after PR_SET_DUMPABLE 0
//   sim_client threadexec     a thread execs while the leader makes requests
#include "talvorin.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char *device = "/dev/smapi";

int open_device()
{
    const int fd = open(device, O_RDWR);
    if (fd < 0) {
        std::printf("open %s: %s\n", device, std::strerror(errno));
        std::exit(2);
    }
    return fd;
}

[[noreturn]] void die(const char *what)
{
    std::printf("FAIL %s\n", what);
    std::fflush(stdout);
    std::_Exit(1);
}

// --- OP... -------------------------------------------------------------

void print_bios(int rc, const talvorin_BiosInfo &r)
{
    std::printf("bios rc=%d %u %u %u %u %u %u %u %u %u %u\n", rc, r.wWord1, r.wWord2, r.wWord3High, r.wWord3Low,
                r.wDword4High, r.wDword4Low, r.wDword5High, r.wDword5Low, r.wSub8High, r.wSub8Low);
}

// One library call per op; records start filled with 0xEE so that a field
// the library did not write shows.
bool run_op(int fd, const std::string &op)
{
    unsigned a = 0, b = 0;
    errno = 0; // a positive ioctl return leaves errno as it was
    if (op == "info") {
        talvorin_Info r;
        std::memset(&r, 0xEE, sizeof r);
        const int rc = talvorin_GetInfo(&r);
        std::printf("info rc=%d %s\n", rc, r.szLibVersion);
    } else if (op == "bcd") {
        std::printf("bcd %u %u\n", byte_of_bcd8(0x42), bcd8_of_byte(42));
    } else if (op == "display_info") {
        talvorin_DisplayInfo r;
        std::memset(&r, 0xEE, sizeof r);
        r.cbStruct = sizeof r;
        const int rc = talvorin_GetDisplayInfo(fd, &r);
        std::printf("display_info rc=%d %u %u %u %u\n", rc, r.bWord1High, r.bWord1Low, r.bWord2High, r.bWord2Low);
    } else if (op == "docking") {
        talvorin_DockingInfo r;
        std::memset(&r, 0xEE, sizeof r);
        r.cbStruct = sizeof r;
        const int rc = talvorin_GetDockingInfo(fd, &r);
        std::printf("docking rc=%d %u %u %u %u\n", rc, r.wWord1, r.fExtraBit0, r.fExtraBit6, r.fExtraBit7);
    } else if (op == "ultrabay") {
        talvorin_UltrabayInfo r;
        std::memset(&r, 0xEE, sizeof r);
        r.cbStruct = sizeof r;
        const int rc = talvorin_GetUltrabayInfo(fd, &r);
        std::printf("ultrabay rc=%d %u %u\n", rc, r.bWord2High, r.bWord2Low);
    } else if (op == "sensor") {
        talvorin_SensorInfo r;
        std::memset(&r, 0xEE, sizeof r);
        r.cbStruct = sizeof r;
        const int rc = talvorin_GetSensorInfo(fd, &r);
        std::printf("sensor rc=%d %u %u %u\n", rc, r.fWord2Bit8, r.fWord2Bit9, r.fWord2Bit10);
    } else if (std::sscanf(op.c_str(), "refresh:%u", &a) == 1) {
        talvorin_ScreenRefreshInfo r;
        std::memset(&r, 0xEE, sizeof r);
        r.cbStruct = sizeof r;
        const int rc = talvorin_GetScreenRefreshInfo(fd, static_cast<std::uint16_t>(a), &r);
        std::printf("refresh rc=%d %u %u %u %u %u %u %u %u\n", rc, r.fWord2Bit3, r.fWord2Bit7, r.fWord2Bit4,
                    r.fWord2Bit0, r.fWord2Bit5, r.fWord2Bit1, r.fWord2Bit2, r.fWord2Bit6);
    } else if (op == "bios") {
        talvorin_BiosInfo r;
        std::memset(&r, 0xEE, sizeof r);
        r.cbStruct = sizeof r;
        print_bios(talvorin_GetBiosInfo(fd, &r), r);
    } else if (op == "cpu") {
        talvorin_CpuInfo r;
        std::memset(&r, 0xEE, sizeof r);
        r.cbStruct = sizeof r;
        const int rc = talvorin_GetCpuInfo(fd, &r);
        std::printf("cpu rc=%d %u %u %u %u %u\n", rc, r.wWord1Low, r.wWord2High, r.wWord2Low, r.wWord3High,
                    r.wWord3Low);
    } else if (op == "slave") {
        talvorin_SlaveControllerInfo r;
        std::memset(&r, 0xEE, sizeof r);
        r.cbStruct = sizeof r;
        const int rc = talvorin_GetSlaveControllerInfo(fd, &r);
        std::printf("slave rc=%d %u %02x%02x%02x %u %u\n", rc, r.fExtraZero, static_cast<unsigned char>(r.achWord2[0]),
                    static_cast<unsigned char>(r.achWord2[1]), static_cast<unsigned char>(r.achWord2[2]),
                    r.wWord2High, r.wWord2Low);
    } else if (std::sscanf(op.c_str(), "cap:%u", &a) == 1) {
        talvorin_DisplayCapability r;
        std::memset(&r, 0xEE, sizeof r);
        r.cbStruct = sizeof r;
        const int rc = talvorin_GetDisplayCapability(fd, a, &r);
        std::printf("cap:%u rc=%d %u %u\n", a, rc, r.fWord2Bit0, r.eKind);
    } else if (std::sscanf(op.c_str(), "display:%u", &a) == 1) {
        // All six items of one selector.
        std::printf("display:%u", a);
        for (unsigned item = 0; item < 6; ++item) {
            std::int32_t v = -1;
            const int rc = talvorin_GetDisplayState(fd, a, item, &v);
            if (rc != 0)
                std::printf(" rc=%d", rc);
            else
                std::printf(" %d", v);
        }
        std::printf("\n");
    } else if (std::sscanf(op.c_str(), "setdisplay:%u:%u", &a, &b) == 2) {
        std::printf("setdisplay:%u:%u rc=%d\n", a, b, talvorin_SetDisplayState(fd, STATESEL_SET, a, b));
    } else if (std::sscanf(op.c_str(), "power:%u", &a) == 1) {
        talvorin_PowerMode m = 0xEE;
        const int rc = talvorin_GetPowerExpenditureMode(fd, a, &m);
        std::printf("power:%u rc=%d %u\n", a, rc, m);
    } else if (std::sscanf(op.c_str(), "setpower:%u:%u", &a, &b) == 2) {
        std::printf("setpower:%u:%u rc=%d\n", a, b, talvorin_SetPowerExpenditureMode(fd, a, b));
    } else if (unsigned w = 0; std::sscanf(op.c_str(), "block:%x:%x:%x", &a, &b, &w) >= 2) {
        // One raw request; the whole block as it came back, in hex.
        smapi_block blk{};
        blk.function = static_cast<std::uint8_t>(a);
        blk.subfunction = static_cast<std::uint8_t>(b);
        blk.word1 = static_cast<std::uint16_t>(w);
        const int rc = ioctl_smapi(fd, &blk);
        std::printf("%s rc=%d ", op.c_str(), rc);
        for (std::size_t i = 0; i < sizeof blk; ++i)
            std::printf("%02x", reinterpret_cast<const unsigned char *>(&blk)[i]);
        std::printf("\n");
    } else if (unsigned f = 0, sf = 0; std::sscanf(op.c_str(), "roblock:%x:%x", &f, &sf) == 2) {
        // One raw request in a read-only page: readable, not writable.
        void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        auto *blk = static_cast<smapi_block *>(page);
        blk->function = static_cast<std::uint8_t>(f);
        blk->subfunction = static_cast<std::uint8_t>(sf);
        mprotect(page, 4096, PROT_READ);
        const int rc = ioctl(fd, SMAPI_IOCTL_CALL, blk);
        std::printf("%s rc=%d errno=%d\n", op.c_str(), rc, rc < 0 ? errno : 0);
        munmap(page, 4096);
    } else if (op == "nullblock") {
        const int rc = ioctl(fd, SMAPI_IOCTL_CALL, nullptr);
        std::printf("nullblock rc=%d errno=%d\n", rc, rc < 0 ? errno : 0);
    } else {
        std::printf("unknown op %s\n", op.c_str());
        return false;
    }
    return true;
}

// --- threads T N --------------------------------------------------------

smapi_block sysinfo(std::uint8_t sub)
{
    smapi_block b{};
    b.function = SMAPI_FN_SYSINFO;
    b.subfunction = sub;
    return b;
}

bool same(const smapi_block &x, const smapi_block &y) { return std::memcmp(&x, &y, sizeof x) == 0; }

struct Worker {
    int fd;
    unsigned id;
    unsigned requests;
    smapi_block expected; // this worker's query, as answered before the run
    unsigned bad = 0;
};

// Alternates a power write that carries the worker's own tag (a write's
// reply shows the value it wrote) with a query whose reply is known: a reply
// meant for another request shows as a mismatch.
void *work(void *arg)
{
    Worker &w = *static_cast<Worker *>(arg);
    for (unsigned i = 0; i < w.requests; ++i) {
        smapi_block b{};
        if (i % 2 == 0) {
            const auto tag = static_cast<std::uint16_t>((w.id << 12) | (i & 0xFFF));
            b.function = SMAPI_FN_POWER;
            b.subfunction = 1;
            b.word1 = tag;
            if (ioctl_smapi(w.fd, &b) != 0 || b.word2 != tag || b.status != 0)
                ++w.bad;
        } else {
            b = sysinfo(w.expected.subfunction);
            const std::uint8_t sub = b.subfunction;
            if (ioctl_smapi(w.fd, &b) != 0)
                ++w.bad;
            b.subfunction = sub; // byte 1 comes back as extra
            smapi_block want = w.expected;
            want.subfunction = sub;
            if (!same(b, want))
                ++w.bad;
        }
    }
    return nullptr;
}

int threads(unsigned count, unsigned requests)
{
    const int fd = open_device();
    static const std::uint8_t subs[] = {0, 1, 2, 3, 4, 6, 7, 8, 9};
    std::vector<Worker> workers(count);
    std::vector<pthread_t> tids(count);
    for (unsigned t = 0; t < count; ++t) {
        smapi_block e = sysinfo(subs[t % sizeof subs]);
        if (ioctl_smapi(fd, &e) != 0)
            die("query before the run");
        e.subfunction = subs[t % sizeof subs];
        workers[t] = {fd, t, requests, e};
    }
    for (unsigned t = 0; t < count; ++t)
        pthread_create(&tids[t], nullptr, work, &workers[t]);
    unsigned bad = 0;
    for (unsigned t = 0; t < count; ++t) {
        pthread_join(tids[t], nullptr);
        bad += workers[t].bad;
    }
    std::printf("threads %u x %u: %u bad\n", count, requests, bad);
    return bad == 0 ? 0 : 1;
}

// --- signals RESTART N --------------------------------------------------

std::atomic<unsigned> handled{0};
std::atomic<bool> stop{false};
void on_signal(int) { ++handled; }

struct Target {
    pthread_t thread;
    int fd;
    unsigned writes;
    unsigned eintr = 0, bad = 0;
};

void *writer(void *arg)
{
    Target &t = *static_cast<Target *>(arg);
    while (handled == 0) // the signals have begun
        sched_yield();
    for (unsigned i = 0; i < t.writes; ++i) {
        for (;;) {
            smapi_block b{};
            b.function = SMAPI_FN_POWER;
            b.subfunction = 1;
            b.word1 = static_cast<std::uint16_t>(i);
            const int rc = ioctl_smapi(t.fd, &b);
            if (rc == -EINTR) {
                ++t.eintr; // never reached the firmware: try again
                continue;
            }
            if (rc != 0 || b.word2 != i)
                ++t.bad;
            break;
        }
    }
    stop = true;
    return nullptr;
}

// Writes 0..N-1 once each while another thread signals the writer without
// pause; the trace must show each value exactly once.
int signals(bool restart, unsigned writes)
{
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigaction(SIGUSR1, &sa, nullptr);
    Target t{{}, open_device(), writes};
    pthread_create(&t.thread, nullptr, writer, &t);
    // A pause between signals lets the writer progress; a call takes about
    // as long, so many signals land inside one.
    while (!stop) {
        pthread_kill(t.thread, SIGUSR1);
        usleep(20);
    }
    pthread_join(t.thread, nullptr);
    std::fprintf(stderr, "signals: %u handled, %u EINTR\n", handled.load(), t.eintr);
    std::printf("signals %u bad, %s, %s\n", t.bad, handled > 0 ? "signalled" : "never signalled",
                restart && t.eintr > 0 ? "EINTR despite SA_RESTART" : "no unexpected EINTR");
    return t.bad == 0 && handled > 0 && !(restart && t.eintr > 0) ? 0 : 1;
}

// --- fork ---------------------------------------------------------------

int power_low(int fd)
{
    talvorin_PowerMode m = 99;
    return talvorin_GetPowerExpenditureMode(fd, PWRSEL_LOW, &m) == 0 ? static_cast<int>(m) : -1;
}

int fork_test(const char *self)
{
    const int fd = open_device();
    if (talvorin_SetPowerExpenditureMode(fd, PWRSEL_LOW, PWRMODE_0) != 0)
        die("parent write");
    const pid_t pid = fork();
    if (pid == 0) {
        // The inherited descriptor and a new one both reach the same machine.
        const int own = open_device();
        if (power_low(fd) != 0 || power_low(own) != 0)
            _exit(3);
        if (talvorin_SetPowerExpenditureMode(own, PWRSEL_LOW, PWRMODE_2) != 0)
            _exit(4);
        execl(self, self, "power:0", static_cast<char *>(nullptr));
        _exit(5);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    std::fflush(stdout);
    std::printf("fork child %d, parent sees %d\n", WIFEXITED(st) ? WEXITSTATUS(st) : -1, power_low(fd));
    return 0;
}

// --- kill K / selfkill --------------------------------------------------

[[noreturn]] void request_forever(int fd)
{
    for (std::uint16_t i = 0;; ++i) {
        smapi_block b{};
        b.function = SMAPI_FN_POWER;
        b.subfunction = 1;
        b.word1 = i;
        ioctl_smapi(fd, &b);
    }
}

int kill_test(unsigned rounds)
{
    const int fd = open_device();
    for (unsigned r = 0; r < rounds; ++r) {
        const pid_t pid = fork();
        if (pid == 0)
            request_forever(fd);
        usleep(5000 + 1000 * r);
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        if (!WIFSIGNALED(st) || WTERMSIG(st) != SIGKILL)
            die("child did not die of SIGKILL");
    }
    // Still served after every killed caller.
    if (talvorin_SetPowerExpenditureMode(fd, PWRSEL_LOW, PWRMODE_1) != 0 || power_low(fd) != 1)
        die("served after the kills");
    std::printf("kill %u rounds, still served\n", rounds);
    return 0;
}

void *spin(void *arg) { request_forever(*static_cast<int *>(arg)); }

int selfkill()
{
    static int fd = open_device();
    pthread_t t;
    pthread_create(&t, nullptr, spin, &fd);
    usleep(20000);
    raise(SIGKILL);
    return 0;
}

// --- raw ----------------------------------------------------------------

void check(bool ok, const char *what)
{
    std::printf("%s %s\n", ok ? "ok" : "FAIL", what);
}

int raw()
{
    const int fd = open_device();
    smapi_block b = sysinfo(1);
    errno = 0;
    check(ioctl(fd, SMAPI_IOCTL_CALL, nullptr) == -1 && errno == EFAULT, "NULL block: EFAULT");
    const int null = open("/dev/null", O_RDWR);
    errno = 0;
    check(ioctl(null, SMAPI_IOCTL_CALL, &b) == -1 && errno == ENOTTY, "/dev/null: ENOTTY");
    errno = 0;
    check(ioctl(1000, SMAPI_IOCTL_CALL, &b) == -1 && errno == EBADF, "closed descriptor: EBADF");
    errno = 0;
    check(ioctl(fd, 0x5401 /* TCGETS */, &b) == -1 && errno == ENOTTY, "other request on the device: ENOTTY");
    check(ioctl_smapi(fd, nullptr) == -EFAULT, "library, NULL block: -EFAULT");
    check(ioctl_smapi(null, &b) == -ENOTTY, "library, /dev/null: -ENOTTY");

    b = sysinfo(1);
    check(syscall(SYS_ioctl, fd, static_cast<unsigned long>(SMAPI_IOCTL_CALL), &b) == 0 && b.word3 == 0xFE08,
          "syscall(SYS_ioctl) answered");
#if defined(__x86_64__)
    // The kernel takes the request as an unsigned int: high bits are ignored.
    b = sysinfo(1);
    check(syscall(SYS_ioctl, fd, 0xFFFFFFFF00000000UL | SMAPI_IOCTL_CALL, &b) == 0 && b.word3 == 0xFE08,
          "request with high bits set answered");
#endif
    const int copy = dup(fd);
    b = sysinfo(1);
    check(ioctl_smapi(copy, &b) == 0 && b.word3 == 0xFE08, "dup'd descriptor answered");
    close(fd);
    b = sysinfo(1);
    check(ioctl_smapi(fd, &b) == -EBADF, "closed device descriptor: EBADF");

    const int ce = open(device, O_RDWR | O_CLOEXEC), nce = open(device, O_RDONLY);
    check(ce >= 0 && (fcntl(ce, F_GETFD) & FD_CLOEXEC), "O_CLOEXEC honoured");
    check(nce >= 0 && !(fcntl(nce, F_GETFD) & FD_CLOEXEC), "no O_CLOEXEC, none set");

    check(chdir("/dev") == 0 && openat(AT_FDCWD, "./smapi", O_RDWR) >= 0, "relative path");
    const int dir = open("/", O_RDONLY | O_DIRECTORY);
    check(openat(dir, "dev/../dev//smapi", O_RDWR) >= 0, "path relative to a directory descriptor");
    open_how how{};
    how.flags = O_RDWR | O_CLOEXEC;
    const int o2 = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, device, &how, sizeof how));
    b = sysinfo(1);
    check(o2 >= 0 && (fcntl(o2, F_GETFD) & FD_CLOEXEC) && ioctl_smapi(o2, &b) == 0, "openat2");
    const int cr = creat(device, 0600);
    b = sysinfo(1);
    check(cr >= 0 && ioctl_smapi(cr, &b) == 0, "creat");
    errno = 0;
    check(open("/dev/smapi", O_RDWR | O_DIRECTORY) == -1 && errno == ENOTDIR, "O_DIRECTORY: ENOTDIR");
    errno = 0;
    check(open("/dev/smapi/", O_RDWR) == -1 && errno == ENOTDIR, "trailing slash: ENOTDIR");
    errno = 0;
    check(open("/dev/smapi-not", O_RDWR) == -1 && errno == ENOENT, "other paths untouched");
    return 0;
}

// --- memory -------------------------------------------------------------

// The kernel's own verdict on a 16-byte user copy at p: write(2) to a pipe
// copies from the caller, read(2) from one copies to it.
bool kernel_reads(const void *p)
{
    int pp[2];
    if (pipe(pp) != 0)
        die("pipe");
    const bool ok = write(pp[1], p, 16) == 16;
    close(pp[0]);
    close(pp[1]);
    return ok;
}

bool kernel_writes(void *p)
{
    int pp[2];
    if (pipe(pp) != 0)
        die("pipe");
    unsigned char junk[16] = {};
    (void)!write(pp[1], junk, sizeof junk);
    const bool ok = read(pp[0], p, 16) == 16;
    close(pp[0]);
    close(pp[1]);
    return ok;
}

int power_word(int fd)
{
    smapi_block b{};
    b.function = SMAPI_FN_POWER;
    return ioctl_smapi(fd, &b) == 0 ? b.word2 : -1;
}

struct Region {
    unsigned char *base;
    std::size_t page;
};

// Two pages; the second a separate mapping when `shared_second` (so that a
// block across the boundary spans two VMAs of the same protection).
Region two_pages(bool shared_second)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto *base = static_cast<unsigned char *>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED)
        die("mmap");
    if (shared_second &&
        mmap(base + page, page, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
        die("mmap shared");
    return {base, page};
}

// Each case: a power write (its word1 a tag) placed at an offset of two
// pages with the given protections.  Where the kernel could not copy the
// block in, the call must fail with EFAULT and change nothing; where it
// could not copy it out, EFAULT and the memory as it was; else the reply.
int memory()
{
    const int fd = open_device();
    struct Case {
        const char *name;
        int first, second; // protections of the two pages
        long offset;       // of the block from the page boundary (negative: in the first page)
        bool shared_second;
    };
    const Case cases[] = {
        {"block in a PROT_NONE page", PROT_NONE, PROT_NONE, 0, false},
        {"block in a read-only page", PROT_READ, PROT_READ, 0, false},
        {"block in a read+exec page", PROT_READ | PROT_EXEC, PROT_READ | PROT_EXEC, 0, false},
        {"block in an exec-only page", PROT_EXEC, PROT_EXEC, 0, false},
        {"block in a write-only page", PROT_WRITE, PROT_WRITE, 0, false},
        {"block across writable | PROT_NONE", PROT_READ | PROT_WRITE, PROT_NONE, -8, false},
        {"block across writable | read-only", PROT_READ | PROT_WRITE, PROT_READ, -8, false},
        {"block across read-only | writable", PROT_READ, PROT_READ | PROT_WRITE, -8, false},
        {"block across two writable mappings", PROT_READ | PROT_WRITE, PROT_READ | PROT_WRITE, -8, true},
        {"block in a writable page", PROT_READ | PROT_WRITE, PROT_READ | PROT_WRITE, 0, false},
    };
    std::uint16_t tag = 0x0101;
    for (const Case &c : cases) {
        Region r = two_pages(c.shared_second);
        Region probe = two_pages(c.shared_second);
        unsigned char *at = r.base + r.page + c.offset;
        smapi_block req{};
        req.function = SMAPI_FN_POWER;
        req.subfunction = 1;
        tag = static_cast<std::uint16_t>(tag == 0x0101 ? 0x0202 : 0x0101);
        req.word1 = tag;
        std::memcpy(at, &req, sizeof req);
        unsigned char before[2 * 4096];
        if (r.page > 4096)
            die("pages larger than 4 KiB");
        std::memcpy(before, r.base, 2 * r.page);
        const int power_before = power_word(fd);
        mprotect(r.base, r.page, c.first);
        mprotect(r.base + r.page, r.page, c.second);
        mprotect(probe.base, probe.page, c.first);
        mprotect(probe.base + probe.page, probe.page, c.second);
        unsigned char *probe_at = probe.base + probe.page + c.offset;
        const bool readable = kernel_reads(probe_at);
        const bool writable = kernel_writes(probe_at);

        errno = 0;
        const int rc = ioctl(fd, SMAPI_IOCTL_CALL, at);
        const int err = errno;
        mprotect(r.base, 2 * r.page, PROT_READ | PROT_WRITE);
        const bool unchanged = std::memcmp(before, r.base, 2 * r.page) == 0;
        const int power_after = power_word(fd);
        smapi_block reply;
        std::memcpy(&reply, at, sizeof reply);

        bool ok;
        char why[160];
        if (readable && writable) {
            ok = rc == 0 && reply.status == 0 && reply.word2 == tag;
            std::snprintf(why, sizeof why, "rc=%d errno=%d word2=0x%04x, want the reply", rc, err, reply.word2);
        } else {
            ok = rc == -1 && err == EFAULT && unchanged && (readable || power_after == power_before);
            std::snprintf(why, sizeof why, "rc=%d errno=%d, memory %s, power 0x%04x -> 0x%04x (kernel: %s %s)", rc,
                          err, unchanged ? "unchanged" : "CHANGED", power_before, power_after,
                          readable ? "reads" : "cannot read", writable ? "writes" : "cannot write");
        }
        if (ok)
            std::printf("ok %s\n", c.name);
        else
            std::printf("FAIL %s: %s\n", c.name, why);
        munmap(r.base, 2 * r.page);
        munmap(probe.base, 2 * probe.page);
    }

    // Read-only data and the program's code.
    static const smapi_block rodata = [] {
        smapi_block b{};
        b.function = SMAPI_FN_SYSINFO;
        b.subfunction = 1;
        return b;
    }();
    struct Fixed {
        const char *name;
        const void *at;
    } fixed[] = {{"block in read-only data", &rodata},
                 {"block in the program's code", reinterpret_cast<const void *>(&memory)}};
    for (const Fixed &f : fixed) {
        unsigned char before[16];
        std::memcpy(before, f.at, sizeof before);
        errno = 0;
        const int rc = ioctl(fd, SMAPI_IOCTL_CALL, f.at);
        const int err = errno;
        const bool unchanged = std::memcmp(before, f.at, sizeof before) == 0;
        if (rc == -1 && err == EFAULT && unchanged)
            std::printf("ok %s\n", f.name);
        else
            std::printf("FAIL %s: rc=%d errno=%d, memory %s\n", f.name, rc, err, unchanged ? "unchanged" : "CHANGED");
    }

    // The device path itself: where the kernel could not read it, opening
    // fails with EFAULT; a read-only path opens.
    struct PathCase {
        const char *name;
        int prot;
        bool opens;
    } paths[] = {{"device path in a PROT_NONE page", PROT_NONE, false},
                 {"device path in a read-only page", PROT_READ, true}};
    for (const PathCase &c : paths) {
        Region r = two_pages(false);
        std::strcpy(reinterpret_cast<char *>(r.base), device);
        mprotect(r.base, 2 * r.page, c.prot);
        errno = 0;
        const int got = open(reinterpret_cast<char *>(r.base), O_RDWR);
        const int err = errno;
        smapi_block b = sysinfo(1);
        const bool ok = c.opens ? got >= 0 && ioctl_smapi(got, &b) == 0 : got == -1 && err == EFAULT;
        std::printf("%s %s", ok ? "ok" : "FAIL", c.name);
        if (!ok)
            std::printf(": open=%d errno=%d", got, err);
        std::printf("\n");
        if (got >= 0)
            close(got);
        munmap(r.base, 2 * r.page);
    }
    return 0;
}

// --- files ---------------------------------------------------------------

bool lock_nb(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool answers(int fd)
{
    smapi_block b = sysinfo(1);
    return ioctl_smapi(fd, &b) == 0 && b.word3 == 0xFE08;
}

// Each open of the device is its own open file, as with a real node:
// flock(2) excludes between opens and is shared by descriptors of one
// open; file status flags belong to one open; reopening a descriptor's
// /proc or /dev/fd name opens the device anew.
int files()
{
    const int a = open_device(), b = open_device();
    check(lock_nb(a), "first open takes the lock");
    errno = 0;
    check(!lock_nb(b) && errno == EWOULDBLOCK, "second open of the same run: EWOULDBLOCK");
    const int a2 = dup(a);
    check(lock_nb(a2), "dup'd descriptor shares the first open's lock");
    check(answers(a) && answers(b) && answers(a2), "both opens and the dup answer");

    const pid_t pid = fork();
    if (pid == 0) {
        // Inherited descriptors are the parent's open files.
        const int own = open_device();
        const bool inherited = lock_nb(a);
        errno = 0;
        const bool own_blocked = !lock_nb(own) && errno == EWOULDBLOCK;
        _exit(inherited && own_blocked && answers(a) ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "child: inherited descriptor shares the lock, its own open does not");

    // After requests were made on it, closing every descriptor of the
    // first open releases its lock.
    check(answers(a) && answers(a2), "requests on the locked open");
    close(a);
    close(a2);
    check(lock_nb(b), "lock released when the locked open's last descriptor closes");
    flock(b, LOCK_UN);

    const int c = open_device(), d = open_device();
    fcntl(c, F_SETFL, fcntl(c, F_GETFL) | O_NONBLOCK);
    check((fcntl(d, F_GETFL) & O_NONBLOCK) == 0, "O_NONBLOCK set on one open does not show on another");

    // Reopening by a descriptor's name gives a new open file of the device.
    char self_pid[64];
    std::snprintf(self_pid, sizeof self_pid, "/proc/%d/fd/%d", static_cast<int>(getpid()), c);
    const std::string n = std::to_string(c);
    const struct {
        std::string label, path;
    } names[] = {{"/proc/self/fd", "/proc/self/fd/" + n},
                 {"/dev/fd", "/dev/fd/" + n},
                 {"/proc/thread-self/fd", "/proc/thread-self/fd/" + n},
                 {"/proc/PID/fd", self_pid}};
    check(lock_nb(c), "lock on the open to be reopened");
    for (const auto &name : names) {
        errno = 0;
        const int r = open(name.path.c_str(), O_RDWR | O_CLOEXEC);
        const int err = errno;
        const bool served = r >= 0 && answers(r);
        errno = 0;
        const bool own_file = r >= 0 && !lock_nb(r) && errno == EWOULDBLOCK;
        std::printf("%s reopen %s: %s%s\n", served && own_file ? "ok" : "FAIL", name.label.c_str(),
                    served ? "answered" : "not answered", own_file ? ", a new open file" : ", not a new open file");
        if (r < 0)
            std::printf("  open: %s\n", std::strerror(err));
        else
            close(r);
    }
    return 0;
}

// --- threadexec ----------------------------------------------------------

const char *self_path;

int keep_memory(void *)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;)
        pause();
}

void *exec_soon(void *)
{
    // A process sharing the old address space keeps it alive past the exec.
    static char stack[64 * 1024];
    if (clone(keep_memory, stack + sizeof stack, CLONE_VM | SIGCHLD, nullptr) < 0)
        die("clone");
    usleep(20000);
    execl(self_path, self_path, "power:0", "cpu", static_cast<char *>(nullptr));
    die("execl");
}

// A thread other than the leader execs while the leader makes requests:
// the new program takes over the leader's thread id with a new address
// space, and its requests are served there, not in the old one (which
// another process still uses).
int threadexec(const char *self)
{
    self_path = self;
    const int fd = open_device();
    pthread_t t;
    pthread_create(&t, nullptr, exec_soon, nullptr);
    for (;;) {
        smapi_block b = sysinfo(1);
        if (ioctl_smapi(fd, &b) != 0 || b.word3 != 0xFE08)
            die("request before the exec");
    }
}

// --- nondumpable -------------------------------------------------------

// A request before and two after the process made itself non-dumpable.
int nondumpable()
{
    const int fd = open_device();
    const bool before = answers(fd);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    smapi_block b = sysinfo(1);
    errno = 0;
    const int rc1 = ioctl(fd, SMAPI_IOCTL_CALL, &b);
    const int e1 = errno;
    errno = 0;
    const int rc2 = ioctl(fd, SMAPI_IOCTL_CALL, &b);
    const int e2 = errno;
    std::printf("before %s; after: %s, %s\n", before ? "answered" : "not answered",
                rc1 == 0 ? "answered" : std::strerror(e1), rc2 == 0 ? "answered" : std::strerror(e2));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (const char *d = std::getenv("SIM_DEVICE"))
        device = d;
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "threads" && argc == 4)
        return threads(static_cast<unsigned>(std::atoi(argv[2])), static_cast<unsigned>(std::atoi(argv[3])));
    if (first == "signals" && argc == 4)
        return signals(std::atoi(argv[2]) != 0, static_cast<unsigned>(std::atoi(argv[3])));
    if (first == "fork")
        return fork_test(argv[0]);
    if (first == "kill" && argc == 3)
        return kill_test(static_cast<unsigned>(std::atoi(argv[2])));
    if (first == "selfkill")
        return selfkill();
    if (first == "raw")
        return raw();
    if (first == "memory")
        return memory();
    if (first == "files")
        return files();
    if (first == "nondumpable")
        return nondumpable();
    if (first == "threadexec")
        return threadexec(argv[0]);
    const int fd = open_device();
    for (int i = 1; i < argc; ++i)
        if (!run_op(fd, argv[i]))
            return 2;
    return 0;
}
