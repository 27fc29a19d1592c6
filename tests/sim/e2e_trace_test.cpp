// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorin-sim end to end, --trace, --replay and --passthrough.
#include "e2e_fixture.hpp"

namespace sim_e2e {
namespace {

TEST_F(Sim, TraceLineIsThereWhenTheCallReturns)
{
    const Outcome r = sim({}, {"sh", "-c", "'" + client + "' cpu >/dev/null && cat '" + file("trace") + "'"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(requests(r.out), std::vector<std::string>{"00:01 ok"});
    EXPECT_EQ(r.out, r.trace);
}

// --- --replay and --passthrough -----------------------------------------

// The req, reply and outcome columns of a trace.
std::vector<std::string> conversation(const std::string &trace)
{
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
    const Outcome recorded = client_ops(ops, {"--fail", "0:3=errno:5", "--fail", "0x22:1=status:0x84", "--fail",
                                              "0:5#1=return:7"});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_EQ(requests(recorded.trace),
              (std::vector<std::string>{"00:01 ok", "00:03 errno:5", "22:01 status:0x84", "00:05 return:7",
                                        "00:00 efault", "00:00 ok", "00:08 ok", "00:05 status:0x81"}));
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

// An outcome edited in the trace is what the program sees, in either order:
// a firmware status stands in byte 0 whatever the recorded reply holds.
TEST_F(Sim, ReplayAnswersTheRecordedOutcome)
{
    const Outcome recorded = client_ops({"block:22:1:0102", "cpu"}, {"--fail", "0x22:1=status:0x84"});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    std::string edited = recorded.trace;
    const std::size_t at = edited.find("outcome=status:0x84");
    ASSERT_NE(at, std::string::npos) << edited;
    edited.replace(at, 19, "outcome=status:0x99");
    spit(file("edited"), edited);
    for (const char *order : {"strict", "any"}) {
        SCOPED_TRACE(order);
        const Outcome r = client_ops({"block:22:1:0102", "cpu"}, {"--replay", file("edited"), "--replay-order", order});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "block:22:1:0102 rc=153 99010201000000000000000000000000");
    }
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
    const std::string prefix = "talvorin-sim: replay: request ";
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
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the command ran";
    }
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
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        setenv("TALVORIN_FAKE_NODE", file("node").c_str(), 1);
        setenv("TALVORIN_FAKE_LOG", file("driver.log").c_str(), 1);
        setenv("SIM_DEVICE", file("node").c_str(), 1);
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
    std::remove(file("driver.log").c_str());
    const Outcome replayed = sim({"--replay", file("recorded"), "--device", file("node")}, command);
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.out, r.out);
    EXPECT_EQ(conversation(replayed.trace), conversation(r.trace));
    EXPECT_NE(access(file("driver.log").c_str(), F_OK), 0);
}

} // namespace
} // namespace sim_e2e
