// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Fault rules on their own: the index must pick and count exactly what a
// walk over every rule in order would.
#include "faults.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using sim::Fault;
using sim::Outcome;

// The rules' meaning, spelled out: every rule with the request's function
// and sub-function counts it; the first of them that is due decides.
const Fault *walk(std::vector<Fault> &rules, std::uint8_t fn, std::uint8_t sub)
{
    const Fault *due = nullptr;
    for (Fault &f : rules) {
        if (f.function != fn || f.subfunction != sub)
            continue;
        ++f.seen;
        if (!due && (f.nth == 0 || f.nth == f.seen))
            due = &f;
    }
    return due;
}

TEST(Faults, IndexAgreesWithAWalkOverEveryRule)
{
    std::mt19937 rng(9);
    // Few distinct requests, so that keys repeat, and the extremes of the
    // key range, where a search goes wrong first.
    const std::uint8_t fns[] = {0x00, 0x10, 0x22, 0xFF}, subs[] = {0, 1, 0xFF};
    for (int round = 0; round < 50; ++round) {
        std::vector<Fault> rules;
        const int count = static_cast<int>(rng() % 40);
        for (int i = 0; i < count; ++i) {
            Fault f;
            f.function = fns[rng() % 4];
            f.subfunction = subs[rng() % 3];
            f.nth = rng() % 4; // 0: every request
            f.effect = {Outcome::error, static_cast<std::uint32_t>(i + 1)}; // names the rule
            rules.push_back(f);
        }
        sim::Faults indexed(rules);
        std::vector<Fault> reference = rules;
        for (int r = 0; r < 60; ++r) {
            const std::uint8_t fn = fns[rng() % 4], sub = subs[rng() % 3];
            const Fault *got = indexed.match(fn, sub), *want = walk(reference, fn, sub);
            ASSERT_EQ(got == nullptr, want == nullptr) << "round " << round << " request " << r;
            if (want) {
                ASSERT_EQ(got->effect, want->effect) << "round " << round << " request " << r;
            }
        }
        EXPECT_EQ(indexed.rules(), reference) << "every rule counted as the walk counts, in its place";
    }
}

TEST(Faults, NoRules)
{
    sim::Faults none;
    EXPECT_EQ(none.match(0, 0), nullptr);
    EXPECT_TRUE(none.rules().empty());
}

} // namespace
