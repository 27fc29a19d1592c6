/* SPDX-License-Identifier: GPL-2.0-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers */
/* power [@DEVICE] LOW HIGH: both power modes must be LOW and HIGH.
 * power [@DEVICE] fails:STATUS: the second query must fail with STATUS.
 * The device is /dev/smapi unless @DEVICE names another. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <talvorin.h>

int main(int argc, char **argv)
{
    const char *device = "/dev/smapi";
    if (argc > 1 && argv[1][0] == '@') {
        device = argv[1] + 1;
        --argc;
        ++argv;
    }
    if (argc < 2)
        return 2;
    const int fd = open(device, O_RDWR);
    if (fd < 0) {
        perror(device);
        return 2;
    }
    talvorin_PowerMode low = 0, high = 0;
    const int rc_low = talvorin_GetPowerExpenditureMode(fd, PWRSEL_LOW, &low);
    const int rc_high = talvorin_GetPowerExpenditureMode(fd, PWRSEL_HIGH, &high);
    printf("low rc=%d %u, high rc=%d %u\n", rc_low, low, rc_high, high);
    if (strncmp(argv[1], "fails:", 6) == 0)
        return !(rc_low == 0 && rc_high == atoi(argv[1] + 6));
    return !(argc == 3 && rc_low == 0 && rc_high == 0 && low == (unsigned)atoi(argv[1]) &&
             high == (unsigned)atoi(argv[2]));
}
