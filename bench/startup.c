/* SPDX-License-Identifier: GPL-2.0-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers */
/* Start-up time of whole processes, compared side by side.
 *
 *   startup RUNS -- COMMAND_A [ARGS...] -- COMMAND_B [ARGS...]
 *
 * Runs A and B alternately, RUNS times each, standard output on /dev/null,
 * and times each from fork to the end of waitpid: loading, start-up, the
 * work and exit, all of it.  Prints the median of each and their ratio B/A.
 * Exits 1 when a run fails. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double run_once(char **argv)
{
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t pid = fork();
    if (pid < 0) {
        perror("startup: fork");
        exit(1);
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
            _exit(126);
        execv(argv[0], argv);
        _exit(127);
    }
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "startup: %s failed\n", argv[0]);
        exit(1);
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    return (double)(t1.tv_sec - t0.tv_sec) * 1e6 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e3;
}

static int by_value(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(double *v, int n)
{
    qsort(v, (size_t)n, sizeof *v, by_value);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static void show(char **argv)
{
    for (; *argv; ++argv)
        printf(" %s", *argv);
}

int main(int argc, char **argv)
{
    int split = 0;
    for (int i = 3; i < argc; ++i)
        if (strcmp(argv[i], "--") == 0)
            split = i;
    const int runs = argc > 1 ? atoi(argv[1]) : 0;
    if (argc < 6 || runs < 1 || strcmp(argv[2], "--") != 0 || split == 0 || split == 3 || split + 1 >= argc) {
        fprintf(stderr, "usage: startup RUNS -- COMMAND_A [ARGS...] -- COMMAND_B [ARGS...]\n");
        return 2;
    }
    argv[split] = NULL;
    char **a = argv + 3, **b = argv + split + 1;
    double *ta = malloc(sizeof *ta * (size_t)runs), *tb = malloc(sizeof *tb * (size_t)runs);
    if (!ta || !tb)
        return 1;
    /* One of each first, unmeasured: the page cache and the loader's cache. */
    run_once(a);
    run_once(b);
    for (int i = 0; i < runs; ++i) {
        ta[i] = run_once(a);
        tb[i] = run_once(b);
    }
    const double ma = median(ta, runs), mb = median(tb, runs);
    printf("A:");
    show(a);
    printf("\n  median %8.1f us\nB:", ma);
    show(b);
    printf("\n  median %8.1f us\nB/A: %.2f (%d alternating runs each)\n", mb, mb / ma, runs);
    return 0;
}
