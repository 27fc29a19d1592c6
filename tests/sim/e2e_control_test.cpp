// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// --control and --connect: the machine changed from outside while COMMAND
// runs, every control line, and the socket's access.
#include "e2e_fixture.hpp"

#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace sim_e2e {
namespace {

constexpr bool sanitized = TALVORIN_SANITIZED;

// --control: a program that waits for docking to change sees each change
// made from outside, between two of its requests, and the trace records it
// there.
TEST_F(Sim, ControlChangesTheMachineWhileTheCommandRuns)
{
    const std::string socket = file("control");
    const auto wait_for_socket = [&] {
        struct stat st{};
        for (int i = 0; i < 500 && lstat(socket.c_str(), &st) != 0; ++i)
            usleep(10 * 1000);
        return st;
    };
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
    const pid_t pid = start({"--control", socket},
                            {"sh", "-c", "while [ ! -e '" + stop + "' ]; do sleep 0.01; done"}, false);
    struct stat st{};
    for (int i = 0; i < 500 && lstat(socket.c_str(), &st) != 0; ++i)
        usleep(10 * 1000);
    const std::string usage = "expected TABLE.KEY = VALUE, fail SPEC, clear [SPEC], show or wait N";
    const auto refused = [](const std::string &line, const std::string &why) {
        return "talvorin-sim: '" + line + "': " + why + "\n";
    };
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

    spit(stop, "");
    const Outcome r = finish(pid);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // No simulator there; a file that is not a socket in the way.
    const Outcome none = run({sim_path, "--connect", socket, "show"});
    EXPECT_EQ(none.status, 125);
    EXPECT_EQ(none.err, "talvorin-sim: --connect " + socket + ": No such file or directory\n");
    spit(socket, "");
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
    const Outcome r = run({sim_path, "--connect", socket, "power.low = 2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "talvorin-sim: --connect " + socket +
                         ": permission denied: only the user who started the simulator may change its machine\n");
    spit(stop, "");
    EXPECT_EQ(finish(pid).status, 0);
}

// Peers that stay connected, or never read their answers, take neither the
// descriptors that COMMAND's requests need nor unbounded memory, and do not
// make the simulator spin: with 64 descriptors, 71 idle peers, then 8 that
// ask "show" many times over without reading.
TEST_F(Sim, ControlPeersAreBounded)
{
    const std::string socket = file("control"), go = file("go");
    if (access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "needs /usr/bin/prlimit (util-linux) to start the simulator with 64 descriptors";
    prefix = {"/usr/bin/prlimit", "--nofile=64:64", "--"};
    const std::string script = "while [ ! -e '" + go + "' ]; do sleep 0.05; done; exec '" + client + "' cpu docking";
    const pid_t pid = start({"--control", socket}, {"sh", "-c", script}, false);
    struct stat st{};
    for (int i = 0; i < 500 && lstat(socket.c_str(), &st) != 0; ++i)
        usleep(10 * 1000);
    ASSERT_TRUE(S_ISSOCK(st.st_mode));
    // Without waiting: once the backlog is full, connect fails with EAGAIN.
    const auto peer = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
        if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
            EXPECT_EQ(errno, EAGAIN);
        }
        return fd;
    };
    // CPU time (utime + stime, in ticks) of the simulator so far.
    const auto cpu_ticks = [&] {
        std::istringstream stat(slurp("/proc/" + std::to_string(pid) + "/stat"));
        std::string field;
        long ticks = 0;
        for (int i = 1; stat >> field && i <= 15; ++i)
            if (i >= 14)
                ticks += std::stol(field);
        return ticks;
    };
    // Peers that ask and never read: their answers pile up to a bound.
    std::vector<int> peers;
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += "show\n";
    for (int i = 0; i < 8; ++i) {
        const int fd = peer();
        for (std::size_t at = 0, tries = 0; at < many.size() && tries < 200; ++tries) {
            const ssize_t n = send(fd, many.data() + at, many.size() - at, MSG_NOSIGNAL);
            if (n > 0)
                at += static_cast<std::size_t>(n);
            else
                usleep(5 * 1000); // until the simulator has read some
        }
        peers.push_back(fd);
    }
    // And idle ones, more than there are descriptors.
    for (int i = 0; i < 71; ++i)
        peers.push_back(peer());
    // Until what the peers asked has been served (the CPU time stops
    // growing), for a minute at most: a sanitized build on a loaded
    // machine takes far longer than ten seconds to serve it all.
    for (int i = 0; i < 300; ++i) {
        const long t = cpu_ticks();
        usleep(200 * 1000);
        if (cpu_ticks() - t <= 2)
            break;
    }
    const long before = cpu_ticks();
    usleep(1000 * 1000);
    const long spent = cpu_ticks() - before;
    const std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
    const std::size_t rss_at = status.find("VmRSS:");
    ASSERT_NE(rss_at, std::string::npos);
    const long rss_kib = std::stol(status.substr(rss_at + 6));
    spit(go, "");
    const Outcome r = finish(pid);
    for (const int fd : peers)
        close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "cpu rc=0 6 15 2 1600 8") << r.err;
    EXPECT_LT(spent, 25) << "ticks of CPU in a second with idle peers";
    // 16 peers served at once, each bounded near 1 MiB of answers (under a
    // sanitizer, its quarantine of freed memory makes RSS no measure).
    if (!sanitized) {
        EXPECT_LT(rss_kib, 48 * 1024) << status;
    }
}

// The socket listens from the moment its path appears: a peer that waits for
// the path and connects at once is never refused.  Run after run, as the
// moment is a matter of scheduling.
TEST_F(Sim, ControlSocketListensOnceItIsThere)
{
    const std::string socket = file("control"), go = file("go");
    const std::string script = "while [ ! -e '" + go + "' ]; do sleep 0.01; done";
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::remove(go.c_str());
        // Told of the path the moment it is made.
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
        const pid_t pid = start({"--control", socket}, {"sh", "-c", script}, false);
        bool made = false;
        alignas(inotify_event) char events[4096];
        pollfd ready{watch, POLLIN, 0};
        for (ssize_t n; !made && poll(&ready, 1, 10000) == 1 && (n = read(watch, events, sizeof events)) > 0;)
            for (const char *e = events; e < events + n; e += sizeof(inotify_event) + reinterpret_cast<const inotify_event *>(e)->len)
                made = made || socket == file(reinterpret_cast<const inotify_event *>(e)->name);
        close(watch);
        EXPECT_TRUE(made);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
        close(fd);
        spit(go, "");
        const Outcome r = finish(pid);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

} // namespace
} // namespace sim_e2e
