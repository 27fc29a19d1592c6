// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorin-sim end to end, the fixture of every room (e2e_*_test.cpp): real
// programs (the library's own client, a raw static binary of the other
// architecture, shell commands) run under the simulator; their output, exit
// status and the trace are checked.
#pragma once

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

namespace sim_e2e {

inline const std::string sim_path = TALVORIN_SIM;
inline const std::string client = SIM_CLIENT;
inline const std::string raw_other = SIM_RAW_OTHER;
inline const std::string fake_driver = SIM_FAKE_DRIVER;
inline const std::string dock_watch = SIM_DOCK_WATCH;

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

struct Outcome {
    int status = -1;
    std::string out, err, trace;
};

// How the simulator is started, beyond its arguments.
struct Launch {
    enum { file, full, closed } out = file; // standard output: DIR/out, /dev/full, or closed
    rlim_t file_size_limit = RLIM_INFINITY;
};

// Outcome::status of a simulator that had to be killed.
inline constexpr int timed_out = 2000;

// A scratch directory per test, removed afterwards.
class Sim : public testing::Test {
protected:
    void SetUp() override
    {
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
        std::vector<std::string> args = prefix;
        args.push_back(sim_path_);
        if (trace)
            args.insert(args.end(), {"--trace", file("trace")});
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("--");
        args.insert(args.end(), command.begin(), command.end());
        std::remove(file("trace").c_str());

        std::remove(file("out").c_str());
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string out = how.out == Launch::full ? "/dev/full" : file("out");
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
            execvp(argv[0], argv.data());
            _exit(98);
        }
        return pid;
    }

    Outcome finish(pid_t pid)
    {
        // A simulator that hangs (reading a pipe that never ends, say) fails
        // the test instead of hanging it.
        int st = 0;
        bool killed = false;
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
        waitpid(pid, &st, 0);
        Outcome r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
        r.out = slurp(file("run-out"));
        r.err = slurp(file("run-err"));
        return r;
    }

    Outcome client_ops(const std::vector<std::string> &ops, std::vector<std::string> options = {})
    {
        std::vector<std::string> cmd = {client};
        cmd.insert(cmd.end(), ops.begin(), ops.end());
        return sim(std::move(options), cmd);
    }

    std::string dir;
    std::vector<std::string> prefix; // runs the simulator through it (setpriv ...)
    std::string sim_path_ = sim_path;
};

struct TraceLine {
    std::string req, reply, outcome;
    std::string request() const { return req.substr(0, 2) + ":" + req.substr(2, 2); } // "fn:sub"
    unsigned word1() const { return static_cast<unsigned>(std::stoul(req.substr(6, 2) + req.substr(4, 2), nullptr, 16)); }
};

inline const std::string trace_version = "# talvorin-sim trace 1";

// Every line in the documented format, after the version line, or a test
// failure.
inline std::vector<TraceLine> parse_trace(const std::string &text)
{
    static const std::regex line(R"(pid=\d+ fd=\d+ req=([0-9a-f]{32}) reply=([0-9a-f]{32}) outcome=(\S+))");
    std::vector<TraceLine> out;
    std::istringstream in(text);
    std::string first;
    if (std::getline(in, first)) {
        EXPECT_EQ(first, trace_version);
    }
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(l, m, line)) << l;
        if (!m.empty())
            out.push_back({m[1], m[2], m[3]});
    }
    return out;
}

// "fn:sub outcome" per line.
inline std::vector<std::string> requests(const std::string &trace)
{
    std::vector<std::string> out;
    for (const TraceLine &t : parse_trace(trace))
        out.push_back(t.request() + " " + t.outcome);
    return out;
}

} // namespace sim_e2e
