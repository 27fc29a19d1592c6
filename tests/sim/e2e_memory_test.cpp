// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorin-sim end to end, the caller's memory: blocks and paths it cannot read or write, and a
// caller that made itself non-dumpable.
#include "e2e_fixture.hpp"

namespace sim_e2e {
namespace {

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
    const auto none = std::find_if(lines.begin(), lines.end(), [](const TraceLine &t) { return t.outcome == "efault"; });
    ASSERT_NE(none, lines.end());
    EXPECT_EQ(none->req, std::string(32, '0'));
}

// A caller that made itself non-dumpable: an unprivileged simulator cannot
// read its memory or see its descriptors, so its requests fail with EPERM
// (never passed on to the kernel) and the reason is printed once.  A
// privileged simulator still serves it.
TEST_F(Sim, NonDumpableCaller)
{
    std::string prog = client;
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
        prefix = {"env", "LD_LIBRARY_PATH=" + bin, "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    const Outcome r = sim({}, {prog, "nondumpable"}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "before answered; after: Operation not permitted, Operation not permitted\n");
    static const std::regex once(R"(talvorin-sim: process \d+ is not dumpable: [^\n]+\n)");
    EXPECT_TRUE(std::regex_match(r.err, once)) << r.err;
}

} // namespace
} // namespace sim_e2e
