// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Where an output path really leads: one of our own open descriptors
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N, ...), written through it and
// never replaced, or the file at the end of its symbolic links, which may
// not exist yet.
#pragma once

#include <linux/magic.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace tool {

struct OutputPath {
    int descriptor = -1; // the path names this open descriptor of ours
    std::string target;  // else: the path, its symbolic links followed
    int err = 0;         // or why it cannot be followed (ELOOP, ...)
};

namespace output_path_detail {

inline std::string directory_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether dir is our own /proc/self/fd or /proc/thread-self/fd.
inline bool own_fd_directory(int dir)
{
    struct statfs fs;
    if (fstatfs(dir, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC)
        return false;
    struct stat d;
    if (fstat(dir, &d) != 0)
        return false;
    for (const char *own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat o;
        if (stat(own, &o) == 0 && o.st_dev == d.st_dev && o.st_ino == d.st_ino)
            return true;
    }
    return false;
}

} // namespace output_path_detail

// Follows path's symbolic links one at a time.  A link in our own /proc
// descriptor directory is the descriptor itself: a file behind it (a
// shell's `> log`) is written through it, at its offset, as any program
// writing to its standard output would.
inline OutputPath resolve_output_path(const std::string &path)
{
    namespace d = output_path_detail;
    OutputPath out;
    std::string p = path;
    for (int links = 0; links <= 40; ++links) {
        const std::size_t slash = p.rfind('/');
        const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
        const std::string dir = d::directory_of(p);
        const int dfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) {
            out.target = p; // the caller's checks say why
            return out;
        }
        const bool number = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
                            name.size() < 10;
        if (number && d::own_fd_directory(dfd)) {
            close(dfd);
            const int fd = static_cast<int>(std::strtol(name.c_str(), nullptr, 10));
            if (fcntl(fd, F_GETFD) < 0) {
                out.err = EBADF;
                return out;
            }
            out.descriptor = fd;
            return out;
        }
        char text[PATH_MAX];
        const ssize_t n = name.empty() ? -1 : readlinkat(dfd, name.c_str(), text, sizeof text);
        close(dfd);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) {
            out.target = p; // not a link (or not there): the end
            return out;
        }
        const std::string link(text, static_cast<std::size_t>(n));
        p = link[0] == '/' ? link : (slash == std::string::npos ? link : p.substr(0, slash + 1) + link);
    }
    out.err = ELOOP;
    return out;
}

// Whether descriptor fd can be written.
inline int descriptor_writable(int fd)
{
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return errno;
    return (fl & O_ACCMODE) == O_RDONLY || (fl & O_PATH) ? EBADF : 0;
}

} // namespace tool
