// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The D-Bus errors of talvorind that stand for a library status, for both
// sides: the service names its error and writes its message from the
// status; talvorinctl takes the status back from the name and, for the two
// names that stand for many statuses, from the message's end as written
// here.  The message stays one string (the body every D-Bus library
// shows); the status itself travels as data in the Statuses property.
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

// The error name of a library status other than 0: FirmwareStatus for
// 1..255, BadReply for TALVORIN_E_BADREPLY, Device for a negated errno,
// Failed for any other code.
std::string_view bus_error_name(int status);

// The error's message: "WHAT: " and the status for people, ending with
// "firmware status 0xNN" or "(errno N)"; node names the device node that
// -ENOENT says is missing.
std::string bus_error_text(int status, std::string_view what, std::string_view node);

// The library status an error stands for (bus_error_name and
// bus_error_text read back; -EACCES for a refusal, TALVORIN_E_BADARG for an
// argument refused), else otherwise.
int bus_error_status(std::string_view name, std::string_view message, int otherwise);

} // namespace tool
