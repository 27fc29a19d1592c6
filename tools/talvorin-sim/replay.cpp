// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "replay.hpp"

#include <cstring>

namespace sim {

namespace {

// A recorded request whose block the simulator could not read.
bool unreadable_entry(const trace::Entry &e)
{
    return e.outcome.kind == Outcome::efault && e.outcome.value != efault_unwritten;
}

} // namespace

std::string Replay::expected() const
{
    if (next_ >= entries_.size())
        return "none (the trace has " + std::to_string(entries_.size()) +
               (entries_.size() == 1 ? " request)" : " requests)");
    const trace::Entry &e = entries_[next_];
    return unreadable_entry(e) ? "a block that could not be read" : trace::hex(e.req);
}

Outcome Replay::diverge(const std::string &expected, const std::string &got)
{
    diverged_ = true;
    report_("replay: request " + std::to_string(next_ + 1) + ": expected " + expected + ", got " + got);
    return {Outcome::error, replay_errno};
}

Outcome Replay::call(smapi_block &block)
{
    if (diverged_)
        return {Outcome::error, replay_errno};
    if (next_ >= entries_.size() || unreadable_entry(entries_[next_]) ||
        std::memcmp(&entries_[next_].req, &block, sizeof block) != 0)
        return diverge(expected(), trace::hex(block));
    const trace::Entry &e = entries_[next_++];
    block = e.reply;
    return e.outcome;
}

Outcome Replay::unreadable()
{
    if (diverged_)
        return {Outcome::error, replay_errno};
    if (next_ >= entries_.size() || !unreadable_entry(entries_[next_]))
        return diverge(expected(), "a block that could not be read");
    ++next_;
    return {Outcome::efault, 0};
}

bool Replay::finish()
{
    if (diverged_)
        return false;
    if (next_ == entries_.size())
        return true;
    const std::size_t first = next_ + 1, last = entries_.size();
    const std::string left = first == last ? "request " + std::to_string(last) + " of " + std::to_string(last) +
                                                 " was left over"
                                           : "requests " + std::to_string(first) + " to " + std::to_string(last) +
                                                 " of " + std::to_string(last) + " were left over";
    diverge(expected(), "none (" + left + ")");
    return false;
}

} // namespace sim
