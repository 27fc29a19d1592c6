/* SPDX-License-Identifier: GPL-2.0-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers */
/* An instant driver, preloaded: SMAPI_IOCTL_CALL on any descriptor answers
 * at once with one fixed reply that every query accepts without a warning
 * (valid BCD bytes); every other ioctl goes to the C library's.  With it,
 * bench/python_binding.py measures what the binding adds to a query apart
 * from any simulator. */
#define _GNU_SOURCE
#include "talvorin.h"

#include <dlfcn.h>
#include <stdarg.h>
#include <string.h>

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (request == SMAPI_IOCTL_CALL) {
        static const smapi_block reply = {.word1 = 0x0102, .word2 = 0x0101, .word3 = 0x0102,
                                          .dword4 = 0x0304, .dword5 = 0x0506};
        memcpy(arg, &reply, sizeof reply);
        return 0;
    }
    static int (*next)(int, unsigned long, void *);
    if (!next)
        next = (int (*)(int, unsigned long, void *))dlsym(RTLD_NEXT, "ioctl");
    return next(fd, request, arg);
}
