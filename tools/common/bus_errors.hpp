// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The D-Bus errors of talvorind that stand for a library status, for both
// sides.  The status travels in the error's name, one name per status:
//   org.talvorin.Firmware1.Error.FirmwareStatus.x84   firmware status 0x84
//   org.talvorin.Firmware1.Error.Device.ENOENT        errno ENOENT (E<n>
//                                                      for an errno without
//                                                      a symbol)
//   org.talvorin.Firmware1.Error.BadReply             TALVORIN_E_BADREPLY
// so the body stays one string, the message for people, that no client
// parses; the family (the name without its last element) says what the
// error means to a client that does not need the number.
#pragma once

#include <string>
#include <string_view>

namespace tool {

inline constexpr std::string_view bus_error_firmware = "org.talvorin.Firmware1.Error.FirmwareStatus";
inline constexpr std::string_view bus_error_bad_reply = "org.talvorin.Firmware1.Error.BadReply";
inline constexpr std::string_view bus_error_device = "org.talvorin.Firmware1.Error.Device";
inline constexpr std::string_view bus_error_failed = "org.freedesktop.DBus.Error.Failed";
inline constexpr std::string_view bus_error_access_denied = "org.freedesktop.DBus.Error.AccessDenied";
inline constexpr std::string_view bus_error_interactive =
    "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";
inline constexpr std::string_view bus_error_invalid_args = "org.freedesktop.DBus.Error.InvalidArgs";

// The error name of a library status other than 0: FirmwareStatus.xNN for
// 1..255, BadReply for TALVORIN_E_BADREPLY, Device.ESYMBOL for a negated
// errno, Failed for any other code.
std::string bus_error_name(int status);

// The error's message, for people: "WHAT: " and the status in words
// ("firmware status 0xNN", "... (errno N)"); node names the device node
// that -ENOENT says is missing.  Nothing reads a status back from it.
std::string bus_error_text(int status, std::string_view what, std::string_view node);

// The library status an error name stands for (what bus_error_name made;
// -EACCES for a refusal, TALVORIN_E_BADARG for an argument refused), else
// otherwise: a family name without its status, or any other name.
int bus_error_status(std::string_view name, int otherwise);

} // namespace tool
