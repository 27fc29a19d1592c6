// Usage errors of both tools in their own words: CLI11's parse errors turned
// into one line, with a suggestion for a mistyped command, option or value.
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// Edits (insertion, deletion, substitution, swap of neighbours) from a to b.
inline std::size_t edit_distance(std::string_view a, std::string_view b)
{
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "; did you mean 'CANDIDATE'?" for the one candidate closest to word, if it
// is close (two edits, one for a short word) and no other is as close; else
// "".  Words of one or two letters ("-x", "of") are too short to guess from.
inline std::string did_you_mean(std::string_view word, const std::vector<std::string> &candidates)
{
    if (word.size() - std::min(word.find_first_not_of('-'), word.size()) < 3)
        return {};
    const std::size_t limit = word.size() <= 3 ? 1 : 2;
    std::size_t best = limit + 1;
    const std::string *pick = nullptr;
    bool tie = false;
    for (const std::string &c : candidates) {
        const std::size_t d = edit_distance(word, c);
        if (d < best) {
            best = d;
            pick = &c;
            tie = false;
        } else if (d == best) {
            tie = true;
        }
    }
    if (!pick || tie)
        return {};
    return "; did you mean '" + *pick + "'?";
}

// "a, b or c".
inline std::string either(const std::vector<std::string> &words)
{
    std::string s;
    for (std::size_t i = 0; i < words.size(); ++i)
        s += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return s;
}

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
