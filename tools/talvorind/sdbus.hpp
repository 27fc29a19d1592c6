// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// A thin ownership layer over sd-bus and sd-event: each handle is released
// exactly once, messages are reference-counted as sd-bus counts them, and an
// error buffer frees itself.  Everything else is called through the C API.
#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <memory>
#include <utility>

namespace sdbus {

struct BusClose {
    void operator()(sd_bus *b) const { sd_bus_flush_close_unref(b); }
};
struct SlotUnref {
    void operator()(sd_bus_slot *s) const { sd_bus_slot_unref(s); }
};
struct EventUnref {
    void operator()(sd_event *e) const { sd_event_unref(e); }
};
struct SourceUnref {
    void operator()(sd_event_source *s) const { sd_event_source_disable_unref(s); }
};
struct CredsUnref {
    void operator()(sd_bus_creds *c) const { sd_bus_creds_unref(c); }
};

using Bus = std::unique_ptr<sd_bus, BusClose>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;
using Event = std::unique_ptr<sd_event, EventUnref>;
using Source = std::unique_ptr<sd_event_source, SourceUnref>;
using Creds = std::unique_ptr<sd_bus_creds, CredsUnref>;

// A counted reference to a message: copying takes a reference, destruction
// drops one.  adopt() takes over a reference the caller already owns.
class Message {
public:
    Message() = default;
    static Message ref(sd_bus_message *m) { return Message(sd_bus_message_ref(m)); }
    static Message adopt(sd_bus_message *m) { return Message(m); }
    Message(const Message &o) : m_(o.m_ ? sd_bus_message_ref(o.m_) : nullptr) {}
    Message(Message &&o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Message &operator=(Message o) noexcept
    {
        std::swap(m_, o.m_);
        return *this;
    }
    ~Message() { sd_bus_message_unref(m_); }
    sd_bus_message *get() const { return m_; }
    explicit operator bool() const { return m_ != nullptr; }

private:
    explicit Message(sd_bus_message *m) : m_(m) {}
    sd_bus_message *m_ = nullptr;
};

// An sd_bus_error that frees what it holds.
class Error {
public:
    Error() = default;
    Error(const Error &) = delete;
    Error &operator=(const Error &) = delete;
    ~Error() { sd_bus_error_free(&e_); }
    sd_bus_error *get() { return &e_; }
    const char *name() const { return e_.name; }
    const char *message() const { return e_.message ? e_.message : ""; }
    bool is_set() const { return sd_bus_error_is_set(&e_) != 0; }

private:
    sd_bus_error e_{}; // SD_BUS_ERROR_NULL, without its compound literal
};

} // namespace sdbus
