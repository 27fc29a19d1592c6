// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// ioctl_smapi: the only place that calls ioctl.
#include "request.hpp"

#include <cerrno>
#include <sys/ioctl.h>

namespace talvorin {

int send(int fd, smapi_block *block) noexcept
{
    // Any non-zero result is a failure, a positive one included.  A positive
    // result leaves errno as it was, so clear it first: a stale value from
    // before the call must not become this request's cause.
    errno = 0;
    if (ioctl(fd, SMAPI_IOCTL_CALL, block) == 0)
        return 0;
    const int err = errno;
    // The driver reports a firmware failure by SMAPI_ERRNO_STATUS with the
    // status in byte 0.  A failure that names no cause (status 0, or no
    // errno at all) must still not read as success.
    if (err == SMAPI_ERRNO_STATUS)
        return block->status != 0 ? block->status : -EIO;
    return err != 0 ? -err : -EIO;
}

} // namespace talvorin

TALVORIN_EXPORT int ioctl_smapi(int fd, smapi_block *block)
{
    return talvorin::send(fd, block);
}
