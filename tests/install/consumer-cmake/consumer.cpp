// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// A C++ program built against an installed talvorin through find_package:
// reads, then changes a setting by each of the two read-modify-write
// setters and reads it back.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <talvorin.h>

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "/dev/smapi";

    talvorin_Info info;
    talvorin_GetInfo(&info);
    std::printf("version %s\n", info.szLibVersion);
    // When stdout is a pipe or file it is buffered, so this flush puts the version line out ahead
    // of an open error written to stderr.
    std::fflush(stdout);

    int fd = open(path, O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "consumer-cxx: open %s: %s\n", path, std::strerror(errno));
        // Exit status 3 means the device did not open; a library call that failed gives 1.
        return 3;
    }
    std::printf("opened\n");
    // Collects the return codes by OR, so a later success cannot clear an earlier failure and the
    // remaining calls still run and print.
    int failed = 0;

    talvorin_CpuInfo cpu = {};
    cpu.cbStruct = sizeof cpu;
    int rc = talvorin_GetCpuInfo(fd, &cpu);
    failed |= rc;
    std::printf("cpu rc=%d word1low=0x%x word2=0x%x.0x%x word3=0x%x.0x%x\n", rc, cpu.wWord1Low,
                cpu.wWord2High, cpu.wWord2Low, cpu.wWord3High, cpu.wWord3Low);

    talvorin_DisplayCapability cap = {};
    cap.cbStruct = sizeof cap;
    rc = talvorin_GetDisplayCapability(fd, STATESEL_0, &cap);
    failed |= rc;
    std::printf("capability rc=%d bit0=%u kind=%u\n", rc, cap.fWord2Bit0, cap.eKind);

    rc = talvorin_SetDisplayState(fd, STATESEL_SET, DISPITEM_2, 1);
    failed |= rc;
    std::printf("set display item 2 rc=%d\n", rc);
    std::int32_t item = -1;
    rc = talvorin_GetDisplayState(fd, STATESEL_1, DISPITEM_2, &item);
    failed |= rc;
    std::printf("display item 2 rc=%d value=%d\n", rc, static_cast<int>(item));

    // 99 is a marker: if a call fails without storing a mode, the line below prints 99 rather than
    // an uninitialised value.
    talvorin_PowerMode low = 99, high = 99;
    rc = talvorin_GetPowerExpenditureMode(fd, PWRSEL_LOW, &low);
    failed |= rc;
    rc = talvorin_GetPowerExpenditureMode(fd, PWRSEL_HIGH, &high);
    failed |= rc;
    std::printf("power low=%u high=%u\n", low, high);

    rc = talvorin_SetPowerExpenditureMode(fd, PWRSEL_LOW, PWRMODE_OTHER);
    failed |= rc;
    std::printf("set power low rc=%d\n", rc);
    rc = talvorin_GetPowerExpenditureMode(fd, PWRSEL_LOW, &low);
    failed |= rc;
    // The value read back is printed but not compared here; only return codes decide the exit
    // status.
    std::printf("power low=%u\n", low);

    close(fd);
    // Reduced to 0 or 1 because an exit status keeps only the low eight bits, so a code such as
    // 0x100 would otherwise pass for success.
    return failed != 0;
}
