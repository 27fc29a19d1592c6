// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Files, as both tools write and read them: every byte written or a reason,
// a whole file read up to a limit, and a file replaced whole or not at all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tool {

// Writes all of text to fd, carrying on after short writes and EINTR.
// False with errno set (EIO for a write that took nothing) on failure.
bool write_all(int fd, std::string_view text);

// Reads the whole file at path into *text.  0, or the errno of the failure:
// EFBIG when the file holds more than limit bytes.
int read_file(const std::string &path, std::size_t limit, std::string *text);

// read_file() from an open descriptor, which it leaves open.
int read_descriptor(int fd, std::size_t limit, std::string *text);

// A file checked before the work that fills it and replaced whole after it.
class AtomicFile {
public:
    // Checks that path can be written: it is not a directory, and when it
    // is a regular file or does not exist yet (also at the end of a symbolic
    // link), a file can be created in its directory.  A path that names an
    // open descriptor of ours (/dev/stdout, /dev/fd/N) is written through
    // it, at its offset, and nothing is replaced.  Returns nullopt with the system's reason in *why.
    static std::optional<AtomicFile> check(const std::string &path, std::string *why);

    // Writes text.  A regular file (or a new one) gets it through a
    // temporary file in the same directory, flushed to disk and renamed over
    // it, the directory then flushed too, so on failure the previous file is
    // left exactly as it was; any other file (a pipe, a terminal, a device)
    // is written in place.  Returns false with the system's reason in *why.
    bool write(std::string_view text, std::string *why) const;

    // The descriptor of ours that the path names, or -1.
    int descriptor() const { return descriptor_; }

private:
    int descriptor_ = -1;    // the path names this descriptor of ours: written through it
    std::string target_;     // the file renamed over, symbolic links resolved
    std::string dir_;        // its directory
    bool in_place_ = false;  // not a regular file: written as it is
    bool exists_ = false;    // a regular file to replace: keep its mode and owner
    mode_t mode_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

} // namespace tool
