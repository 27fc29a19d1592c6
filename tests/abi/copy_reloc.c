/* SPDX-License-Identifier: GPL-2.0-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers */
/* A non-PIE C program: it holds szTalvorinName through a copy relocation,
 * changes it, and checks that the library's next warnings carry the new
 * name, byte for byte. */
#include "talvorin.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int failures;

/* Runs fn(arg) with standard output captured and compares the text. */
static void expect_output(unsigned (*fn)(unsigned), unsigned arg, unsigned result, const char *text)
{
    char got[512];
    size_t n;
    unsigned r;
    FILE *tmp = tmpfile();
    int saved;

    fflush(stdout);
    saved = dup(1);
    dup2(fileno(tmp), 1);
    r = fn(arg);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    rewind(tmp);
    n = fread(got, 1, sizeof got - 1, tmp);
    got[n] = '\0';
    fclose(tmp);

    if (r != result || strcmp(got, text) != 0) {
        fprintf(stderr, "argument 0x%x: result 0x%x (want 0x%x), printed \"%s\", want \"%s\"\n", arg, r, result,
                got, text);
        ++failures;
    }
}

static unsigned to_binary(unsigned v) { return byte_of_bcd8((uint8_t)v); }
static unsigned to_bcd(unsigned v) { return bcd8_of_byte((uint8_t)v); }

int main(void)
{
    if (memcmp(szTalvorinName, "talvorin", 9) != 0) {
        fprintf(stderr, "the copied name is not \"talvorin\"\n");
        ++failures;
    }
    expect_output(to_binary, 0x1A, 0x1A,
                  "talvorin: Warning: value 0x1a which is supposed to be in BCD format is not; not converting.\n");

    strcpy(szTalvorinName, "copyrel");
    expect_output(to_binary, 0x1A, 0x1A,
                  "copyrel: Warning: value 0x1a which is supposed to be in BCD format is not; not converting.\n");
    expect_output(to_bcd, 150, 0x99, "copyrel: the value 150 being converted to BCD format will be limited to 99.\n");

    strcpy(szTalvorinName, "n");
    expect_output(to_binary, 0xB3, 0xB3,
                  "n: Warning: value 0xb3 which is supposed to be in BCD format is not; not converting.\n");
    expect_output(to_binary, 0x42, 42, "");

    return failures != 0;
}
