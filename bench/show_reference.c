/* SPDX-License-Identifier: GPL-2.0-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers */
/* The reference of `talvorinctl show` under the simulator: the same 25
 * requests through the library, from a plain C program that prints every
 * field with printf.
 *
 *   show_reference [DEVICE]      (default /dev/smapi)
 *
 * In the order talvorinctl asks them. */
#include "talvorin.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

/* Asks, prints and goes on even after a failed query, so the sequence of requests stays the same.
   The 25 are two for the BIOS, seven for the single queries from cpu to slave, fourteen for the
   displays (two selectors, each with one capability and six states) and two for the power modes. */
int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "/dev/smapi";
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    /* Collects return codes by OR: once a bit is set no later success clears it, whether the code
       was positive or negative. */
    int failed = 0;
    /* cbStruct must hold the structure's size before the call, as the size check in
       plain_GetDockingInfo shows. The initializer also zeroes the other fields, so printf has
       defined values to print whatever the call returns. */
    talvorin_BiosInfo bios = {.cbStruct = sizeof bios};
    failed |= talvorin_GetBiosInfo(fd, &bios);
    printf("bios %u %u %u.%u %u.%u %u.%u %u.%u\n", bios.wWord1, bios.wWord2, bios.wWord3High, bios.wWord3Low,
           bios.wDword4High, bios.wDword4Low, bios.wDword5High, bios.wDword5Low, bios.wSub8High, bios.wSub8Low);
    talvorin_CpuInfo cpu = {.cbStruct = sizeof cpu};
    failed |= talvorin_GetCpuInfo(fd, &cpu);
    printf("cpu %u %u %u %u %u\n", cpu.wWord1Low, cpu.wWord2High, cpu.wWord2Low, cpu.wWord3High, cpu.wWord3Low);
    talvorin_DisplayInfo display = {.cbStruct = sizeof display};
    failed |= talvorin_GetDisplayInfo(fd, &display);
    printf("display-info %u %u %u %u\n", display.bWord1High, display.bWord1Low, display.bWord2High, display.bWord2Low);
    talvorin_DockingInfo docking = {.cbStruct = sizeof docking};
    failed |= talvorin_GetDockingInfo(fd, &docking);
    printf("docking %u %u %u %u\n", docking.wWord1, docking.fExtraBit0, docking.fExtraBit6, docking.fExtraBit7);
    talvorin_UltrabayInfo bay = {.cbStruct = sizeof bay};
    failed |= talvorin_GetUltrabayInfo(fd, &bay);
    printf("ultrabay %u %u\n", bay.bWord2High, bay.bWord2Low);
    talvorin_SensorInfo sensor = {.cbStruct = sizeof sensor};
    failed |= talvorin_GetSensorInfo(fd, &sensor);
    printf("sensor %u %u %u\n", sensor.fWord2Bit8, sensor.fWord2Bit9, sensor.fWord2Bit10);
    talvorin_ScreenRefreshInfo refresh = {.cbStruct = sizeof refresh};
    failed |= talvorin_GetScreenRefreshInfo(fd, 0, &refresh);
    printf("refresh %u %u %u %u %u %u %u %u\n", refresh.fWord2Bit0, refresh.fWord2Bit1, refresh.fWord2Bit2,
           refresh.fWord2Bit3, refresh.fWord2Bit4, refresh.fWord2Bit5, refresh.fWord2Bit6, refresh.fWord2Bit7);
    talvorin_SlaveControllerInfo slave = {.cbStruct = sizeof slave};
    failed |= talvorin_GetSlaveControllerInfo(fd, &slave);
    printf("slave %u %u %u\n", slave.fExtraZero, slave.wWord2High, slave.wWord2Low);
    /* Each pass makes seven requests and prints one line: the capability, then the six item
       states. */
    for (int sel = STATESEL_0; sel <= STATESEL_1; sel++) {
        talvorin_DisplayCapability cap = {.cbStruct = sizeof cap};
        failed |= talvorin_GetDisplayCapability(fd, (talvorin_StateSelector)sel, &cap);
        printf("display %d capability %u %u:", sel, cap.fWord2Bit0, (unsigned)cap.eKind);
        for (int item = DISPITEM_0; item <= DISPITEM_5; item++) {
            /* Starts again at 0 for each item, so the state of the one before cannot carry over
               into this one's output. */
            int32_t on = 0;
            failed |= talvorin_GetDisplayState(fd, (talvorin_StateSelector)sel, (talvorin_DisplayItem)item, &on);
            printf(" %d", on);
        }
        printf("\n");
    }
    /* Steps through the selectors as integers, hence the cast back to the enumeration in the call. */
    for (int sel = PWRSEL_LOW; sel <= PWRSEL_HIGH; sel++) {
        talvorin_PowerMode mode = 0;
        failed |= talvorin_GetPowerExpenditureMode(fd, (talvorin_PowerSelector)sel, &mode);
        printf("power %d %d\n", sel, (int)mode);
    }
    close(fd);
    /* Reduced to 0 or 1 because an exit status keeps only the low eight bits: a collected value of
       256 would otherwise read as success. */
    return failed != 0;
}
