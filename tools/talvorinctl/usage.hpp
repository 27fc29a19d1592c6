// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Usage errors of talvorinctl in its own words: CLI11's parse errors turned
// into one line, with a suggestion for a mistyped command, option or value.
#pragma once

#include "suggest.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// A check that the value is one of words: "'lwo' is not low or high; did
// you mean 'low'?".  It adds nothing to the help, where the option's type
// name ("low|high") lists the words.
inline CLI::Validator one_of(const std::vector<std::string> &words)
{
    const std::string desc = either(words);
    return CLI::Validator(
        [words, desc](std::string &s) -> std::string {
            if (std::find(words.begin(), words.end(), s) != words.end())
                return {};
            return "'" + s + "' is not " + desc + did_you_mean(s, words);
        },
        std::string());
}

// The deepest command given on the command line (app itself if none).
inline const CLI::App *deepest_command(const CLI::App &app)
{
    const CLI::App *at = &app;
    while (!at->get_subcommands().empty())
        at = at->get_subcommands().front();
    return at;
}

// Its names from below the program, "display set"; "" for the program.
inline std::string command_path(const CLI::App &app)
{
    std::string path;
    for (const CLI::App *at = &app; !at->get_subcommands().empty();) {
        at = at->get_subcommands().front();
        path += (path.empty() ? "" : " ") + at->get_name();
    }
    return path;
}

namespace detail {

// Every option name a command accepts, its parents' included (they fall
// through to it).
inline std::vector<std::string> option_names(const CLI::App *at)
{
    std::vector<std::string> names;
    for (; at; at = at->get_parent())
        for (const CLI::Option *o : at->get_options()) {
            for (const std::string &n : o->get_lnames())
                names.push_back("--" + n);
            for (const std::string &n : o->get_snames())
                names.push_back("-" + n);
        }
    return names;
}

// The text of what() between after and before ("" when absent).
inline std::string between(const std::string &what, std::string_view after, std::string_view before)
{
    const std::size_t a = what.find(after);
    if (a == std::string::npos)
        return {};
    const std::size_t from = a + after.size();
    const std::size_t b = before.empty() ? std::string::npos : what.find(before, from);
    return what.substr(from, b == std::string::npos ? std::string::npos : b - from);
}

// The message for an argument nothing took.
inline std::string unexpected(const CLI::App *at, const std::string &arg)
{
    const bool long_option = arg.size() > 2 && arg.compare(0, 2, "--") == 0;
    const bool short_option = arg.size() > 1 && arg[0] == '-' && std::isalpha(static_cast<unsigned char>(arg[1]));
    if (long_option || short_option) {
        const std::string name = long_option ? arg.substr(0, arg.find('=')) : arg.substr(0, 2);
        return "unknown option '" + name + "'" + did_you_mean(name, option_names(at));
    }
    if (arg == "--")
        return "unexpected argument '--'";
    std::vector<std::string> commands;
    for (const CLI::App *sub : at->get_subcommands([](const CLI::App *) { return true; }))
        commands.push_back(sub->get_name());
    if (!commands.empty())
        return "unknown command '" + arg + "'" + did_you_mean(arg, commands);
    return "unexpected argument '" + arg + "'";
}

} // namespace detail

// One line for a parse error of app (never CLI11's own wording where it
// has one of its own): the first argument nothing took, a missing command
// or argument, a value an option lacks or cannot take.
inline std::string usage_message(const CLI::App &app, const CLI::ParseError &e)
{
    const CLI::App *at = deepest_command(app);
    std::string what = e.what();
    const bool extras = dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr;
    if (extras || dynamic_cast<const CLI::RequiredError *>(&e)) {
        // An unknown word is the likelier cause of a missing command.
        const std::vector<std::string> left = app.remaining(true);
        if (!left.empty())
            return detail::unexpected(at, left.front());
    }
    if (dynamic_cast<const CLI::RequiredError *>(&e)) {
        if (what.find("subcommand") != std::string::npos)
            return at == &app ? "no command given" : "no command given after '" + command_path(app) + "'";
        const std::string name = detail::between(what, "", " is required");
        if (!name.empty() && name != what)
            return "missing " + name;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e)) {
        const std::string name = detail::between(what, "", ":");
        if (!name.empty() && name != what)
            return name + " needs a value";
    }
    if (dynamic_cast<const CLI::ConversionError *>(&e)) {
        // A flag given a value it cannot take: --quiet=x.
        const std::string name = detail::between(what, "convert: ", " = ");
        if (!name.empty())
            return name + " takes no value";
    }
    return what;
}

} // namespace tool
