// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "verdict.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace sim {

Verdict verdict_of(const Outcome &o)
{
    switch (o.kind) {
    case Outcome::ok: return Verdict::returns(0);
    case Outcome::status: return Verdict::fails(SMAPI_ERRNO_STATUS);
    case Outcome::error: return Verdict::fails(static_cast<int>(o.value));
    case Outcome::ret: return Verdict::returns(o.value);
    case Outcome::efault: return Verdict::fails(EFAULT);
    }
    return Verdict::fails(EFAULT);
}

Span reply_span(const smapi_block &req, const smapi_block &reply, bool whole)
{
    const auto *a = reinterpret_cast<const unsigned char *>(&req);
    const auto *b = reinterpret_cast<const unsigned char *>(&reply);
    std::size_t first = 0, end = sizeof reply;
    if (!whole) {
        while (first < end && a[first] == b[first])
            ++first;
        while (end > first && a[end - 1] == b[end - 1])
            --end;
    }
    return {first, end};
}

} // namespace sim
