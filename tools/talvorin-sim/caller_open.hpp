// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Opens made by the simulator in the caller's place.  An open that the
// kernel carried out itself would resolve the caller's path a second time,
// and a link or directory swapped in between could lead it to a real node,
// whose driver's open would run.  So every open that is not of the device
// is made here, on the very node the check looked at (an O_PATH descriptor
// opened anew through /proc/self/fd/N, which resolves no name), or created
// in the very directory the check looked at, and the descriptor goes to
// the caller with SECCOMP_IOCTL_NOTIF_ADDFD.  The caller's credentials and
// umask are the calling thread's own at that moment (see AsCaller).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace sim {

// The kernel's O_LARGEFILE, which it sets itself on every open of a 64-bit
// caller (the C library's constant is 0 there).
constexpr std::uint64_t kernel_largefile = 0100000;

// EINVAL where the kernel refuses the flags before it looks at the path
// (O_TMPFILE without write access or with O_CREAT, O_CREAT with
// O_DIRECTORY), else 0.  Not for O_PATH, which ignores them.
int flags_refused(std::uint64_t flags);

// The node behind path_fd (O_PATH) opened anew with the caller's flags and
// mode: a descriptor, or -errno.  O_CREAT, O_EXCL and O_NOFOLLOW were the
// lookup's and are left out; O_NOCTTY and O_CLOEXEC are added (the caller's
// own close-on-exec flag goes with the descriptor it gets).
int reopen(int path_fd, std::uint64_t flags, mode_t mode);

// Creates name in the directory parent (O_PATH) with the caller's flags and
// mode, never through a symbolic link that appeared there meanwhile
// (O_EXCL | O_NOFOLLOW): a descriptor, or -errno (-EEXIST when anything
// stands there now).
int create_in(int parent, const std::string &name, std::uint64_t flags, mode_t mode);

// Whether opening such a node with these flags can wait for another
// process (a FIFO without its other end, a terminal's carrier): such an
// open is made on a thread of its own, so that the other end's open can
// still be served.  Memory devices (major 1, /dev/null among them) never wait.
bool may_wait(mode_t mode, dev_t rdev, std::uint64_t flags);

// Sends the caller of notification id its new descriptor (a copy of fd,
// with O_CLOEXEC as asked) as the result of its call.  0 once sent or once
// the caller has gone; else the errno (EMFILE at the caller's limit, ...),
// and the call is still to be answered.
int send_fd(int listener, std::uint64_t id, int fd, bool cloexec);

// Fails the call of notification id with err.
void send_error(int listener, std::uint64_t id, int err);

// reopen() and the answer to notification id on a thread of its own, which
// takes path_fd and has this thread's credentials and no signals.  0 once
// started; else the errno (path_fd is then still the caller's to close).
int reopen_and_answer(int listener, std::uint64_t id, int path_fd, std::uint64_t flags, mode_t mode);

// The controlling terminal's device number in the text of /proc/PID/stat
// (its seventh field), 0 for none or where it cannot be read; and ours.
long controlling_tty(std::string_view stat);
long own_controlling_tty();

} // namespace sim
