// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "layers.hpp"

namespace svc {

// Builds the wanted settings by laying each layer over the result so far with overlay(), beginning
// with an empty Changes, so the order of the add() calls is the order of precedence. A layer that
// sets nothing is skipped and leaves no name in the result. describe() turns a Changes into one
// line of text.
Wanted compose(const Changes &saved, const Config &config, const Circumstances &now)
{
    Wanted w;
    const auto add = [&w](const char *name, const Changes &layer) {
        if (layer.empty())
            return;
        w.changes = overlay(w.changes, layer);
        w.layers.emplace_back(name);
    };
    add("saved", saved);
    // The first test asks whether the source is known, the dereference which one it is: a known
    // false picks on_ac.
    if (config.apply_on_power_change && now.on_battery)
        add(*now.on_battery ? "on-battery" : "on-ac", *now.on_battery ? config.on_battery : config.on_ac);
    if (config.follow_power_profile)
        for (unsigned i = 0; i < 3; ++i)
            if (now.profile == profile_names[i])
                add(("profile:" + now.profile).c_str(), config.profile[i]);
    return w;
}

std::string describe(const Changes &c)
{
    std::string text;
    const auto put = [&text](const char *key, const std::string &value) {
        text += (text.empty() ? "" : " ") + std::string(key) + "=" + value;
    };
    for (unsigned i = 0; i < 2; ++i)
        if (c.power[i])
            put(power_key[i], std::to_string(*c.power[i]));
    for (unsigned i = 0; i < 6; ++i)
        if (c.item[i])
            put(item_key[i], *c.item[i] ? "on" : "off");
    return text;
}

} // namespace svc
