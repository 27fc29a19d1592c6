/* SPDX-License-Identifier: GPL-2.0-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers */
/* A target without the library, built for the other architecture than the
 * simulator and linked statically: raw ioctl(2) on the simulated device.
 * Prints the reply of the CPU query from a block on the stack (above 4 GiB
 * in a 64-bit process) and from the heap, then the system-call level
 * outcomes, read-only and PROT_NONE blocks among them. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#define SMAPI_IOCTL_CALL 0xC0102810UL

static void show(const char *what, const unsigned char *b, int rc)
{
    printf("%s rc=%d ", what, rc);
    for (int i = 0; i < 16; i++)
        printf("%02x", b[i]);
    printf("\n");
}

int main(void)
{
    printf("pointer bits %u\n", (unsigned)(sizeof(void *) * 8));
    int fd = open("/dev/smapi", O_RDWR);
    if (fd < 0) {
        printf("open: %s\n", strerror(errno));
        return 2;
    }
    unsigned char stack[16] = {0x00, 0x01};
    show("stack", stack, ioctl(fd, SMAPI_IOCTL_CALL, stack));
    unsigned char *heap = calloc(1, 16);
    heap[1] = 0x01;
    show("heap", heap, ioctl(fd, SMAPI_IOCTL_CALL, heap));
    unsigned char unknown[16] = {0x00, 0x05};
    int rc = ioctl(fd, SMAPI_IOCTL_CALL, unknown);
    printf("unknown rc=%d errno=%d status=0x%02x\n", rc, errno, unknown[0]);
    errno = 0;
    rc = ioctl(fd, SMAPI_IOCTL_CALL, NULL);
    printf("null rc=%d errno=%d\n", rc, errno);
    /* Blocks the caller cannot write or read: EFAULT, nothing written. */
    unsigned char *ro = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ro[1] = 0x01;
    mprotect(ro, 4096, PROT_READ);
    errno = 0;
    rc = ioctl(fd, SMAPI_IOCTL_CALL, ro);
    printf("read-only rc=%d errno=%d byte0=0x%02x\n", rc, errno, ro[0]);
    mprotect(ro, 4096, PROT_NONE);
    errno = 0;
    rc = ioctl(fd, SMAPI_IOCTL_CALL, ro);
    printf("none rc=%d errno=%d\n", rc, errno);
    int null = open("/dev/null", O_RDWR);
    errno = 0;
    rc = ioctl(null, SMAPI_IOCTL_CALL, stack);
    printf("devnull rc=%d errno=%d\n", rc, errno);
    return 0;
}
