// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Prints talvorinctl's record commands, in the table's order, on one line
// separated by spaces: the words that the build puts into talvorinctl's
// shell completion.
#include "records.hpp"

#include <cstdio>

int main()
{
    const char *separator = "";
    for (const tool::RecordQuery &q : tool::record_queries)
        if (!q.command.empty()) {
            std::printf("%s%.*s", separator, static_cast<int>(q.command.size()), q.command.data());
            separator = " ";
        }
    std::putchar('\n');
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
