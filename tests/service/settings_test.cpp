// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorind's files apart from the bus: the saved settings and the
// configuration read whole or refused at their line, and the state file
// read back as it was written.
#include "settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using svc::Changes;
using svc::Config;
using svc::FileError;

// Google Test builds a new Files object for each TEST_F, so every test works in a directory of its
// own, made in SetUp and removed with its contents in TearDown.
class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so the template has to be a writable array and
        // not a pointer to a string literal.
        char dir[] = "/tmp/talvorind-settings-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // Opening the stream truncates an existing file of that name, so the loops below can reuse one
    // name and still load only the current case's text.
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir_ + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller hands its path to a loader.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

// Builds an expected value: nullopt leaves a power mode unset, and items not listed stay as in
// Changes{}. For example, changes(0, {}, {{5, true}}) stands for PowerModeLow=0 with
// DisplayItem5=on.
Changes changes(std::optional<std::uint32_t> low, std::optional<std::uint32_t> high,
                std::initializer_list<std::pair<unsigned, bool>> items = {})
{
    Changes c;
    c.power = {low, high};
    for (const auto &[i, on] : items)
        c.item[i] = on;
    return c;
}

TEST_F(Files, SavedSettingsReadWholeOrRefusedAtTheirLine)
{
    const struct {
        const char *text;
        std::optional<Changes> want; // nullopt: refused
        unsigned line;
        const char *reason;
    } cases[] = {
        {"", Changes{}, 0, ""},
        {"# only a comment\n\n", Changes{}, 0, ""},
        {"PowerModeLow=0\nDisplayItem5=on\n", changes(0, {}, {{5, true}}), 0, ""},
        {"  PowerModeHigh = 2  \n; comment\nDisplayItem0=off\n", changes({}, 2, {{0, false}}), 0, ""},
        {"PowerModeLow=0\nPowerModeLow=2\n", std::nullopt, 2, "PowerModeLow given twice"},
        {"DisplayItem3=on\nDisplayItem3=on\n", std::nullopt, 2, "DisplayItem3 given twice"},
        {"PowerModeLow=3\n", std::nullopt, 1, "PowerModeLow: a power mode is 0, 1 or 2, not '3'"},
        {"PowerModeLow=01\n", std::nullopt, 1, "PowerModeLow: a power mode is 0, 1 or 2, not '01'"},
        {"DisplayItem1=yes\n", std::nullopt, 1, "DisplayItem1: a display item is on or off, not 'yes'"},
        {"\nDisplayItem6=on\n", std::nullopt, 2, "unknown setting 'DisplayItem6'"},
        {"garbage\n", std::nullopt, 1, "expected KEY=VALUE, got 'garbage'"},
        {"=1\n", std::nullopt, 1, "a value without a key"},
        {"PowerModeLow=0\nPowerMo", std::nullopt, 0, "cut short (no newline at the end)"},
        {"PowerModeLow=0\n[Apply]\n", std::nullopt, 2, "expected KEY=VALUE, got '[Apply]'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = svc::load_state(write("settings", c.text));
        if (c.want) {
            // The streamed std::get<FileError> runs only when the assertion fails; on a successful
            // load it would throw, as the variant then holds Changes.
            ASSERT_TRUE(std::holds_alternative<Changes>(got)) << std::get<FileError>(got).text();
            EXPECT_EQ(std::get<Changes>(got), *c.want);
        } else {
            // ASSERT rather than EXPECT, because the std::get that follows would throw on the
            // other alternative.
            ASSERT_TRUE(std::holds_alternative<FileError>(got));
            const FileError &e = std::get<FileError>(got);
            EXPECT_EQ(e.line, c.line);
            EXPECT_EQ(e.reason, c.reason);
        }
    }
}

TEST_F(Files, SavedSettingsReadBackAsWritten)
{
    for (const Changes &c : {Changes{}, changes(0, 2), changes({}, 1, {{0, true}, {5, false}}),
                             changes(2, 0, {{0, true}, {1, false}, {2, true}, {3, false}, {4, true}, {5, true}})}) {
        const std::string path = dir_ + "/settings";
        // nullopt means the write succeeded. From the second round on, the path already exists, so
        // replacing a file is exercised as well as creating one.
        ASSERT_EQ(svc::replace_file(path, svc::format_state(c)), std::nullopt);
        const auto got = svc::load_state(path);
        ASSERT_TRUE(std::holds_alternative<Changes>(got)) << std::get<FileError>(got).text();
        EXPECT_EQ(std::get<Changes>(got), c);
    }
}

TEST_F(Files, ConfigurationReadWholeOrRefusedAtItsLine)
{
    // A missing file is the defaults.
    const auto missing = svc::load_config(dir_ + "/none.conf");
    ASSERT_TRUE(std::holds_alternative<Config>(missing));
    EXPECT_TRUE(std::get<Config>(missing).apply_on_start);
    EXPECT_FALSE(std::get<Config>(missing).apply_on_power_change);

    const auto good = svc::load_config(write("good.conf", "[Apply]\nOnStart=no\nOnPowerChange=yes\n"
                                                          "FollowPowerProfile=true\n[OnBattery]\nPowerModeHigh=0\n"
                                                          "[OnAC]\nDisplayItem2=on\n[performance]\nPowerModeLow=2\n"));
    ASSERT_TRUE(std::holds_alternative<Config>(good)) << std::get<FileError>(good).text();
    const Config &cfg = std::get<Config>(good);
    EXPECT_FALSE(cfg.apply_on_start);
    // good.conf doesn't mention resume, so this checks that a key left out of a present [Apply]
    // section keeps its default.
    EXPECT_TRUE(cfg.apply_on_resume);
    EXPECT_TRUE(cfg.apply_on_power_change);
    EXPECT_TRUE(cfg.follow_power_profile);
    EXPECT_EQ(cfg.on_battery, changes({}, 0));
    EXPECT_EQ(cfg.on_ac, changes({}, {}, {{2, true}}));
    // The [performance] section lands at index 2; index 0, whose section the file doesn't have,
    // must stay empty.
    EXPECT_EQ(cfg.profile[2], changes(2, {}));
    EXPECT_EQ(cfg.profile[0], Changes{});

    const struct {
        const char *text;
        unsigned line;
        const char *reason_starts;
    } refused[] = {
        {"OnStart=yes\n", 1, "'OnStart' before any section"},
        {"[Apply]\nOnStart=perhaps\n", 2, "OnStart: expected yes or no, not 'perhaps'"},
        {"[Apply]\nOnSuspend=yes\n", 2, "unknown key 'OnSuspend' in [Apply]"},
        {"# c\n\n[Elsewhere]\n", 3, "unknown section [Elsewhere]"},
        {"[Apply\n", 1, "a section header ends with ']'"},
        {"[OnAC]\nPowerModeHigh=3\n", 2, "PowerModeHigh: a power mode is 0, 1 or 2, not '3'"},
        {"[balanced]\nOnStart=yes\n", 2, "unknown setting 'OnStart' in [balanced]"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.text);
        const auto got = svc::load_config(write("bad.conf", c.text));
        ASSERT_TRUE(std::holds_alternative<FileError>(got));
        const FileError &e = std::get<FileError>(got);
        EXPECT_EQ(e.line, c.line);
        // rfind with position 0 can match only at the start, so this is a prefix test: the reason
        // may go on after the expected words.
        EXPECT_EQ(e.reason.rfind(c.reason_starts, 0), 0U) << e.reason;
        EXPECT_EQ(e.text(), e.file + ":" + std::to_string(e.line) + ": " + e.reason);
    }
}

} // namespace
