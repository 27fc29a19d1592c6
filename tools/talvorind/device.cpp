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

// Runs one library call with what it prints on standard output kept out
// of the service's output (a query's is kept with its record instead).
template <typename F>
int Device::call(F &&f)
{
    std::string text;
    return tool::captured(text, std::forward<F>(f));
}

namespace {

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
        for (auto &i : s.items)
            i.status = rc;
        for (Record &r : s.records)
            r.status = rc;
        return s;
    }

    for (std::size_t i = 0; i < tool::record_query_count; ++i) {
        const tool::RecordQuery &q = tool::record_queries[i];
        Record &rec = s.records[i];
        rec.bytes = tool::stamped(q);
        rec.status = tool::run_query(q, fd, q.fixed_argument, rec.bytes, rec.printed);
        rec.filled = !tool::members_written(q, rec.bytes, rec.status).empty();
        if (!rec.filled)
            rec.bytes = {};
    }
    for (talvorin_StateSelector sel = STATESEL_0; sel <= STATESEL_1; ++sel) {
        Items &items = s.items[sel];
        for (talvorin_DisplayItem item = DISPITEM_0; item <= DISPITEM_5; ++item) {
            std::int32_t v = 0;
            const int rc = call([&] { return talvorin_GetDisplayState(fd, sel, item, &v); });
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
        m.status = call([&] { return talvorin_GetPowerExpenditureMode(fd, sel, &mode); });
        m.mode = m.status == 0 ? mode : 0;
    }
    return s;
}

Applied Device::apply(const Changes &c)
{
    Node node(path_, O_RDWR);
    if (node.fd() < 0)
        return {-node.error(), "device", {}};
    // Never waits: a lock held by another program is the caller's to wait
    // out (Service::apply_locked), so that the event loop goes on.
    if (flock(node.fd(), LOCK_EX | LOCK_NB) != 0)
        return {-errno, "lock", {}};
    // Released when the node is closed, also on an early return.
    Applied done;
    for (talvorin_PowerSelector sel : {PWRSEL_LOW, PWRSEL_HIGH}) {
        if (!c.power[sel])
            continue;
        talvorin_PowerMode now = 0;
        if (const int st = call([&] { return talvorin_GetPowerExpenditureMode(node.fd(), sel, &now); }))
            return {st, power_key[sel], done.written};
        if (now == *c.power[sel])
            continue;
        if (const int st = call([&] { return talvorin_SetPowerExpenditureMode(node.fd(), sel, *c.power[sel]); }))
            return {st, power_key[sel], done.written};
        done.written.power[sel] = c.power[sel];
    }
    for (talvorin_DisplayItem item = DISPITEM_0; item <= DISPITEM_5; ++item) {
        if (!c.item[item])
            continue;
        // The setter's own read uses selector 1: the state compared is that.
        std::int32_t now = 0;
        if (const int st = call([&] { return talvorin_GetDisplayState(node.fd(), STATESEL_1, item, &now); }))
            return {st, item_key[item], done.written};
        if ((now != 0) == *c.item[item])
            continue;
        const std::uint32_t value = *c.item[item] ? 1 : 0;
        if (const int st = call([&] { return talvorin_SetDisplayState(node.fd(), STATESEL_SET, item, value); }))
            return {st, item_key[item], done.written};
        done.written.item[item] = c.item[item];
    }
    return done;
}

} // namespace svc
