// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The settings layers: which layers count, in which order, and that each
// names only its own keys.
#include "layers.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

using svc::Changes;
using svc::Config;

// An empty optional leaves a setting unnamed, which differs from 0: power({}, 0) sets high to 0
// and says nothing about low.
Changes power(std::optional<std::uint32_t> low, std::optional<std::uint32_t> high)
{
    Changes c;
    c.power = {low, high};
    return c;
}

// Takes its Changes by value, so the caller's copy stays as it was and calls can wrap power()
// directly.
Changes with_item(Changes c, unsigned item, bool on)
{
    c.item[item] = on;
    return c;
}

// Saved: low 0.  Battery: high 0, item 0 off.  AC: high 2.
// power-saver: high 0, item 1 off.  performance: low 2, high 2.  balanced: none.
Config config(bool power_change, bool follow)
{
    // The profile slots are 0 for power-saver, 1 for balanced and 2 for performance; slot 1 stays
    // empty for the row without a section.
    Config cfg;
    cfg.apply_on_power_change = power_change;
    cfg.follow_power_profile = follow;
    cfg.on_battery = with_item(power({}, 0), 0, false);
    cfg.on_ac = power({}, 2);
    cfg.profile[0] = with_item(power({}, 0), 1, false);
    cfg.profile[2] = power(2, 2);
    return cfg;
}

// An on_battery of nullopt means the power source is unknown, and layers lists the expected names
// from the lowest layer to the highest.
struct Row {
    const char *what;
    bool power_change, follow;
    std::optional<bool> on_battery;
    const char *profile;
    Changes want;
    std::vector<std::string> layers;
};

TEST(Layers, ComposeTable)
{
    const Changes saved = power(0, {});
    // In "profile over AC", saved gives low 0, AC gives high 2, then power-saver replaces high
    // with 0 and turns item 1 off. AC stays listed although its only setting was overridden.
    const Row rows[] = {
        {"saved alone", false, false, true, "performance", power(0, {}), {"saved"}},
        {"battery over saved", true, false, true, "", with_item(power(0, 0), 0, false), {"saved", "on-battery"}},
        {"AC over saved", true, false, false, "", power(0, 2), {"saved", "on-ac"}},
        {"power source unknown", true, true, std::nullopt, "", power(0, {}), {"saved"}},
        {"profile over AC", true, true, false, "power-saver", with_item(power(0, 0), 1, false),
         {"saved", "on-ac", "profile:power-saver"}},
        {"profile names low and high", true, true, true, "performance", with_item(power(2, 2), 0, false),
         {"saved", "on-battery", "profile:performance"}},
        {"a profile without a section", true, true, false, "balanced", power(0, 2), {"saved", "on-ac"}},
        {"a profile nobody knows", true, true, false, "turbo", power(0, 2), {"saved", "on-ac"}},
        {"no daemon", false, true, false, "", power(0, {}), {"saved"}},
        {"not following", false, false, false, "power-saver", power(0, {}), {"saved"}},
    };
    for (const Row &row : rows) {
        // Names the row in a failure message, since every row shares the same two expectations.
        SCOPED_TRACE(row.what);
        const svc::Wanted w =
            svc::compose(saved, config(row.power_change, row.follow), {row.on_battery, row.profile});
        EXPECT_EQ(w.changes, row.want) << svc::describe(w.changes);
        EXPECT_EQ(w.layers, row.layers);
    }
}

TEST(Layers, EmptyLayersAreNotListed)
{
    Config cfg;
    cfg.follow_power_profile = true;
    cfg.profile[1] = power({}, 1);
    // Nothing is saved and the AC section was not filled in, so only the profile layer may be
    // named.
    const svc::Wanted w = svc::compose({}, cfg, {false, "balanced"});
    EXPECT_EQ(w.layers, std::vector<std::string>{"profile:balanced"});
    EXPECT_EQ(w.changes, power({}, 1));
    EXPECT_TRUE(svc::compose({}, Config{}, {true, ""}).layers.empty());
}

TEST(Layers, DescribeNamesEachSetting)
{
    EXPECT_EQ(svc::describe(with_item(power({}, 2), 0, false)), "PowerModeHigh=2 DisplayItem0=off");
    EXPECT_EQ(svc::describe({}), "");
}

TEST(Layers, ProfileSectionsInTheConfiguration)
{
    // Must be a writable array, because mkstemp replaces the X characters in place with the name
    // it created.
    char path[] = "/tmp/talvorind-layers-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before load_config reads it.
        std::ofstream(path) << "[Apply]\nFollowPowerProfile=yes\n[power-saver]\nPowerModeHigh=0\n"
                               "[performance]\nPowerModeLow=2\nDisplayItem3=on\n";
    }
    const auto cfg = svc::load_config(path);
    // ASSERT stops the test before the std::get below could throw, and the message's own std::get
    // runs only on failure, when the error is what the variant holds.
    ASSERT_TRUE(std::holds_alternative<Config>(cfg)) << std::get<svc::FileError>(cfg).text();
    const Config &c = std::get<Config>(cfg);
    EXPECT_TRUE(c.follow_power_profile);
    EXPECT_EQ(c.profile[0], power({}, 0));
    EXPECT_TRUE(c.profile[1].empty());
    EXPECT_EQ(c.profile[2], with_item(power(2, {}), 3, true));
    {
        // Opening the stream again truncates the file, so none of the first configuration remains.
        std::ofstream(path) << "[Apply]\nFollowPowerProfile=yes\n[Balanced]\nPowerModeHigh=1\n";
    }
    const auto bad = svc::load_config(path);
    ASSERT_TRUE(std::holds_alternative<svc::FileError>(bad));
    // The error points at the [Balanced] header, the third line: section names are case-sensitive.
    EXPECT_EQ(std::get<svc::FileError>(bad).line, 3u);
    std::remove(path);
}

} // namespace
