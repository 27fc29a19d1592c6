// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// --replay-order=any: the cost of answering N requests from a trace of N,
// made in the recorded order, reversed and shuffled, against strict order
// in the recorded order.  Every run builds the replay afresh; the figures
// are medians of alternating runs, and ratios of those medians.
//
//   replay_order [N] [RUNS]      (default 100000 requests, 7 runs)
#include "replay.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    // Requests that differ in their words, as a program's many reads and
    // writes of different settings would.
    std::vector<sim::trace::Entry> entries(n);
    for (std::size_t i = 0; i < n; ++i) {
        entries[i].req.function = SMAPI_FN_POWER;
        entries[i].req.subfunction = 1;
        entries[i].req.word1 = static_cast<std::uint16_t>(i);
        entries[i].req.dword4 = static_cast<std::uint32_t>(i >> 16);
        entries[i].reply = entries[i].req;
        entries[i].line = static_cast<unsigned>(i + 2);
    }
    std::vector<std::size_t> in_order(n), reversed(n), shuffled(n);
    std::iota(in_order.begin(), in_order.end(), 0);
    std::reverse_copy(in_order.begin(), in_order.end(), reversed.begin());
    shuffled = in_order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));

    const auto time = [&](sim::Replay::Order order, const std::vector<std::size_t> &sequence) {
        sim::Replay replay(entries, [](const std::string &what) { std::fprintf(stderr, "%s\n", what.c_str()); }, order);
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i : sequence) {
            smapi_block b = entries[i].req;
            (void)replay.call(b);
        }
        const bool followed = replay.finish();
        const auto t1 = std::chrono::steady_clock::now();
        if (!followed)
            std::exit(1);
        return std::chrono::duration<double, std::milli>(t1 - t0).count();
    };
    std::vector<double> strict_ms, any_ms, reversed_ms, shuffled_ms;
    for (int r = 0; r < runs; ++r) {
        strict_ms.push_back(time(sim::Replay::strict, in_order));
        any_ms.push_back(time(sim::Replay::any, in_order));
        reversed_ms.push_back(time(sim::Replay::any, reversed));
        shuffled_ms.push_back(time(sim::Replay::any, shuffled));
    }
    const double base = median(strict_ms);
    std::printf("%zu requests, medians of %d alternating runs, ms (ratio to strict in order):\n", n, runs);
    std::printf("  strict, in order %.2f   any, in order %.2f (%.2fx)   any, reversed %.2f (%.2fx)   "
                "any, shuffled %.2f (%.2fx)\n",
                base, median(any_ms), median(any_ms) / base, median(reversed_ms), median(reversed_ms) / base,
                median(shuffled_ms), median(shuffled_ms) / base);
    return 0;
}
