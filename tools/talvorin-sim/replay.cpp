// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "replay.hpp"

#include "number.hpp"
#include "records.hpp"

#include <algorithm>
#include <utility>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// A recorded request whose block the simulator could not read.
bool unreadable_entry(const trace::Entry &e)
{
    // An efault entry whose value is efault_unwritten counts as readable here, so it is matched by
    // its request bytes like an ordinary entry.
    return e.outcome.kind == Outcome::efault && e.outcome.value != efault_unwritten;
}

using tool::hex;

// "power expenditure modes (0x22/0)": the request's label, as talvorinctl
// dump names it, and its numbers.
std::string request_name(const smapi_block &b)
{
    // Stays in place when no case below finds a label; the function and sub-function numbers added
    // at the end still identify the request.
    std::string_view label = "unknown request";
    unsigned kind = 0;
    if (const tool::ReadRequest *r = tool::answering(b, &kind)) {
        label = r->label;
    } else if (b.subfunction == SMAPI_SUB_WRITE && b.function == SMAPI_FN_DISPLAY) {
        label = "display state change";
    } else if (b.subfunction == SMAPI_SUB_WRITE && b.function == SMAPI_FN_POWER) {
        label = "power expenditure mode change";
    } else {
        for (const tool::ReadRequest &row : tool::read_requests)
            if (row.function == b.function && row.subfunction == b.subfunction) {
                label = row.label; // a selector no row has: the first of its kind
                break;
            }
    }
    return std::string(label) + " (" + hex(b.function, 2) + "/" + std::to_string(b.subfunction) + ")";
}

// "expected word1 0x0202, got 0x0002; ...": every field of two requests of
// the same function and sub-function that differs.
std::string field_differences(const smapi_block &want, const smapi_block &got)
{
    // function and subfunction have no row, because callers pass only pairs that same_request
    // accepts. digits is the width in hex digits that a value is printed with.
    const struct {
        const char *name;
        std::uint32_t a, b;
        int digits;
    } fields[] = {
        {"status", want.status, got.status, 2},   {"extra", want.extra, got.extra, 2},
        {"word1", want.word1, got.word1, 4},      {"word2", want.word2, got.word2, 4},
        {"word3", want.word3, got.word3, 4},      {"dword4", want.dword4, got.dword4, 8},
        {"dword5", want.dword5, got.dword5, 8},
    };
    std::string s;
    for (const auto &f : fields)
        if (f.a != f.b)
            s += std::string(s.empty() ? "" : "; ") + "expected " + f.name + " " + hex(f.a, f.digits) + ", got " +
                 hex(f.b, f.digits);
    return s;
}

bool same_request(const smapi_block &a, const smapi_block &b)
{
    return a.function == b.function && a.subfunction == b.subfunction;
}

} // namespace

Replay::Key Replay::key_of(const smapi_block *block)
{
    // The flag keeps an unreadable request apart from a readable block whose bytes are all zero,
    // since both have zero halves.
    Key k{{0, 0}, block == nullptr};
    if (block)
        std::memcpy(k.half, block, sizeof k.half);
    return k;
}

// The recorded bytes of an unreadable entry are ignored, so all such entries share one key and are
// used up in trace order.
Replay::Key Replay::key_of(const trace::Entry &e) { return unreadable_entry(e) ? key_of(nullptr) : key_of(&e.req); }

// used_ takes its size from the member entries_, not from the moved parameter; this relies on
// entries_ being declared before used_ in the class.
Replay::Replay(std::vector<trace::Entry> entries, Report report, Order order)
    : entries_(std::move(entries)), used_(entries_.size(), false), report_(std::move(report)), order_(order)
{
    // The strict order looks only at next_, so first_ and next_same_ stay empty and must not be
    // read in that order.
    if (order_ != any)
        return;
    // entries_.size() stands for "no later entry with these bytes".
    next_same_.assign(entries_.size(), entries_.size());
    std::unordered_map<Key, std::size_t, KeyHash> last;
    last.reserve(entries_.size());
    first_.reserve(entries_.size());
    // last holds the newest entry seen for each key, and a repeat is linked from it. Entries A, B,
    // A give first_ A:0, B:1 and next_same_ 2, 3, 3.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Key key = key_of(entries_[i]);
        const auto [at, fresh] = last.try_emplace(key, i);
        if (fresh)
            first_.emplace(key, i);
        else
            next_same_[std::exchange(at->second, i)] = i;
    }
}

// Marks entry i as answered. i must come from match(): the index below moves on from i as the
// first unused entry of its key.
void Replay::use(std::size_t i)
{
    used_[i] = true;
    // In any order next_ may lag and then jump: with entry 1 used first it stays at 0, and using
    // entry 0 moves it to 2. So next_ reaches the end only when every entry is used.
    while (next_ < entries_.size() && used_[next_])
        ++next_;
    if (order_ == any) {
        // Entries of one key are used in their order: i is the first.
        const Key key = key_of(entries_[i]);
        // A key with no entries left is removed, so match() finds nothing for a further request
        // with the same bytes.
        if (next_same_[i] == entries_.size())
            first_.erase(key);
        else
            first_[key] = next_same_[i];
    }
}

std::string Replay::expected() const
{
    if (next_ >= entries_.size())
        return "none (the trace has " + std::to_string(entries_.size()) +
               (entries_.size() == 1 ? " request)" : " requests)");
    const trace::Entry &e = entries_[next_];
    return unreadable_entry(e) ? "a block that could not be read" : request_name(e.req);
}

std::size_t Replay::match(const smapi_block *block) const
{
    // A null block fits only an unreadable entry, and a readable block never fits one, even if the
    // recorded bytes are the same.
    const auto fits = [block](const trace::Entry &e) {
        return block ? !unreadable_entry(e) && std::memcmp(&e.req, block, sizeof *block) == 0 : unreadable_entry(e);
    };
    if (order_ == strict)
        return next_ < entries_.size() && fits(entries_[next_]) ? next_ : entries_.size();
    const auto at = first_.find(key_of(block));
    return at == first_.end() ? entries_.size() : at->second;
}

// What is wrong with a request that nothing answers.
std::string Replay::departure(const smapi_block *block) const
{
    const std::string got = block ? request_name(*block) : "a block that could not be read";
    // With the same function and sub-function the differing fields are listed; otherwise the two
    // requests are only named.
    if (order_ == strict) {
        if (block && next_ < entries_.size() && !unreadable_entry(entries_[next_]) &&
            same_request(entries_[next_].req, *block))
            return ", " + got + ": " + field_differences(entries_[next_].req, *block);
        return ": expected " + expected() + ", got " + got;
    }
    // Any order: the nearest thing the trace has left, a request of the
    // same function and sub-function.
    for (std::size_t i = next_; block && i < entries_.size(); ++i)
        if (!used_[i] && !unreadable_entry(entries_[i]) && same_request(entries_[i].req, *block))
            return ", " + got + ": no unused request of the trace is the same; the first of its kind (line " +
                   std::to_string(entries_[i].line) + "): " + field_differences(entries_[i].req, *block);
    // Reached for an unreadable block too, as the loop above does not run for a null block.
    const std::size_t left = static_cast<std::size_t>(std::count(used_.begin(), used_.end(), false));
    return ": got " + got + ", which none of the " + std::to_string(left) + " unused requests of the trace is";
}

// Callers count the request in made_ first, so the number in the message starts at 1. what carries
// its own leading punctuation. Once diverged_ is set, call(), unreadable() and finish() return
// early, so one run reports at most one divergence.
Outcome Replay::diverge(const std::string &what)
{
    diverged_ = true;
    report_("replay: request " + std::to_string(made_) + what);
    return {Outcome::error, replay_errno};
}

Outcome Replay::call(smapi_block &block)
{
    if (diverged_)
        return {Outcome::error, replay_errno};
    ++made_;
    // Matching needs the request's bytes, so it comes before block is overwritten with the reply.
    const std::size_t i = match(&block);
    if (i == entries_.size())
        return diverge(departure(&block));
    use(i);
    block = entries_[i].reply;
    // The recorded outcome is what the caller sees: a status stands in
    // byte 0, whatever the recorded reply holds there.
    if (entries_[i].outcome.kind == Outcome::status)
        block.status = static_cast<std::uint8_t>(entries_[i].outcome.value);
    return entries_[i].outcome;
}

Outcome Replay::unreadable()
{
    if (diverged_)
        return {Outcome::error, replay_errno};
    // Unreadable requests share the numbering and, in the strict order, the sequence with readable
    // ones.
    ++made_;
    const std::size_t i = match(nullptr);
    if (i == entries_.size())
        return diverge(departure(nullptr));
    use(i);
    return {Outcome::efault, 0};
}

bool Replay::finish()
{
    if (diverged_)
        return false;
    // Holds for both orders, since next_ passes an entry only once it is used.
    if (next_ == entries_.size())
        return true;
    const std::size_t last = entries_.size();
    const std::size_t left = static_cast<std::size_t>(std::count(used_.begin(), used_.end(), false));
    std::string why;
    // In any order the leftovers may be scattered, so they are counted. In the strict order they
    // are the tail from next_: with 3 of 5 used, "requests 4 to 5 of 5 were left over".
    if (order_ == any)
        why = left == 1 ? "1 of " + std::to_string(last) + " recorded requests was left over"
                        : std::to_string(left) + " of " + std::to_string(last) + " recorded requests were left over";
    else if (next_ + 1 == last)
        why = "request " + std::to_string(last) + " of " + std::to_string(last) + " was left over";
    else
        why = "requests " + std::to_string(next_ + 1) + " to " + std::to_string(last) + " of " +
              std::to_string(last) + " were left over";
    // The report is numbered as the request that did not come: after 3 requests it says "request
    // 4: expected ..., got none". diverge() also makes a second finish() return false without
    // another message.
    ++made_;
    diverge(": expected " + expected() + ", got none (" + why + ")");
    return false;
}

} // namespace sim
