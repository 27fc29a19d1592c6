// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// ioctl_smapi: the only place that calls ioctl.
#include "request.hpp"

#include <cerrno>
#include <sys/ioctl.h>

namespace talvorin {

namespace {

// This thread's errno, found once per thread: clearing it before each
// request is then a store, not a call into the C library.
thread_local int *errno_at __attribute__((tls_model("initial-exec"))) = nullptr;

} // namespace

int send(int fd, smapi_block *block) noexcept
{
    int *err_at = errno_at;
    if (__builtin_expect(err_at == nullptr, 0))
        err_at = errno_at = &errno;
    // Any non-zero result is a failure, a positive one included.  A positive
    // result leaves errno as it was, so clear it first: a stale value from
    // before the call must not become this request's cause.
    *err_at = 0;
    if (ioctl(fd, SMAPI_IOCTL_CALL, block) == 0)
        return 0;
    const int err = *err_at;
    // The driver reports a firmware failure by SMAPI_ERRNO_STATUS with the
    // status in byte 0.  A failure that names no cause (status 0, or no
    // errno at all) must still not read as success.
    if (err == SMAPI_ERRNO_STATUS)
        return block->status != 0 ? block->status : -EIO;
    // cppcheck-suppress knownConditionTrueFalse ; ioctl sets errno, which err_at points at
    return err != 0 ? -err : -EIO;
}

} // namespace talvorin

TALVORIN_EXPORT int ioctl_smapi(int fd, smapi_block *block)
{
    return talvorin::send(fd, block);
}
