// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// --replay: answers each request from a recorded trace.  In the strict
// order the Nth request must be the Nth recorded one byte for byte (the
// caller's pid and descriptor may differ); in any order it is the first
// recorded request not yet used that has the same bytes.  It then gets the
// recorded reply and outcome.  Pure: the messages go to a sink of the
// caller's.
#pragma once

#include "responder.hpp"
#include "trace.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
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
    enum Order : std::uint8_t { strict, any };

    Replay(std::vector<trace::Entry> entries, Report report, Order order = strict);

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
    Outcome diverge(const std::string &what);
    std::string expected() const;
    // The entry that answers a request (nullptr for an unreadable block),
    // or entries_.size().
    std::size_t match(const smapi_block *block) const;
    std::string departure(const smapi_block *block) const;

    // A request's bytes, or none for a block that could not be read.
    struct Key {
        std::uint64_t half[2];
        bool unreadable;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key &k) const
        {
            return std::hash<std::uint64_t>()(k.half[0] * 0x9E3779B97F4A7C15ULL ^ k.half[1]) ^ k.unreadable;
        }
    };
    static Key key_of(const smapi_block *block);
    static Key key_of(const trace::Entry &e);
    void use(std::size_t i);

    std::vector<trace::Entry> entries_;
    std::vector<bool> used_;
    // In any order: the first unused entry of each request's bytes (the
    // key: the 16 bytes, or "" for a block that could not be read), and
    // after each entry the next one with the same bytes.  O(1) a request.
    std::unordered_map<Key, std::size_t, KeyHash> first_;
    std::vector<std::size_t> next_same_;
    Report report_;
    Order order_;
    std::size_t made_ = 0; // requests so far
    std::size_t next_ = 0; // the first entry not used
    bool diverged_ = false;
};

} // namespace sim
