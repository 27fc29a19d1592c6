// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "passthrough.hpp"

#include <cerrno>
#include <sys/ioctl.h>

namespace sim {

Outcome Passthrough::call(smapi_block &block)
{
    // Cleared so that a negative return that sets no errno does not report a stale one: 0 is out
    // of range below and becomes EIO.
    errno = 0;
    const int r = ioctl(node_, SMAPI_IOCTL_CALL, &block);
    if (r == 0)
        return {Outcome::ok, 0};
    if (r > 0)
        return {Outcome::ret, static_cast<std::uint32_t>(r)};
    const int err = failure_value_ok(Outcome::error, static_cast<std::uint64_t>(errno)) ? errno : EIO;
    // The status is read from the block as the ioctl left it.
    if (err == SMAPI_ERRNO_STATUS)
        return {Outcome::status, block.status};
    return {Outcome::error, static_cast<std::uint32_t>(err)};
}

} // namespace sim
