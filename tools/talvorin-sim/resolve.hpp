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

    Resolved() = default;
    Resolved(const Resolved &) = delete;
    Resolved &operator=(const Resolved &) = delete;
    ~Resolved() { reset(); }
    void reset(); // back to nothing resolved
};

// Whether a lookup of the kernel's own, made for the caller from the same
// root without magic links, reached what the caller's would have: it got
// somewhere, or failed for a reason of the path's that /proc's "self" (us,
// not the caller) cannot have caused.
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

// Resolves path for the caller, following a symbolic link in the last
// component only when follow_last.
void resolve(const Caller &c, const std::string &path, bool follow_last, Resolved &out);

// The same through openat2(2) with RESOLVE_ flags, which the kernel then
// applies itself.
void resolve_how(const Caller &c, const std::string &path, bool follow_last, std::uint64_t resolve_flags,
                 Resolved &out);

// The device a run simulates: the simulator's own file behind every
// simulated descriptor and, when there is one, the real node at the path
// with every other node of the same driver; without a node, the name in
// its directory.
class DeviceId {
public:
    // path: absolute, not naming a directory.  sim_fd: the simulator's file.
    DeviceId(const std::string &path, int sim_fd);

    bool is_sim(dev_t dev, ino_t ino) const { return dev == sim_dev_ && ino == sim_ino_; }
    // The real node or a node of its driver: never the kernel's to answer.
    bool is_real(dev_t dev, ino_t ino, mode_t mode, dev_t rdev) const;
    // Whether the resolution reached the device.
    bool reached(const Resolved &r) const;
    bool has_real_node() const { return real_; }

private:
    dev_t sim_dev_{};
    ino_t sim_ino_{};
    bool real_ = false;
    dev_t real_dev_{}, real_rdev_{};
    ino_t real_ino_{};
    mode_t real_type_{};
    bool parent_ = false;
    dev_t parent_dev_{};
    ino_t parent_ino_{};
    std::string name_;
};

} // namespace sim
