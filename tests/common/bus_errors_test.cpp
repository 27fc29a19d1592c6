// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The service's errors read back as the statuses they were made from.
#include "bus_errors.hpp"
#include "talvorin.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(BusErrors, EveryStatusReadsBackFromItsNameAndMessage)
{
    const struct {
        int status;
        std::string_view name;
    } cases[] = {
        {0x01, tool::bus_error_firmware}, {0x84, tool::bus_error_firmware},   {0xFF, tool::bus_error_firmware},
        {TALVORIN_E_BADREPLY, tool::bus_error_bad_reply}, {-ENOENT, tool::bus_error_device},
        {-EIO, tool::bus_error_device},   {-EBUSY, tool::bus_error_device},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(tool::bus_error_name(c.status), c.name);
        // What failed may itself hold digits and the marks' look-alikes.
        const std::string text = tool::bus_error_text(c.status, "item 5 (errno 7) at 0x12", "/dev/smapi");
        EXPECT_EQ(tool::bus_error_status(c.name, text, 12345), c.status) << text;
    }
}

TEST(BusErrors, NamesWithoutAStatusInTheirMessage)
{
    EXPECT_EQ(tool::bus_error_status(tool::bus_error_access_denied, "no", 1), -EACCES);
    EXPECT_EQ(tool::bus_error_status(tool::bus_error_interactive, "", 1), -EACCES);
    EXPECT_EQ(tool::bus_error_status(tool::bus_error_invalid_args, "a display item is 0..5, not 6", 1),
              TALVORIN_E_BADARG);
    // A firmware status or errno name whose message has none: otherwise.
    EXPECT_EQ(tool::bus_error_status(tool::bus_error_firmware, "power low: gone", -EIO), -EIO);
    EXPECT_EQ(tool::bus_error_status(tool::bus_error_device, "power low: gone", -EIO), -EIO);
    EXPECT_EQ(tool::bus_error_status("org.freedesktop.DBus.Error.ServiceUnknown", "", -ENOTCONN), -ENOTCONN);
}

} // namespace
