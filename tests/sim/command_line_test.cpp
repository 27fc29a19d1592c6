// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorin-sim's command line on its own: argument lists in, the run they
// ask for or the usage error they give out.
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Parsed {
    std::optional<int> status;
    std::string error; // the first line written to standard error
    sim::CommandLine cl;
};

// Parses "talvorin-sim ARGS..." with standard error taken into a file.
Parsed parse(const std::vector<std::string> &args)
{
    std::vector<std::string> words{"/usr/bin/talvorin-sim"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    Parsed p;
    std::FILE *err = std::tmpfile();
    EXPECT_NE(err, nullptr);
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    p.status = sim::parse_command_line(static_cast<int>(words.size()), argv.data(), &p.cl);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::rewind(err);
    char line[512] = "";
    if (std::fgets(line, sizeof line, err))
        p.error = line;
    std::fclose(err);
    if (!p.error.empty() && p.error.back() == '\n')
        p.error.pop_back();
    return p;
}

TEST(CommandLine, UsageErrorsNameTheWordGiven)
{
    const struct Case {
        std::vector<std::string> args;
        const char *error; // after "talvorin-sim: "
    } cases[] = {
        {{"--devic", "/x", "true"}, "unknown option '--devic'; did you mean '--device'?"},
        {{"--device", "--", "true"}, "--device needs a value"},
        {{"--device=", "true"}, "--device: empty path"},
        {{"--passthrough=yes", "true"}, "--passthrough takes no value"},
        // A known option given a value, the short ones' long names too.
        {{"--help=x"}, "--help takes no value"},
        {{"--version=2"}, "--version takes no value"},
        // An unknown short option is named, within a cluster too, never as
        // the program's path.
        {{"-x", "true"}, "unknown option '-x'"},
        {{"-x=1", "true"}, "unknown option '-x'"},
        {{"-xh", "true"}, "unknown option '-x'"},
        {{"--save", "a", "--save", "b", "true"}, "--save given more than once"},
        {{"--device-mode", "0644", "--device-mode", "0600", "true"}, "--device-mode given more than once"},
        {{"--replay-order", "any", "true"}, "--replay-order needs --replay"},
        {{"--replay", "t", "--profile", "p", "true"}, "--replay excludes --profile"},
        {{"--passthrough", "--fail", "0x00:2=status:0x84", "true"}, "--passthrough excludes --fail"},
        {{"--connect", "s", "--device", "/x"}, "--connect takes no other option: its words are the lines to send"},
        {{"--"}, "no COMMAND after --"},
        {{}, "expected COMMAND [ARGS...]"},
    };
    for (const Case &c : cases) {
        const Parsed p = parse(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(p.status, sim::exit_sim_failure);
        EXPECT_EQ(p.error, std::string("talvorin-sim: ") + c.error);
    }
}

TEST(CommandLine, CommandIsTheFirstWordThatIsNotAnOption)
{
    const struct Case {
        std::vector<std::string> args;
        std::vector<std::string> command;
        std::vector<std::string> fail_specs;
    } cases[] = {
        {{"true", "--help"}, {"true", "--help"}, {}},
        {{"--", "--help"}, {"--help"}, {}},
        // "--" ends the options even where an option would take it as its value.
        {{"--fail", "0x00:2=status:0x84", "--fail=0x00:4=errno:5", "--", "sh", "--", "x"},
         {"sh", "--", "x"},
         {"0x00:2=status:0x84", "0x00:4=errno:5"}},
    };
    for (const Case &c : cases) {
        const Parsed p = parse(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        ASSERT_EQ(p.status, std::nullopt) << p.error;
        EXPECT_EQ(p.cl.run.command, c.command);
        EXPECT_EQ(p.cl.fail_specs, c.fail_specs);
        EXPECT_EQ(p.cl.run.device, "/dev/smapi");
    }
}

TEST(CommandLine, DeviceMadeAbsoluteAndConnectTakesLines)
{
    const Parsed relative = parse({"--device", "node", "true"});
    ASSERT_EQ(relative.status, std::nullopt) << relative.error;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(relative.cl.run.device, std::string(cwd) + "/node");

    const Parsed connect = parse({"--connect", "sock", "bios.word1 = 1", "show"});
    ASSERT_EQ(connect.status, std::nullopt) << connect.error;
    EXPECT_EQ(connect.cl.connect_path, "sock");
    EXPECT_EQ(connect.cl.connect_lines, (std::vector<std::string>{"bios.word1 = 1", "show"}));
}

} // namespace
