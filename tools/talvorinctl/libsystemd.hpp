// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The sd-bus functions talvorinctl calls, from libsystemd.so.0 loaded when
// the bus is first used (--bus, watch), so that no other run of the tool
// pays for loading it.  Built only with TALVORINCTL_BUS.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

namespace ctl {

struct Api {
    int (*open_system)(sd_bus **);
    sd_bus *(*flush_close_unref)(sd_bus *);
    int (*set_allow_interactive_authorization)(sd_bus *, int);
    int (*call_method)(sd_bus *, const char *, const char *, const char *, const char *, sd_bus_error *,
                       sd_bus_message **, const char *, ...);
    int (*read)(sd_bus_message *, const char *, ...);
    int (*read_array)(sd_bus_message *, char, const void **, size_t *);
    int (*enter_container)(sd_bus_message *, char, const char *);
    int (*exit_container)(sd_bus_message *);
    int (*peek_type)(sd_bus_message *, char *, const char **);
    int (*skip)(sd_bus_message *, const char *);
    sd_bus_message *(*message_unref)(sd_bus_message *);
    void (*error_free)(sd_bus_error *);
    // For watching: matches, the sender, and the loop's own poll.
    int (*add_match)(sd_bus *, sd_bus_slot **, const char *, sd_bus_message_handler_t, void *);
    const char *(*get_sender)(sd_bus_message *);
    int (*process)(sd_bus *, sd_bus_message **);
    int (*get_fd)(sd_bus *);
    int (*get_events)(sd_bus *);
    int (*get_timeout)(sd_bus *, std::uint64_t *);
};

// The functions, loaded once; nullptr with *why when libsystemd.so.0 or one
// of them is missing.
const Api *load_libsystemd(std::string *why);

} // namespace ctl
