// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorin-sim end to end, the simulator's options and files: input and output failures, command
// lines refused, --save.
#include "e2e_fixture.hpp"

namespace sim_e2e {
namespace {

// Every way the simulator's input and output can fail: refused before the
// command starts (status 125, the command never runs), or, once it has run,
// reported once with the command's status in the message (status 125).
TEST_F(Sim, InputAndOutputFailuresAreReportedNeverIgnored)
{
    const std::string marker = file("ran");
    const std::string touch = "touch '" + marker + "'";
    const std::string c = "'" + client + "'";
    const std::string usage = "usage: talvorin-sim [OPTIONS] [--] COMMAND [ARGS...]\n"
                              "Try 'talvorin-sim --help' for more information.\n";
    const auto dotted = [](std::size_t n) {
        std::string k = "a";
        for (std::size_t i = 1; i < n; ++i)
            k += ".a";
        return k;
    };
    const auto sim_err = [](const std::string &text) { return "talvorin-sim: " + text + "\n"; };

    spit(file("deep-key.toml"), dotted(200000) + " = 1\n");
    spit(file("deep-header.toml"), "[cpu]\nword1 = 1\n[" + dotted(200000) + "]\n");
    ASSERT_EQ(mkdir(file("dir").c_str(), 0755), 0);
    spit(file("plain"), "");
    std::string many = "[cpu]\n";
    for (int i = 0; i < 5000; ++i)
        many += "key" + std::to_string(i) + " = 1\n";
    spit(file("many.toml"), many);
    spit(file("top-key.toml"), "word1 = 1\n");
    // A saved state cut short: run once to save one, then cut it.
    ASSERT_EQ(sim({"--save", file("whole.toml")}, {"true"}, false).status, 0);
    const std::string whole = slurp(file("whole.toml"));
    spit(file("cut.toml"), whole.substr(0, whole.size() / 2));
    const unsigned cut_line = static_cast<unsigned>(std::count(whole.begin(), whole.begin() + whole.size() / 2, '\n')) + 1;
    ASSERT_EQ(mkfifo(file("fifo").c_str(), 0644), 0);

    // A writer that never stops, for the profile read from the FIFO.
    const auto endless_writer = [&] {
        const pid_t w = fork();
        if (w == 0) {
            const int fd = open(file("fifo").c_str(), O_WRONLY);
            const std::string chunk(4096, '\n');
            while (fd >= 0 && write(fd, chunk.data(), chunk.size()) > 0) {
            }
            _exit(0); // the simulator stopped reading: EPIPE, or SIGPIPE first
        }
        return w;
    };
    // A reader that takes the first trace line and goes away.
    const auto short_reader = [&] {
        const pid_t r = fork();
        if (r == 0) {
            const int fd = open(file("fifo").c_str(), O_RDONLY);
            char buf[4096];
            const bool got = fd >= 0 && read(fd, buf, sizeof buf) > 0;
            close(fd);
            spit(file("reader-gone"), "");
            _exit(got ? 0 : 1);
        }
        return r;
    };

    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::string command; // a shell command line
        int status;
        std::string err;     // standard error, whole
        bool runs;           // the command started
        std::function<pid_t()> helper = nullptr; // a process beside the simulator, waited for afterwards
        Launch how = {};
    };
    const std::string stops = " (command exit status 3)";
    std::vector<Case> cases = {
        // Profiles that cannot be read, or read to no end.
        {"key nested 200000 deep", {"--profile", file("deep-key.toml")}, touch, 125,
         sim_err(file("deep-key.toml") + ":1: a key of more than 16 dotted parts (nested too deeply)"), false},
        {"table header nested 200000 deep", {"--profile", file("deep-header.toml")}, touch, 125,
         sim_err(file("deep-header.toml") + ":3: a key of more than 16 dotted parts (nested too deeply)"), false},
        {"profile is a directory", {"--profile", file("dir")}, touch, 125, sim_err(file("dir") + ": Is a directory"),
         false},
        {"profile cannot be read", {"--profile", "/proc/self/mem"}, touch, 125,
         sim_err("/proc/self/mem: Input/output error"), false},
        {"profile from a FIFO that never ends", {"--profile", file("fifo")}, touch, 125,
         sim_err(file("fifo") + ": larger than 4 MiB (profiles are small)"), false, endless_writer},
        {"saved state cut short", {"--profile", file("cut.toml")}, touch, 125,
         sim_err(file("cut.toml") + ":" + std::to_string(cut_line) +
                 ": saved machine state is incomplete: it ends before its last line \"# end of talvorin-sim "
                 "machine state\""),
         false},
        {"a key at the top level", {"--profile", file("top-key.toml")}, touch, 125,
         sim_err(file("top-key.toml") + ":1: unknown key word1 (every key belongs to a table, such as [cpu])"),
         false},
        {"nth beyond what a profile can hold", {"--fail", "0:1#0x8000000000000000=errno:5"}, touch, 125,
         sim_err("--fail 0:1#0x8000000000000000=errno:5: #N must be a number 1..0x7fffffffffffffff") + usage,
         false},
        // Empty paths.
        {"--profile \"\"", {"--profile", ""}, touch, 125, sim_err("--profile: empty path") + usage, false},
        {"--save \"\"", {"--save", ""}, touch, 125, sim_err("--save: empty path") + usage, false},
        {"--trace \"\"", {"--trace", ""}, touch, 125, sim_err("--trace: empty path") + usage, false},
        // A save path that cannot be written is found before the run.
        {"--save in a missing directory", {"--save", file("none/saved.toml")}, touch, 125,
         sim_err("--save " + file("none/saved.toml") + ": No such file or directory"), false},
        {"--save to a directory", {"--save", file("dir")}, touch, 125,
         sim_err("--save " + file("dir") + ": Is a directory"), false},
        {"--save to a directory that is not there", {"--save", file("none/")}, touch, 125,
         sim_err("--save " + file("none/") + ": Is a directory"), false},
        {"--save below a file", {"--save", file("plain/saved.toml")}, touch, 125,
         sim_err("--save " + file("plain/saved.toml") + ": Not a directory"), false},
        // Output that fails after the run: reported once, with the status.
        {"--save to a full device", {"--save", "/dev/full"}, touch + "; exit 3", 125,
         sim_err("--save /dev/full: No space left on device" + stops), true},
        {"--save past the file size limit", {"--save", file("plain")}, touch + "; exit 3", 125,
         sim_err("--save " + file("plain") + ": File too large" + stops), true, nullptr, {.file_size_limit = 512}},
        {"--trace to a full device", {"--trace", "/dev/full"}, touch + "; " + c + " cpu cpu >/dev/null; exit 3", 125,
         sim_err("--trace /dev/full: No space left on device: the trace is incomplete, 2 of 2 requests not written" +
                 stops),
         true},
        {"--trace to a reader that went away", {"--trace", file("fifo")},
         touch + "; " + c + " cpu >/dev/null; until [ -e '" + file("reader-gone") + "' ]; do sleep 0.01; done; " + c +
             " cpu cpu >/dev/null; exit 3",
         125,
         sim_err("--trace " + file("fifo") +
                 ": Broken pipe: the trace is incomplete, 2 of 3 requests not written" + stops),
         true, short_reader},
        // --help and --version on a standard output that takes nothing.
        {"--help > /dev/full", {"--help"}, "", 1, sim_err("standard output: No space left on device"), false,
         nullptr, {.out = Launch::full}},
        {"--version > /dev/full", {"--version"}, "", 1, sim_err("standard output: No space left on device"), false,
         nullptr, {.out = Launch::full}},
        {"--help >&-", {"--help"}, "", 1, sim_err("standard output: Bad file descriptor"), false, nullptr,
         {.out = Launch::closed}},
        {"--version >&-", {"--version"}, "", 1, sim_err("standard output: Bad file descriptor"), false, nullptr,
         {.out = Launch::closed}},
    };
    if (geteuid() != 0) { // root reads and writes whatever the mode says
        spit(file("secret.toml"), "[cpu]\n");
        chmod(file("secret.toml").c_str(), 0);
        ASSERT_EQ(mkdir(file("ro").c_str(), 0555), 0);
        cases.push_back({"profile without read permission", {"--profile", file("secret.toml")}, touch, 125,
                         sim_err(file("secret.toml") + ": Permission denied"), false});
        cases.push_back({"--save in a directory without write permission", {"--save", file("ro/saved.toml")}, touch,
                         125, sim_err("--save " + file("ro/saved.toml") + ": Permission denied"), false});
        cases.push_back({"--save over a file without write permission", {"--save", file("secret.toml")}, touch, 125,
                         sim_err("--save " + file("secret.toml") + ": Permission denied"), false});
    } else if (access("/sys/kernel", F_OK) == 0) { // sysfs takes no new file, even from root
        cases.push_back({"--save in a directory that takes no file", {"--save", "/sys/kernel/saved.toml"}, touch, 125,
                         sim_err("--save /sys/kernel/saved.toml: Permission denied"), false});
    }

    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::remove(marker.c_str());
        std::remove(file("reader-gone").c_str());
        spit(file("plain"), "previous\n");
        const pid_t helper = k.helper ? k.helper() : -1;
        std::vector<std::string> command;
        if (!k.command.empty())
            command = {"sh", "-c", k.command};
        else
            command = {"true"};
        const Outcome r = sim(k.options, command, false, k.how);
        if (helper > 0) {
            kill(helper, SIGKILL); // should it still be waiting for the simulator
            waitpid(helper, nullptr, 0);
        }
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(access(marker.c_str(), F_OK) == 0, k.runs) << (k.runs ? "not run" : "run after a refusal");
        EXPECT_EQ(slurp(file("plain")), "previous\n") << "a failed save changed the previous file";
    }
    // Nothing left behind by the saves that failed.
    std::string listing;
    for (const char *name : {".plain.", ".saved.toml."})
        if (std::system(("ls -a '" + dir + "' | grep -q '^\\" + std::string(name) + "'").c_str()) == 0)
            listing += name;
    EXPECT_EQ(listing, "") << "temporary files left";

    // Thousands of bad keys: the first 20, and a count of the rest.
    const Outcome many_errors = sim({"--profile", file("many.toml")}, {"sh", "-c", touch}, false);
    EXPECT_EQ(many_errors.status, 125);
    EXPECT_EQ(std::count(many_errors.err.begin(), many_errors.err.end(), '\n'), 21) << many_errors.err;
    EXPECT_EQ(many_errors.err.substr(many_errors.err.rfind('\n', many_errors.err.size() - 2) + 1),
              sim_err(file("many.toml") + ": 4980 more errors not shown"));
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

// Options are spelled out in full and given once, before "--"; anything
// else is refused before the command starts.
TEST_F(Sim, BadCommandLinesAreRefusedBeforeTheCommandStarts)
{
    const std::string marker = file("ran");
    const std::string usage = "usage: talvorin-sim [OPTIONS] [--] COMMAND [ARGS...]\n"
                              "Try 'talvorin-sim --help' for more information.\n";
    const auto refused = [&](const std::string &why) { return "talvorin-sim: " + why + "\n" + usage; };
    const struct {
        std::vector<std::string> options;
        std::string err;
    } cases[] = {
        {{"--prof", file("p.toml")}, refused("unknown option '--prof'")},
        {{"--profle", file("p.toml")}, refused("unknown option '--profle'; did you mean '--profile'?")},
        {{"--no-sync"}, refused("unknown option '--no-sync'")},
        {{"--bogus=1"}, refused("unknown option '--bogus'")},
        {{"-x"}, refused("unknown option '-x'")},
        {{"--trace"}, refused("--trace needs a value")},
        {{"--no-sync-wakeup=1"}, refused("--no-sync-wakeup takes no value")},
        {{"--device", "/dev/a", "--device=/dev/b"}, refused("--device given more than once")},
        {{"--trace", file("t1"), "--trace", file("t2")}, refused("--trace given more than once")},
        {{"--device-mode", "0680"}, refused("--device-mode 0680: expected an octal mode, such as 0660")},
        {{"--device-mode", "10000"}, refused("--device-mode 10000: out of range (0..07777)")},
        {{"--device-owner", "-1"}, refused("--device-owner -1: expected a number")},
        {{"--device-group", "4294967295"}, refused("--device-group 4294967295: out of range (0..4294967294)")},
        {{"--device-owner", "1", "--device-owner=2"}, refused("--device-owner given more than once")},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.options[0]);
        const Outcome r = sim(k.options, {"touch", marker}, false);
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.err, k.err);
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "run after a refusal";
    }

    // Both spellings of a value, and --fail as often as wanted (rules for a
    // function nobody calls).
    setenv("SIM_DEVICE", file("dev").c_str(), 1);
    const Outcome ok =
        sim({"--device=" + file("dev"), "--fail", "0x7f:8=errno:5", "--fail=0x7f:0#1=return:3"}, {client, "bios"}, false);
    unsetenv("SIM_DEVICE");
    EXPECT_EQ(ok.status, 0) << ok.err;

    const Outcome help = sim({"--help"}, {"touch", marker}, false);
    EXPECT_EQ(help.status, 0);
    for (const char *o : {"--help", "--device PATH", "--profile FILE", "--save FILE", "--fail SPEC", "--trace FILE", "--device-owner UID",
                          "--no-sync-wakeup", "--version", "Usage: talvorin-sim [OPTIONS] [--] COMMAND [ARGS...]"})
        EXPECT_NE(help.out.find(o), std::string::npos) << o;
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "--help ran the command";
}

// As env, strace or unshare: COMMAND is the first word that is not an
// option or an option's value, every word after it untouched; -V is
// --version, as talvorinctl's.
TEST_F(Sim, CommandIsTheFirstWordThatIsNotAnOption)
{
    setenv("SIM_DEVICE", file("dev").c_str(), 1);
    const struct {
        std::vector<std::string> args; // after the simulator's path
        int status;
        std::string out;
    } cases[] = {
        {{"-V"}, 0, "talvorin-sim " TALVORIN_VERSION "\n"},
        {{"--version"}, 0, "talvorin-sim " TALVORIN_VERSION "\n"},
        {{"--device", file("dev"), client, "bios"}, 0, "bios rc=0 305 256 20 26 12 31 1 5 3 12\n"},
        {{"--device=" + file("dev"), "--fail", "0:0=errno:5", client, "bios"}, 0,
         "bios rc=-5 61166 61166 61166 61166 61166 61166 61166 61166 61166 61166\n"},
        // The command's own options and "--" are its own.
        {{"sh", "-c", "echo \"$@\"", "sh", "--profile", "x", "--", "y"}, 0, "--profile x -- y\n"},
        {{"--", "sh", "-c", "echo \"$@\"", "sh", "--", "y"}, 0, "-- y\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = {sim_path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    unsetenv("SIM_DEVICE");
}

// A save replaces the file whole: the mark at its end, the mode it had, a
// link to it still a link, no temporary file; a command's own status 125 is
// not taken for the simulator's failure.
TEST_F(Sim, SaveReplacesTheFileWhole)
{
    spit(file("state.toml"), "previous\n");
    ASSERT_EQ(chmod(file("state.toml").c_str(), 0640), 0);
    ASSERT_EQ(symlink("state.toml", file("link.toml").c_str()), 0);
    const Outcome r = client_ops({"setpower:0:0"}, {"--save", file("link.toml")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string saved = slurp(file("state.toml"));
    EXPECT_EQ(saved.substr(0, 29), "# talvorin-sim machine state\n");
    EXPECT_EQ(saved.substr(saved.size() - 37), "\n# end of talvorin-sim machine state\n");
    EXPECT_NE(saved.find("[power]\nextra  = 0x00\nword1  = 0x0000\nword2  = 0x0200\n"), std::string::npos) << saved;
    struct stat st;
    ASSERT_EQ(lstat(file("link.toml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(file("state.toml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    EXPECT_NE(std::system(("ls -a '" + dir + "' | grep -q '^\\.state'").c_str()), 0) << "temporary file left";

    const Outcome own = sim({"--save", file("own.toml")}, {"sh", "-c", "'" + client + "' setpower:0:0; exit 125"});
    EXPECT_EQ(own.status, 125);
    EXPECT_EQ(own.err, "");
    EXPECT_EQ(slurp(file("own.toml")), saved) << "the command's 125 cost the save";
}

} // namespace
} // namespace sim_e2e
