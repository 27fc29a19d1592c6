// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// --replay: answers each request from a recorded trace, in order.  The Nth
// request must be the Nth recorded one byte for byte (the caller's pid and
// descriptor may differ); it then gets the recorded reply and outcome.
// Pure: the messages go to a sink of the caller's.
#pragma once

#include "responder.hpp"
#include "trace.hpp"

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// The errno of a request that departs from the trace, and every request
// after it.
inline constexpr int replay_errno = EPROTO;

// The simulator's exit status when the run departed from the trace.
inline constexpr int exit_replay_diverged = 123;

class Replay final : public Responder {
public:
    using Report = std::function<void(const std::string &)>;

    Replay(std::vector<trace::Entry> entries, Report report)
        : entries_(std::move(entries)), report_(std::move(report)) {}

    // Answers one request in place, as Firmware::call does: on return block
    // holds the recorded reply, or is unchanged after a divergence.
    Outcome call(smapi_block &block) override;

    // A request whose block could not be read.
    Outcome unreadable() override;

    // At the end of the run: reports recorded requests that were not made.
    // True when the run followed the trace to its end.
    bool finish();

    bool diverged() const { return diverged_; }

private:
    Outcome diverge(const std::string &expected, const std::string &got);
    std::string expected() const;

    std::vector<trace::Entry> entries_;
    Report report_;
    std::size_t next_ = 0; // index of the entry the next request must match
    bool diverged_ = false;
};

} // namespace sim
