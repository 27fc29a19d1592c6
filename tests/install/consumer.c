/* SPDX-License-Identifier: GPL-2.0-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers */
/* A C program built against an installed talvorin through pkg-config, as a
 * non-PIE executable: szTalvorinName then lives in the executable by copy
 * relocation, and the library's warnings must print what the program
 * stored there. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <talvorin.h>

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "/dev/smapi";

    talvorin_Info info;
    memset(&info, 0x55, sizeof info);
    talvorin_GetInfo(&info);
    printf("version %s\n", info.szLibVersion);

    strcpy(szTalvorinName, "consumer");
    printf("bcd 0x42 -> %u\n", byte_of_bcd8(0x42));
    printf("bcd 0x4c -> 0x%x\n", byte_of_bcd8(0x4c));
    fflush(stdout);

    int fd = open(path, O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "consumer-c: open %s: %s\n", path, strerror(errno));
        return 3;
    }
    printf("opened\n");

    talvorin_BiosInfo bios = { .cbStruct = sizeof bios };
    int rc = talvorin_GetBiosInfo(fd, &bios);
    printf("bios rc=%d word1=0x%04x word2=0x%04x word3=%u.%u dword4=%u.%u dword5=%u.%u sub8=%u.%u\n",
           rc, bios.wWord1, bios.wWord2, bios.wWord3High, bios.wWord3Low,
           bios.wDword4High, bios.wDword4Low, bios.wDword5High, bios.wDword5Low,
           bios.wSub8High, bios.wSub8Low);

    talvorin_SlaveControllerInfo slave = { .cbStruct = sizeof slave };
    int rc2 = talvorin_GetSlaveControllerInfo(fd, &slave);
    printf("slave rc=%d zero=%u ach=%02x.%02x.%02x high=%u low=%u\n", rc2, slave.fExtraZero,
           (unsigned char)slave.achWord2[0], (unsigned char)slave.achWord2[1],
           (unsigned char)slave.achWord2[2], slave.wWord2High, slave.wWord2Low);

    talvorin_DockingInfo bad = { .cbStruct = sizeof bad + 1 };
    printf("badsize rc=0x%x\n", (unsigned)talvorin_GetDockingInfo(fd, &bad));

    close(fd);
    return rc != 0 || rc2 != 0;
}
