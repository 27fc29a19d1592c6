/* SPDX-License-Identifier: GPL-2.0-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers */
/* A driver for the --passthrough tests, preloaded into talvorin-sim.  Its
 * ioctl answers SMAPI_IOCTL_CALL on the node named by TALVORIN_FAKE_NODE (a
 * regular file) with replies of its own, appends each block it was handed
 * to TALVORIN_FAKE_LOG in hex, and leaves every other ioctl to the kernel.
 * It takes itself out of LD_PRELOAD, so that the simulated command runs
 * without it.
 *
 * Replies: 0x22/1 fails with status 0x86 (and writes word3 too); 0x10/1
 * fails with EBUSY, block untouched; 0x00/5 returns 3 and writes dword5;
 * any other request succeeds with fields derived from the request and a
 * call counter, so that no two replies are alike. */
#define _GNU_SOURCE
#include "talvorin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static struct stat node;
static int have_node;
static char log_path[4096];
static unsigned calls;

__attribute__((constructor)) static void fake_driver_init(void)
{
    const char *n = getenv("TALVORIN_FAKE_NODE"), *l = getenv("TALVORIN_FAKE_LOG");
    have_node = n && stat(n, &node) == 0;
    if (l)
        snprintf(log_path, sizeof log_path, "%s", l);
    unsetenv("LD_PRELOAD");
}

static void log_block(const smapi_block *b)
{
    if (!log_path[0])
        return;
    char line[40];
    for (size_t i = 0; i < sizeof *b; ++i)
        snprintf(line + 2 * i, 3, "%02x", ((const unsigned char *)b)[i]);
    line[32] = '\n';
    const int fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line, 33) != 33)
            abort();
        close(fd);
    }
}

static int is_node(int fd)
{
    struct stat st;
    return have_node && fstat(fd, &st) == 0 && st.st_dev == node.st_dev && st.st_ino == node.st_ino;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if ((unsigned)request != SMAPI_IOCTL_CALL || !is_node(fd))
        return (int)syscall(SYS_ioctl, fd, request, arg);

    smapi_block *b = arg;
    log_block(b);
    ++calls;
    if (b->function == 0x22 && b->subfunction == 1) {
        b->status = 0x86;
        b->word3 = 0xBEEF;
        errno = SMAPI_ERRNO_STATUS;
        return -1;
    }
    if (b->function == 0x10 && b->subfunction == 1) {
        errno = EBUSY;
        return -1;
    }
    if (b->function == 0x00 && b->subfunction == 5) {
        b->dword5 = 0x05050505;
        return 3;
    }
    const smapi_block req = *b;
    b->status = 0;
    b->extra = (uint8_t)(req.subfunction ^ 0xA5);
    b->word1 = (uint16_t)~req.word1;
    b->word2 = (uint16_t)(0x1000 + calls);
    b->word3 = (uint16_t)(req.function << 8 | req.subfunction);
    b->dword4 = req.dword4 ^ 0xD0D0D0D0u;
    b->dword5 = calls;
    return 0;
}
