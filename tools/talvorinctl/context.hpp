// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// What every command shares: the global options, and the one action that
// the command given on the command line attaches while it is parsed.
#pragma once

#include "firmware.hpp"
#include "output.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace ctl {

// What a command needs of the device.
enum class Access {
    none,  // never opened (version)
    read,  // read-write, or read-only when read-write is refused
    write, // read-write
    service, // talvorind only (the saved settings)
};

struct Action {
    std::function<Access()> access;
    // Checks what parsing cannot (combinations, the raw guard) before the
    // device is opened: a usage error's message, or "" to go on.
    std::function<std::string()> check;
    // The command itself, over the device or the service (a device of -1
    // for Access::none).
    std::function<void(Firmware &fw, Output &out)> body;
};

struct Context {
    std::string device = "/dev/smapi";
    bool bus = false; // through talvorind
    bool no_ask_password = false; // no polkit agent, no interactive authorization
    std::string json;  // "" for text, else "pretty" or "short"
    bool quiet = false;
    Action action;
    bool chosen = false;
    // A command's own exit status when it succeeded only in part (dump: 3).
    int exit_status = 0;

    // The callback a command is declared with: it records the command's
    // action, which runs only after the whole command line has parsed.
    // CLI11 calls a subcommand's callback before its parent's, so the
    // first one recorded is the command given.  The access is asked for
    // after parsing, so that it may depend on the arguments (raw: read for
    // a read query, else write).
    std::function<void()> act(std::function<Access()> access, std::function<void(Firmware &, Output &)> body,
                              std::function<std::string()> check = {})
    {
        return [this, access = std::move(access), body = std::move(body), check = std::move(check)] {
            if (chosen)
                return;
            chosen = true;
            action = Action{access, check, body};
        };
    }

    std::function<void()> act(Access access, std::function<void(Firmware &, Output &)> body,
                              std::function<std::string()> check = {})
    {
        return act([access] { return access; }, std::move(body), std::move(check));
    }
};

// A command of parent, in the "Commands" group of its help.
inline CLI::App *command(CLI::App &parent, const char *name, const char *what)
{
    return parent.add_subcommand(name, what)->group("Commands");
}

// Validates a number argument against 0..max; the message names the range.
CLI::Validator number(std::uint64_t max);

// The value of an argument that number() has checked.
std::uint64_t number_value(const std::string &s);

} // namespace ctl
