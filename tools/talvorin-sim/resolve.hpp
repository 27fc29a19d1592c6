// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Which node a caller's open reaches, found as the kernel finds it for the
// caller: from its root or working directory or directory descriptor,
// through symbolic links (the caller's "self" in /proc, the objects behind
// /proc's descriptor links) and "..", which stops at the caller's root.
// The simulated device is then recognised by the node reached, not by how
// the path was spelt.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace sim {

// An errno that is the simulator's own failure rather than the path's:
// out of descriptors or memory.
bool internal_error(int err);

// The resolution's result.  Owns its descriptors.
struct Resolved {
    int err = 0;      // 0: fd is the node reached
    int fd = -1;      // O_PATH descriptor of the node
    int parent = -1;  // err ENOENT at the last component: its directory (O_PATH)
    std::string last; // and the name that was not there
    bool missing_dir = false; // err ENOENT: a directory on the way is missing, outside /proc
    struct stat st{};         // err 0: the node, as DeviceId::reached() found it

    Resolved() = default;
    Resolved(const Resolved &) = delete;
    Resolved &operator=(const Resolved &) = delete;
    ~Resolved() { reset(); }
    void reset(); // back to nothing resolved
};

// Whether a lookup of the kernel's own, made for the caller from the same
// root without magic links, reached what the caller's would have: a node
// or a missing name outside /proc, where "self" is us, not the caller
// (any way out of /proc is a magic link, refused).
bool settled(const Resolved &r);

// The simulator's root directory, to tell whether a caller has the same.
class Root {
public:
    Root();
    bool same(int dir) const;

private:
    bool known_ = false;
    std::uint32_t major_ = 0, minor_ = 0;
    std::uint64_t ino_ = 0, mnt_ = 0;
};

// The caller as the kernel's lookup sees it.
struct Caller {
    int root = -1;  // its root directory (O_PATH)
    int start = -1; // its working directory or the directory descriptor (O_PATH)
    pid_t tgid = 0, tid = 0; // its process and thread ids in its own /proc
};

// An errno that a lookup gives for the path itself (not there, not a
// directory, no search permission, a loop, too long, refused by a RESOLVE_
// flag, not cached).  Any other failure of a lookup of ours (ENOSYS from a
// sandbox's filter, EIO, ...) says nothing about the path.
bool path_answer(int err);

// Resolves path for the caller, following a symbolic link in the last
// component only when follow_last, under openat2's RESOLVE_NO_SYMLINKS,
// RESOLVE_NO_MAGICLINKS and RESOLVE_NO_XDEV as given (the rules that do
// not depend on the caller's root are the kernel's own: see resolve_how).
void resolve(const Caller &c, const std::string &path, bool follow_last, Resolved &out,
             std::uint64_t resolve_flags = 0);

// The same through openat2(2) with RESOLVE_ flags, which the kernel then
// applies itself.
void resolve_how(const Caller &c, const std::string &path, bool follow_last, std::uint64_t resolve_flags,
                 Resolved &out);

// The device a run simulates: the simulator's own file behind every
// simulated descriptor; the name at the device path, after the symbolic
// links that lead there, whatever is made there or removed during the run;
// and every node that has stood there, with every other node of the same
// driver (its type and device numbers).
class DeviceId {
public:
    // path: absolute, not naming a directory.  sim_fd: the simulator's file.
    DeviceId(const std::string &path, int sim_fd);
    ~DeviceId();
    DeviceId(const DeviceId &) = delete;
    DeviceId &operator=(const DeviceId &) = delete;

    bool is_sim(dev_t dev, ino_t ino) const { return dev == sim_dev_ && ino == sim_ino_; }
    // The node at the device path now or before, or a node of its driver:
    // never the kernel's to open or answer.
    bool is_real(dev_t dev, ino_t ino, mode_t mode, dev_t rdev);
    // Whether the resolution reached the device; *node (if given) is then
    // the node reached, where there is one.
    bool reached(const Resolved &r, struct stat *node = nullptr);
    // Whether a node stands, or has stood, at the device path.
    bool has_real_node();

private:
    struct Node {
        dev_t dev;
        ino_t ino;
        mode_t type;
        dev_t rdev;
    };
    static bool matches(const Node &n, dev_t dev, ino_t ino, mode_t type, dev_t rdev);
    void look(); // notes the node at the device path now, if any

    dev_t sim_dev_{};
    ino_t sim_ino_{};
    std::vector<Node> nodes_; // every node seen at the device path
    int dir_ = -1;            // the device's directory (O_PATH)
    dev_t dir_dev_{};
    ino_t dir_ino_{};
    std::string name_;        // its name there
};
} // namespace sim
