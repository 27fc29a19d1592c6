// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The service's errors: one name per status, read back from the name alone.
#include "bus_errors.hpp"
#include "talvorin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// Checks the three functions that carry a status over the bus: one turns a status into an error
// name, one reads a name back, and one words the status for people. A firmware byte from 0x01 to
// 0xff is written as two lower-case hex digits, and a negated errno as its symbol or number.
// Reading back takes a fallback, returned for a name that stands for no status, so each test
// passes a value that no readable name in its table stands for.
TEST(BusErrors, EveryStatusReadsBackFromItsName)
{
    const struct {
        int status;
        const char *name;
    } cases[] = {
        {0x01, "org.talvorin.Firmware1.Error.FirmwareStatus.x01"},
        {0x53, "org.talvorin.Firmware1.Error.FirmwareStatus.x53"},
        {0x84, "org.talvorin.Firmware1.Error.FirmwareStatus.x84"},
        {0xFF, "org.talvorin.Firmware1.Error.FirmwareStatus.xff"},
        {TALVORIN_E_BADREPLY, "org.talvorin.Firmware1.Error.BadReply"},
        {-EPERM, "org.talvorin.Firmware1.Error.Device.EPERM"},
        {-ENOENT, "org.talvorin.Firmware1.Error.Device.ENOENT"},
        {-EIO, "org.talvorin.Firmware1.Error.Device.EIO"},
        {-EBUSY, "org.talvorin.Firmware1.Error.Device.EBUSY"},
        {-ENOTTY, "org.talvorin.Firmware1.Error.Device.ENOTTY"},
        {-EHWPOISON, "org.talvorin.Firmware1.Error.Device.EHWPOISON"},
        // An errno without a symbol goes by its number.
        {-1000, "org.talvorin.Firmware1.Error.Device.E1000"},
        {-4095, "org.talvorin.Firmware1.Error.Device.E4095"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(tool::bus_error_name(c.status), c.name);
        // If the name failed to parse, the call would return 12345, which is no row's status, so
        // the round trip cannot pass by accident.
        EXPECT_EQ(tool::bus_error_status(c.name, 12345), c.status);
    }
}

TEST(BusErrors, CodesWithoutANameOfTheirOwnAreFailed)
{
    // 256 is one past the largest firmware byte, and -4096 one past -4095, the lowest errno named
    // above. These codes share one general name, so no reading back is tried.
    for (int status : {TALVORIN_E_BADARG, TALVORIN_E_BADSIZE, 256, -4096}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(tool::bus_error_name(status), tool::bus_error_failed);
    }
}

TEST(BusErrors, NamesReadBackAsAStatusOrOtherwise)
{
    // Both access errors read back as -EACCES, so this direction is not one to one. A status
    // element must have the exact form that is written: x8 lacks a digit, x100 has one too many,
    // and x00 would mean success.
    const struct {
        const char *name;
        int status;
    } cases[] = {
        {"org.freedesktop.DBus.Error.AccessDenied", -EACCES},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", -EACCES},
        {"org.freedesktop.DBus.Error.InvalidArgs", TALVORIN_E_BADARG},
        // A family without its status, or a status element that is not one.
        {"org.talvorin.Firmware1.Error.FirmwareStatus", -77},
        {"org.talvorin.Firmware1.Error.FirmwareStatus.", -77},
        {"org.talvorin.Firmware1.Error.FirmwareStatus.x00", -77},
        {"org.talvorin.Firmware1.Error.FirmwareStatus.x100", -77},
        {"org.talvorin.Firmware1.Error.FirmwareStatus.x8", -77},
        {"org.talvorin.Firmware1.Error.FirmwareStatus.x-1", -77},
        {"org.talvorin.Firmware1.Error.FirmwareStatus.S132", -77},
        {"org.talvorin.Firmware1.Error.FirmwareStatusx84", -77},
        {"org.talvorin.Firmware1.Error.Device", -77},
        {"org.talvorin.Firmware1.Error.Device.ENOSUCH", -77},
        {"org.talvorin.Firmware1.Error.Device.E2", -77}, // ENOENT goes by its symbol
        {"org.talvorin.Firmware1.Error.Device.E0", -77},
        {"org.talvorin.Firmware1.Error.Device.E4096", -77},
        {"org.talvorin.Firmware1.Error.Device.E1000x", -77},
        {"org.talvorin.Firmware1.Error.BadReply.x84", -77},
        {"org.talvorin.Firmware1.Error.SettingsFile", -77},
        {"org.freedesktop.DBus.Error.ServiceUnknown", -77},
        {"", -77},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tool::bus_error_status(c.name, -77), c.status);
    }
}

TEST(BusErrors, MessagesSayTheStatusToPeople)
{
    EXPECT_EQ(tool::bus_error_text(0x84, "PowerModeLow", "/dev/smapi"), "PowerModeLow: firmware status 0x84");
    EXPECT_EQ(tool::bus_error_text(-EIO, "DisplayItems1", "/dev/smapi"),
              "DisplayItems1: Input/output error (errno 5)");
    // Of these three messages, only the ENOENT one names the device path.
    EXPECT_EQ(tool::bus_error_text(-ENOENT, "Bios", "/dev/smapi"),
              "Bios: no firmware device: /dev/smapi does not exist (errno 2)");
}

} // namespace
