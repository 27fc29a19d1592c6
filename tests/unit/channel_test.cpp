// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// ioctl_smapi: the caller's block goes to the driver untouched and comes
// back as the driver left it; the ioctl's outcome becomes the status.
#include "support.hpp"

#include <gtest/gtest-spi.h>

namespace {

class Channel : public DriverTest {};

const Bytes kRequestBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                             0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

TEST_F(Channel, SuccessPassesTheBlockBothWays)
{
    const Bytes reply = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                         0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};
    // errno left over from the driver does not matter when ioctl returns 0.
    for (const int err : {0, SMAPI_ERRNO_STATUS, ENOTTY}) {
        for (const int fd : {kFd, 0, -1, 1 << 20}) {
            SCOPED_TRACE("errno " + std::to_string(err) + ", fd " + std::to_string(fd));
            next();
            fake::script({reply, 0, err});
            smapi_block b;
            std::memcpy(&b, kRequestBytes.data(), sizeof b);

            EXPECT_EQ(ioctl_smapi(fd, &b), 0);

            ASSERT_EQ(fake::calls().size(), 1U);
            const fake::Call &c = fake::calls()[0];
            EXPECT_EQ(c.fd, fd);
            EXPECT_EQ(c.request, kRequest);
            EXPECT_EQ(c.arg, static_cast<const void *>(&b)) << "the caller's block itself";
            EXPECT_EQ(hex(c.block), hex(kRequestBytes));
            EXPECT_EQ(hex(&b, sizeof b), hex(reply));
        }
    }
}

TEST_F(Channel, FailureStatus)
{
    for (const Failure &f : failures()) {
        SCOPED_TRACE(f.what);
        next();
        fake::script(f.reply);
        smapi_block b;
        std::memcpy(&b, kRequestBytes.data(), sizeof b);

        EXPECT_EQ(ioctl_smapi(kFd, &b), f.status);

        ASSERT_EQ(fake::calls().size(), 1U);
        EXPECT_EQ(hex(fake::calls()[0].block), hex(kRequestBytes));
        // The block holds the reply, also after a failure.
        EXPECT_EQ(hex(&b, sizeof b), hex(f.reply.block.value_or(kRequestBytes)));
    }
}

// A positive result leaves errno as it was, as the kernel does: an errno left
// over from before the call is not this request's cause.
TEST_F(Channel, PositiveResultIgnoresStaleErrno)
{
    for (const int stale : {0, ENOENT, SMAPI_ERRNO_STATUS}) {
        SCOPED_TRACE("stale errno " + std::to_string(stale));
        next();
        fake::script({kRequestBytes, 1, fake::kLeaveErrno});
        smapi_block b;
        std::memcpy(&b, kRequestBytes.data(), sizeof b);
        errno = stale;
        EXPECT_EQ(ioctl_smapi(kFd, &b), -EIO);
    }
}

TEST_F(Channel, FirmwareStatusIsByteZeroZeroExtended)
{
    for (unsigned status = 1; status <= 0xFF; ++status) {
        SCOPED_TRACE(status);
        next();
        fake::script(firmware(block(std::uint8_t(status), 0xFF, 0xFFFF, 0xFFFF, 0xFFFF, ~0U, ~0U)));
        smapi_block b{};
        EXPECT_EQ(ioctl_smapi(kFd, &b), int(status));
    }
}

// The fake itself: a request nobody scripted fails the running test.
TEST_F(Channel, UnscriptedRequestFailsTheTest)
{
    static int status;
    EXPECT_NONFATAL_FAILURE(
        {
            smapi_block b{};
            status = ioctl_smapi(kFd, &b);
        },
        "unscripted ioctl");
    EXPECT_EQ(status, -ENOTTY);
}

} // namespace
