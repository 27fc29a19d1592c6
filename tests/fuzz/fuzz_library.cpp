// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Fuzzes every exported function of the shipped libtalvorin.so.2 through an
// in-process fake driver: the ioctl defined here is the one the library's
// call binds to at run time.  The input chooses the function, its arguments,
// the record's prior contents and, for every request the library makes, the
// reply bytes, the return value and errno.
//
// Each call is checked against a model of the documented behaviour: the
// requests sent (count and every byte), the status, the exact bytes of the
// record or out-parameter and of the guard bytes around it (so cbStruct,
// padding and the no-write paths are covered), and the exact text printed on
// standard output.  Besides the model, the documented invariants are checked
// on their own: statuses only from the documented set, flags 0 or 1.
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

namespace {

// ---- input ---------------------------------------------------------------

struct Input {
    const std::uint8_t *p;
    std::size_t n;

    std::uint8_t u8()
    {
        if (n == 0)
            return 0;
        --n;
        return *p++;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() { return u16() | (static_cast<std::uint32_t>(u16()) << 16); }
    // Mostly small values (where the interesting boundaries are), sometimes any.
    std::uint32_t arg()
    {
        const std::uint8_t b = u8();
        return (b & 0x80) != 0 ? u32() : b & 0x07U;
    }
};

Input in{nullptr, 0};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_library: %s\n", what);
    std::abort();
}

void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

// ---- the fake driver -----------------------------------------------------

struct Call {
    smapi_block request;
    smapi_block reply; // the block as the fake left it
    int status;        // what ioctl_smapi must make of the outcome
};

constexpr int max_calls = 4;
Call calls[max_calls];
int ncalls = 0;
int expected_fd = 0;

// How the library turns an ioctl outcome into a status: firmware failures
// give the status byte, other failures the negated errno, and a failure that
// names no cause (status byte 0 with the firmware errno, or errno 0) -EIO.
int status_of(int ret, int err, std::uint8_t byte0)
{
    if (ret == 0)
        return 0;
    if (err == SMAPI_ERRNO_STATUS)
        return byte0 != 0 ? byte0 : -EIO;
    return err != 0 ? -err : -EIO;
}

constexpr int errnos[] = {0, EPERM, EINTR, EIO, EBADF, EFAULT, EINVAL, ENOTTY, 4095,
                          SMAPI_ERRNO_STATUS, SMAPI_ERRNO_STATUS, SMAPI_ERRNO_STATUS};

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    check(fd == expected_fd, "ioctl on a descriptor the caller did not pass");
    check(request == SMAPI_IOCTL_CALL, "ioctl with a request other than SMAPI_IOCTL_CALL");
    check(ncalls < max_calls, "more requests than any function makes");
    va_list ap;
    va_start(ap, request);
    auto *block = static_cast<smapi_block *>(va_arg(ap, void *));
    va_end(ap);

    Call &c = calls[ncalls++];
    std::memcpy(&c.request, block, sizeof c.request);
    // One control byte: outcome, errno, and whether the reply is written.
    const std::uint8_t ctl = in.u8();
    int err = errnos[(ctl >> 2) % (sizeof errnos / sizeof errnos[0])];
    if ((ctl & 0xC0) == 0xC0)
        err = static_cast<int>(in.u16() % 4096);
    int ret = 0;
    switch (ctl & 3) {
    case 0: case 1: ret = 0; break;
    case 2: ret = -1; break;
    default: ret = static_cast<int>((in.u32() & 0x7FFFFFFF) | 1); break;
    }
    std::uint8_t reply[16];
    for (std::uint8_t &b : reply)
        b = in.u8();
    if ((ctl & 0x20) == 0 || ret == 0)
        std::memcpy(block, reply, sizeof reply);
    std::memcpy(&c.reply, block, sizeof c.reply);
    c.status = status_of(ret, err, c.reply.status);
    // errno is set on success too: the library must not read it then.
    errno = err;
    return ret;
}

namespace {

// ---- standard output -----------------------------------------------------

// Standard output goes to a memory file, read back after every call.
void capture_stdout()
{
    const int fd = memfd_create("fuzz_library_stdout", 0);
    check(fd >= 0 && dup2(fd, STDOUT_FILENO) == STDOUT_FILENO, "cannot redirect standard output");
    close(fd);
}

std::string take_stdout()
{
    std::fflush(stdout);
    std::string text;
    char buf[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t got = pread(STDOUT_FILENO, buf, sizeof buf, at);
        check(got >= 0, "cannot read back standard output");
        if (got == 0)
            break;
        text.append(buf, static_cast<std::size_t>(got));
        at += got;
    }
    check(ftruncate(STDOUT_FILENO, 0) == 0 && lseek(STDOUT_FILENO, 0, SEEK_SET) == 0,
          "cannot reset standard output");
    return text;
}

// ---- the model -------------------------------------------------------------

std::string warnings; // the text the model expects on standard output

std::string name_prefix()
{
    return std::string(szTalvorinName, strnlen(szTalvorinName, sizeof szTalvorinName));
}

std::uint8_t ref_from_bcd(std::uint8_t b)
{
    if (b == 0xFF)
        return b;
    if ((b >> 4) <= 9 && (b & 0x0F) <= 9)
        return static_cast<std::uint8_t>((b >> 4) * 10 + (b & 0x0F));
    char line[160];
    std::snprintf(line, sizeof line,
                  ": Warning: value 0x%x which is supposed to be in BCD format is not; not converting.\n",
                  static_cast<unsigned>(b));
    warnings += name_prefix() + line;
    return b;
}

std::uint8_t ref_to_bcd(std::uint8_t v)
{
    if (v <= 99)
        return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10));
    char line[160];
    std::snprintf(line, sizeof line, ": the value %d being converted to BCD format will be limited to 99.\n",
                  static_cast<int>(v));
    warnings += name_prefix() + line;
    return 0x99;
}

std::uint8_t hi(std::uint32_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t lo(std::uint32_t v) { return static_cast<std::uint8_t>(v); }
std::uint8_t bitof(std::uint32_t v, unsigned n) { return static_cast<std::uint8_t>((v >> n) & 1U); }

// The caller's memory: a record or out-parameter between guard bytes.
constexpr std::size_t guard = 16;
constexpr std::size_t room = 32;
alignas(8) std::uint8_t mem[guard + room + guard];
alignas(8) std::uint8_t want[sizeof mem];
std::uint8_t *const obj = mem + guard;

template <typename T>
void put(std::size_t off, T v)
{
    std::memcpy(want + guard + off, &v, sizeof v);
}
#define PUT(rec, field, v) put<decltype(rec::field)>(offsetof(rec, field), static_cast<decltype(rec::field)>(v))

// Flag fields and enumerations that the invariants pin to a range, checked
// apart from the model.
struct Range {
    std::size_t off, count, width;
    std::uint32_t max;
};

smapi_block fresh(std::uint8_t fn, std::uint8_t sub, std::uint16_t word1 = 0)
{
    smapi_block b{};
    b.function = fn;
    b.subfunction = sub;
    b.word1 = word1;
    return b;
}

int next_call = 0;

// The model's view of the next request: it must have been made and carry
// exactly the bytes expected.  Returns its outcome.
const Call &expect_request(const smapi_block &req)
{
    check(next_call < ncalls, "an expected request was not made");
    const Call &c = calls[next_call++];
    check(std::memcmp(&c.request, &req, sizeof req) == 0, "request block differs from the documented one");
    return c;
}

bool is_documented_status(int s)
{
    return s <= 255 || s == TALVORIN_E_BADARG || s == TALVORIN_E_BADSIZE || s == TALVORIN_E_BADREPLY;
}

template <typename Rec>
bool stamp(Input &arg, Rec *)
{
    const std::uint32_t cb = (arg.u8() & 0x07) != 0 ? sizeof(Rec) : arg.arg();
    std::memcpy(obj + offsetof(Rec, cbStruct), &cb, sizeof cb);
    std::memcpy(want + guard + offsetof(Rec, cbStruct), &cb, sizeof cb);
    return cb == sizeof(Rec);
}

// Runs one exported function chosen by the input; returns after checking it.
void one_call(int fd)
{
    const std::uint8_t which = in.u8();
    // The record's prior contents: a pattern the library cannot guess.
    const std::uint8_t seed = in.u8();
    for (std::size_t i = 0; i < sizeof mem; ++i)
        mem[i] = static_cast<std::uint8_t>(seed + i * 0x9D);
    std::memcpy(want, mem, sizeof mem);
    ncalls = 0;
    next_call = 0;
    warnings.clear();
    expected_fd = fd;

    int got = 0, exp = 0;
    Range ranges[8];
    int nranges = 0;
    auto range = [&](std::size_t off, std::size_t count, std::size_t width, std::uint32_t max) {
        ranges[nranges++] = Range{off, count, width, max};
    };

    switch (which % 18) {
    case 0: { // ioctl_smapi: the block as the caller gave it goes out, the reply comes back
        smapi_block b;
        for (std::size_t i = 0; i < sizeof b; ++i)
            reinterpret_cast<std::uint8_t *>(&b)[i] = in.u8();
        std::memcpy(obj, &b, sizeof b);
        got = ioctl_smapi(fd, reinterpret_cast<smapi_block *>(obj));
        const Call &c = expect_request(b);
        exp = c.status;
        std::memcpy(want + guard, &c.reply, sizeof c.reply);
        break;
    }
    case 1: { // talvorin_GetInfo: "2.0" then zeros to index 30, whatever was there
        got = talvorin_GetInfo(reinterpret_cast<talvorin_Info *>(obj));
        std::memset(want + guard, 0, sizeof(talvorin_Info));
        std::memcpy(want + guard, "2.0", 3);
        break;
    }
    case 2: {
        const std::uint8_t b = in.u8();
        got = byte_of_bcd8(b);
        exp = ref_from_bcd(b);
        break;
    }
    case 3: {
        const std::uint8_t v = in.u8();
        got = bcd8_of_byte(v);
        exp = ref_to_bcd(v);
        break;
    }
    case 4: {
        using R = talvorin_DisplayInfo;
        const bool ok = stamp(in, static_cast<R *>(nullptr));
        got = talvorin_GetDisplayInfo(fd, reinterpret_cast<R *>(obj));
        if (!ok) { exp = TALVORIN_E_BADSIZE; break; }
        const Call &c = expect_request(fresh(SMAPI_FN_SYSINFO, 2, 0x0300));
        if ((exp = c.status) != 0) break;
        PUT(R, bWord1High, hi(c.reply.word1));
        PUT(R, bWord1Low, lo(c.reply.word1));
        PUT(R, bWord2High, hi(c.reply.word2));
        PUT(R, bWord2Low, lo(c.reply.word2));
        break;
    }
    case 5: {
        using R = talvorin_DockingInfo;
        const bool ok = stamp(in, static_cast<R *>(nullptr));
        got = talvorin_GetDockingInfo(fd, reinterpret_cast<R *>(obj));
        range(offsetof(R, fExtraBit0), 1, 1, 1);
        range(offsetof(R, fExtraBit6), 1, 1, 1);
        range(offsetof(R, fExtraBit7), 1, 1, 1);
        if (!ok) { exp = TALVORIN_E_BADSIZE; break; }
        const Call &c = expect_request(fresh(SMAPI_FN_SYSINFO, 3));
        if ((exp = c.status) != 0) break;
        PUT(R, wWord1, c.reply.word1);
        PUT(R, fExtraBit0, bitof(c.reply.extra, 0));
        PUT(R, fExtraBit6, bitof(c.reply.extra, 6));
        PUT(R, fExtraBit7, bitof(c.reply.extra, 7));
        break;
    }
    case 6: {
        using R = talvorin_UltrabayInfo;
        const bool ok = stamp(in, static_cast<R *>(nullptr));
        got = talvorin_GetUltrabayInfo(fd, reinterpret_cast<R *>(obj));
        if (!ok) { exp = TALVORIN_E_BADSIZE; break; }
        const Call &c = expect_request(fresh(SMAPI_FN_SYSINFO, 4));
        if ((exp = c.status) != 0) break;
        PUT(R, bWord2High, hi(c.reply.word2));
        PUT(R, bWord2Low, lo(c.reply.word2));
        break;
    }
    case 7: {
        using R = talvorin_SensorInfo;
        const bool ok = stamp(in, static_cast<R *>(nullptr));
        got = talvorin_GetSensorInfo(fd, reinterpret_cast<R *>(obj));
        range(offsetof(R, fWord2Bit8), 3, 1, 1);
        if (!ok) { exp = TALVORIN_E_BADSIZE; break; }
        const Call &c = expect_request(fresh(SMAPI_FN_SYSINFO, 7));
        if ((exp = c.status) != 0) break;
        PUT(R, fWord2Bit8, bitof(c.reply.word2, 8));
        PUT(R, fWord2Bit9, bitof(c.reply.word2, 9));
        PUT(R, fWord2Bit10, bitof(c.reply.word2, 10));
        break;
    }
    case 8: {
        using R = talvorin_ScreenRefreshInfo;
        const bool ok = stamp(in, static_cast<R *>(nullptr));
        const std::uint16_t mode = in.u16();
        got = talvorin_GetScreenRefreshInfo(fd, mode, reinterpret_cast<R *>(obj));
        range(offsetof(R, fWord2Bit3), 8, 1, 1);
        if (!ok) { exp = TALVORIN_E_BADSIZE; break; }
        const Call &c = expect_request(fresh(SMAPI_FN_SYSINFO, 9, mode));
        if ((exp = c.status) != 0) break;
        const std::uint16_t w = c.reply.word2;
        PUT(R, fWord2Bit3, bitof(w, 3));
        PUT(R, fWord2Bit7, bitof(w, 7));
        PUT(R, fWord2Bit4, bitof(w, 4));
        PUT(R, fWord2Bit0, bitof(w, 0));
        PUT(R, fWord2Bit5, bitof(w, 5));
        PUT(R, fWord2Bit1, bitof(w, 1));
        PUT(R, fWord2Bit2, bitof(w, 2));
        PUT(R, fWord2Bit6, bitof(w, 6));
        break;
    }
    case 9: {
        using R = talvorin_BiosInfo;
        const bool ok = stamp(in, static_cast<R *>(nullptr));
        got = talvorin_GetBiosInfo(fd, reinterpret_cast<R *>(obj));
        if (!ok) { exp = TALVORIN_E_BADSIZE; break; }
        const Call &c = expect_request(fresh(SMAPI_FN_SYSINFO, 0));
        if ((exp = c.status) != 0) break;
        const smapi_block &r = c.reply;
        PUT(R, wWord1, r.word1);
        PUT(R, wWord2, r.word2);
        PUT(R, wWord3High, ref_from_bcd(hi(r.word3)));
        PUT(R, wWord3Low, ref_from_bcd(lo(r.word3)));
        PUT(R, wDword4High, ref_from_bcd(hi(r.dword4)));
        PUT(R, wDword4Low, ref_from_bcd(lo(r.dword4)));
        PUT(R, wDword5High, ref_from_bcd(hi(r.dword5)));
        PUT(R, wDword5Low, ref_from_bcd(lo(r.dword5)));
        smapi_block second = r; // bytes 2..15 of the first reply go out again
        second.function = SMAPI_FN_SYSINFO;
        second.subfunction = 8;
        const Call &c2 = expect_request(second);
        if ((exp = c2.status) != 0) break;
        PUT(R, wSub8High, ref_from_bcd(hi(c2.reply.word1)));
        PUT(R, wSub8Low, ref_from_bcd(lo(c2.reply.word1)));
        break;
    }
    case 10: {
        using R = talvorin_CpuInfo;
        const bool ok = stamp(in, static_cast<R *>(nullptr));
        got = talvorin_GetCpuInfo(fd, reinterpret_cast<R *>(obj));
        if (!ok) { exp = TALVORIN_E_BADSIZE; break; }
        const Call &c = expect_request(fresh(SMAPI_FN_SYSINFO, 1));
        if ((exp = c.status) != 0) break;
        const smapi_block &r = c.reply;
        PUT(R, wWord1Low, lo(r.word1));
        PUT(R, wWord2High, hi(r.word2));
        PUT(R, wWord2Low, lo(r.word2));
        PUT(R, wWord3High, hi(r.word3) == 0xFE ? r.dword4 & 0xFFFF : hi(r.word3));
        PUT(R, wWord3Low, lo(r.word3) == 0xFE ? r.dword5 & 0xFFFF : lo(r.word3));
        break;
    }
    case 11: {
        using R = talvorin_SlaveControllerInfo;
        const bool ok = stamp(in, static_cast<R *>(nullptr));
        got = talvorin_GetSlaveControllerInfo(fd, reinterpret_cast<R *>(obj));
        range(offsetof(R, fExtraZero), 1, 1, 1);
        if (!ok) { exp = TALVORIN_E_BADSIZE; break; }
        const Call &c = expect_request(fresh(SMAPI_FN_SYSINFO, 6));
        if ((exp = c.status) != 0) break;
        const std::uint16_t w = c.reply.word2;
        PUT(R, fExtraZero, c.reply.extra == 0);
        PUT(R, wWord2High, w == 0xFFFF ? 0xFFFF : ref_from_bcd(hi(w)));
        PUT(R, wWord2Low, w == 0xFFFF ? 0xFFFF : ref_from_bcd(lo(w)));
        put<std::uint8_t>(offsetof(R, achWord2) + 0, hi(w));
        put<std::uint8_t>(offsetof(R, achWord2) + 1, lo(w));
        put<std::uint8_t>(offsetof(R, achWord2) + 2, 0);
        break;
    }
    case 12: {
        using R = talvorin_DisplayCapability;
        const bool ok = stamp(in, static_cast<R *>(nullptr));
        const std::uint32_t sel = in.arg();
        got = talvorin_GetDisplayCapability(fd, sel, reinterpret_cast<R *>(obj));
        range(offsetof(R, fWord2Bit0), 1, 1, 1);
        range(offsetof(R, eKind), 1, 4, CAPKIND_OTHER);
        if (!ok) { exp = TALVORIN_E_BADSIZE; break; }
        if (sel > 1) { exp = TALVORIN_E_BADARG; break; }
        const Call &c = expect_request(fresh(SMAPI_FN_DISPLAY, 0, static_cast<std::uint16_t>(sel)));
        if ((exp = c.status) != 0) break;
        const std::uint8_t kind = lo(c.reply.word2);
        PUT(R, fWord2Bit0, bitof(kind, 0));
        PUT(R, eKind, kind <= 1 ? kind : std::uint32_t{CAPKIND_OTHER});
        exp = kind <= 1 ? 0 : TALVORIN_E_BADREPLY;
        break;
    }
    case 13: {
        const std::uint32_t sel = in.arg(), item = in.arg();
        got = talvorin_GetDisplayState(fd, sel, item, reinterpret_cast<std::int32_t *>(obj));
        range(0, 1, 4, 1);
        if (sel > 1) { exp = TALVORIN_E_BADARG; break; }
        const Call &c = expect_request(fresh(SMAPI_FN_DISPLAY, 0, static_cast<std::uint16_t>(sel)));
        if ((exp = c.status) != 0) break;
        if (item > 5) { exp = TALVORIN_E_BADARG; break; }
        constexpr unsigned bits[] = {8, 9, 10, 14, 15};
        put<std::int32_t>(0, item == 5 ? bitof(c.reply.dword4, 0) : bitof(c.reply.word2, bits[item]));
        break;
    }
    case 14: {
        const std::uint32_t sel = in.arg(), item = in.arg(), value = in.arg();
        got = talvorin_SetDisplayState(fd, sel, item, value);
        if (sel != STATESEL_SET || value > 1) { exp = TALVORIN_E_BADARG; break; }
        const Call &c = expect_request(fresh(SMAPI_FN_DISPLAY, 0, 1));
        if ((exp = c.status) != 0) break;
        if (item > 5) { exp = TALVORIN_E_BADARG; break; }
        smapi_block w = fresh(SMAPI_FN_DISPLAY, 1, static_cast<std::uint16_t>(c.reply.word2 & 0xC700));
        w.dword4 = c.reply.dword4 & 1;
        constexpr unsigned bits[] = {8, 9, 10, 14, 15};
        if (item == 5)
            w.dword4 = value;
        else
            w.word1 = static_cast<std::uint16_t>((w.word1 & ~(1U << bits[item])) | (value << bits[item]));
        exp = expect_request(w).status;
        break;
    }
    case 15: {
        const std::uint32_t sel = in.arg();
        got = talvorin_GetPowerExpenditureMode(fd, sel, reinterpret_cast<talvorin_PowerMode *>(obj));
        range(0, 1, 4, PWRMODE_OTHER);
        const Call &c = expect_request(fresh(SMAPI_FN_POWER, 0));
        if ((exp = c.status) != 0) break;
        const std::uint8_t b = sel == 0 ? lo(c.reply.word2) : hi(c.reply.word2);
        put<std::uint32_t>(0, b <= 2 ? b : std::uint32_t{PWRMODE_OTHER});
        break;
    }
    case 16: {
        const std::uint32_t sel = in.arg(), mode = in.arg();
        got = talvorin_SetPowerExpenditureMode(fd, sel, mode);
        const Call &c = expect_request(fresh(SMAPI_FN_POWER, 0));
        if ((exp = c.status) != 0) break;
        const std::uint16_t b = mode <= 1 ? static_cast<std::uint16_t>(mode) : 2;
        smapi_block w = c.reply; // the reply itself becomes the write
        w.function = SMAPI_FN_POWER;
        w.subfunction = 1;
        w.word1 = sel == 0 ? static_cast<std::uint16_t>((c.reply.word2 & 0xFF00) | b)
                           : static_cast<std::uint16_t>((b << 8) | (c.reply.word2 & 0x00FF));
        exp = expect_request(w).status;
        break;
    }
    default: { // rename the warnings' prefix: 0..9 characters, 9 leaving it unterminated
        const std::size_t len = in.u8() % 10;
        for (std::size_t i = 0; i < sizeof szTalvorinName; ++i)
            szTalvorinName[i] = i < len ? static_cast<char>('A' + in.u8() % 26) : '\0';
        return;
    }
    }

    check(is_documented_status(got), "status outside the documented set");
    check(got == exp, "status differs from the documented one");
    check(next_call == ncalls, "a request was made that the function does not make");
    // Flags hold 0 or 1 and enumerations stay in range wherever the function
    // reports that it filled them.
    if (got == 0 || got == TALVORIN_E_BADREPLY)
        for (int i = 0; i < nranges; ++i)
            for (std::size_t k = 0; k < ranges[i].count; ++k) {
                std::uint32_t v = 0;
                std::memcpy(&v, obj + ranges[i].off + k * ranges[i].width, ranges[i].width);
                check(v <= ranges[i].max, "flag or enumeration out of range");
            }
    check(std::memcmp(mem, want, sizeof mem) == 0,
          "caller's memory differs from the documented writes (field, cbStruct, padding or guard)");
    check(take_stdout() == warnings, "printed text differs from the documented warnings");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    capture_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    in = Input{data, size};
    const int fd = static_cast<int>(in.u8()) - 1; // -1 too: the library passes any descriptor on
    for (int op = 0; op < 64 && in.n > 0; ++op)
        one_call(fd);
    std::memcpy(szTalvorinName, "talvorin", sizeof szTalvorinName);
    return 0;
}
