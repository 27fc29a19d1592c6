// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The simulator and a real node at the device path: the node stands for
// the real driver (it has /dev/null's numbers), and every way of reaching
// it must reach the simulation instead, while every open the kernel would
// refuse or resolve elsewhere is refused or resolved there.  Each row runs
// open_probe twice, bare and under the simulator, and compares the
// simulator's answer with the kernel's own verdict on the same node.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string sim_path = TALVORIN_SIM;
const std::string probe = OPEN_PROBE;
const std::string probe_other = OPEN_PROBE_OTHER; // for the other architecture

struct Ran {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs argv with standard output and error in files of dir, and the
// descriptor limit nofile if given.
Ran run(const std::string &dir, std::vector<std::string> argv, rlim_t nofile = 0)
{
    const std::string out = dir + "/.out", err = dir + "/.err";
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
            _exit(99);
        const rlimit lim{nofile, nofile};
        if (nofile != 0 && setrlimit(RLIMIT_NOFILE, &lim) != 0)
            _exit(97);
        std::vector<char *> args;
        for (std::string &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(98);
    }
    int st = 0;
    bool killed = false;
    for (int waited = 0; waitpid(pid, &st, WNOHANG) == 0; ++waited) {
        if (waited == 60 * 100) {
            kill(pid, SIGKILL);
            killed = true;
        }
        usleep(10 * 1000);
    }
    Ran r;
    r.status = killed ? 2000 : WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// DIR/dev/smapi (the device path) and DIR/dev/twin, character nodes with
// /dev/null's numbers; DIR/dev/file, a regular file; DIR/dir/sub and
// DIR/dir-link pointing to it; DIR/node-link pointing to the node.
class RealNode : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/talvorin-node-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(mkdir((dir + "/dev").c_str(), 0755), 0);
        for (const char *name : {"/dev/smapi", "/dev/twin"}) {
            if (mknod((dir + name).c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                const int err = errno;
                GTEST_SKIP() << "cannot make a character node (mknod: " << std::strerror(err)
                             << "): these tests need root and a file system that allows device nodes";
            }
        }
        std::ofstream(dir + "/dev/file") << "a file\n";
        ASSERT_EQ(mkdir((dir + "/dir").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir + "/dir/sub").c_str(), 0755), 0);
        ASSERT_EQ(symlink("dir/sub", (dir + "/dir-link").c_str()), 0);
        ASSERT_EQ(symlink("dev/smapi", (dir + "/node-link").c_str()), 0);
        ASSERT_EQ(symlink("dev/absent", (dir + "/absent-link").c_str()), 0);
    }
    void TearDown() override
    {
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }

    // The "inherited" case gets descriptor 3 on the node, opened by the
    // kernel before the run.
    static std::vector<std::string> with_node_open(const std::string &c, std::vector<std::string> argv)
    {
        if (c != "inherited" && c != "dup2-race")
            return argv;
        std::string script = "exec 3<>\"$0\" && exec";
        for (std::size_t i = 0; i < argv.size(); ++i)
            script += " \"$" + std::to_string(i + 1) + "\"";
        std::vector<std::string> sh = {"/bin/sh", "-c", script, argv.back() + "/dev/smapi"};
        sh.insert(sh.end(), argv.begin(), argv.end());
        return sh;
    }
    Ran bare(const std::string &c, const std::string &p = probe) { return run(dir, with_node_open(c, {p, c, dir})); }
    Ran simulated(const std::string &c, rlim_t nofile = 0, const std::string &device = "/dev/smapi",
                  const std::string &p = probe)
    {
        return run(dir, with_node_open(c, {sim_path, "--device", dir + device, "--", p, c, dir}), nofile);
    }
    // Copies of the simulator and the probe that user 65534 may run,
    // wherever the build tree is, in DIR/bin.
    void copies_for_nobody()
    {
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        ASSERT_EQ(std::system(("mkdir -m 755 '" + bin() + "' && cp '" + sim_path + "' '" + probe + "' '" + bin() + "/'").c_str()),
                  0);
    }
    std::string bin() const { return dir + "/bin"; }
    static std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string> &b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    const std::vector<std::string> nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

    // The node at the device path as SetUp made it, after a case that
    // removed it.
    void restore()
    {
        std::system(("rm -f '" + dir + "'/dev/reuse* '" + dir + "/dev/smapi'").c_str());
        ASSERT_EQ(mknod((dir + "/dev/smapi").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }

    std::string dir;
};

// What the simulator must answer where the kernel reached the node: the
// simulated device instead, which answers the request the node refused.
std::string simulated_verdict(std::string kernel)
{
    const std::string node = "device ioctl=ENOTTY\n";
    if (const std::size_t at = kernel.find(node); at != std::string::npos)
        return kernel.replace(at, node.size(), "sim ioctl=0\n");
    if (kernel.rfind("device ", 0) == 0)
        kernel.replace(0, 6, "sim");
    return kernel;
}

TEST_F(RealNode, TheRealDriverIsNeverReached)
{
    // io_uring opens are beyond the filter: the ring is refused as such.
    const struct {
        const char *name, *want;
        rlim_t nofile;
    } rows[] = {
        {"path", nullptr, 0},
        {"second-node", nullptr, 0},
        {"symlink-to-node", nullptr, 0},
        {"io_uring", "errno=EPERM\n", 0},
        // A descriptor of the node opened before the run: the simulator
        // answers its requests.
        {"inherited", "device ioctl=0\n", 0},
        // A path descriptor (O_PATH) of the node does not open its driver
        // and stays the kernel's; of a simulated descriptor it stays the
        // simulator's.  Neither can make a request.
        {"opath-request", "device ioctl=EBADF\n", 0},
        {"opath-of-open", "sim ioctl=EBADF\n", 0},
        {"opath-creat-excl", "device ioctl=EBADF\n", 0}, // O_PATH ignores O_CREAT and O_EXCL
        {"reopen-proc-self", nullptr, 0},
        {"reopen-dev-fd", nullptr, 0},
        {"reopen-thread-self", nullptr, 0},
        {"reopen-proc-pid", nullptr, 0},
        {"children", "children sim=30 device=0 failed=0\n", 20},
        // Another thread turns the descriptor into the node between the
        // simulator's look at it and the call: no request reaches the
        // kernel's driver (ENOTTY).
        {"dup2-race", "race driver=0 other=0\n", 0},
        // What a checked name leads to is swapped before the open (a link,
        // a directory, a link where O_CREAT is to make a file): the open is
        // made on what was checked, never resolved again by the kernel.
        {"link-swap", "link-swap driver=0 both=1\n", 0},
        {"dir-exchange", "dir-exchange driver=0 both=1\n", 0},
        {"creat-swap", "creat-swap driver=0 both=1\n", 0},
        // The kernel opens the file itself: the driver's open must not run.
        {"acct", "acct errno=EACCES opened=0\n", 0},
        {"swapon", "swapon errno=EINVAL opened=0\n", 0},
        {"swapoff", "swapoff errno=EINVAL opened=0\n", 0},
        {"acct-swap", "acct-swap opened=0 both=1\n", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const Ran kernel = bare(row.name);
        ASSERT_EQ(kernel.status, 0) << kernel.err;
        const std::string want = row.want ? row.want : simulated_verdict(kernel.out);
        const Ran r = simulated(row.name, row.nofile);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want) << "kernel: " << kernel.out << r.err;
    }
}

// Opens resolved as the kernel resolves them for the caller: its root, its
// working directory, the directory descriptor, symbolic links and "..",
// and the node reached decides.
TEST_F(RealNode, OpensFollowTheKernelsRules)
{
    const char *rows[] = {
        "cwd-relative",        "file-fd-as-dir",          "device-fd-as-dir",         "symlink-dotdot",
        "beneath-escape",      "beneath-inside",          "in-root",                  "in-root-node",
        "openat2-unknown-flag", "openat2-unknown-resolve", "openat2-mode-without-creat", "openat2-short",
        "openat2-tail",        "openat2-zero-tail",       "chroot-absolute",          "chroot-cwd",
        "chroot-dirfd",        "chroot-dotdot",           "chroot-outer-name",
        // openat2's rules from a chrooted caller: its root, not ours.
        "chroot-no-symlinks",  "chroot-no-magiclinks",    "chroot-no-xdev",
        // Flags the kernel refuses before it looks at the path.
        "tmpfile-read-only",   "creat-directory",
        // What is not the device, opened by the simulator in the caller's
        // place: the kernel's answers, the caller's umask, both ends of a
        // FIFO waiting for each other, the caller's own /proc/self and
        // controlling terminal.
        "file",                "socket",                  "nofollow-link",            "creat-existing-dir",
        "creat-slash",         "dir-write",               "file-slash",               "missing-dir",
        "creat-missing-dir",   "creat-umask",             "tmpfile",                  "fifo",
        "trunc-append",        "proc-self",               "setsid-tty",
    };
    for (const char *row : rows) {
        SCOPED_TRACE(row);
        const Ran kernel = bare(row);
        ASSERT_EQ(kernel.status, 0) << kernel.out << kernel.err;
        const Ran r = simulated(row);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, simulated_verdict(kernel.out)) << "kernel: " << kernel.out << r.err;
    }
}

// What the kernel answers on the node, the simulated device answers: the
// generic requests that a regular file would answer (ENOTTY from a driver
// without them; those the kernel answers alike stay its own), a shared
// mapping (ENODEV, after the checks of the open file's access), and x32
// calls on a kernel without them (ENOSYS).  From a probe of each
// architecture.
TEST_F(RealNode, TheKernelsAnswersOnTheDevice)
{
    for (const std::string &p : {probe, probe_other}) {
        for (const char *row : {"node-requests", "x32-open"}) {
            SCOPED_TRACE(std::string(row) + " by " + p);
            const Ran kernel = bare(row, p);
            ASSERT_EQ(kernel.status, 0) << kernel.out << kernel.err;
            const Ran r = simulated(row, 0, "/dev/smapi", p);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, simulated_verdict(kernel.out)) << "kernel: " << kernel.out << r.err;
        }
    }
}

// RESOLVE_NO_XDEV across a mount on the way to the device: EXDEV, with the
// mount in the simulator's namespace (the kernel's own lookup from the
// caller's directory) and in one of the caller's own (the walk, by mount).
TEST_F(RealNode, NoXdevStopsAtAMountOnTheWay)
{
    const std::string mnt = "mount --bind \"$0/dev\" \"$0/dir/sub\" && exec \"$@\"";
    const struct {
        const char *name;
        std::vector<std::string> prefix; // what makes the mount
    } rows[] = {
        {"no-xdev", {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", mnt, dir}},
        {"no-xdev-own-mount", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const Ran kernel = run(dir, join(row.prefix, {probe, row.name, dir}));
        if (kernel.out.rfind("no mount", 0) == 0 || (kernel.status != 0 && kernel.err.find("mount") != std::string::npos))
            GTEST_SKIP() << "no mount can be made here: " << kernel.out << kernel.err;
        ASSERT_EQ(kernel.status, 0) << kernel.out << kernel.err;
        ASSERT_EQ(kernel.out, "errno=EXDEV without: device ioctl=ENOTTY\n");
        const Ran r = run(dir, join(row.prefix, {sim_path, "--device", dir + "/dev/smapi", "--", probe, row.name, dir}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "errno=EXDEV without: sim ioctl=0\n") << r.err;
    }
}

// The device path is the simulator's for the whole run, whatever is made or
// removed there, and by whatever links lead to it; a file that merely
// reuses a removed node's inode number is not the device.
TEST_F(RealNode, TheDevicePathIsTheSimulatorsForTheWholeRun)
{
    const struct {
        const char *name, *device, *want;
    } rows[] = {
        {"made-during-run", "/dev/late", "sim ioctl=0\n"},
        {"removed", "/dev/smapi", "sim ioctl=0\n"},
        {"reused-inode", "/dev/smapi", "other ioctl=ENOTTY\n"},
        {"absent", "/dev/absent", "sim ioctl=0\n"},
        {"absent", "/absent-link", "sim ioctl=0\n"},
        {"link-to-absent", "/absent-link", "sim ioctl=0\n"},
        {"link-to-absent", "/dev/absent", "sim ioctl=0\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " with --device " + row.device);
        const Ran kernel = bare(row.name);
        ASSERT_EQ(kernel.status, 0) << kernel.out << kernel.err;
        restore();
        if (kernel.out == "no reuse\n") {
            std::printf("%s: the file system reused no inode number here: not tried\n", row.name);
            continue;
        }
        const Ran r = simulated(row.name, 0, row.device);
        restore();
        if (r.out == "no reuse\n") { // other files took the number this time
            std::printf("%s: no inode number was reused under the simulator: not tried\n", row.name);
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, row.want) << "kernel: " << kernel.out << r.err;
    }
}

// Where openat2 is refused (a sandbox's filter gives ENOSYS), the
// simulator's own lookup cannot use it: the open still reaches the
// simulation, never the kernel's node.
TEST_F(RealNode, ALookupThatFailsFallsOnTheSafeSide)
{
    for (const char *row : {"path", "symlink-to-node", "cwd-relative", "chroot-absolute", "second-node"}) {
        SCOPED_TRACE(row);
        const Ran r = run(dir, {probe, "no-openat2", sim_path, "--device", dir + "/dev/smapi", "--", probe, row, dir});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "sim ioctl=0\n") << r.err;
    }
}

// User 65534's open of the device passes the permission checks its open of
// the node would (the search of its directory, the node's mode, O_NOATIME
// for the owner only), with the simulator run by root around it or by that
// user too.  Each row against the kernel's verdict for that user.
TEST_F(RealNode, TheCallersPermissionsDecide)
{
    copies_for_nobody();
    const std::string p = bin() + "/open_probe", s = bin() + "/talvorin-sim";
    const struct {
        const char *name;
        mode_t dir_mode, node_mode;
    } rows[] = {
        {"path", 0755, 0666},      {"path", 0755, 0600},      {"path", 0755, 0444},
        {"read-only", 0755, 0444}, {"read-only", 0711, 0444}, {"path", 0700, 0666},
        {"noatime", 0755, 0666},   {"symlink-to-node", 0700, 0666},
        // Files that are not the device, opened by the simulator for the
        // caller: the file's mode (set as the node's here) and the
        // directory's decide.
        {"file", 0755, 0600},      {"file", 0755, 0666},      {"file", 0700, 0666},
        {"creat-umask", 0755, 0666}, {"creat-umask", 0777, 0666}, {"tmpfile", 0755, 0666},
        {"file", 0755, 0},         {"file", 0, 0666},         {"path", 0, 0666},
    };
    // User 65534, and root without the capabilities that override modes.
    const std::vector<std::string> capless = {"/usr/bin/setpriv",
                                              "--bounding-set=-dac_override,-dac_read_search,-fowner"};
    for (const auto &row : rows) {
        char modes[64];
        std::snprintf(modes, sizeof modes, ", directory %04o, node %04o", unsigned(row.dir_mode), unsigned(row.node_mode));
        SCOPED_TRACE(row.name + std::string(modes));
        ASSERT_EQ(chmod((dir + "/dev").c_str(), row.dir_mode), 0);
        ASSERT_EQ(chmod((dir + "/dev/smapi").c_str(), row.node_mode), 0);
        ASSERT_EQ(chmod((dir + "/dev/file").c_str(), row.node_mode), 0);
        for (const auto &who : {nobody, capless}) {
            SCOPED_TRACE(who.back());
            const Ran kernel = run(dir, join(who, {p, row.name, dir}));
            ASSERT_EQ(kernel.status, 0) << kernel.err;
            const std::vector<std::string> sim = {s, "--device", dir + "/dev/smapi", "--"};
            for (const auto &argv : {join(sim, join(who, {p, row.name, dir})), join(who, join(sim, {p, row.name, dir}))}) {
                SCOPED_TRACE(argv[0]);
                const Ran r = run(dir, argv);
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out, simulated_verdict(kernel.out)) << "kernel: " << kernel.out << r.err;
            }
        }
    }
    ASSERT_EQ(chmod((dir + "/dev").c_str(), 0755), 0);
}

// With nothing at the device path, the simulated node has the owner, group
// and mode given (--device-owner, --device-group, --device-mode): user
// 65534 sees them in fstat and meets their checks, as it would on a node
// made with them.  Each row against the kernel's verdict on the real node
// given the same owner, group and mode; the simulator is run by root, and
// by user 65534 too where the node is that user's own.
TEST_F(RealNode, AnAbsentNodeHasTheOwnerGroupAndModeGiven)
{
    copies_for_nobody();
    const std::string p = bin() + "/open_probe", s = bin() + "/talvorin-sim";
    const std::string empty = dir + "/empty"; // DIR/empty/dev holds no node
    ASSERT_EQ(std::system(("mkdir -m 755 '" + empty + "' '" + empty + "/dev'").c_str()), 0);
    const struct {
        const char *name;
        uid_t owner;
        gid_t group;
        mode_t mode, dir_mode;
    } rows[] = {
        {"path", 0, 0, 0600, 0755},        {"path", 0, 65534, 0660, 0755},     {"path", 65534, 65534, 0400, 0755},
        {"path", 0, 0, 0666, 0700},        {"read-only", 65534, 0, 0044, 0755}, {"read-only", 65534, 65534, 0400, 0755},
        {"noatime", 0, 0, 0666, 0755},     {"noatime", 65534, 65534, 0666, 0755}, {"stat", 0, 65534, 0640, 0755},
        {"stat", 65534, 65534, 0604, 0755}, {"fchmod-zero", 0, 0, 0666, 0755},  {"fchmod-zero", 65534, 65534, 0666, 0755},
    };
    for (const auto &row : rows) {
        char what[96];
        std::snprintf(what, sizeof what, " %u:%u %04o, directory %04o", unsigned(row.owner), unsigned(row.group),
                      unsigned(row.mode), unsigned(row.dir_mode));
        SCOPED_TRACE(row.name + std::string(what));
        for (const std::string &d : {dir, empty})
            ASSERT_EQ(chmod((d + "/dev").c_str(), row.dir_mode), 0);
        ASSERT_EQ(chown((dir + "/dev/smapi").c_str(), row.owner, row.group), 0);
        ASSERT_EQ(chmod((dir + "/dev/smapi").c_str(), row.mode), 0);
        const Ran kernel = run(dir, join(nobody, {p, row.name, dir}));
        ASSERT_EQ(kernel.status, 0) << kernel.err;
        char owner[16], group[16], mode[16];
        std::snprintf(owner, sizeof owner, "%u", unsigned(row.owner));
        std::snprintf(group, sizeof group, "%u", unsigned(row.group));
        std::snprintf(mode, sizeof mode, "%o", unsigned(row.mode));
        const std::vector<std::string> sim = {s, "--device", empty + "/dev/smapi", "--device-owner", owner,
                                              "--device-group", group, "--device-mode", mode, "--"};
        std::vector<std::vector<std::string>> runs = {join(sim, join(nobody, {p, row.name, empty}))};
        if (row.owner == 65534 && row.group == 65534)
            runs.push_back(join(nobody, join(sim, {p, row.name, empty})));
        for (const auto &argv : runs) {
            SCOPED_TRACE(argv[0]);
            const Ran r = run(dir, argv);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, simulated_verdict(kernel.out)) << "kernel: " << kernel.out << r.err;
        }
    }
    // Only a privileged simulator can give its node another user's.
    const Ran r = run(dir, join(nobody, {s, "--device", empty + "/dev/smapi", "--device-owner", "0", "--", "/bin/true"}));
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find("owner 0: Operation not permitted"), std::string::npos) << r.err;
    // Where a node stands, its own attributes apply.
    const Ran node = run(dir, {s, "--device", dir + "/dev/smapi", "--device-mode", "600", "--", "/bin/true"});
    EXPECT_EQ(node.status, 125);
    EXPECT_NE(node.err.find("a node stands there"), std::string::npos) << node.err;
}

// A caller whose memory an unprivileged simulator may not read: its opens
// cannot be told apart, so with a real node at the device path they fail
// rather than go to the kernel, which might open the driver.
TEST_F(RealNode, UnreadableCallerNeverReachesTheDriver)
{
    copies_for_nobody();
    ASSERT_EQ(chmod((dir + "/dev/smapi").c_str(), 0666), 0);
    const auto as_nobody = [&](const std::vector<std::string> &argv) { return run(dir, join(nobody, argv)); };
    const std::string p = bin() + "/open_probe", s = bin() + "/talvorin-sim";
    const Ran kernel = as_nobody({p, "nondumpable", dir});
    ASSERT_EQ(kernel.status, 0) << kernel.err;
    ASSERT_EQ(kernel.out, "device ioctl=ENOTTY\n") << "the node must be the kernel's to open";
    const Ran r = as_nobody({s, "--device", dir + "/dev/smapi", "--", p, "nondumpable", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "errno=EPERM\n");
    EXPECT_NE(r.err.find("is not dumpable"), std::string::npos) << r.err;
    // Without a node at the device path its opens are the kernel's, as any
    // process's; its requests still never are.
    const Ran other = as_nobody({s, "--device", dir + "/dev/absent", "--", p, "nondumpable", dir});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.out, "device ioctl=EPERM\n");
}

// A directory cannot be the device, nor a name in a directory that is not
// there: the command could not open either.
TEST_F(RealNode, DevicePathsThatCannotBeReachedAreRefused)
{
    const struct {
        std::string path;
        const char *why;
    } rows[] = {
        {dir + "/dir", "is a directory"},
        {dir + "/dir-link", "is a directory"},
        {dir + "/dev/", "is a directory"},
        {dir + "/dev/..", "is a directory"},
        {dir + "/none/smapi", "none: No such file or directory"},
        {dir + "/dev/file/smapi", "file: Not a directory"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        const Ran r = run(dir, {sim_path, "--device", row.path, "--", "/bin/echo", "ran"});
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(row.why), std::string::npos) << r.err;
    }
}

} // namespace
