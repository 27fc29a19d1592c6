// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorin-sim end to end, the command under the simulator: other architectures, threads, fork
// and exec, callers killed or signalled, descendants, exit status.
#include "e2e_fixture.hpp"

namespace sim_e2e {
namespace {

// A static binary of the other architecture than the simulator's: a 32-bit
// simulator serves a 64-bit target (blocks above 4 GiB) and the other way.
TEST_F(Sim, OtherArchitectureStaticTarget)
{
    const Outcome r = sim({}, {raw_other});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bits = sizeof(void *) == 8 ? "32" : "64";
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
    const Outcome r = sim({}, {client, "threads", "8", "10000"}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "threads 8 x 10000: 0 bad\n");
}

TEST_F(Sim, ForkAndExecInsideTheTarget)
{
    const Outcome r = sim({}, {client, "fork"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "power:0 rc=0 2\nfork child 0, parent sees 2\n");
}

TEST_F(Sim, ThreadExecsWhileTheLeaderMakesRequests)
{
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

TEST_F(Sim, ExitStatusAndRefusals)
{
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
    // simulator inside a simulator says so, with an exit status of its own.
    const Outcome nested = sim({}, {sim_path, "--", "touch", marker});
    EXPECT_EQ(nested.status, 124);
    EXPECT_EQ(nested.err, "talvorin-sim: already running under a simulator (or another seccomp supervisor): "
                          "simulators do not nest\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_TRUE(sim({}, {"true"}).trace.empty()) << "no request, no trace line";
}

// The command starts as execvp(3) starts it, also where that takes the
// stack of the command's process: a script without "#!" is run by the
// shell, with a copy of its arguments (100,000 of them here); a file that
// cannot be executed is refused with the reason.
TEST_F(Sim, CommandsStartAsExecvpStartsThem)
{
    const std::string script = file("plain");
    spit(script, "echo \"$#\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    std::vector<std::string> many(100001, "a");
    many[0] = script;
    const Outcome r = sim({}, many, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "100000\n");

    const std::string data = file("data");
    spit(data, "not a program\n");
    const Outcome refused = sim({}, {data}, false);
    EXPECT_EQ(refused.status, 126);
    EXPECT_EQ(refused.err, "talvorin-sim: " + data + ": Permission denied\n");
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

// Once the command has ended, SIGTERM and SIGHUP end a simulator blocked
// writing into a pipe nobody reads: --save into a named pipe, or --trace
// into a full one (a signal while the command runs ends the command, one
// after it the simulator).  The signal is sent every half second until the
// simulator ends, or for five seconds.
TEST_F(Sim, SignalsEndASimulatorBlockedOnAPipe)
{
    // One named pipe that nobody opens, one held open and never read.
    const std::string unopened = file("unopened"), fifo = file("fifo");
    ASSERT_EQ(mkfifo(unopened.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading and writing, never read: writes block once full.
    const int held = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::vector<std::string> many(2000, "cpu");
    std::vector<std::string> requests = {client};
    requests.insert(requests.end(), many.begin(), many.end());
    const struct {
        const char *what;
        std::vector<std::string> options, command;
    } rows[] = {
        {"--save into a named pipe", {"--save", unopened}, {"true"}},
        {"--trace into a full pipe", {"--trace", fifo}, requests},
    };
    for (const auto &row : rows) {
        for (const int sig : {SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(row.what) + ", signal " + std::to_string(sig));
            const pid_t pid = start(row.options, row.command, false);
            int st = 0, waited = 0;
            for (; waitpid(pid, &st, WNOHANG) == 0 && waited < 500; ++waited) {
                if (waited % 50 == 49)
                    kill(pid, sig);
                usleep(10 * 1000);
            }
            if (waited == 500) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                ADD_FAILURE() << "the simulator did not end";
                continue;
            }
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << st;
            // Empty what the run left in the pipe for the next row.
            char buf[65536];
            const int flags = fcntl(held, F_GETFL);
            fcntl(held, F_SETFL, flags | O_NONBLOCK);
            while (read(held, buf, sizeof buf) > 0) {
            }
            fcntl(held, F_SETFL, flags);
        }
    }
    close(held);
}

// A termination request at any moment of start-up ends the run as one
// does while the command runs: the simulator dies of it, or reports the
// command killed by it; never a failure of its own.  The delays spread the
// signal over start-up, before and after the listener is handed over.
TEST_F(Sim, SignalsDuringStartUpEndTheRun)
{
    for (const int sig : {SIGTERM, SIGHUP}) {
        for (unsigned delay = 0; delay < 5000; delay += 100) {
            SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(delay) + " us");
            const pid_t pid = start({}, {"true"}, false);
            usleep(delay);
            kill(pid, sig);
            const Outcome r = finish(pid);
            EXPECT_TRUE(r.status == 1000 + sig || r.status == 128 + sig || r.status == 0) << r.status;
            EXPECT_EQ(r.err, "");
        }
    }
}

// --save into a named pipe waits for its reader, however long it takes to
// come; run after run, as what interrupts the wait depends on the order in
// which the command's end is seen.
TEST_F(Sim, SaveWaitsForTheReaderOfANamedPipe)
{
    const std::string fifo = file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string end = "# end of talvorin-sim machine state\n";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t pid = start({"--save", fifo}, {"true"}, false);
        const auto running = [pid] {
            siginfo_t info{};
            return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
        };
        // Blocked opening the pipe, and left there for several periods of any timer.
        std::string wchan;
        for (int waited = 0; wchan != "wait_for_partner" && waited < 1000 && running(); ++waited) {
            usleep(10 * 1000);
            wchan = slurp("/proc/" + std::to_string(pid) + "/wchan");
        }
        EXPECT_EQ(wchan, "wait_for_partner") << "the simulator did not wait for a reader";
        usleep(50 * 1000);
        // Opened for writing too, so that no end of file comes before the simulator's open.
        const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string saved;
        for (int waited = 0; saved.find(end) == std::string::npos && waited < 500; ++waited) {
            char buf[4096];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                saved.append(buf, static_cast<std::size_t>(n));
            else
                usleep(10 * 1000);
        }
        close(fd);
        const Outcome r = finish(pid);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(saved.find(end), std::string::npos) << saved;
    }
}

} // namespace
} // namespace sim_e2e
