/* SPDX-License-Identifier: GPL-2.0-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers */
/* The yardstick for talvorinctl's start-up: a C program that prints the
 * library's version, as `talvorinctl --version` does. */
#include <stdio.h>

#include "talvorin.h"

int main(void)
{
    talvorin_Info info = {0};
    talvorin_GetInfo(&info);
    return printf("%s\n", info.szLibVersion) < 0 || fflush(stdout) != 0;
}
