/*
 * SPDX-License-Identifier: GPL-2.0-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers
 *
 * A program that reacts to docking: it reads the docking information until
 * it changes (or a read fails), printing the first reading and the change,
 * and gives up after ten seconds.  The device is $SIM_DEVICE or /dev/smapi.
 */
#include "talvorin.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int read_docking(int fd, talvorin_DockingInfo *d)
{
    memset(d, 0, sizeof *d);
    d->cbStruct = sizeof *d;
    return talvorin_GetDockingInfo(fd, d);
}

static void print(const char *what, int rc, const talvorin_DockingInfo *d)
{
    if (rc == 0)
        printf("%s: word1 0x%04x bits %u %u %u\n", what, d->wWord1, d->fExtraBit0, d->fExtraBit6, d->fExtraBit7);
    else
        printf("%s: rc=%d\n", what, rc);
    fflush(stdout);
}

int main(void)
{
    const char *path = getenv("SIM_DEVICE") ? getenv("SIM_DEVICE") : "/dev/smapi";
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        perror(path);
        return 2;
    }
    talvorin_DockingInfo first, now;
    const int rc0 = read_docking(fd, &first);
    print("docking", rc0, &first);
    const struct timespec tick = {0, 1000000};
    for (int i = 0; i < 10000; ++i) {
        const int rc = read_docking(fd, &now);
        if (rc != rc0 || (rc == 0 && memcmp(&now, &first, sizeof now) != 0)) {
            print("changed", rc, &now);
            return 0;
        }
        nanosleep(&tick, NULL);
    }
    printf("no change\n");
    return 1;
}
