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

// Errno values are below 4096 (the kernel's MAX_ERRNO).
constexpr int errno_limit = 4096;

// The status element after "FAMILY." in name, or nothing.
bool element_of(std::string_view name, std::string_view family, std::string_view &element)
{
    if (name.size() <= family.size() + 1 || name.substr(0, family.size()) != family || name[family.size()] != '.')
        return false;
    element = name.substr(family.size() + 1);
    return true;
}

// The whole of text as a number in base, in [low, high].
bool whole_number(std::string_view text, int base, int low, int high, int &value)
{
    const char *last = text.data() + text.size();
    const auto r = std::from_chars(text.data(), last, value, base);
    return r.ec == std::errc() && r.ptr == last && value >= low && value <= high;
}

// An errno's element: its symbol, or E and its number when it has none.
std::string errno_element(int e)
{
    if (const char *symbol = strerrorname_np(e))
        return symbol;
    return "E" + std::to_string(e);
}

// The errno an element names, or 0.
int errno_of(std::string_view element)
{
    int e = 0;
    if (element.size() > 1 && element[0] == 'E' && whole_number(element.substr(1), 10, 1, errno_limit - 1, e))
        return strerrorname_np(e) ? 0 : e; // a number only where no symbol is
    for (e = 1; e < errno_limit; ++e)
        if (const char *symbol = strerrorname_np(e); symbol && element == symbol)
            return e;
    return 0;
}

} // namespace

std::string bus_error_name(int status)
{
    if (status >= 1 && status <= 255) {
        char element[8];
        std::snprintf(element, sizeof element, ".x%02x", static_cast<unsigned>(status));
        return std::string(bus_error_firmware) + element;
    }
    if (status == TALVORIN_E_BADREPLY)
        return std::string(bus_error_bad_reply);
    if (status < 0 && status > -errno_limit)
        return std::string(bus_error_device) + "." + errno_element(-status);
    return std::string(bus_error_failed);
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

int bus_error_status(std::string_view name, int otherwise)
{
    std::string_view element;
    int v = 0;
    if (element_of(name, bus_error_firmware, element))
        return element.size() == 3 && element[0] == 'x' && whole_number(element.substr(1), 16, 1, 255, v) ? v
                                                                                                         : otherwise;
    if (element_of(name, bus_error_device, element))
        return (v = errno_of(element)) ? -v : otherwise;
    if (name == bus_error_bad_reply)
        return TALVORIN_E_BADREPLY;
    if (name == bus_error_access_denied || name == bus_error_interactive)
        return -EACCES;
    if (name == bus_error_invalid_args)
        return TALVORIN_E_BADARG;
    return otherwise;
}

} // namespace tool
