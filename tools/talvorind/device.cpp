// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "device.hpp"

#include "capture.hpp"
#include "records.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace svc {

const char *const power_key[2] = {"PowerModeLow", "PowerModeHigh"};
const char *const item_key[6] = {"DisplayItem0", "DisplayItem1", "DisplayItem2",
                                 "DisplayItem3", "DisplayItem4", "DisplayItem5"};

bool Changes::empty() const
{
    const auto set = [](const auto &v) { return v.has_value(); };
    return std::ranges::none_of(power, set) && std::ranges::none_of(item, set);
}

Device::Device(std::string path) : path_(std::move(path)) {}

// Runs one library call with what it prints on standard output (its BCD
// warnings) kept with the record they belong to (when warnings is given)
// instead of in the log.
template <typename F>
int Device::call(std::vector<std::string> *warnings, F &&f)
{
    std::string text;
    const int rc = tool::captured(text, std::forward<F>(f));
    if (warnings)
        for (std::string &line : tool::lines_of(text))
            warnings->push_back(std::move(line));
    return rc;
}

namespace {

Field flag(const char *name, unsigned v)
{
    return Field{name, Field::flag, v != 0 ? 1U : 0U, {}};
}

Field number(const char *name, std::uint32_t v)
{
    return Field{name, Field::number, v, {}};
}

// The node, open for as long as this lives.
class Node {
public:
    Node(const std::string &path, int flags)
    {
        fd_ = open(path.c_str(), flags | O_CLOEXEC);
        error_ = fd_ < 0 ? errno : 0;
    }
    ~Node()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
    int fd() const { return fd_; }
    int error() const { return error_; }

private:
    int fd_;
    int error_;
};

} // namespace

Snapshot Device::read_all()
{
    Snapshot s;
    // Read-write as talvorinctl opens it, read-only when only that is allowed.
    Node rw(path_, O_RDWR);
    const bool read_only = rw.fd() < 0 && (rw.error() == EACCES || rw.error() == EPERM);
    Node ro(read_only ? path_ : std::string(), O_RDONLY);
    const int fd = read_only ? ro.fd() : rw.fd();
    if (fd < 0) {
        const int rc = -(read_only ? ro.error() : rw.error());
        for (auto &m : s.power)
            m.status = rc;
        for (auto &c : s.capability)
            c.status = rc;
        for (auto &i : s.items)
            i.status = rc;
        for (Record *r : {&s.bios, &s.cpu, &s.display_info, &s.docking, &s.ultrabay, &s.sensor, &s.refresh, &s.slave})
            r->status = rc;
        return s;
    }

    {
        auto r = tool::stamped<talvorin_BiosInfo>();
        r.wWord3High = 0xFFFF; // above any BCD byte: "not written"
        s.bios.status = call(&s.bios.warnings, [&] { return talvorin_GetBiosInfo(fd, &r); });
        if (s.bios.status == 0 || r.wWord3High != 0xFFFF) {
            s.bios.fields = {number("wWord1", r.wWord1),           number("wWord2", r.wWord2),
                             number("wWord3High", r.wWord3High),   number("wWord3Low", r.wWord3Low),
                             number("wDword4High", r.wDword4High), number("wDword4Low", r.wDword4Low),
                             number("wDword5High", r.wDword5High), number("wDword5Low", r.wDword5Low)};
            if (s.bios.status == 0) {
                s.bios.fields.push_back(number("wSub8High", r.wSub8High));
                s.bios.fields.push_back(number("wSub8Low", r.wSub8Low));
            }
        }
    }
    {
        auto r = tool::stamped<talvorin_CpuInfo>();
        if ((s.cpu.status = call(&s.cpu.warnings, [&] { return talvorin_GetCpuInfo(fd, &r); })) == 0)
            s.cpu.fields = {number("wWord1Low", r.wWord1Low), number("wWord2High", r.wWord2High),
                            number("wWord2Low", r.wWord2Low), number("wWord3High", r.wWord3High),
                            number("wWord3Low", r.wWord3Low)};
    }
    {
        auto r = tool::stamped<talvorin_DisplayInfo>();
        if ((s.display_info.status = call(&s.display_info.warnings, [&] { return talvorin_GetDisplayInfo(fd, &r); })) == 0)
            s.display_info.fields = {number("bWord1High", r.bWord1High), number("bWord1Low", r.bWord1Low),
                                     number("bWord2High", r.bWord2High), number("bWord2Low", r.bWord2Low)};
    }
    {
        auto r = tool::stamped<talvorin_DockingInfo>();
        if ((s.docking.status = call(&s.docking.warnings, [&] { return talvorin_GetDockingInfo(fd, &r); })) == 0)
            s.docking.fields = {number("wWord1", r.wWord1), flag("fExtraBit0", r.fExtraBit0),
                                flag("fExtraBit6", r.fExtraBit6), flag("fExtraBit7", r.fExtraBit7)};
    }
    {
        auto r = tool::stamped<talvorin_UltrabayInfo>();
        if ((s.ultrabay.status = call(&s.ultrabay.warnings, [&] { return talvorin_GetUltrabayInfo(fd, &r); })) == 0)
            s.ultrabay.fields = {number("bWord2High", r.bWord2High), number("bWord2Low", r.bWord2Low)};
    }
    {
        auto r = tool::stamped<talvorin_SensorInfo>();
        if ((s.sensor.status = call(&s.sensor.warnings, [&] { return talvorin_GetSensorInfo(fd, &r); })) == 0)
            s.sensor.fields = {flag("fWord2Bit8", r.fWord2Bit8), flag("fWord2Bit9", r.fWord2Bit9),
                               flag("fWord2Bit10", r.fWord2Bit10)};
    }
    {
        auto r = tool::stamped<talvorin_ScreenRefreshInfo>();
        if ((s.refresh.status = call(&s.refresh.warnings, [&] { return talvorin_GetScreenRefreshInfo(fd, 0, &r); })) == 0)
            s.refresh.fields = {number("mode", 0),
                                flag("fWord2Bit3", r.fWord2Bit3), flag("fWord2Bit7", r.fWord2Bit7),
                                flag("fWord2Bit4", r.fWord2Bit4), flag("fWord2Bit0", r.fWord2Bit0),
                                flag("fWord2Bit5", r.fWord2Bit5), flag("fWord2Bit1", r.fWord2Bit1),
                                flag("fWord2Bit2", r.fWord2Bit2), flag("fWord2Bit6", r.fWord2Bit6)};
    }
    {
        auto r = tool::stamped<talvorin_SlaveControllerInfo>();
        if ((s.slave.status = call(&s.slave.warnings, [&] { return talvorin_GetSlaveControllerInfo(fd, &r); })) == 0) {
            Field word2{"achWord2", Field::bytes, 0,
                        {static_cast<std::uint8_t>(r.achWord2[0]), static_cast<std::uint8_t>(r.achWord2[1])}};
            s.slave.fields = {flag("fExtraZero", r.fExtraZero), std::move(word2),
                              number("wWord2High", r.wWord2High), number("wWord2Low", r.wWord2Low)};
        }
    }
    for (talvorin_StateSelector sel = STATESEL_0; sel <= STATESEL_1; ++sel) {
        auto cap = tool::stamped<talvorin_DisplayCapability>();
        Capability &c = s.capability[sel];
        c.status = call(nullptr, [&] { return talvorin_GetDisplayCapability(fd, sel, &cap); });
        if (c.status == 0 || c.status == TALVORIN_E_BADREPLY) {
            c.fWord2Bit0 = cap.fWord2Bit0 != 0;
            c.eKind = cap.eKind;
        }
        Items &items = s.items[sel];
        for (talvorin_DisplayItem item = DISPITEM_0; item <= DISPITEM_5; ++item) {
            std::int32_t v = 0;
            const int rc = call(nullptr, [&] { return talvorin_GetDisplayState(fd, sel, item, &v); });
            if (rc != 0 && items.status == 0)
                items.status = rc;
            items.on[item] = rc == 0 && v != 0;
        }
        if (items.status != 0)
            items.on = {};
    }
    for (talvorin_PowerSelector sel : {PWRSEL_LOW, PWRSEL_HIGH}) {
        Mode &m = s.power[sel];
        talvorin_PowerMode mode = 0;
        m.status = call(nullptr, [&] { return talvorin_GetPowerExpenditureMode(fd, sel, &mode); });
        m.mode = m.status == 0 ? mode : 0;
    }
    return s;
}

Applied Device::apply(const Changes &c)
{
    Node node(path_, O_RDWR);
    if (node.fd() < 0)
        return {-node.error(), "device", {}};
    int rc;
    while ((rc = flock(node.fd(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0)
        return {-errno, "lock", {}};
    // Released when the node is closed, also on an early return.
    Applied done;
    for (talvorin_PowerSelector sel : {PWRSEL_LOW, PWRSEL_HIGH}) {
        if (!c.power[sel])
            continue;
        talvorin_PowerMode now = 0;
        if (const int st = call(nullptr, [&] { return talvorin_GetPowerExpenditureMode(node.fd(), sel, &now); }))
            return {st, power_key[sel], done.written};
        if (now == *c.power[sel])
            continue;
        if (const int st = call(nullptr, [&] { return talvorin_SetPowerExpenditureMode(node.fd(), sel, *c.power[sel]); }))
            return {st, power_key[sel], done.written};
        done.written.power[sel] = c.power[sel];
    }
    for (talvorin_DisplayItem item = DISPITEM_0; item <= DISPITEM_5; ++item) {
        if (!c.item[item])
            continue;
        // The setter's own read uses selector 1: the state compared is that.
        std::int32_t now = 0;
        if (const int st = call(nullptr, [&] { return talvorin_GetDisplayState(node.fd(), STATESEL_1, item, &now); }))
            return {st, item_key[item], done.written};
        if ((now != 0) == *c.item[item])
            continue;
        const std::uint32_t value = *c.item[item] ? 1 : 0;
        if (const int st = call(nullptr, [&] { return talvorin_SetDisplayState(node.fd(), STATESEL_SET, item, value); }))
            return {st, item_key[item], done.written};
        done.written.item[item] = c.item[item];
    }
    return done;
}

} // namespace svc
