// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Where the commands' requests go: the device node through the library, or
// talvorind on the system bus.  Each call is the library function of that
// name with its status and its record; what the library prints meanwhile
// is a query's LibraryOutput, and for the other calls goes to standard
// output, either way, so that the commands show the same.
#pragma once

#include "records.hpp"
#include "talvorin.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ctl {

class Firmware {
public:
    virtual ~Firmware() = default;
    // The record query q (records.hpp) with its argument (refresh's mode,
    // the capability's selector), into r stamped for it; what the library
    // printed meanwhile into printed (not on standard output).
    virtual int query(const tool::RecordQuery &q, std::uint32_t argument, tool::RecordBytes &r,
                      tool::LibraryOutput &printed) = 0;
    virtual int display_state(talvorin_StateSelector sel, talvorin_DisplayItem item, std::int32_t *on) = 0;
    virtual int power(talvorin_PowerSelector sel, talvorin_PowerMode *mode) = 0;
    virtual int set_display(talvorin_DisplayItem item, bool on) = 0;
    virtual int set_power(talvorin_PowerSelector sel, talvorin_PowerMode mode) = 0;
    // The device's descriptor, for raw requests and the setters' lock; -1
    // through the service, which locks its own changes and makes no raw
    // requests.
    virtual int fd() const = 0;

    // The settings talvorind keeps and applies again (SavedSettings), by
    // their names (PowerModeLow, DisplayItem0, ...): a mode, or 1/0 for an
    // item; saving the current ones; clearing them.  Only the service has
    // them: the device answers -EOPNOTSUPP.
    virtual int saved_settings(std::vector<std::pair<std::string, std::uint32_t>> *settings)
    {
        (void)settings;
        return -EOPNOTSUPP;
    }
    virtual int save_settings() { return -EOPNOTSUPP; }
    virtual int clear_settings() { return -EOPNOTSUPP; }
    // After the service refused a change or had no device: what polkit
    // refused and what the user can do, or the missing node, one hint per
    // line; none otherwise.
    virtual std::vector<std::string> hints() const { return {}; }
};

// The device node, open on fd (-1: a command that uses none).
class DeviceFirmware final : public Firmware {
public:
    explicit DeviceFirmware(int fd) : fd_(fd) {}
    int query(const tool::RecordQuery &q, std::uint32_t argument, tool::RecordBytes &r,
              tool::LibraryOutput &printed) override
    {
        return tool::run_query(q, fd_, argument, r, printed);
    }
    int display_state(talvorin_StateSelector sel, talvorin_DisplayItem item, std::int32_t *on) override
    {
        return talvorin_GetDisplayState(fd_, sel, item, on);
    }
    int power(talvorin_PowerSelector sel, talvorin_PowerMode *mode) override
    {
        return talvorin_GetPowerExpenditureMode(fd_, sel, mode);
    }
    int set_display(talvorin_DisplayItem item, bool on) override
    {
        return talvorin_SetDisplayState(fd_, STATESEL_SET, item, on ? 1U : 0U);
    }
    int set_power(talvorin_PowerSelector sel, talvorin_PowerMode mode) override
    {
        return talvorin_SetPowerExpenditureMode(fd_, sel, mode);
    }
    int fd() const override { return fd_; }

private:
    int fd_;
};

// talvorind on the system bus, or nullptr with *why when it cannot be
// reached (no bus, no service, no D-Bus support in this build).
// interactive: polkit may ask the user to authenticate (an agent is there).
std::unique_ptr<Firmware> bus_firmware(std::string *why, bool interactive);

} // namespace ctl
