// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// query_loop N QUERY [DEVICE]: N calls of one library query on DEVICE
// (/dev/smapi: run it under talvorin-sim), each timed; prints the median in
// nanoseconds.  The C side of bench/python_binding.py, which runs
// bench/python_query.py the same way.  QUERY: cpu (one firmware request) or
// bios (two).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "talvorin.h"

static double now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static int compare(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static int cpu(int fd)
{
    talvorin_CpuInfo info = {.cbStruct = sizeof info};
    return talvorin_GetCpuInfo(fd, &info);
}

static int bios(int fd)
{
    talvorin_BiosInfo info = {.cbStruct = sizeof info};
    return talvorin_GetBiosInfo(fd, &info);
}

int main(int argc, char **argv)
{
    const int ok = argc == 3 || argc == 4;
    const long n = ok ? strtol(argv[1], NULL, 10) : 0;
    int (*query)(int) = ok && !strcmp(argv[2], "cpu") ? cpu : ok && !strcmp(argv[2], "bios") ? bios : NULL;
    if (n <= 0 || !query) {
        fprintf(stderr, "usage: query_loop N cpu|bios [DEVICE]\n");
        return 2;
    }
    const char *device = argc == 4 ? argv[3] : "/dev/smapi";
    const int fd = open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        perror(device);
        return 1;
    }
    double *t = malloc((size_t)n * sizeof *t);
    if (!t)
        return 1;
    for (long i = 0; i < n / 10; ++i) // warm-up
        query(fd);
    for (long i = 0; i < n; ++i) {
        const double a = now_ns();
        if (query(fd) != 0) {
            fprintf(stderr, "query_loop: the query failed\n");
            return 1;
        }
        t[i] = now_ns() - a;
    }
    qsort(t, (size_t)n, sizeof *t, compare);
    printf("%.0f\n", t[n / 2]);
    free(t);
    close(fd);
    return 0;
}
