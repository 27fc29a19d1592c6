// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "resolve.hpp"

#include <linux/magic.h>
#include <linux/openat2.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace sim {

namespace {

// The kernel's limit on symbolic links in one lookup.
constexpr int max_links = 40;

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

int dup_fd(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// The parts of path pushed so that the first is on top.
void push_parts(std::vector<std::string> &todo, const std::string &path)
{
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        if (j > i)
            parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        todo.push_back(std::move(*it));
}

// The same directory on the same mount: ".." at the caller's root stays.
bool same_place(int a, int b)
{
    struct statx x, y;
    constexpr unsigned mask = STATX_INO | STATX_MNT_ID;
    if (statx(a, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, mask, &x) != 0 ||
        statx(b, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, mask, &y) != 0)
        return false;
    const bool mounts = (x.stx_mask & y.stx_mask & STATX_MNT_ID) != 0;
    return x.stx_dev_major == y.stx_dev_major && x.stx_dev_minor == y.stx_dev_minor && x.stx_ino == y.stx_ino &&
           (!mounts || x.stx_mnt_id == y.stx_mnt_id);
}

bool on_proc(int fd)
{
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

std::string link_text(int fd)
{
    char buf[4096];
    const ssize_t n = readlinkat(fd, "", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void fail(Resolved &out, int err) { out.err = err; }

bool mount_of(int fd, std::uint64_t *id)
{
    struct statx st;
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &st) != 0 || !(st.stx_mask & STATX_MNT_ID))
        return false;
    *id = st.stx_mnt_id;
    return true;
}

} // namespace

bool internal_error(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

bool path_answer(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case ELOOP:
    case ENAMETOOLONG:
    case EXDEV:
    case EAGAIN: return true;
    default: return false;
    }
}

void Resolved::reset()
{
    close_fd(fd);
    close_fd(parent);
    err = 0;
    missing_dir = false;
    last.clear();
}

bool settled(const Resolved &r)
{
    // A node outside /proc, or a missing name in a directory outside it;
    // any other failure may be /proc's answer for us.
    if (r.err == 0)
        return !on_proc(r.fd);
    if (r.err == ENOENT)
        return r.missing_dir || (r.parent >= 0 && !on_proc(r.parent));
    return false;
}

Root::Root()
{
    struct statx st;
    if (statx(AT_FDCWD, "/", AT_STATX_DONT_SYNC, STATX_INO | STATX_MNT_ID, &st) != 0 || !(st.stx_mask & STATX_MNT_ID))
        return;
    known_ = true;
    major_ = st.stx_dev_major;
    minor_ = st.stx_dev_minor;
    ino_ = st.stx_ino;
    mnt_ = st.stx_mnt_id;
}

bool Root::same(int dir) const
{
    struct statx st;
    return known_ &&
           statx(dir, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_MNT_ID, &st) == 0 &&
           (st.stx_mask & STATX_MNT_ID) && st.stx_dev_major == major_ && st.stx_dev_minor == minor_ &&
           st.stx_ino == ino_ && st.stx_mnt_id == mnt_;
}

void resolve(const Caller &c, const std::string &path, bool follow_last, Resolved &out, std::uint64_t resolve_flags)
{
    if (path.empty())
        return fail(out, ENOENT);
    const bool dir_wanted = path.back() == '/';
    const bool no_links = resolve_flags & RESOLVE_NO_SYMLINKS;
    const bool no_magic = no_links || (resolve_flags & RESOLVE_NO_MAGICLINKS);
    // RESOLVE_NO_XDEV: every step stays on the mount of the start.
    std::uint64_t mount = 0;
    const bool one_mount = (resolve_flags & RESOLVE_NO_XDEV) && mount_of(c.start, &mount);
    const auto left_mount = [&](int fd) {
        std::uint64_t m = 0;
        return one_mount && (!mount_of(fd, &m) || m != mount);
    };
    std::vector<std::string> todo;
    push_parts(todo, path);
    int cur = dup_fd(path[0] == '/' ? c.root : c.start);
    if (cur < 0)
        return fail(out, errno);
    int links = 0;
    while (!todo.empty()) {
        if (left_mount(cur)) {
            close_fd(cur);
            return fail(out, EXDEV);
        }
        const std::string name = std::move(todo.back());
        todo.pop_back();
        const bool last = todo.empty();
        if (name == ".." && same_place(cur, c.root))
            continue;
        if (name == "." || name == "..") {
            // Only a directory has them: ENOTDIR otherwise.
            const int next = openat(cur, name.c_str(), O_PATH | O_CLOEXEC);
            const int err = errno;
            close_fd(cur);
            if (next < 0)
                return fail(out, err);
            cur = next;
            continue;
        }
        int next = openat(cur, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int err = errno;
            if (err == ENOENT && last) {
                out.parent = cur;
                out.last = name;
            } else {
                close_fd(cur);
            }
            return fail(out, err);
        }
        struct stat st;
        if (fstat(next, &st) != 0) {
            const int err = errno;
            close_fd(next);
            close_fd(cur);
            return fail(out, err);
        }
        if (!S_ISLNK(st.st_mode) || (last && !follow_last && !dir_wanted)) {
            close_fd(cur);
            cur = next;
            continue;
        }
        if (no_links || ++links > max_links) {
            close_fd(next);
            close_fd(cur);
            return fail(out, ELOOP);
        }
        // In /proc, "self" is the caller, not us; a descriptor's, cwd's or
        // exe's link leads to its object whatever its text says.
        std::string text;
        bool object = false;
        if (on_proc(cur)) {
            if (name == "self")
                text = std::to_string(c.tgid);
            else if (name == "thread-self")
                text = std::to_string(c.tgid) + "/task/" + std::to_string(c.tid);
            else {
                text = link_text(next);
                object = text.empty() || text[0] == '/' || text.find(':') != std::string::npos;
            }
        } else {
            text = link_text(next);
        }
        close_fd(next);
        if (object && no_magic) {
            close_fd(cur);
            return fail(out, ELOOP);
        }
        if (object) {
            next = openat(cur, name.c_str(), O_PATH | O_CLOEXEC);
            const int err = errno;
            close_fd(cur);
            if (next < 0)
                return fail(out, err);
            cur = next;
            continue;
        }
        if (text.empty()) {
            close_fd(cur);
            return fail(out, ENOENT);
        }
        push_parts(todo, text);
        if (text[0] == '/') {
            close_fd(cur);
            cur = dup_fd(c.root);
            if (cur < 0)
                return fail(out, errno);
        }
    }
    if (left_mount(cur)) {
        close_fd(cur);
        return fail(out, EXDEV);
    }
    out.fd = cur;
}

void resolve_how(const Caller &c, const std::string &path, bool follow_last, std::uint64_t resolve_flags,
                 Resolved &out)
{
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW);
    how.resolve = resolve_flags;
    const int fd = static_cast<int>(syscall(SYS_openat2, c.start, path.c_str(), &how, sizeof how));
    if (fd >= 0) {
        out.fd = fd;
        return;
    }
    out.err = errno;
    if (out.err != ENOENT)
        return;
    // Which directory lacked the name: the device may be a name without a node.
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return;
    how.flags = O_PATH | O_CLOEXEC | O_DIRECTORY;
    const int parent = static_cast<int>(syscall(SYS_openat2, c.start, dir.c_str(), &how, sizeof how));
    if (parent < 0) {
        // A directory on the way is missing: settled where the deepest
        // directory there is lies outside /proc (whose "self" is ours).
        if (errno != ENOENT)
            return;
        for (std::string p = dir; !p.empty();) {
            const std::size_t cut = p.find_last_of('/');
            p = cut == std::string::npos ? "." : cut == 0 ? "/" : p.substr(0, cut);
            const int up = static_cast<int>(syscall(SYS_openat2, c.start, p.c_str(), &how, sizeof how));
            if (up >= 0) {
                out.missing_dir = !on_proc(up);
                close(up);
                return;
            }
            if (errno != ENOENT || p == "/" || p == ".")
                return;
        }
        return;
    }
    // A name that is there gave ENOENT: a symbolic link to nothing, which
    // the walk follows to the name it leads to.
    struct stat st;
    if (follow_last && fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        close(parent);
        return;
    }
    out.parent = parent;
    out.last = name;
}

DeviceId::DeviceId(const std::string &path, int sim_fd)
{
    struct stat st;
    if (fstat(sim_fd, &st) == 0) {
        sim_dev_ = st.st_dev;
        sim_ino_ = st.st_ino;
    }
    // Follow the links at the device path to the name they lead to: a link
    // to a device not there yet names that device.
    Caller own;
    own.root = open("/", O_PATH | O_CLOEXEC);
    int base = open(".", O_PATH | O_CLOEXEC);
    std::string p = path;
    for (int hops = 0; hops <= max_links && own.root >= 0 && base >= 0; ++hops) {
        const std::size_t slash = p.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
        own.start = base;
        Resolved d;
        resolve(own, dir, true, d);
        if (d.err != 0 || name.empty() || name == "." || name == "..")
            break;
        if (fstatat(d.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            char text[4096];
            const ssize_t n = readlinkat(d.fd, name.c_str(), text, sizeof text);
            if (n <= 0)
                break;
            p.assign(text, static_cast<std::size_t>(n));
            close_fd(base);
            std::swap(base, d.fd);
            continue;
        }
        std::swap(dir_, d.fd);
        name_ = name;
        break;
    }
    close_fd(base);
    close_fd(own.root);
    if (dir_ >= 0 && fstat(dir_, &st) == 0) {
        dir_dev_ = st.st_dev;
        dir_ino_ = st.st_ino;
    }
    look();
}

DeviceId::~DeviceId() { close_fd(dir_); }

void DeviceId::look()
{
    struct stat st;
    if (dir_ < 0 || fstatat(dir_, name_.c_str(), &st, 0) != 0)
        return;
    const mode_t type = st.st_mode & S_IFMT;
    for (const Node &n : nodes_)
        if (n.type == type && n.dev == st.st_dev && n.ino == st.st_ino && n.rdev == st.st_rdev)
            return;
    nodes_.push_back({st.st_dev, st.st_ino, type, st.st_rdev});
}

// A node of a driver by its type and numbers (a second mknod opens the same
// driver); any other file by its inode and its type, so that a file that
// reuses a removed node's inode number is not that node.
bool DeviceId::matches(const Node &n, dev_t dev, ino_t ino, mode_t type, dev_t rdev)
{
    if (type != n.type)
        return false;
    if (type == S_IFCHR || type == S_IFBLK)
        return rdev == n.rdev;
    return dev == n.dev && ino == n.ino;
}

bool DeviceId::is_real(dev_t dev, ino_t ino, mode_t mode, dev_t rdev)
{
    look(); // what stands at the device path now counts too
    return std::ranges::any_of(nodes_, [&](const Node &n) { return matches(n, dev, ino, mode & S_IFMT, rdev); });
}

bool DeviceId::has_real_node()
{
    look();
    return !nodes_.empty();
}

bool DeviceId::reached(const Resolved &r)
{
    struct stat st;
    if (r.err == 0)
        return fstat(r.fd, &st) == 0 && (is_sim(st.st_dev, st.st_ino) || is_real(st.st_dev, st.st_ino, st.st_mode, st.st_rdev));
    // No node at the path: the name in the device's directory.
    return r.err == ENOENT && dir_ >= 0 && r.parent >= 0 && r.last == name_ && fstat(r.parent, &st) == 0 &&
           st.st_dev == dir_dev_ && st.st_ino == dir_ino_;
}

} // namespace sim
