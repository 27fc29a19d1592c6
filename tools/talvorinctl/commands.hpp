// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The commands of talvorinctl: how each is declared, and what each does
// (a few library calls put into an Output).
#pragma once

#include "context.hpp"
#include "firmware.hpp"
#include "output.hpp"
#include "talvorin.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ctl {

// The commands as the command line declares them, each in its room: it
// adds its subcommands to app, their options, and the action each attaches
// with ctx.act().  cli.cpp lists them in the order of --help.
void add_show(CLI::App &app, Context &ctx);    // queries.cpp
void add_queries(CLI::App &app, Context &ctx); // queries.cpp: the record queries, display, power
void add_setters(CLI::App &app, Context &ctx); // setters.cpp: display set, power set (after add_queries)
void add_raw(CLI::App &app, Context &ctx);     // raw.cpp
void add_saved(CLI::App &app, Context &ctx);   // saved.cpp: saved, saved save, saved clear
void add_version(CLI::App &app, Context &ctx); // queries.cpp
void add_metrics(CLI::App &app, Context &ctx); // metrics.cpp
void add_watch(CLI::App &app, Context &ctx);   // watch.cpp

// What the commands do, over the device or the service.
void show(Firmware &fw, Output &out, std::uint16_t refresh_mode);

// One record query shown whole: its members by name under its key (a
// record filled in part: those it has, the rest missing), its argument
// (refresh's mode) with them; a failure as a null key and a message.
void record(Firmware &fw, Output &out, const tool::RecordQuery &q, std::uint32_t argument);

// Capability and the six items; both selectors unless one is given.
void display(Firmware &fw, Output &out, std::optional<talvorin_StateSelector> only);

// Both modes unless one is given.
void power(Firmware &fw, Output &out, std::optional<talvorin_PowerSelector> only);

// "low" or "high", and back.
const char *selector_name(talvorin_PowerSelector sel);
talvorin_PowerSelector power_selector(const std::string &which);

void raw(int fd, Output &out, smapi_block block);
// "" when b is a request the library makes to read, else why raw refuses
// it without --yes.
std::string raw_guard(const smapi_block &b);

// The library's version text from talvorin_GetInfo.
std::string library_version();
void version(Output &out);

// Every setting and record in the Prometheus text exposition format; what
// failed is left out and counted (talvorin_query_errors).
std::string metrics(Firmware &fw, Output &out);

} // namespace ctl
