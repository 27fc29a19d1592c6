// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Suggestions for a mistyped word, without a command-line library: the
// simulator parses its few options itself and words its errors alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// Edits (insertion, deletion, substitution, swap of neighbours) from a to b.
inline std::size_t edit_distance(std::string_view a, std::string_view b)
{
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "; did you mean 'CANDIDATE'?" for the one candidate closest to word, if it
// is close (two edits, one for a short word) and no other is as close; else
// "".  Words of one or two letters ("-x", "of") are too short to guess from.
inline std::string did_you_mean(std::string_view word, const std::vector<std::string> &candidates)
{
    if (word.size() - std::min(word.find_first_not_of('-'), word.size()) < 3)
        return {};
    const std::size_t limit = word.size() <= 3 ? 1 : 2;
    std::size_t best = limit + 1;
    const std::string *pick = nullptr;
    bool tie = false;
    for (const std::string &c : candidates) {
        const std::size_t d = edit_distance(word, c);
        if (d < best) {
            best = d;
            pick = &c;
            tie = false;
        } else if (d == best) {
            tie = true;
        }
    }
    if (!pick || tie)
        return {};
    return "; did you mean '" + *pick + "'?";
}

// "a, b or c".
inline std::string either(const std::vector<std::string> &words)
{
    std::string s;
    for (std::size_t i = 0; i < words.size(); ++i)
        s += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return s;
}

} // namespace tool
