// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorin-sim end to end, open and ioctl: the machine through every library function, profiles,
// writes, fault rules, the system-call boundary and the device path.
#include "e2e_fixture.hpp"

namespace sim_e2e {
namespace {

// Runs the client program under the simulator with a list of named operations and compares its
// printed text, its exit status and, in several tests, the parsed request trace with exact
// expected strings. Each sim() or client_ops() call starts a new simulator, so machine state lasts
// for one run unless --save writes it to a file that a later --profile reads. Fault rules reach a
// run through --fail or through the profile. The tests share the default machine's values, so a
// change to those defaults touches the expected text in many places. Helper files live in the
// test's scratch directory.
void expect_default_machine(const Outcome &r);

// The order matters: the client prints one result per entry in this order, and
// expect_default_machine() compares both that text and the order of the traced requests.
const std::vector<std::string> every_query = {
    "info", "bcd", "display_info", "docking", "ultrabay", "sensor", "refresh:0", "bios",
    "cpu",  "slave", "cap:0", "cap:1", "display:0", "display:1", "power:0", "power:1",
};

TEST_F(Sim, DefaultMachineThroughEveryFunction)
{
    // Both wake-up modes are held to the same expectations, so the option may not change an answer
    // or the sequence of requests.
    for (const bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "sync wake-up" : "--no-sync-wakeup");
        expect_default_machine(client_ops(every_query, sync ? std::vector<std::string>{}
                                                            : std::vector<std::string>{"--no-sync-wakeup"}));
    }
}

void expect_default_machine(const Outcome &r)
{
    // A failed check here does not stop the function, so one run reports differences in status,
    // output and trace together.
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
    // parse_trace() itself fails the test on a malformed line or a wrong version line, so the
    // format is checked here as well as the content.
    const auto lines = parse_trace(r.trace);
    std::vector<std::string> want = {"00:02 ok", "00:03 ok", "00:04 ok", "00:07 ok", "00:09 ok", "00:00 ok",
                                     "00:08 ok", "00:01 ok", "00:06 ok", "10:00 ok", "10:00 ok"};
    // One display operation takes six 10:00 requests, so display:0 and display:1 add twelve to the
    // two from cap:0 and cap:1. The info and bcd operations send nothing, which is why the list
    // starts with 00:02 from display_info.
    want.insert(want.end(), 12, "10:00 ok");
    want.insert(want.end(), 2, "22:00 ok");
    EXPECT_EQ(requests(r.trace), want);
    // The BIOS query's second request carries the first reply's bytes 2..15.
    ASSERT_GE(lines.size(), 7U);
    // Two hex digits make a byte, so substr(4) skips bytes 0 and 1, which hold the function and
    // subfunction in a request. Entries 5 and 6 are the 00:00 and 00:08 requests of the list
    // above.
    EXPECT_EQ(lines[6].req.substr(4), lines[5].reply.substr(4));
    // Words are stored low byte first: bytes 2 and 3 read 00 03 here, which is 0x0300.
    EXPECT_EQ(lines[0].req, "00020003000000000000000000000000") << "display info asks with word1 0x0300";
}

TEST_F(Sim, EdgeProfileDrivesTheLibrarysDecoding)
{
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
    // The expected numbers follow from the profile. In bios.word3 = 0x1A42 the byte 0x42 converts
    // to 42, while 0x1A is not BCD, so it prints as plain 26 after one warning on standard output.
    // In cpu.word3 both bytes are 0xFE, so the values come from the wider fields: the low half of
    // dword4, 0x0500, gives 1280 and dword5 gives 65535. The power bytes 5 and 9 both print as 3.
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
    // Reads are mixed with the writes to show what each write touches. setdisplay:2:1 turns on
    // value 2, counted from 0, of display:1 and leaves display:0 alone; setdisplay:5:0 then clears
    // value 5 and keeps the earlier change.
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
    // The low byte belongs to power:0 and the high byte to power:1, so the writes of 0 and 1 are
    // saved as 0x0100.
    EXPECT_NE(saved.find("[power]\nextra  = 0x00\nword1  = 0x0000\nword2  = 0x0100\n"), std::string::npos) << saved;

    // A second simulator starts from the saved file alone. The cpu operation shows that values
    // never written also survive the round trip.
    const Outcome again = client_ops({"display:1", "power:0", "power:1", "cpu"}, {"--profile", file("saved.toml")});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "display:1 1 0 1 1 0 0\npower:0 rc=0 0\npower:1 rc=0 1\ncpu rc=0 6 15 2 1600 8\n");
}

// Every kind of --fail at the first and at the second request of the three
// two-request operations: the status the library returns, what the trace
// shows, and that a failed write changed nothing.
TEST_F(Sim, FailKindsAtEitherRequestOfTwoRequestOperations)
{
    struct Op {
        const char *op;
        const char *first, *second; // fn:sub of its two requests
        const char *check;          // an op that shows the state afterwards
        int check_requests;
        const char *unchanged;      // the check's output: state as before
        // For bios, a failed second request leaves the first eight values as delivered by the
        // first one; only the last two print 61166 (0xEEEE), which all ten print when the first
        // request fails.
        const char *partial;        // the op's output after a failed second request (rc elided)
    } ops[] = {
        {"bios", "0:0", "0:8", "cpu", 1, "cpu rc=0 6 15 2 1600 8", "305 256 20 26 12 31 1 5 61166 61166"},
        {"setdisplay:2:1", "0x10:0", "0x10:1", "display:1", 6, "display:1 1 0 0 1 0 1", ""},
        {"setpower:0:0", "0x22:0", "0x22:1", "power:0", 1, "power:0 rc=0 1", ""},
    };
    struct Kind {
        const char *spec;
        int rc;
        const char *outcome;
    } kinds[] = {
        {"status:0x84", 132, "status:0x84"},
        {"errno:7", -7, "errno:7"},
        {"return:3", -5, "return:3"}, // errno left 0: the library makes that -EIO
    };
    // Turns the --fail spelling into the form of TraceLine::request(). Base 0 lets stoul accept
    // both spellings, so "0x10:1" becomes "10:01" and "0:8" becomes "00:08".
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
                // "#1" limits the rule to the first matching request. Without it, a rule on 0x10:0
                // or 0x22:0 would also hit the reads of the check operation, which use the same
                // function and subfunction.
                const std::string spec = std::string(second ? op.second : op.first) + "#1=" + k.spec;
                SCOPED_TRACE(std::string(op.op) + " --fail " + spec);
                // The check runs in the same simulator as the failed operation, as a new one would
                // start from the default machine and hide a partial write.
                const Outcome r = client_ops({op.op, op.check}, {"--fail", spec});
                EXPECT_EQ(r.status, 0) << r.err;

                std::string want_op;
                if (std::string(op.op) == "bios")
                    want_op = "bios rc=" + std::to_string(k.rc) + " " +
                              (second ? op.partial : "61166 61166 61166 61166 61166 61166 61166 61166 61166 61166");
                else
                    want_op = std::string(op.op) + " rc=" + std::to_string(k.rc);
                EXPECT_EQ(r.out, want_op + "\n" + op.unchanged + "\n");

                // A failed first request ends the operation, so the second one must not appear in
                // the trace; the check's requests follow directly.
                std::vector<std::string> want = {hexpair(op.first) + " " + (second ? "ok" : k.outcome)};
                if (second)
                    want.push_back(hexpair(op.second) + " " + k.outcome);
                want.insert(want.end(), static_cast<std::size_t>(op.check_requests),
                            hexpair(op.check == std::string("cpu") ? "0:1" : op.check[0] == 'd' ? "0x10:0" : "0x22:0") +
                                " ok");
                EXPECT_EQ(requests(r.trace), want);

                // A firmware status comes back in byte 0 of the block as sent.
                const auto lines = parse_trace(r.trace);
                // The operation under test comes first in the run, so its failing request is entry
                // 0 or 1 of the trace.
                const std::size_t at = second ? 1 : 0;
                ASSERT_GT(lines.size(), at);
                // An injected errno or return value leaves the block as it was sent, so there the
                // reply must equal the request in full.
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
    // The profile rule has nth = 2, so only the second of three cpu calls fails, with 0x90 = 144.
    // The --fail rule has no "#", so it hits both sensor calls. The two sources of rules work
    // together in one run.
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
    // Taken from the test's own pointer size; a 64-bit build expects one more line of output and
    // one more traced request.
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
    // The client's checks on /dev/null, on a closed descriptor and with another request number lie
    // between the two NULL blocks, yet leave no trace line, so the two efault entries are
    // adjacent.
    EXPECT_EQ(lines[0].outcome, "efault") << "only requests on the device reach the model";
    EXPECT_EQ(lines[1].outcome, "efault") << "the library's NULL block";
    EXPECT_EQ(lines.size(), wide ? 7U : 6U);
}

TEST_F(Sim, DevicePathOption)
{
    const std::string dev = file("smapi0");
    // The simulated command inherits this variable through fork and exec. It is unset right after
    // the run, since it would otherwise carry over to later runs in this process.
    setenv("SIM_DEVICE", dev.c_str(), 1);
    const Outcome r = sim({"--device", dev}, {client, "cpu"});
    unsetenv("SIM_DEVICE");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "cpu rc=0 6 15 2 1600 8\n");
    // A real file at the path, and a link to it: the simulation wins.
    spit(dev, "not a device\n");
    ASSERT_EQ(symlink(dev.c_str(), file("link").c_str()), 0);
    setenv("SIM_DEVICE", file("link").c_str(), 1);
    const Outcome real = sim({"--device", dev}, {client, "cpu"});
    unsetenv("SIM_DEVICE");
    EXPECT_EQ(real.out, "cpu rc=0 6 15 2 1600 8\n") << real.err;
    // The file's content is intact, so the client's open and requests did not reach the real file.
    EXPECT_EQ(slurp(dev), "not a device\n");

    if (access("/dev/smapi", F_OK) == 0)
        return; // a real node: the next check would reach it
    // With SIM_DEVICE unset the client opens /dev/smapi, while only the path given to --device is
    // simulated.
    const Outcome plain = sim({"--device", dev}, {client, "cpu"});
    EXPECT_EQ(plain.status, 2) << "the default path is not simulated then";
    EXPECT_EQ(plain.out, "open /dev/smapi: No such file or directory\n");
}

TEST_F(Sim, EachOpenIsItsOwnOpenFile)
{
    const Outcome r = sim({}, {client, "files"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The lock lines rest on the rule that such a lock belongs to the open file, not to the
    // descriptor or process: a dup or an inherited descriptor shares it, and a fresh open does
    // not. Reopening through a /proc or /dev/fd path must also give a new open file, not a
    // duplicate.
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

} // namespace
} // namespace sim_e2e
