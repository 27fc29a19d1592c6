// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// What the server decides about a notification, apart from the system
// calls that carry it out: the verdict, the verdict of a request's outcome,
// the bytes of a reply written back, and a path in its normal form.  Pure.
#pragma once

#include "outcome.hpp"
#include "talvorin.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// What becomes of one notification.
struct Verdict {
    enum Kind : std::uint8_t {
        proceed, // the kernel carries the call out as if never intercepted
        value,   // the call returns val
        error,   // the call fails with errno err
        add_fd,  // the call returns a new descriptor of srcfd (atomically)
        gone,    // the caller no longer waits, or another thread answers: nothing to send
    };
    Kind kind = proceed;
    std::int64_t val = 0;
    int err = 0;
    int srcfd = -1;
    bool cloexec = false;
    bool close_src = false; // srcfd is ours to close once answered

    static Verdict to_kernel() { return {}; }
    static Verdict returns(std::int64_t v) { return {.kind = value, .val = v}; }
    static Verdict fails(int e) { return {.kind = error, .err = e}; }
    static Verdict new_fd(int src, bool close_on_exec) { return {.kind = add_fd, .srcfd = src, .cloexec = close_on_exec}; }
    // A descriptor opened for this answer alone: closed once it is sent.
    static Verdict new_own_fd(int src, bool close_on_exec)
    {
        return {.kind = add_fd, .srcfd = src, .cloexec = close_on_exec, .close_src = true};
    }
    static Verdict caller_gone() { return {.kind = gone}; }
    // Answered by a thread of its own (an open that may wait).
    static Verdict answered() { return {.kind = gone}; }
};

// What the caller's ioctl returns for a request's outcome.
Verdict verdict_of(const Outcome &o);

// The bytes [first, end) of the caller's block that a reply is written
// over: all of it (whole), or only the span of bytes that differ from the
// request, so that a firmware error changes byte 0 alone, an errno or a
// return value nothing, unless the real driver wrote more.  Empty when
// nothing differs.
struct Span {
    std::size_t first = 0;
    std::size_t end = 0;
    friend bool operator==(const Span &, const Span &) = default;
};
Span reply_span(const smapi_block &req, const smapi_block &reply, bool whole);

} // namespace sim
