// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// --control's lines as a unit: one session of lines on one machine, each
// with what it answers and what it leaves; a refused line changes nothing.
#include "control.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using sim::Slot;

TEST(Control, ASessionOfLines)
{
    sim::Firmware fw;
    const struct Step {
        const char *line;
        bool ok;
        const char *why; // a part of the reason, when refused
        std::uint64_t wait;
        bool changed;
        std::uint32_t docking_word1; // afterwards
        std::size_t rules;           // afterwards
    } steps[] = {
        {"docking.word1 = 0x1234", true, "", 0, true, 0x1234, 0},
        {"  docking.wWord1 = 0x42  ", true, "", 0, true, 0x42, 0},
        {"docking.fExtraBit0 = 3", false, "must be true or false", 0, false, 0x42, 0},
        {"docking.nothing = 1", false, "nothing", 0, false, 0x42, 0},
        {"word1 = 1", false, "", 0, false, 0x42, 0},
        {"[docking]", false, "", 0, false, 0x42, 0},
        {"", false, "empty line", 0, false, 0x42, 0},
        {"fail 0x22:0#1=errno:5", true, "", 0, true, 0x42, 1},
        {"fail 0x10:1=status:0x84", true, "", 0, true, 0x42, 2},
        {"fail 0x22:0=errno:0", false, "errno", 0, false, 0x42, 2},
        {"clear 0x10:1=status:0x90", false, "no such fault rule", 0, false, 0x42, 2},
        {"clear 0x10:1=status:0x84", true, "", 0, true, 0x42, 1},
        {"clear", true, "", 0, true, 0x42, 0},
        {"wait 3", true, "", 3, false, 0x42, 0},
        {"wait 0", false, "1 or more", 0, false, 0x42, 0},
        {"wait many", false, "1 or more", 0, false, 0x42, 0},
        {"show now", false, "show takes nothing", 0, false, 0x42, 0},
        {"device.mode = 0o600", false, "set before the run", 0, false, 0x42, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.line);
        const sim::ControlResult r = sim::apply_control(fw, s.line);
        EXPECT_EQ(r.ok, s.ok) << r.why;
        if (!s.ok) {
            EXPECT_NE(r.why.find(s.why), std::string::npos) << r.why;
        }
        EXPECT_EQ(r.wait, s.wait);
        EXPECT_EQ(r.changed, s.changed);
        EXPECT_EQ(fw.machine()[Slot::docking].word1, s.docking_word1);
        EXPECT_EQ(fw.faults().size(), s.rules);
    }
    // show prints the machine as a profile, which reads back as it.
    const sim::ControlResult shown = sim::apply_control(fw, "show");
    ASSERT_TRUE(shown.ok);
    EXPECT_NE(shown.text.find("[docking]"), std::string::npos);
    EXPECT_NE(shown.text.find("0x0042"), std::string::npos) << shown.text;
}

} // namespace
