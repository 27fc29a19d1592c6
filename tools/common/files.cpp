// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "files.hpp"

#include "output_path.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

namespace {

std::string directory_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// DIR/.NAME.XXXXXX, short enough for any name that fits in a directory.
std::string temporary_name(const std::string &dir, const std::string &target)
{
    const std::size_t slash = target.rfind('/');
    const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
    return (dir == "/" ? "" : dir) + "/." + name + ".XXXXXX";
}

int create_temporary(std::string &name)
{
    return mkostemp(name.data(), O_CLOEXEC);
}

bool fail(std::string *why, int err)
{
    *why = std::strerror(err);
    return false;
}

// A write past the file size limit raises SIGXFSZ, which would kill the
// simulator; ignored, the write fails with EFBIG and is reported.
class IgnoreFileSizeSignal {
public:
    IgnoreFileSizeSignal()
    {
        struct sigaction ign{};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ign, &old_);
    }
    ~IgnoreFileSizeSignal() { sigaction(SIGXFSZ, &old_, nullptr); }
    IgnoreFileSizeSignal(const IgnoreFileSizeSignal &) = delete;
    IgnoreFileSizeSignal &operator=(const IgnoreFileSizeSignal &) = delete;

private:
    struct sigaction old_{};
};

} // namespace

bool write_all(int fd, std::string_view text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int read_file(const std::string &path, std::size_t limit, std::string *text)
{
    text->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    const int err = read_descriptor(fd, limit, text);
    close(fd);
    return err;
}

int read_descriptor(int fd, std::size_t limit, std::string *text)
{
    text->clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno; // EISDIR for a directory
        if (n == 0)
            return 0;
        if (static_cast<std::size_t>(n) > limit - text->size())
            return EFBIG;
        text->append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<AtomicFile> AtomicFile::check(const std::string &path, std::string *why)
{
    if (path.empty()) {
        *why = "empty path";
        return std::nullopt;
    }
    AtomicFile f;
    // A path that names one of our descriptors (/dev/stdout onto a file,
    // say) is written through it: renaming over its file would throw away
    // what the command and the shell wrote there.
    const tool::OutputPath where = tool::resolve_output_path(path);
    if (where.err != 0) {
        fail(why, where.err);
        return std::nullopt;
    }
    if (where.descriptor >= 0) {
        if (const int err = tool::descriptor_writable(where.descriptor)) {
            fail(why, err);
            return std::nullopt;
        }
        f.descriptor_ = where.descriptor;
        f.in_place_ = true;
        return f;
    }
    // Through symbolic links, also one that leads to no file yet: the file
    // at their end is checked now and written after the run.
    f.target_ = where.target;
    struct stat st;
    if (stat(f.target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            fail(why, EISDIR);
            return std::nullopt;
        }
        if (!S_ISREG(st.st_mode)) {
            // A pipe or a device (/dev/stdout, say): nothing to rename over.
            f.in_place_ = true;
            if (access(f.target_.c_str(), W_OK) != 0) {
                fail(why, errno);
                return std::nullopt;
            }
            return f;
        }
        // A file we may not write is not replaced behind its mode's back.
        if (access(f.target_.c_str(), W_OK) != 0) {
            fail(why, errno);
            return std::nullopt;
        }
        // Replace the file itself, not a symbolic link to it.
        char real[PATH_MAX];
        if (!realpath(f.target_.c_str(), real)) {
            fail(why, errno);
            return std::nullopt;
        }
        f.target_ = real;
        f.exists_ = true;
        f.mode_ = st.st_mode & 07777;
        f.uid_ = st.st_uid;
        f.gid_ = st.st_gid;
    } else if (errno == ENOENT) {
        if (f.target_.back() == '/') { // only a directory can be named so
            fail(why, EISDIR);
            return std::nullopt;
        }
        const mode_t mask = umask(0);
        umask(mask);
        f.mode_ = 0666 & ~mask;
    } else {
        fail(why, errno);
        return std::nullopt;
    }
    // The one sure test that the directory takes a new file: make one.
    f.dir_ = directory_of(f.target_);
    std::string probe = temporary_name(f.dir_, f.target_);
    const int fd = create_temporary(probe);
    if (fd < 0) {
        fail(why, errno);
        return std::nullopt;
    }
    close(fd);
    unlink(probe.c_str());
    return f;
}

bool AtomicFile::write(std::string_view text, std::string *why) const
{
    const IgnoreFileSizeSignal ignore;
    if (descriptor_ >= 0)
        return write_all(descriptor_, text) || fail(why, errno);
    if (in_place_) {
        const int fd = open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0)
            return fail(why, errno);
        const bool ok = write_all(fd, text);
        const int err = errno;
        if (close(fd) != 0 && ok)
            return fail(why, errno);
        return ok || fail(why, err);
    }

    std::string temp = temporary_name(dir_, target_);
    const int fd = create_temporary(temp);
    if (fd < 0)
        return fail(why, errno);
    const auto abandon = [&](int err) {
        close(fd);
        unlink(temp.c_str());
        return fail(why, err);
    };
    if (fchmod(fd, mode_) != 0)
        return abandon(errno);
    // Keep the replaced file's owner where we may (as root); elsewhere the
    // file is ours anyway.
    if (exists_ && (uid_ != geteuid() || gid_ != getegid()) && fchown(fd, uid_, gid_) != 0 && errno != EPERM)
        return abandon(errno);
    if (!write_all(fd, text) || fsync(fd) != 0)
        return abandon(errno);
    if (close(fd) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        return fail(why, err);
    }
    if (rename(temp.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        return fail(why, err);
    }
    // The rename itself reaches the disk with the directory.
    const int dir = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return fail(why, errno);
    const bool synced = fsync(dir) == 0 || errno == EINVAL; // some file systems cannot
    const int err = errno;
    close(dir);
    return synced || fail(why, err);
}

} // namespace tool
