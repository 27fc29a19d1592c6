// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Shared helpers of the unit tests: block building, poisoned records,
// captured standard output, the table of failed requests and the fixture.
#pragma once

#include "fake_driver.hpp"
#include "talvorin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <unistd.h>

using fake::Bytes;
using fake::Reply;

// A request or reply block from its fields, little-endian, laid out by hand
// so that the expectation does not lean on the header's struct.
constexpr Bytes block(std::uint8_t b0, std::uint8_t b1, std::uint16_t w1 = 0, std::uint16_t w2 = 0,
                      std::uint16_t w3 = 0, std::uint32_t d4 = 0, std::uint32_t d5 = 0)
{
    return {b0,
            b1,
            std::uint8_t(w1),
            std::uint8_t(w1 >> 8),
            std::uint8_t(w2),
            std::uint8_t(w2 >> 8),
            std::uint8_t(w3),
            std::uint8_t(w3 >> 8),
            std::uint8_t(d4),
            std::uint8_t(d4 >> 8),
            std::uint8_t(d4 >> 16),
            std::uint8_t(d4 >> 24),
            std::uint8_t(d5),
            std::uint8_t(d5 >> 8),
            std::uint8_t(d5 >> 16),
            std::uint8_t(d5 >> 24)};
}

// Every reply bit set.
constexpr Bytes kOnes = block(0xFF, 0xFF, 0xFFFF, 0xFFFF, 0xFFFF, ~0U, ~0U);

inline Reply ok(const Bytes &b) { return {b, 0, 0}; }
// A firmware failure: errno 1028 with the status in byte 0 of the reply.
inline Reply firmware(const Bytes &b, int ret = -1) { return {b, ret, SMAPI_ERRNO_STATUS}; }
// A failure of the ioctl itself; the block is left as it was.
inline Reply sys(int err, int ret = -1) { return {std::nullopt, ret, err}; }

// Space separated hex, with '|' after the first `mark` bytes.
inline std::string hex(const void *p, std::size_t n, std::size_t mark = SIZE_MAX)
{
    std::string s;
    const auto *b = static_cast<const unsigned char *>(p);
    for (std::size_t i = 0; i < n; ++i) {
        char t[4];
        std::snprintf(t, sizeof t, "%02x", b[i]);
        if (i)
            s += i == mark ? " | " : " ";
        s += t;
    }
    return s;
}
inline std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }

// Poison bytes tried around every output, so that a field left unwritten
// or a stray write shows whatever value it was expected to have.
constexpr std::uint8_t kPoisons[] = {0x00, 0xFF, 0xA5};
constexpr std::size_t kTail = 16;

// An output object followed by kTail bytes, all filled with a poison byte.
template <typename T>
struct Poisoned {
    alignas(8) unsigned char bytes[sizeof(T) + kTail];

    explicit Poisoned(std::uint8_t poison) { std::memset(bytes, poison, sizeof bytes); }
    T *get() { return reinterpret_cast<T *>(bytes); }
    void stamp(std::uint32_t cb) { std::memcpy(bytes, &cb, sizeof cb); }
    std::string dump() const { return hex(bytes, sizeof bytes, sizeof(T)); }

    // This buffer with the members named by `fields` copied from `from`;
    // every other byte (padding included) keeps its poison.
    template <typename Fields>
    Poisoned with(const T &from, const Fields &fields) const
    {
        Poisoned out = *this;
        T rec;
        std::memcpy(&rec, out.bytes, sizeof rec);
        std::apply([&](auto... m) { (assign(rec.*m, from.*m), ...); }, fields);
        std::memcpy(out.bytes, &rec, sizeof rec);
        return out;
    }

private:
    template <typename F>
    static void assign(F &to, const F &from)
    {
        if constexpr (std::is_array_v<F>)
            std::memcpy(&to, &from, sizeof to);
        else
            to = from;
    }
};

// Captures what is written to standard output (file descriptor 1) from
// construction until take().
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(1);
        dup2(fileno(file_), 1);
    }
    ~StdoutCapture() { take(); }

    std::string take()
    {
        if (saved_ < 0)
            return text_;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
        std::rewind(file_);
        char buf[512];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;)
            text_.append(buf, n);
        std::fclose(file_);
        return text_;
    }

private:
    std::FILE *file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

// A failed request and the status every function must hand back for it.
struct Failure {
    const char *what;
    Reply reply;
    int status;
};

inline const std::vector<Failure> &failures()
{
    static const std::vector<Failure> table = {
        {"firmware status 0x84", firmware(block(0x84, 0x11, 0x2222, 0x3333, 0x4444, 0x55555555, 0x66666666)), 0x84},
        {"firmware status 1", firmware(block(0x01, 0xFF, 0xFFFF, 0xFFFF, 0xFFFF, ~0U, ~0U)), 1},
        {"firmware status 0xff", firmware(block(0xFF, 0x00)), 0xFF},
        {"firmware status with positive return", firmware(block(0x42, 0x00), 2), 0x42},
        {"ENOTTY", sys(ENOTTY), -ENOTTY},
        {"EINTR", sys(EINTR), -EINTR},
        {"EBADF with positive return", sys(EBADF, 1), -EBADF},
        {"large errno", sys(4095), -4095},
        // Deliberate: a failed ioctl that names no usable cause is -EIO,
        // never 0, so that no caller reads it as success.
        {"errno 1028 with status 0", firmware(block(0x00, 0x12, 0x3456, 0x789A)), -EIO},
        {"no errno", sys(0), -EIO},
        {"positive return without errno", sys(0, 3), -EIO},
    };
    return table;
}

// Every test starts with an armed fake driver and the library's own name
// string, and ends with every scripted answer used.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memcpy(szTalvorinName, "talvorin", sizeof szTalvorinName);
        fake::arm();
    }
    void TearDown() override
    {
        EXPECT_EQ(fake::pending(), 0U) << "scripted answers left unused";
        fake::disarm();
        std::memcpy(szTalvorinName, "talvorin", sizeof szTalvorinName);
    }
    // Between table rows: the previous row must have used its script.
    void next()
    {
        EXPECT_EQ(fake::pending(), 0U) << "scripted answers left unused";
        fake::reset();
    }
};

constexpr unsigned long kRequest = 0xC0102810UL;
constexpr int kFd = 37;

// Checks that the driver saw exactly `want` requests, in order, on kFd.
inline void expect_requests(const std::vector<Bytes> &want)
{
    const auto &got = fake::calls();
    ASSERT_EQ(got.size(), want.size()) << "number of ioctl calls";
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        EXPECT_EQ(got[i].fd, kFd);
        EXPECT_EQ(got[i].request, kRequest);
        EXPECT_EQ(hex(got[i].block), hex(want[i]));
    }
}

// The warning texts, verbatim.
inline std::string not_bcd(const char *name, const char *hexdigits)
{
    return std::string(name) + ": Warning: value 0x" + hexdigits +
           " which is supposed to be in BCD format is not; not converting.\n";
}
inline std::string limited(const char *name, const char *decimal)
{
    return std::string(name) + ": the value " + decimal + " being converted to BCD format will be limited to 99.\n";
}
