// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// --save: a file checked before the run and replaced whole after it.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace sim {

class SaveFile {
public:
    // Checks that path can be written: it is not a directory, and when it
    // is a regular file or does not exist yet (also at the end of a symbolic
    // link), a file can be created in its directory.  A path that names an
    // open descriptor of ours (/dev/stdout, /dev/fd/N) is written through it.  Returns nullopt with the system's reason in *why.
    static std::optional<SaveFile> check(const std::string &path, std::string *why);

    // Writes text.  A regular file (or a new one) gets it through a
    // temporary file in the same directory, flushed to disk and renamed over
    // it, so on failure the previous file is left exactly as it was; any
    // other file (a pipe, a terminal, a device) is written in place.
    // Returns false with the system's reason in *why.
    bool write(const std::string &text, std::string *why) const;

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

} // namespace sim
