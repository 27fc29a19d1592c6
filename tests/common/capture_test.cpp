// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The standard output capture: what printf wrote during a call, that call's
// only, and the real standard output as it was.
#include "capture.hpp"
#include "talvorin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Checks that a capture returns the callable's result, fills the string with just that call's
// output and restores stdout, also when captures nest, and that text splits into lines without an
// extra empty one after a final newline.
TEST(Capture, EachCallGetsWhatItPrintedAndNothingOlder)
{
    FILE *const real = stdout;
    // The 5001-byte text comes first, so that a leftover from it would show in the shorter and
    // empty ones after it.
    const struct {
        std::string printed;
    } cases[] = {{std::string(5000, 'x') + "\n"}, {"short\n"}, {""}, {"two\nlines"}};
    for (const auto &c : cases) {
        std::string text;
        const int rc = tool::captured(text, [&] { return std::printf("%s", c.printed.c_str()) < 0 ? -1 : 7; });
        EXPECT_EQ(rc, 7);
        EXPECT_EQ(text, c.printed);
        EXPECT_EQ(stdout, real);
    }
}

TEST(Capture, TheLibrarysWarningIsCaptured)
{
    std::string text;
    tool::captured(text, [] { return byte_of_bcd8(0x1A); });
    EXPECT_EQ(text, std::string(szTalvorinName) +
                        ": Warning: value 0x1a which is supposed to be in BCD format is not; not converting.\n");
}

TEST(Capture, ANestedCaptureLeavesTheOuterOne)
{
    std::string outer, inner;
    // An inner capture passes its output through to the outer one, so b lands between a and c
    // while inner ends up empty.
    tool::captured(outer, [&] {
        std::printf("a");
        tool::captured(inner, [] { return std::printf("b"); });
        return std::printf("c");
    });
    EXPECT_EQ(outer, "abc");
    EXPECT_EQ(inner, "");
}

TEST(Capture, LinesOf)
{
    EXPECT_EQ(tool::lines_of(""), std::vector<std::string>{});
    EXPECT_EQ(tool::lines_of("a\nb\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tool::lines_of("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
}

} // namespace
