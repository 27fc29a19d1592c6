// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "libsystemd.hpp"

#include <dlfcn.h>
#include <type_traits>

namespace ctl {

// Binds the sd-bus functions at run time: opens libsystemd.so.0, looks up each symbol by name and
// stores it in a static table that callers share. A complete load sets the flag that lets later
// calls return the table at once. A failure leaves the flag unset, so that the next call tries
// again, and writes its reason to *why.
const Api *load_libsystemd(std::string *why)
{
    static Api api;
    static bool loaded = false;
    if (loaded)
        return &api;
    void *lib = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        *why = std::string("cannot load libsystemd: ") + dlerror();
        return nullptr;
    }
    // The cast takes its type from the member passed in, since dlsym gives an untyped pointer.
    const auto sym = [&](auto &fn, const char *symbol) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, symbol));
        return fn != nullptr;
    };
    // The chain stops at the first symbol not found, which leaves later members unset.
    if (!(sym(api.open_system, "sd_bus_open_system") && sym(api.flush_close_unref, "sd_bus_flush_close_unref") &&
          sym(api.set_allow_interactive_authorization, "sd_bus_set_allow_interactive_authorization") &&
          sym(api.call_method, "sd_bus_call_method") && sym(api.read, "sd_bus_message_read") &&
          sym(api.read_array, "sd_bus_message_read_array") &&
          sym(api.enter_container, "sd_bus_message_enter_container") &&
          sym(api.exit_container, "sd_bus_message_exit_container") &&
          sym(api.peek_type, "sd_bus_message_peek_type") && sym(api.skip, "sd_bus_message_skip") &&
          sym(api.message_unref, "sd_bus_message_unref") && sym(api.error_free, "sd_bus_error_free") &&
          sym(api.add_match, "sd_bus_add_match") && sym(api.get_sender, "sd_bus_message_get_sender") &&
          sym(api.process, "sd_bus_process") && sym(api.get_fd, "sd_bus_get_fd") &&
          sym(api.get_events, "sd_bus_get_events") && sym(api.get_timeout, "sd_bus_get_timeout"))) {
        *why = "libsystemd lacks a function the tool needs";
        return nullptr;
    }
    loaded = true;
    return &api;
}

} // namespace ctl
