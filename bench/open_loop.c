/* SPDX-License-Identifier: GPL-2.0-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers */
/* What one open(2) costs, bare or under the simulator (which makes every
 * open in the caller's place):
 *
 *   open_loop N PATH...
 *
 * Opens and closes each PATH N times and prints the median of the opens,
 * whether they succeed or not (a missing name or directory costs a lookup
 * too). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static int by_value(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv)
{
    const int n = argc >= 3 ? atoi(argv[1]) : 0;
    if (n <= 0) {
        fprintf(stderr, "usage: open_loop N PATH...\n");
        return 2;
    }
    double *t = malloc(sizeof *t * (size_t)n);
    if (!t)
        return 1;
    for (int p = 2; p < argc; p++) {
        for (int i = 0; i < n; i++) {
            struct timespec a, b;
            clock_gettime(CLOCK_MONOTONIC, &a);
            const int fd = open(argv[p], O_RDONLY | O_CLOEXEC);
            clock_gettime(CLOCK_MONOTONIC, &b);
            if (fd >= 0)
                close(fd);
            t[i] = (double)(b.tv_sec - a.tv_sec) * 1e6 + (double)(b.tv_nsec - a.tv_nsec) / 1e3;
        }
        qsort(t, (size_t)n, sizeof *t, by_value);
        printf("open of %s: median %.1f us (%d opens)\n", argv[p], t[n / 2], n);
    }
    free(t);
    return 0;
}
