// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Profiles as both tools write them (talvorin-sim --save and control's
// show, talvorinctl dump): one writer, so that a saved state and a capture
// read and edit alike.
#pragma once

#include "requests.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tool {

// "\n[TABLE]\n", the raw words, then the fields by name as a comment whose
// lines uncomment into keys of the table ("#   low  = 1" → "low = 1"); a
// field whose value has no form by name is shown with ':' instead.
std::string profile_table(std::string_view table, const Words &w);

// "\n[[fail]]\n" and its keys.  kind is status, errno or return; nth 0 is
// left out.
std::string fail_table(std::uint8_t function, std::uint8_t subfunction, std::uint64_t nth, std::string_view kind,
                       std::uint32_t value);

} // namespace tool
