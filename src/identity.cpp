// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The library's name string and version query.
#include "request.hpp"

#include <cstring>

// Writable on purpose: a program may rename the warnings' prefix.
TALVORIN_EXPORT_DATA char szTalvorinName[9] = "talvorin";

namespace {
constexpr char version_text[] = TALVORIN_VERSION_TEXT; // the release's major.minor: "2.0"
static_assert(sizeof version_text <= sizeof(talvorin_Info::szLibVersion), "the version text fits its field");
constexpr std::size_t version_room = sizeof(talvorin_Info::szLibVersion) - 1;
} // namespace

TALVORIN_EXPORT int talvorin_GetInfo(talvorin_Info *info)
{
    std::strncpy(info->szLibVersion, version_text, version_room);
    info->szLibVersion[version_room] = '\0';
    return 0;
}
