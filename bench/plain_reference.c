/* SPDX-License-Identifier: GPL-2.0-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers */
/* The reference for the library's cost: two of its exports written plainly
 * in C, in a shared library of their own built with
 * -fno-semantic-interposition, as a C library of this kind would be.  A
 * positive ioctl result sets no errno, so nothing is stored before the call. */
#include "talvorin.h"

#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>

int plain_ioctl_smapi(int fd, smapi_block *block)
{
    const int r = ioctl(fd, SMAPI_IOCTL_CALL, block);
    if (r == 0)
        return 0;
    if (r > 0)
        return -EIO;
    if (errno == SMAPI_ERRNO_STATUS)
        return block->status != 0 ? block->status : -EIO;
    return errno != 0 ? -errno : -EIO;
}

/* The same with errno cleared before the call through the C library's
 * errno location, as the library did before it kept that location. */
int plain_ioctl_smapi_clearing(int fd, smapi_block *block)
{
    errno = 0;
    if (ioctl(fd, SMAPI_IOCTL_CALL, block) == 0)
        return 0;
    const int err = errno;
    if (err == SMAPI_ERRNO_STATUS)
        return block->status != 0 ? block->status : -EIO;
    return err != 0 ? -err : -EIO;
}

int plain_GetDockingInfo(int fd, talvorin_DockingInfo *info)
{
    if (info->cbStruct != sizeof *info)
        return TALVORIN_E_BADSIZE;
    smapi_block b;
    memset(&b, 0, sizeof b);
    b.function = SMAPI_FN_SYSINFO;
    b.subfunction = SMAPI_SUB_SYSINFO_DOCKING;
    const int rc = plain_ioctl_smapi(fd, &b);
    if (rc != 0)
        return rc;
    info->wWord1 = b.word1;
    info->fExtraBit0 = b.extra & 1;
    info->fExtraBit6 = (b.extra >> 6) & 1;
    info->fExtraBit7 = (b.extra >> 7) & 1;
    return 0;
}
