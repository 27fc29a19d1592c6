// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "bus_errors.hpp"

#include "messages.hpp"
#include "talvorin.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace tool {

namespace {

constexpr std::string_view firmware_mark = "firmware status 0x";
constexpr std::string_view errno_mark = "(errno ";

// The number after the last mark in text, in base; nothing when absent.
bool number_after(std::string_view text, std::string_view mark, int base, int &value)
{
    const auto at = text.rfind(mark);
    if (at == std::string_view::npos)
        return false;
    const char *first = text.data() + at + mark.size();
    return std::from_chars(first, text.data() + text.size(), value, base).ec == std::errc();
}

} // namespace

std::string_view bus_error_name(int status)
{
    if (status >= 1 && status <= 255)
        return bus_error_firmware;
    if (status == TALVORIN_E_BADREPLY)
        return bus_error_bad_reply;
    if (status < 0)
        return bus_error_device;
    return bus_error_failed;
}

std::string bus_error_text(int status, std::string_view what, std::string_view node)
{
    std::string s(what);
    s += ": ";
    char tail[64];
    if (status == -ENOENT) {
        s += "no firmware device: " + std::string(node) + " does not exist";
        std::snprintf(tail, sizeof tail, " (errno %d)", ENOENT);
    } else if (status == TALVORIN_E_BADREPLY) {
        s += "the firmware's reply was not recognised (" + status_text(status) + ")";
        tail[0] = 0;
    } else if (status >= 1 && status <= 255) {
        std::snprintf(tail, sizeof tail, "firmware status 0x%02x", static_cast<unsigned>(status));
    } else if (status < 0) {
        s += std::strerror(-status);
        std::snprintf(tail, sizeof tail, " (errno %d)", -status);
    } else {
        s += status_text(status);
        tail[0] = 0;
    }
    return s + tail;
}

int bus_error_status(std::string_view name, std::string_view message, int otherwise)
{
    int v = 0;
    if (name == bus_error_firmware && number_after(message, firmware_mark, 16, v) && v >= 1 && v <= 255)
        return v;
    if (name == bus_error_device && number_after(message, errno_mark, 10, v) && v > 0)
        return -v;
    if (name == bus_error_bad_reply)
        return TALVORIN_E_BADREPLY;
    if (name == bus_error_access_denied || name == bus_error_interactive)
        return -EACCES;
    if (name == bus_error_invalid_args)
        return TALVORIN_E_BADARG;
    return otherwise;
}

} // namespace tool
