// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorin-sim end to end: real programs (the library's own client, a raw
// static binary of the other architecture, shell commands) run under the
// simulator; their output, exit status and the trace are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the simulator as a child process against small client programs and shell commands, then
// compares exit status, standard output, standard error and the trace with exact expected text.
// The fixture's start() forks and executes the simulator with its files in a per-test directory,
// and finish() waits for it and reads those files back into an Outcome; sim() and client_ops()
// chain the two, while run() starts other programs beside a live simulator. parse_trace() turns
// the trace into request, reply and outcome fields that requests() and conversation() condense for
// comparison. Children inherit the test process's environment, so a variable set for one run has
// to be unset before the next test.
const std::string sim_path = TALVORIN_SIM;
const std::string client = SIM_CLIENT;
const std::string raw_other = SIM_RAW_OTHER;
// Loaded through LD_PRELOAD by the Passthrough fixture only; the other tests run without it.
const std::string fake_driver = SIM_FAKE_DRIVER;
const std::string dock_watch = SIM_DOCK_WATCH;

// A file that is missing or cannot be opened reads as an empty string, not as an error. finish()
// relies on this: after a run without a trace, or one with standard output on /dev/full, the file
// does not exist and the field is simply empty.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed at the
// end of the statement and a process started next sees the whole text.
void spit(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

struct Outcome {
    // From finish(): 0..255 is an exit status, 1000 plus the signal number means the process
    // itself died from a signal, and timed_out means it was killed for taking too long. A
    // simulator that exits 137 to report a command killed by SIGKILL is therefore distinct from
    // one that was itself killed, which gives 1009.
    int status = -1;
    std::string out, err, trace;
};

// How the simulator is started, beyond its arguments.
struct Launch {
    enum { file, full, closed } out = file; // standard output: DIR/out, /dev/full, or closed
    // Becomes both the soft and the hard RLIMIT_FSIZE of the simulator, and the command inherits
    // it. An unprivileged test can only set the default, no limit, if its own hard limit is
    // unlimited already; otherwise the child exits with 97.
    rlim_t file_size_limit = RLIM_INFINITY;
};

// Outcome::status of a simulator that had to be killed.
constexpr int timed_out = 2000;

// A scratch directory per test, removed afterwards.
class Sim : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp() replaces the X's in place, so the template has to be a writable array. The
        // directory it makes has mode 0700; tests that run the simulator as another user widen the
        // mode first.
        char tmpl[] = "/tmp/talvorin-sim-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string file(const std::string &name) const { return dir + "/" + name; }

    // talvorin-sim --trace DIR/trace [options] -- command...
    Outcome sim(std::vector<std::string> options, const std::vector<std::string> &command, bool trace = true,
                const Launch &how = {})
    {
        return finish(start(std::move(options), command, trace, how));
    }

    // The same, started: finish() waits for it.
    pid_t start(std::vector<std::string> options, const std::vector<std::string> &command, bool trace = true,
                const Launch &how = {})
    {
        // The command line is prefix, simulator, the harness's --trace, the test's options, "--",
        // command. Since the harness adds its own --trace, a test that passes --trace itself must
        // call with trace = false, or the simulator refuses the option as given twice.
        std::vector<std::string> args = prefix;
        args.push_back(sim_path_);
        if (trace)
            args.insert(args.end(), {"--trace", file("trace")});
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("--");
        args.insert(args.end(), command.begin(), command.end());
        // A trace left by an earlier run in the same test would otherwise be read by finish() as
        // this run's. For the same reason a test that wants to replay a trace first copies it to a
        // file of another name.
        std::remove(file("trace").c_str());

        // Not reopened when standard output goes to /dev/full, so an old file would pass for this
        // run's output. The error file needs no removal, as the child always truncates it.
        std::remove(file("out").c_str());
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string out = how.out == Launch::full ? "/dev/full" : file("out");
            // The child leaves through _exit() so that it does not run the test program's exit
            // handlers or flush its copied buffers. The codes 97, 98 and 99 tell a failed limit, a
            // failed exec and a failed redirection apart from the statuses the tests expect of the
            // simulator.
            if (!freopen(out.c_str(), "w", stdout) || !freopen(file("err").c_str(), "w", stderr))
                _exit(99);
            if (how.out == Launch::closed)
                fclose(stdout);
            const rlimit fsize{how.file_size_limit, how.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &fsize) != 0)
                _exit(97);
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            // Searches PATH, which matters when prefix is set: its first word is then "env" and
            // not a path.
            execvp(argv[0], argv.data());
            _exit(98);
        }
        return pid;
    }

    // Collects a process begun with start(). The files are read only after the process has been
    // reaped, so its output is complete by then. Call it once per pid, and before the next
    // start(), which removes or truncates the same files.
    Outcome finish(pid_t pid)
    {
        // A simulator that hangs (reading a pipe that never ends, say) fails
        // the test instead of hanging it.
        int st = 0;
        bool killed = false;
        // Polls so that a time limit can be kept: waitpid() with WNOHANG returns 0 while the child
        // still runs. 6000 rounds of 10 ms make about 60 seconds, after which SIGKILL is sent
        // once; the loop then goes on until the killed process has been reaped.
        for (int waited = 0; waitpid(pid, &st, WNOHANG) == 0; ++waited) {
            if (waited == 60 * 100) {
                kill(pid, SIGKILL);
                killed = true;
            }
            usleep(10 * 1000);
        }
        Outcome r;
        r.status = killed ? timed_out : WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
        r.out = slurp(file("out"));
        r.err = slurp(file("err"));
        r.trace = slurp(file("trace"));
        return r;
    }

    // A program of ours with input (DIR/input), its output in Outcome.
    Outcome run(const std::vector<std::string> &args, const std::string &input = "")
    {
        // Input and output use the names input, run-out and run-err, apart from the out, err and
        // trace of start(). That is what lets a test run a --connect client here while a simulator
        // begun with start() is still writing its own files.
        spit(file("input"), input);
        const pid_t pid = fork();
        if (pid == 0) {
            if (!freopen(file("input").c_str(), "r", stdin) || !freopen(file("run-out").c_str(), "w", stdout) ||
                !freopen(file("run-err").c_str(), "w", stderr))
                _exit(99);
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(98);
        }
        int st = 0;
        // Blocks until the program ends; the time limit of finish() does not apply here.
        waitpid(pid, &st, 0);
        Outcome r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
        r.out = slurp(file("run-out"));
        r.err = slurp(file("run-err"));
        return r;
    }

    // Each op becomes one argument of a single client process, so the ops run in order against one
    // simulated machine and a later op sees what an earlier one wrote. The trace is always on.
    Outcome client_ops(const std::vector<std::string> &ops, std::vector<std::string> options = {})
    {
        std::vector<std::string> cmd = {client};
        cmd.insert(cmd.end(), ops.begin(), ops.end());
        return sim(std::move(options), cmd);
    }

    std::string dir;
    // Put in front of the simulator's path by start(), for example to drop to user 65534. run()
    // does not use it, so a --connect client keeps the test's own user.
    std::vector<std::string> prefix; // runs the simulator through it (setpriv ...)
    // The path start() executes. Tests that change user point it at a copy inside the scratch
    // directory; the global sim_path stays the built binary.
    std::string sim_path_ = sim_path;
};

struct TraceLine {
    // req and reply are the 16-byte block as 32 hex digits, two per byte in memory order. In a
    // request, byte 0 is the function and byte 1 the subfunction; word1 is in bytes 2..3, word2 in
    // 4..5, word3 in 6..7, dword4 in 8..11 and dword5 in 12..15.
    std::string req, reply, outcome;
    std::string request() const { return req.substr(0, 2) + ":" + req.substr(2, 2); } // "fn:sub"
    // The words are little-endian, so the digits of byte 3 go before those of byte 2. For req
    // "00020003..." byte 2 is 00 and byte 3 is 03, which gives "0300", that is 0x0300. The request
    // must hold at least 8 digits, which parse_trace() has ensured.
    unsigned word1() const { return static_cast<unsigned>(std::stoul(req.substr(6, 2) + req.substr(4, 2), nullptr, 16)); }
};

const std::string trace_version = "# talvorin-sim trace 1";

// Every line in the documented format, after the version line, or a test
// failure.
std::vector<TraceLine> parse_trace(const std::string &text)
{
    // Captures req, reply and outcome; pid and fd are checked for form but dropped, since they
    // vary from run to run. Static, so the expression is compiled once.
    static const std::regex line(R"(pid=\d+ fd=\d+ req=([0-9a-f]{32}) reply=([0-9a-f]{32}) outcome=(\S+))");
    std::vector<TraceLine> out;
    std::istringstream in(text);
    std::string first;
    // An empty trace is accepted and gives no lines: a run without requests writes nothing, not
    // even the version line.
    if (std::getline(in, first)) {
        EXPECT_EQ(first, trace_version);
    }
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        // EXPECT and not ASSERT, because the ASSERT macros need a function that returns void. A
        // line that does not match fails the test and is left out of the result, so the indexes of
        // later lines shift down by one. Comments after the first line, such as those --control
        // writes, do not match either.
        EXPECT_TRUE(std::regex_match(l, m, line)) << l;
        if (!m.empty())
            out.push_back({m[1], m[2], m[3]});
    }
    return out;
}

// "fn:sub outcome" per line.
std::vector<std::string> requests(const std::string &trace)
{
    // Drops the block contents, for tests that care which requests were made, in what order and
    // how they ended.
    std::vector<std::string> out;
    for (const TraceLine &t : parse_trace(trace))
        out.push_back(t.request() + " " + t.outcome);
    return out;
}

void expect_default_machine(const Outcome &r);

// The order is fixed by expect_default_machine(), which lists output lines and trace entries in
// this same order.
const std::vector<std::string> every_query = {
    "info", "bcd", "display_info", "docking", "ultrabay", "sensor", "refresh:0", "bios",
    "cpu",  "slave", "cap:0", "cap:1", "display:0", "display:1", "power:0", "power:1",
};

TEST_F(Sim, DefaultMachineThroughEveryFunction)
{
    // The wake-up mode must not show in any result: both runs are held to the same output and the
    // same request sequence.
    for (const bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "sync wake-up" : "--no-sync-wakeup");
        expect_default_machine(client_ops(every_query, sync ? std::vector<std::string>{}
                                                            : std::vector<std::string>{"--no-sync-wakeup"}));
    }
}

void expect_default_machine(const Outcome &r)
{
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "info rc=0 2.0\n"
                     "bcd 42 66\n"
                     "display_info rc=0 1 2 4 0\n"
                     "docking rc=0 2 1 1 0\n"
                     "ultrabay rc=0 16 0\n"
                     "sensor rc=0 1 0 1\n"
                     "refresh rc=0 1 0 0 1 0 0 0 1\n"
                     "bios rc=0 305 256 20 26 12 31 1 5 3 12\n"
                     "cpu rc=0 6 15 2 1600 8\n"
                     "slave rc=0 1 020100 2 1\n"
                     "cap:0 rc=0 1 1\n"
                     "cap:1 rc=0 1 1\n"
                     "display:0 1 0 0 0 0 0\n"
                     "display:1 1 0 0 1 0 1\n"
                     "power:0 rc=0 1\n"
                     "power:1 rc=0 2\n");
    const auto lines = parse_trace(r.trace);
    // info and bcd make no request, so the trace starts with display_info. bios makes two, 00:00
    // and 00:08, and the two cap ops make one 10:00 each.
    std::vector<std::string> want = {"00:02 ok", "00:03 ok", "00:04 ok", "00:07 ok", "00:09 ok", "00:00 ok",
                                     "00:08 ok", "00:01 ok", "00:06 ok", "10:00 ok", "10:00 ok"};
    // Six requests for each of the two display ops, then one for each of the two power ops. With
    // the eleven above, the trace has 25 entries.
    want.insert(want.end(), 12, "10:00 ok");
    want.insert(want.end(), 2, "22:00 ok");
    EXPECT_EQ(requests(r.trace), want);
    // The BIOS query's second request carries the first reply's bytes 2..15.
    ASSERT_GE(lines.size(), 7U);
    // Bytes 0 and 1 are skipped (four digits), as they hold the function and subfunction in a
    // request but the status and the extra byte in a reply. Entry 5 is the 00:00 request and entry
    // 6 the 00:08 that follows it.
    EXPECT_EQ(lines[6].req.substr(4), lines[5].reply.substr(4));
    EXPECT_EQ(lines[0].req, "00020003000000000000000000000000") << "display info asks with word1 0x0300";
}

TEST_F(Sim, EdgeProfileDrivesTheLibrarysDecoding)
{
    // Gives only the fields that matter; the rest keep their defaults, which is why the bios line
    // still starts with 305 256. In [cpu], both bytes of word3 are 0xFE, so the values come from
    // the low halves of dword4 and dword5 instead: 0x12340500 gives 0x0500 = 1280, and 0x0000FFFF
    // gives 65535. In the default machine word3 is 0xFE08, so only the first value is escaped and
    // the second is the 8 itself.
    spit(file("edge.toml"), R"(# BCD warnings, the 0xFE escape, 0xFFFF, unknown kind bytes
[bios]
word3 = 0x1A42
dword4 = 0xFFFF00FF
[bios_sub8]
word1 = 0x99FF
[cpu]
word3 = 0xFEFE
dword4 = 0x12340500
dword5 = 0x0000FFFF
[slave]
extra = 7
word2 = 0xFFFF
[display.selector0]
word2 = 0x0003
[display.selector1]
word2 = 0xFF02
[power]
word2 = 0x0905
)");
    const Outcome r = client_ops({"bios", "cpu", "slave", "cap:0", "cap:1", "display:1", "power:0", "power:1"},
                             {"--profile", file("edge.toml")});
    EXPECT_EQ(r.status, 0) << r.err;
    // In word3 = 0x1A42 the byte 0x42 is valid BCD and prints as 42, while 0x1A is not and is
    // passed on as 26 with the warning. 0xFF passes as 255 without one, in word3's neighbour
    // dword4 and in 0x99FF of bios_sub8. The power bytes 5 and 9 of 0x0905 both come out as 3.
    EXPECT_EQ(r.out, "talvorin: Warning: value 0x1a which is supposed to be in BCD format is not; not converting.\n"
                     "bios rc=0 305 256 26 42 0 255 1 5 99 255\n"
                     "cpu rc=0 6 15 2 1280 65535\n"
                     "slave rc=0 0 ffff00 65535 65535\n"
                     "cap:0 rc=4240 1 2\n"
                     "cap:1 rc=4240 0 2\n"
                     "display:1 1 1 1 1 1 1\n"
                     "power:0 rc=0 3\n"
                     "power:1 rc=0 3\n");
}

TEST_F(Sim, WritesAreSeenByLaterReadsAndSaved)
{
    // Reads follow each write, of the selector written and of the other one, so that a write that
    // touched the wrong half of a word would show.
    const Outcome r = client_ops({"setdisplay:2:1", "display:1", "display:0", "setdisplay:5:0", "display:1",
                              "setpower:0:0", "power:0", "power:1", "setpower:1:1", "power:1", "power:0"},
                             {"--save", file("saved.toml")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "setdisplay:2:1 rc=0\n"
                     "display:1 1 0 1 1 0 1\n"
                     "display:0 1 0 0 0 0 0\n"
                     "setdisplay:5:0 rc=0\n"
                     "display:1 1 0 1 1 0 0\n"
                     "setpower:0:0 rc=0\n"
                     "power:0 rc=0 0\n"
                     "power:1 rc=0 2\n"
                     "setpower:1:1 rc=0\n"
                     "power:1 rc=0 1\n"
                     "power:0 rc=0 0\n");
    const std::string saved = slurp(file("saved.toml"));
    EXPECT_NE(saved.find("[display.selector1]\nextra  = 0x00\nword1  = 0x0000\nword2  = 0x4501\n"),
              std::string::npos)
        << saved;
    // power:0 is the low byte of word2 and power:1 the high byte. The machine starts at 0x0201;
    // setpower:0:0 makes it 0x0200 and setpower:1:1 then 0x0100.
    EXPECT_NE(saved.find("[power]\nextra  = 0x00\nword1  = 0x0000\nword2  = 0x0100\n"), std::string::npos) << saved;

    // A new simulator process, so the state can only have come from the file. The cpu op shows
    // that tables the first run never wrote were saved with usable values too.
    const Outcome again = client_ops({"display:1", "power:0", "power:1", "cpu"}, {"--profile", file("saved.toml")});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "display:1 1 0 1 1 0 0\npower:0 rc=0 0\npower:1 rc=0 1\ncpu rc=0 6 15 2 1600 8\n");
}

// Every kind of --fail at the first and at the second request of the three
// two-request operations: the status the library returns, what the trace
// shows, and that a failed write changed nothing.
TEST_F(Sim, FailKindsAtEitherRequestOfTwoRequestOperations)
{
    // One two-request operation with the op that checks the machine afterwards. first and second
    // are in --fail's own notation and go through hexpair() to match the trace; check_requests is
    // how many trace entries the check adds, six for display:1.
    struct Op {
        const char *op;
        const char *first, *second; // fn:sub of its two requests
        const char *check;          // an op that shows the state afterwards
        int check_requests;
        const char *unchanged;      // the check's output: state as before
        const char *partial;        // the op's output after a failed second request (rc elided)
    } ops[] = {
        {"bios", "0:0", "0:8", "cpu", 1, "cpu rc=0 6 15 2 1600 8", "305 256 20 26 12 31 1 5 61166 61166"},
        {"setdisplay:2:1", "0x10:0", "0x10:1", "display:1", 6, "display:1 1 0 0 1 0 1", ""},
        {"setpower:0:0", "0x22:0", "0x22:1", "power:0", 1, "power:0 rc=0 1", ""},
    };
    // One way of failing, as --fail spells it, with the code the library must return and the
    // outcome the trace must show. A firmware status comes back as a positive code (0x84 = 132),
    // an errno as a negative one.
    struct Kind {
        const char *spec;
        int rc;
        const char *outcome;
    } kinds[] = {
        {"status:0x84", 132, "status:0x84"},
        {"errno:7", -7, "errno:7"},
        {"return:3", -5, "return:3"}, // errno left 0: the library makes that -EIO
    };
    // Turns the --fail notation into the trace's two-digit form: "0x10:1" becomes "10:01" and
    // "0:8" becomes "00:08". Base 0 lets stoul() take both the 0x prefix and plain decimal.
    const auto hexpair = [](const char *fs) {
        const std::string s = fs;
        const std::size_t c = s.find(':');
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02lx:%02lx", std::stoul(s.substr(0, c), nullptr, 0),
                      std::stoul(s.substr(c + 1), nullptr, 0));
        return std::string(buf);
    };
    for (const Op &op : ops) {
        for (int second = 0; second < 2; ++second) {
            for (const Kind &k : kinds) {
                // #1 limits the rule to the first matching request, so that it hits the operation
                // and leaves the check after it alone. Without it the check for setdisplay and
                // setpower, which asks the same 0x10:0 or 0x22:0, would fail as well.
                const std::string spec = std::string(second ? op.second : op.first) + "#1=" + k.spec;
                SCOPED_TRACE(std::string(op.op) + " --fail " + spec);
                const Outcome r = client_ops({op.op, op.check}, {"--fail", spec});
                EXPECT_EQ(r.status, 0) << r.err;

                // Only bios prints values besides its return code. When its second request fails,
                // the first eight values are those of a good run, as they come from the first
                // reply, and just the last two differ.
                std::string want_op;
                if (std::string(op.op) == "bios")
                    want_op = "bios rc=" + std::to_string(k.rc) + " " +
                              (second ? op.partial : "61166 61166 61166 61166 61166 61166 61166 61166 61166 61166");
                else
                    want_op = std::string(op.op) + " rc=" + std::to_string(k.rc);
                EXPECT_EQ(r.out, want_op + "\n" + op.unchanged + "\n");

                // A failed first request ends the operation, so the second must not appear in the
                // trace. When the second fails, the first stands before it as ok.
                std::vector<std::string> want = {hexpair(op.first) + " " + (second ? "ok" : k.outcome)};
                if (second)
                    want.push_back(hexpair(op.second) + " " + k.outcome);
                // Picks the request the check makes from its name: cpu asks 00:01, display:1 asks
                // 10:00 and power:0 asks 22:00.
                want.insert(want.end(), static_cast<std::size_t>(op.check_requests),
                            hexpair(op.check == std::string("cpu") ? "0:1" : op.check[0] == 'd' ? "0x10:0" : "0x22:0") +
                                " ok");
                EXPECT_EQ(requests(r.trace), want);

                // A firmware status comes back in byte 0 of the block as sent.
                const auto lines = parse_trace(r.trace);
                const std::size_t at = second ? 1 : 0;
                ASSERT_GT(lines.size(), at);
                // With a firmware status only byte 0 of the block changes: a request "1001..."
                // comes back as "8401...". With an errno or a plain return value the block is left
                // exactly as it was sent.
                if (k.rc == 132)
                    EXPECT_EQ(lines[at].reply, "84" + lines[at].req.substr(2));
                else
                    EXPECT_EQ(lines[at].reply, lines[at].req);
            }
        }
    }
}

TEST_F(Sim, FaultsFromTheProfileAndEveryMatch)
{
    // nth = 2 fails the second CPU request and no other, so the first and third still succeed;
    // status 0x90 is the 144 in the output. The rule on the command line has no #N and fails both
    // sensor requests.
    spit(file("faults.toml"), "[[fail]]\nfunction = 0\nsubfunction = 1\nnth = 2\nstatus = 0x90\n");
    const Outcome r = client_ops({"cpu", "cpu", "cpu", "sensor", "sensor"},
                             {"--profile", file("faults.toml"), "--fail", "0:7=errno:5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "cpu rc=0 6 15 2 1600 8\n"
                     "cpu rc=144 61166 61166 61166 61166 61166\n"
                     "cpu rc=0 6 15 2 1600 8\n"
                     "sensor rc=-5 238 238 238\n"
                     "sensor rc=-5 238 238 238\n");
}

TEST_F(Sim, SystemCallBoundary)
{
    const Outcome r = sim({}, {client, "raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Taken from the test's own pointer size, so the client is expected to be built for the same
    // width as the test. On a 64-bit build it has one more check, which also adds one line to the
    // trace.
    const bool wide = sizeof(void *) == 8; // request numbers wider than 32 bits
    EXPECT_EQ(r.out, std::string("ok NULL block: EFAULT\n"
                                 "ok /dev/null: ENOTTY\n"
                                 "ok closed descriptor: EBADF\n"
                                 "ok other request on the device: ENOTTY\n"
                                 "ok library, NULL block: -EFAULT\n"
                                 "ok library, /dev/null: -ENOTTY\n"
                                 "ok syscall(SYS_ioctl) answered\n") +
                         (wide ? "ok request with high bits set answered\n" : "") +
                     "ok dup'd descriptor answered\n"
                     "ok closed device descriptor: EBADF\n"
                     "ok O_CLOEXEC honoured\n"
                     "ok no O_CLOEXEC, none set\n"
                     "ok relative path\n"
                     "ok path relative to a directory descriptor\n"
                     "ok openat2\n"
                     "ok creat\n"
                     "ok O_DIRECTORY: ENOTDIR\n"
                     "ok trailing slash: ENOTDIR\n"
                     "ok other paths untouched\n");
    const auto lines = parse_trace(r.trace);
    ASSERT_FALSE(lines.empty());
    ASSERT_GE(lines.size(), 2U);
    // The first check and the library's NULL block give the first two trace lines, although
    // requests on /dev/null and a closed descriptor came in between. Those fail in the kernel and
    // must leave no line.
    EXPECT_EQ(lines[0].outcome, "efault") << "only requests on the device reach the model";
    EXPECT_EQ(lines[1].outcome, "efault") << "the library's NULL block";
    EXPECT_EQ(lines.size(), wide ? 7U : 6U);
}

// A static binary of the other architecture than the simulator's: a 32-bit
// simulator serves a 64-bit target (blocks above 4 GiB) and the other way.
TEST_F(Sim, OtherArchitectureStaticTarget)
{
    const Outcome r = sim({}, {raw_other});
    EXPECT_EQ(r.status, 0) << r.err;
    // The opposite of this build: a 64-bit test expects its target to report 32-bit pointers.
    const std::string bits = sizeof(void *) == 8 ? "32" : "64";
    // The successful reply reads, in memory order, status 00, extra 00, then word1 0x0106, word2
    // 0x0f02, word3 0xfe08 and dword4 0x00000640, which is 1600. errno 14 is EFAULT and 25 is
    // ENOTTY.
    EXPECT_EQ(r.out, "pointer bits " + bits + "\n"
                     "stack rc=0 00000601020f08fe4006000000000000\n"
                     "heap rc=0 00000601020f08fe4006000000000000\n"
                     "unknown rc=-1 errno=1028 status=0x81\n"
                     "null rc=-1 errno=14\n"
                     "read-only rc=-1 errno=14 byte0=0x00\n"
                     "none rc=-1 errno=14\n"
                     "devnull rc=-1 errno=25\n");
}

TEST_F(Sim, EightThreadsTenThousandRequestsEach)
{
    // Without a trace, as 80000 requests would each add a line. The run still has to end within
    // the time limit of finish().
    const Outcome r = sim({}, {client, "threads", "8", "10000"}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "threads 8 x 10000: 0 bad\n");
}

TEST_F(Sim, ForkAndExecInsideTheTarget)
{
    const Outcome r = sim({}, {client, "fork"});
    EXPECT_EQ(r.status, 0) << r.err;
    // power:0 starts at 1, so the 2 on both lines is a value written during the run: parent and
    // child share one machine, and it survives fork and exec.
    EXPECT_EQ(r.out, "power:0 rc=0 2\nfork child 0, parent sees 2\n");
}

TEST_F(Sim, ThreadExecsWhileTheLeaderMakesRequests)
{
    // Which thread gets where first depends on timing, so the race is run five times to give
    // different orders a chance.
    for (int round = 0; round < 5; ++round) {
        const Outcome r = sim({}, {client, "threadexec"}, false);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "power:0 rc=0 1\ncpu rc=0 6 15 2 1600 8\n");
    }
}

TEST_F(Sim, CallersKilledDuringRequests)
{
    Outcome r = sim({}, {client, "kill", "10"}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "kill 10 rounds, still served\n");

    r = sim({}, {client, "selfkill"}, false);
    // The command's death from a signal is reported as a normal exit with 128 plus the signal, 137
    // here. Had the simulator itself been killed, finish() would have given 1009.
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    EXPECT_EQ(r.err, "");
}

// Signals rain on a thread while it writes 0..N-1: each write reaches the
// firmware exactly once, in order, whether the call restarts or fails EINTR.
TEST_F(Sim, SignalsDuringCallsNeverRepeatARequest)
{
    constexpr unsigned writes = 2000;
    for (const char *restart : {"1", "0"}) {
        SCOPED_TRACE(std::string("SA_RESTART ") + restart);
        const Outcome r = sim({}, {client, "signals", restart, std::to_string(writes)});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "signals 0 bad, signalled, no unexpected EINTR\n");
        // Each write carries its number in word1, and the trace is written in the order the
        // firmware saw the requests. Comparing the whole sequence with 0..1999 therefore catches a
        // lost write, a repeated one and a swapped pair alike.
        std::vector<unsigned> seen;
        for (const TraceLine &t : parse_trace(r.trace))
            if (t.request() == "22:01" && t.outcome == "ok")
                seen.push_back(t.word1());
        std::vector<unsigned> want(writes);
        for (unsigned i = 0; i < writes; ++i)
            want[i] = i;
        EXPECT_EQ(seen, want);
    }
}

TEST_F(Sim, DevicePathOption)
{
    const std::string dev = file("smapi0");
    // The client opens the path named here, so it has to agree with --device. It is set in the
    // test process and reaches the client through fork and exec; it is unset right after the run
    // so that no later one inherits it.
    setenv("SIM_DEVICE", dev.c_str(), 1);
    const Outcome r = sim({"--device", dev}, {client, "cpu"});
    unsetenv("SIM_DEVICE");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "cpu rc=0 6 15 2 1600 8\n");
    // A real file at the path, and a link to it: the simulation wins.
    spit(dev, "not a device\n");
    ASSERT_EQ(symlink(dev.c_str(), file("link").c_str()), 0);
    setenv("SIM_DEVICE", file("link").c_str(), 1);
    // The client now opens the link while --device names its target, so the simulator has to
    // recognise the device by where the path leads and not by its spelling. The file's text is
    // checked afterwards to show that it was not written to.
    const Outcome real = sim({"--device", dev}, {client, "cpu"});
    unsetenv("SIM_DEVICE");
    EXPECT_EQ(real.out, "cpu rc=0 6 15 2 1600 8\n") << real.err;
    EXPECT_EQ(slurp(dev), "not a device\n");

    if (access("/dev/smapi", F_OK) == 0)
        return; // a real node: the next check would reach it
    // SIM_DEVICE is unset, so the client falls back to /dev/smapi. With --device given, that path
    // is no longer simulated and the open has to fail as it does on a machine without the node.
    const Outcome plain = sim({"--device", dev}, {client, "cpu"});
    EXPECT_EQ(plain.status, 2) << "the default path is not simulated then";
    EXPECT_EQ(plain.out, "open /dev/smapi: No such file or directory\n");
}

TEST_F(Sim, ExitStatusAndRefusals)
{
    // The simulator passes the command's result on the way a shell does: its exit status, 128 plus
    // the signal number, or 127 when the program cannot be found. Its own refusals use 125.
    EXPECT_EQ(sim({}, {"sh", "-c", "exit 3"}).status, 3);
    EXPECT_EQ(sim({}, {"sh", "-c", "kill -TERM $$"}).status, 128 + SIGTERM);
    const Outcome missing = sim({}, {file("no-such-program")});
    EXPECT_EQ(missing.status, 127);
    EXPECT_NE(missing.err.find("no-such-program"), std::string::npos);

    spit(file("bad.toml"), "[cpu]\nword1 = 1\n\n[power]\nword2 = 0x10000\n");
    const std::string marker = file("ran");
    const Outcome bad = sim({"--profile", file("bad.toml")}, {"touch", marker});
    EXPECT_EQ(bad.status, 125);
    EXPECT_EQ(bad.err, "talvorin-sim: " + file("bad.toml") + ":5: power.word2 is out of range (0..0xffff)\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the command ran with a bad profile";

    const Outcome badfail = sim({"--fail", "0:1=status:0"}, {"touch", marker});
    EXPECT_EQ(badfail.status, 125);
    EXPECT_NE(badfail.err.find("--fail 0:1=status:0"), std::string::npos) << badfail.err;
    EXPECT_NE(access(marker.c_str(), F_OK), 0);

    EXPECT_EQ(sim({"--bogus"}, {"true"}).status, 125);

    // A filter with a listener cannot be stacked on another one: a
    // simulator inside a simulator has no seccomp user notification.
    const Outcome nested = sim({}, {sim_path, "--", "touch", marker});
    EXPECT_EQ(nested.status, 125);
    EXPECT_NE(nested.err.find("talvorin-sim: seccomp user notification is not available"), std::string::npos)
        << nested.err;
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_TRUE(sim({}, {"true"}).trace.empty()) << "no request, no trace line";
}

TEST_F(Sim, TraceLineIsThereWhenTheCallReturns)
{
    // cat runs as soon as the client has exited, while the simulator is still alive, so the trace
    // line must have been written out before the request was answered. Comparing with the file as
    // it is at the end also shows that nothing was added later.
    const Outcome r = sim({}, {"sh", "-c", "'" + client + "' cpu >/dev/null && cat '" + file("trace") + "'"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(requests(r.out), std::vector<std::string>{"00:01 ok"});
    EXPECT_EQ(r.out, r.trace);
}

TEST_F(Sim, DescendantsOutliveTheCommand)
{
    // The command exits at once; its background child keeps using the
    // device and the simulator waits for it.
    const std::string script = "(sleep 0.3; exec '" + client + "' power:0 > '" + file("late") + "') & exit 4";
    const Outcome r = sim({}, {"sh", "-c", script});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(slurp(file("late")), "power:0 rc=0 1\n");
}

// A block the caller could not copy in or out, as the kernel decides for
// the same protections: EFAULT, nothing written; the firmware is not asked
// for a block that could not be read.  The device path likewise.
TEST_F(Sim, BlocksAndPathsTheCallerCannotReadOrWrite)
{
    const Outcome r = sim({}, {client, "memory"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok block in a PROT_NONE page\n"
                     "ok block in a read-only page\n"
                     "ok block in a read+exec page\n"
                     "ok block in an exec-only page\n"
                     "ok block in a write-only page\n"
                     "ok block across writable | PROT_NONE\n"
                     "ok block across writable | read-only\n"
                     "ok block across read-only | writable\n"
                     "ok block across two writable mappings\n"
                     "ok block in a writable page\n"
                     "ok block in read-only data\n"
                     "ok block in the program's code\n"
                     "ok device path in a PROT_NONE page\n"
                     "ok device path in a read-only page\n");
    // A block that could not be read is traced as all zeros.
    const auto lines = parse_trace(r.trace);
    ASSERT_FALSE(lines.empty());
    // Looks for the first such line without assuming its index. With a zeroed block there is no
    // function number to show, so requests() lists these as "00:00 efault".
    const auto none = std::find_if(lines.begin(), lines.end(), [](const TraceLine &t) { return t.outcome == "efault"; });
    ASSERT_NE(none, lines.end());
    EXPECT_EQ(none->req, std::string(32, '0'));
}

TEST_F(Sim, EachOpenIsItsOwnOpenFile)
{
    // An flock() lock belongs to the open file, not to the descriptor or the process: dup() and
    // fork() share it, a second open does not. The client uses such locks, and O_NONBLOCK, to tell
    // whether two opens of the simulated device are really separate. Reopening through /proc or
    // /dev/fd has to give a new open file as well.
    const Outcome r = sim({}, {client, "files"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok first open takes the lock\n"
                     "ok second open of the same run: EWOULDBLOCK\n"
                     "ok dup'd descriptor shares the first open's lock\n"
                     "ok both opens and the dup answer\n"
                     "ok child: inherited descriptor shares the lock, its own open does not\n"
                     "ok requests on the locked open\n"
                     "ok lock released when the locked open's last descriptor closes\n"
                     "ok O_NONBLOCK set on one open does not show on another\n"
                     "ok lock on the open to be reopened\n"
                     "ok reopen /proc/self/fd: answered, a new open file\n"
                     "ok reopen /dev/fd: answered, a new open file\n"
                     "ok reopen /proc/thread-self/fd: answered, a new open file\n"
                     "ok reopen /proc/PID/fd: answered, a new open file\n");
}

// A caller that made itself non-dumpable: an unprivileged simulator cannot
// read its memory or see its descriptors, so its requests fail with EPERM
// (never passed on to the kernel) and the reason is printed once.  A
// privileged simulator still serves it.
TEST_F(Sim, NonDumpableCaller)
{
    std::string prog = client;
    // Only root can test both sides. It first runs the simulator with its privileges, then
    // switches the fixture to user 65534, so the checks after this block are the unprivileged case
    // whoever runs the test.
    if (geteuid() == 0) {
        const Outcome root = sim({}, {client, "nondumpable"}, false);
        EXPECT_EQ(root.status, 0) << root.err;
        EXPECT_EQ(root.out, "before answered; after: answered, answered\n");
        EXPECT_EQ(root.err, "");
        // The unprivileged run, from copies that user 65534 may run
        // wherever the build tree is.
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        const std::string bin = file("bin");
        ASSERT_EQ(std::system(("mkdir -m 755 '" + bin + "' && cp '" + sim_path + "' '" + client + "' '" +
                               std::string(TALVORIN_LIB) + "' '" + bin + "/'")
                                  .c_str()),
                  0);
        sim_path_ = bin + "/" + sim_path.substr(sim_path.rfind('/') + 1);
        prog = bin + "/" + client.substr(client.rfind('/') + 1);
        // The library was copied next to the programs, so the loader has to be pointed there. The
        // run after this goes without a trace, since the directory is mode 0755 and user 65534
        // cannot create a file in it; the output files are opened before the user changes.
        prefix = {"env", "LD_LIBRARY_PATH=" + bin, "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    const Outcome r = sim({}, {prog, "nondumpable"}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "before answered; after: Operation not permitted, Operation not permitted\n");
    // Matched against the whole of standard error: two requests failed, and a second copy of the
    // message would break the match.
    static const std::regex once(R"(talvorin-sim: process \d+ is not dumpable: [^\n]+\n)");
    EXPECT_TRUE(std::regex_match(r.err, once)) << r.err;
}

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
    // A key of n parts: dotted(3) is "a.a.a". The 200000 used below is far beyond the 16 parts the
    // simulator accepts, enough to trouble a parser that recurses once per part.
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
        // Forked before the simulator starts. Opening a FIFO for writing blocks until somebody
        // opens it for reading, so the child waits there until the simulator comes to read its
        // profile.
        const pid_t w = fork();
        if (w == 0) {
            const int fd = open(file("fifo").c_str(), O_WRONLY);
            // Newlines only, which are valid in a profile, so no syntax error can end the reading
            // early: only the size limit can.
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
            // Closed before the marker file is made. The command waits for that file before it
            // sends its last two requests, so by then the FIFO has no reader left and writing to
            // it fails with EPIPE.
            close(fd);
            spit(file("reader-gone"), "");
            _exit(got ? 0 : 1);
        }
        return r;
    };

    // One run of the simulator and what must come of it. The entries are filled in by position, so
    // the order of the members matters; a member added in the middle shifts the entries below. An
    // empty command stands for "true", used where the option alone should end the run.
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::string command; // a shell command line
        int status;
        std::string err;     // standard error, whole
        // Checked through the marker file that the command touches first, so it is true even for
        // runs that end in 125 because of a later output failure.
        bool runs;           // the command started
        std::function<pid_t()> helper = nullptr; // a process beside the simulator, waited for afterwards
        Launch how = {};
    };
    // The simulator exits with 125 when its output fails, which would hide the command's own
    // status. The commands in these cases end with exit 3, and the message has to carry that 3.
    const std::string stops = " (command exit status 3)";
    // The usage text follows only errors in the command line itself, such as an empty path or a
    // bad --fail. Errors about a file or device stand alone. /dev/full can be opened but fails on
    // write with ENOSPC, so those cases get past the checks made before the run. Under the
    // 512-byte limit a write past it also raises SIGXFSZ, whose default action would kill the
    // simulator instead of giving the expected message.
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
        // The directory can be searched but not written, so the new file cannot be made in it.
        // Modes like this do not hold root back, which is why root gets the sysfs case instead.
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
        // Puts the shared files back as each case expects them: no markers from the case before,
        // and known text in the file that some of the saves aim at.
        std::remove(marker.c_str());
        std::remove(file("reader-gone").c_str());
        spit(file("plain"), "previous\n");
        const pid_t helper = k.helper ? k.helper() : -1;
        std::vector<std::string> command;
        if (!k.command.empty())
            command = {"sh", "-c", k.command};
        else
            command = {"true"};
        // No trace from the harness, as some cases give --trace themselves and it may be given
        // only once.
        const Outcome r = sim(k.options, command, false, k.how);
        if (helper > 0) {
            kill(helper, SIGKILL); // should it still be waiting for the simulator
            // Reaps the helper so that it neither lingers as a zombie nor holds the FIFO open into
            // the next case.
            waitpid(helper, nullptr, 0);
        }
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(access(marker.c_str(), F_OK) == 0, k.runs) << (k.runs ? "not run" : "run after a refusal");
        EXPECT_EQ(slurp(file("plain")), "previous\n") << "a failed save changed the previous file";
    }
    // Nothing left behind by the saves that failed.
    std::string listing;
    // A temporary file is expected to carry the target's name with a dot in front and another
    // after it. The backslash put before the name makes grep take that leading dot literally.
    for (const char *name : {".plain.", ".saved.toml."})
        if (std::system(("ls -a '" + dir + "' | grep -q '^\\" + std::string(name) + "'").c_str()) == 0)
            listing += name;
    EXPECT_EQ(listing, "") << "temporary files left";

    // Thousands of bad keys: the first 20, and a count of the rest.
    const Outcome many_errors = sim({"--profile", file("many.toml")}, {"sh", "-c", touch}, false);
    EXPECT_EQ(many_errors.status, 125);
    // 20 errors and one line for the rest, 5000 - 20 = 4980. The search for the last line starts
    // at size - 2, to step over the newline that ends the text.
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
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.options[0]);
        // start() puts "--" after these options. For a lone --trace this means that "--" must not
        // be swallowed as its value. The harness adds no --trace of its own, which would turn
        // other cases into a repeated option.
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
    for (const char *o : {"--help", "--device PATH", "--profile FILE", "--save FILE", "--fail SPEC", "--trace FILE",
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
        // Built by hand and passed to run(), because start() would add "--" before the command,
        // and where the options end without it is the thing under test.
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
    // The link's target is relative, so it holds wherever the scratch directory is. The save is
    // aimed at the link and has to end up in the file behind it.
    ASSERT_EQ(symlink("state.toml", file("link.toml").c_str()), 0);
    const Outcome r = client_ops({"setpower:0:0"}, {"--save", file("link.toml")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string saved = slurp(file("state.toml"));
    // 29 characters are the first line with its newline; the 37 at the end are the last line with
    // the newlines before and after it. A profile that lacks that last line is refused as cut
    // short.
    EXPECT_EQ(saved.substr(0, 29), "# talvorin-sim machine state\n");
    EXPECT_EQ(saved.substr(saved.size() - 37), "\n# end of talvorin-sim machine state\n");
    EXPECT_NE(saved.find("[power]\nextra  = 0x00\nword1  = 0x0000\nword2  = 0x0200\n"), std::string::npos) << saved;
    struct stat st;
    // lstat() looks at the link itself and stat() at the file behind it, so the two checks cover
    // different things: the link was not replaced by a plain file, and the target kept mode 0640.
    ASSERT_EQ(lstat(file("link.toml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(file("state.toml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    EXPECT_NE(std::system(("ls -a '" + dir + "' | grep -q '^\\.state'").c_str()), 0) << "temporary file left";

    // The same write as before, so the saved text must be identical byte for byte. An empty
    // standard error is what tells the command's own 125 from a refusal by the simulator.
    const Outcome own = sim({"--save", file("own.toml")}, {"sh", "-c", "'" + client + "' setpower:0:0; exit 125"});
    EXPECT_EQ(own.status, 125);
    EXPECT_EQ(own.err, "");
    EXPECT_EQ(slurp(file("own.toml")), saved) << "the command's 125 cost the save";
}

// --- --replay and --passthrough -----------------------------------------

// The req, reply and outcome columns of a trace.
std::vector<std::string> conversation(const std::string &trace)
{
    // Leaves out pid and fd, which differ between a recording and its replay, so that two runs can
    // be compared for equality.
    std::vector<std::string> out;
    for (const TraceLine &t : parse_trace(trace))
        out.push_back(t.req + " " + t.reply + " " + t.outcome);
    return out;
}

TEST_F(Sim, ReplayGivesTheRecordedRepliesAndOutcomes)
{
    // Every kind of outcome, recorded from the model with faults ...
    const std::vector<std::string> ops = {"cpu", "docking", "block:22:1:0102", "block:0:5", "nullblock", "bios",
                                          "block:0:5"};
    // Seven ops make eight requests, as bios makes two. The rule on 0:5 is for the first match
    // only, so the op at the end gets the model's own answer, status 0x81, and the recording holds
    // two different outcomes for the same request.
    const Outcome recorded = client_ops(ops, {"--fail", "0:3=errno:5", "--fail", "0x22:1=status:0x84", "--fail",
                                              "0:5#1=return:7"});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_EQ(requests(recorded.trace),
              (std::vector<std::string>{"00:01 ok", "00:03 errno:5", "22:01 status:0x84", "00:05 return:7",
                                        "00:00 efault", "00:00 ok", "00:08 ok", "00:05 status:0x81"}));
    // Has to be a copy under its own name: the next start() removes the trace file.
    spit(file("recorded"), recorded.trace);

    // ... comes back without them, to another process on another
    // descriptor, byte for byte.
    std::string script = "exec 3</dev/null 4</dev/null; exec '" + client + "'";
    for (const std::string &op : ops)
        script += " " + op;
    const Outcome replayed = sim({"--replay", file("recorded")}, {"sh", "-c", script});
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.err, "");
    EXPECT_EQ(replayed.out, recorded.out);
    EXPECT_EQ(conversation(replayed.trace), conversation(recorded.trace));
    EXPECT_EQ(parse_trace(replayed.trace).size(), 8U);
    EXPECT_EQ(replayed.trace.find(" fd=3 "), std::string::npos) << replayed.trace;

    // A trace written before the version line existed loads as well.
    spit(file("old"), recorded.trace.substr(recorded.trace.find('\n') + 1));
    const Outcome old = sim({"--replay", file("old")}, {client, "cpu", "docking", "block:22:1:0102", "block:0:5",
                                                         "nullblock", "bios", "block:0:5"});
    EXPECT_EQ(old.status, 0) << old.err;
    EXPECT_EQ(old.out, recorded.out);
}

// A divergence names the requests, and each field of the same request that
// differs with both values; in any order, a request is answered by the
// first unused recorded one with the same bytes.
TEST_F(Sim, ReplayDivergences)
{
    const Outcome recorded = client_ops({"block:22:0", "block:0:1", "nullblock", "block:22:1:0102"});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    spit(file("recorded"), recorded.trace);
    const std::string cpu = "00010000000000000000000000000000";
    const std::string power_out = "block:22:0 rc=0 00000000010200000000000000000000\n",
                      cpu_out = "block:0:1 rc=0 00000601020f08fe4006000000000000\n",
                      null_out = "nullblock rc=-1 errno=14\n";
    // Hides the fixture's member of the same name inside this test; start() still uses the member.
    const std::string prefix = "talvorin-sim: replay: request ";
    // One replay against the recording. Errno 71 is EPROTO, the answer to a request that does not
    // fit; the block then stays as sent. Without an order the requests must come as recorded: a
    // nullblock as second request is refused although the recording has one in third place. In
    // strict and default order, a request after the divergence fails even if it was recorded.
    const struct {
        const char *what;
        const char *order; // --replay-order, or none
        std::vector<std::string> ops;
        std::string out, err; // err empty: replayed to the end
    } cases[] = {
        {"another request, and every later one fails too", nullptr,
         {"block:0:3", "block:0:1"},
         "block:0:3 rc=-71 00030000000000000000000000000000\nblock:0:1 rc=-71 " + cpu + "\n",
         prefix + "1: expected power expenditure modes (0x22/0), got docking information (0x00/3)\n"},
        {"the same request with other inputs: each field that differs", "strict",
         {"block:22:0", "block:0:1", "nullblock", "block:22:1:0201"},
         power_out + cpu_out + null_out + "block:22:1:0201 rc=-71 22010102000000000000000000000000\n",
         prefix + "4, power expenditure mode change (0x22/1): expected word1 0x0102, got 0x0201\n"},
        {"a readable block where none could be read", nullptr,
         {"block:22:0", "block:0:1", "block:0:1"},
         power_out + cpu_out + "block:0:1 rc=-71 " + cpu + "\n",
         prefix + "3: expected a block that could not be read, got CPU information (0x00/1)\n"},
        {"an unreadable block", nullptr,
         {"block:22:0", "nullblock"},
         power_out + "nullblock rc=-1 errno=71\n",
         prefix + "2: expected CPU information (0x00/1), got a block that could not be read\n"},
        {"a request beyond the end", nullptr,
         {"block:22:0", "block:0:1", "nullblock", "block:22:1:0102", "block:0:1"},
         power_out + cpu_out + null_out + "block:22:1:0102 rc=0 00000000020100000000000000000000\n" +
             "block:0:1 rc=-71 " + cpu + "\n",
         prefix + "5: expected none (the trace has 4 requests), got CPU information (0x00/1)\n"},
        {"one recorded request left over", nullptr,
         {"block:22:0", "block:0:1", "nullblock"},
         power_out + cpu_out + null_out,
         prefix + "4: expected power expenditure mode change (0x22/1), got none (request 4 of 4 was left over)\n"},
        {"all of them left over", nullptr,
         {"info"},
         "info rc=0 2.0\n",
         prefix + "1: expected power expenditure modes (0x22/0), got none (requests 1 to 4 of 4 were left over)\n"},
        {"strict order refuses another order", "strict",
         {"block:0:1", "block:22:0"},
         "block:0:1 rc=-71 " + cpu + "\nblock:22:0 rc=-71 22000000000000000000000000000000\n",
         prefix + "1: expected power expenditure modes (0x22/0), got CPU information (0x00/1)\n"},
        {"any order: the recorded replies in another order", "any",
         {"block:22:1:0102", "nullblock", "block:0:1", "block:22:0"},
         "block:22:1:0102 rc=0 00000000020100000000000000000000\nnullblock rc=-1 errno=14\n" + cpu_out + power_out, ""},
        {"any order: no unused request the same, one of its kind left", "any",
         {"block:0:1", "block:22:1:0201"},
         cpu_out + "block:22:1:0201 rc=-71 22010102000000000000000000000000\n",
         prefix + "2, power expenditure mode change (0x22/1): no unused request of the trace is the same; the first "
                  "of its kind (line 5): expected word1 0x0102, got 0x0201\n"},
        {"any order: a request used up", "any",
         {"block:0:1", "block:0:1"},
         cpu_out + "block:0:1 rc=-71 " + cpu + "\n",
         prefix + "2: got CPU information (0x00/1), which none of the 3 unused requests of the trace is\n"},
        {"any order: requests left over", "any",
         {"nullblock", "block:0:1"},
         null_out + cpu_out,
         prefix + "3: expected power expenditure modes (0x22/0), got none (2 of 4 recorded requests were left over)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> command = {client};
        command.insert(command.end(), c.ops.begin(), c.ops.end());
        std::vector<std::string> options = {"--replay", file("recorded")};
        if (c.order)
            options.push_back(std::string("--replay-order=") + c.order);
        const Outcome r = sim(options, command);
        // A divergence gives 123 in place of the command's status. This includes requests left
        // over at the end, where the client itself had no failure to report.
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 123) << "whatever the command's status";
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(Sim, ReplayRefusesWhatItCannotFollow)
{
    spit(file("bad"), "# talvorin-sim trace 1\npid=1 fd=3 req=0001 reply=00 outcome=ok\n");
    spit(file("good"), "");
    const std::string marker = file("ran");
    const struct {
        std::vector<std::string> options;
        std::string err; // its first line
    } cases[] = {
        {{"--replay", file("bad")}, "talvorin-sim: " + file("bad") + ":2: req and reply must be 32 hex digits"},
        {{"--replay", file("missing")}, "talvorin-sim: " + file("missing") + ": No such file or directory"},
        {{"--replay", file("good"), "--profile", file("good")}, "talvorin-sim: --replay excludes --profile"},
        {{"--replay", file("good"), "--fail", "0:1=errno:5"}, "talvorin-sim: --replay excludes --fail"},
        {{"--replay", file("good"), "--save", file("saved")}, "talvorin-sim: --replay excludes --save"},
        {{"--replay", file("good"), "--passthrough"}, "talvorin-sim: --replay excludes --passthrough"},
        {{"--passthrough", "--device", file("good"), "--fail", "0:1=errno:5"},
         "talvorin-sim: --passthrough excludes --fail"},
        {{"--passthrough", "--device", file("missing")},
         "talvorin-sim: --passthrough: cannot open " + file("missing") + ": No such file or directory"},
        {{"--replay", file("good"), "--replay-order=random"},
         "talvorin-sim: --replay-order must be strict or any, not 'random'"},
        {{"--replay-order=any"}, "talvorin-sim: --replay-order needs --replay"},
        {{"--replay", file("good"), "--control", file("socket")}, "talvorin-sim: --replay excludes --control"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        const Outcome r = sim(c.options, {"touch", marker}, false);
        EXPECT_EQ(r.status, 125);
        // Only the first line is compared; whatever follows it is not checked.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the command ran";
    }
}

// --control: a program that waits for docking to change sees each change
// made from outside, between two of its requests, and the trace records it
// there.
TEST_F(Sim, ControlChangesTheMachineWhileTheCommandRuns)
{
    const std::string socket = file("control");
    const auto wait_for_socket = [&] {
        struct stat st{};
        // Waits up to 5 seconds (500 times 10 ms) for the simulator to create the socket. If it
        // never does, st stays zeroed and the checks on type and mode fail. lstat() makes sure
        // that the thing seen is the socket itself.
        for (int i = 0; i < 500 && lstat(socket.c_str(), &st) != 0; ++i)
            usleep(10 * 1000);
        return st;
    };
    // A control line and what the program has to report once it is applied. The docking extra byte
    // starts at 0x41, with two of the three reported bits set; setting fExtraBit7 turns on the
    // third, and 0 clears them all.
    const struct {
        const char *line;
        std::string seen; // what the program reports
    } cases[] = {
        {"docking.word1 = 0x1234", "changed: word1 0x1234 bits 1 1 0\n"},
        {"docking.fExtraBit7 = true", "changed: word1 0x0002 bits 1 1 1\n"},
        {"docking.extra = 0", "changed: word1 0x0002 bits 0 0 0\n"},
        {"fail 0x00:3=errno:5", "changed: rc=-5\n"},
        {"fail 0x00:3=status:0x84", "changed: rc=132\n"},
    };
    // With no umask in the way, mode 0600 can only come from the simulator. The old value is put
    // back after the loop, as the umask belongs to the whole test process.
    const mode_t old_umask = umask(0); // the socket is 0600 whatever the umask
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const pid_t pid = start({"--control", socket}, {dock_watch});
        const struct stat st = wait_for_socket();
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600U);
        // After its first reading, so that the program sees the change.
        const Outcome sent = run({sim_path, "--connect", socket, "wait 1", c.line});
        EXPECT_EQ(sent.status, 0) << sent.err;
        EXPECT_EQ(sent.out + sent.err, "");
        const Outcome r = finish(pid);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "docking: word1 0x0002 bits 1 1 0\n" + c.seen);
        // The change stands between two requests in the trace.
        const std::string note = "\n# control: " + std::string(c.line) + "\n";
        // The trace is searched as text, since parse_trace() would count the comment line as
        // malformed. The newline before the note and "pid=" after it place the change after one
        // complete line and before another request.
        const std::size_t at = r.trace.find(note);
        ASSERT_NE(at, std::string::npos) << r.trace;
        EXPECT_EQ(r.trace.substr(at + note.size(), 4), "pid=") << r.trace;
        EXPECT_EQ(r.trace.find("\n# control: ", at + 1), std::string::npos) << "one change, one comment";
        EXPECT_NE(access(socket.c_str(), F_OK), 0) << "the socket outlived the run";
    }
    umask(old_umask);
}

// Every control line, good and bad: a bad one is refused with its reason and
// changes nothing; show gives the machine and its rules as a profile.
TEST_F(Sim, ControlLines)
{
    const std::string socket = file("control"), stop = file("stop");
    // The command makes no requests and only keeps the simulator alive until the stop file
    // appears. All the cases below talk to this one machine.
    const pid_t pid = start({"--control", socket},
                            {"sh", "-c", "while [ ! -e '" + stop + "' ]; do sleep 0.01; done"}, false);
    struct stat st{};
    for (int i = 0; i < 500 && lstat(socket.c_str(), &st) != 0; ++i)
        usleep(10 * 1000);
    const std::string usage = "expected TABLE.KEY = VALUE, fail SPEC, clear [SPEC], show or wait N";
    const auto refused = [](const std::string &line, const std::string &why) {
        return "talvorin-sim: '" + line + "': " + why + "\n";
    };
    // The cases build on each other, so their order matters: power.word2 goes from 0x0202 to
    // 0x0001, and the refused power.low = 9 is then shown to have left it at 0x0001. The two fail
    // rules added midway are removed by the later clear lines.
    const struct {
        std::vector<std::string> lines;
        std::string input; // standard input, when there are no lines
        int status;
        std::string err;
        std::vector<std::string> shown; // in show's profile afterwards
    } cases[] = {
        {{"power.low = 2"}, "", 0, "", {"[power]\nextra  = 0x00\nword1  = 0x0000\nword2  = 0x0202\n"}},
        {{"power.word2 = 0x0101", "power.high = 0"}, "", 0, "", {"[power]\nextra  = 0x00\nword1  = 0x0000\nword2  = 0x0001\n"}},
        {{"power.low = 9"}, "", 1, refused("power.low = 9", "power.low is out of range (0, 1 or 2)"),
         {"word2  = 0x0001\n"}},
        {{"docking.word1 = 0x0002"}, "", 0, "", {"[docking]\nextra  = 0x41\nword1  = 0x0002\n"}},
        {{"bogus"}, "", 1, refused("bogus", usage), {}},
        {{"[docking]"}, "", 1, refused("[docking]", usage), {}},
        {{"word1 = 3"}, "", 1, refused("word1 = 3", usage), {}},
        {{"docking.wrod1 = 3"}, "", 1, refused("docking.wrod1 = 3", "unknown key docking.wrod1; did you mean 'word1'?"),
         {}},
        {{"docking.word1 = 0x10000"}, "", 1, refused("docking.word1 = 0x10000", "docking.word1 is out of range (0..0xffff)"),
         {"[docking]\nextra  = 0x41\nword1  = 0x0002\n"}},
        {{"fail 0x22:0=errno:0"}, "", 1, refused("fail 0x22:0=errno:0", "errno must be 1..4095"), {}},
        {{"fail 0x22:0#2=errno:5", "fail 0x00:3=status:0x84"}, "", 0, "",
         {"\n[[fail]]\nfunction    = 0x22\nsubfunction = 0\nnth         = 2\nerrno       = 5\n",
          "\n[[fail]]\nfunction    = 0x00\nsubfunction = 3\nstatus      = 0x84\n"}},
        {{"clear 0x00:1=errno:5"}, "", 1, refused("clear 0x00:1=errno:5", "no such fault rule"), {"[[fail]]"}},
        {{"clear 0x22:0#2=errno:5"}, "", 0, "",
         {"\n[[fail]]\nfunction    = 0x00\nsubfunction = 3\nstatus      = 0x84\n"}},
        {{"clear"}, "", 0, "", {}},
        {{"wait 0"}, "", 1, refused("wait 0", "wait N: N must be a number of requests, 1 or more"), {}},
        {{"show x"}, "", 1, refused("show x", "show takes nothing"), {}},
        {{"docking.word2 = 1", "bogus", "docking.word3 = 2"}, "", 1, refused("bogus", usage),
         {"word2  = 0x0001\nword3  = 0x0002\n"}},
        {{}, "# from standard input\ncpu.word1 = 0x0107\n\n  cpu.word2 = 0x0f03\n", 0, "",
         {"[cpu]\nextra  = 0x00\nword1  = 0x0107\nword2  = 0x0f03\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines.empty() ? c.input : c.lines[0]);
        std::vector<std::string> args = {sim_path, "--connect", socket};
        args.insert(args.end(), c.lines.begin(), c.lines.end());
        const Outcome r = run(args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        // Asks for the state over a new connection, so it shows what the simulator kept and not
        // what the last client believed. A case with nothing to look for must instead leave no
        // fault rule behind.
        const Outcome shown = run({sim_path, "--connect", socket, "show"});
        EXPECT_EQ(shown.status, 0) << shown.err;
        for (const std::string &s : c.shown)
            EXPECT_NE(shown.out.find(s), std::string::npos) << s << "\nin\n" << shown.out;
        if (c.shown.empty()) {
            EXPECT_EQ(shown.out.find("[[fail]]"), std::string::npos) << shown.out;
        }
    }
    // More answers than either side buffers: read while the lines go.
    std::string shows;
    for (int i = 0; i < 400; ++i)
        shows += "show\n";
    // With 400 answers on the way, a client that sent all its lines before reading could block
    // against a simulator that is itself blocked on writing. Counting the end marks shows that
    // each answer arrived whole.
    const Outcome many = run({sim_path, "--connect", socket}, shows);
    EXPECT_EQ(many.status, 0) << many.err;
    std::size_t ends = 0;
    for (std::size_t at = 0; (at = many.out.find("# end of talvorin-sim machine state\n", at)) != std::string::npos; ++at)
        ++ends;
    EXPECT_EQ(ends, 400U);

    // What show prints is a profile that loads as it is.
    const Outcome shown = run({sim_path, "--connect", socket, "show"});
    spit(file("shown.toml"), shown.out);
    EXPECT_EQ(run({sim_path, "--profile", file("shown.toml"), "true"}).status, 0);

    // Lets the shell loop end, and with it the simulator; finish() must come after this. The
    // checks that follow need the simulator gone and its socket removed.
    spit(stop, "");
    const Outcome r = finish(pid);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // No simulator there; a file that is not a socket in the way.
    const Outcome none = run({sim_path, "--connect", socket, "show"});
    EXPECT_EQ(none.status, 125);
    EXPECT_EQ(none.err, "talvorin-sim: --connect " + socket + ": No such file or directory\n");
    spit(socket, "");
    // An existing file is not replaced, even when it is no socket: the run is refused before the
    // command starts and the file stays as it was.
    const Outcome taken = sim({"--control", socket}, {"touch", stop + "2"}, false);
    EXPECT_EQ(taken.status, 125);
    EXPECT_EQ(taken.err, "talvorin-sim: --control " + socket +
                             ": Address already in use (a file is there already; remove it if no simulator listens "
                             "on it)\n");
    EXPECT_NE(access((stop + "2").c_str(), F_OK), 0) << "the command ran";
    EXPECT_EQ(slurp(socket), "") << "the file in the way was touched";
}

// Only the user who started the simulator may change its machine: root,
// whom the socket's mode does not stop, is refused by its credentials.
TEST_F(Sim, ControlRefusesOtherUsers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the simulator as another user";
    // The simulator will run as user 65534 and has to create its socket in this directory, which
    // mkdtemp() made for the test's user alone.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const std::string bin = file("bin");
    ASSERT_EQ(std::system(("mkdir -m 755 '" + bin + "' && cp '" + sim_path + "' '" + std::string(TALVORIN_LIB) +
                           "' '" + bin + "/'")
                              .c_str()),
              0);
    sim_path_ = bin + "/" + sim_path.substr(sim_path.rfind('/') + 1);
    prefix = {"env", "LD_LIBRARY_PATH=" + bin, "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const std::string socket = file("control"), stop = file("stop");
    const pid_t pid = start({"--control", socket},
                            {"sh", "-c", "while [ ! -e '" + stop + "' ]; do sleep 0.01; done"}, false);
    struct stat st{};
    for (int i = 0; i < 500 && lstat(socket.c_str(), &st) != 0; ++i)
        usleep(10 * 1000);
    EXPECT_EQ(st.st_uid, 65534U);
    // The client is the original binary, run as root by run(), against a simulator owned by 65534.
    // Root can open the socket whatever its mode, so the refusal has to come from the simulator.
    // It exits with 1, as for a refused line, and not with the 125 given when there is no
    // simulator.
    const Outcome r = run({sim_path, "--connect", socket, "power.low = 2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "talvorin-sim: --connect " + socket +
                         ": permission denied: only the user who started the simulator may change its machine\n");
    spit(stop, "");
    EXPECT_EQ(finish(pid).status, 0);
}

// A fake driver preloaded into the simulator stands in for the real node.
class Passthrough : public Sim {
protected:
    void SetUp() override
    {
        Sim::SetUp();
        // Only the dynamic loader can put a driver of ours in front of the
        // C library's ioctl.
        ASSERT_EQ(std::system(("readelf -l '" + sim_path + "' | grep -q 'program interpreter'").c_str()), 0)
            << sim_path << " is linked statically: no fake driver can stand in for the node";
        spit(file("node"), "");
        const char *asan = std::getenv("ASAN_OPTIONS");
        // Appended to the caller's own options. AddressSanitizer insists on being the first
        // library loaded, which a preloaded driver in a build with it would upset.
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        setenv("TALVORIN_FAKE_NODE", file("node").c_str(), 1);
        setenv("TALVORIN_FAKE_LOG", file("driver.log").c_str(), 1);
        setenv("SIM_DEVICE", file("node").c_str(), 1);
        // Set last, after the readelf check, because from here on every program the test starts
        // inherits it, the simulator among them.
        setenv("LD_PRELOAD", fake_driver.c_str(), 1);
    }
    void TearDown() override
    {
        for (const char *v : {"LD_PRELOAD", "TALVORIN_FAKE_NODE", "TALVORIN_FAKE_LOG", "SIM_DEVICE"})
            unsetenv(v);
        Sim::TearDown();
    }
};

TEST_F(Passthrough, ForwardsToTheNodeAndRecordsForReplay)
{
    const std::vector<std::string> ops = {"block:0:1:1234", "block:0:1:1234", "block:22:1:0201", "block:10:1",
                                          "block:0:5"};
    std::vector<std::string> command = {client};
    command.insert(command.end(), ops.begin(), ops.end());
    // SIM_DEVICE and --device name the same file: the client opens it, the simulator catches the
    // open and passes the requests on to the driver that stands in for the node.
    const Outcome r = sim({"--passthrough", "--device", file("node")}, command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The driver's replies, whole, for every outcome: status 0x86 with its
    // word3, EBUSY with the block untouched, 3 (-EIO from the library) with
    // its dword5.
    EXPECT_EQ(r.out, "block:0:1:1234 rc=0 00a4cbed01100100d0d0d0d001000000\n"
                     "block:0:1:1234 rc=0 00a4cbed02100100d0d0d0d002000000\n"
                     "block:22:1:0201 rc=134 860101020000efbe0000000000000000\n"
                     "block:10:1 rc=-16 10010000000000000000000000000000\n"
                     "block:0:5 rc=-5 00050000000000000000000005050505\n");
    // The log holds the blocks as the driver received them, one line for each. word1 0x1234
    // appears as 3412, low byte first.
    EXPECT_EQ(slurp(file("driver.log")), "00013412000000000000000000000000\n"
                                         "00013412000000000000000000000000\n"
                                         "22010102000000000000000000000000\n"
                                         "10010000000000000000000000000000\n"
                                         "00050000000000000000000000000000\n")
        << "every request reached the node as the caller sent it";
    EXPECT_EQ(requests(r.trace),
              (std::vector<std::string>{"00:01 ok", "00:01 ok", "22:01 status:0x86", "10:01 errno:16", "00:05 return:3"}));

    // The recorded conversation plays back without the driver.
    spit(file("recorded"), r.trace);
    unsetenv("LD_PRELOAD");
    // Removed so that its absence after the replay proves something: had the driver been called
    // again, the log would be back.
    std::remove(file("driver.log").c_str());
    const Outcome replayed = sim({"--replay", file("recorded"), "--device", file("node")}, command);
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.out, r.out);
    EXPECT_EQ(conversation(replayed.trace), conversation(r.trace));
    EXPECT_NE(access(file("driver.log").c_str(), F_OK), 0);
}

} // namespace
