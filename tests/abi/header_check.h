/* SPDX-License-Identifier: GPL-2.0-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers */
/* Compiled as C11 and as C++11: the public header alone, and the values of
 * its constants and the widths of its types as the library defines them. */
#include "talvorin.h"

#include <sys/ioctl.h>

#ifdef __cplusplus
#define CHECK(e) static_assert(e, #e)
#else
#define CHECK(e) _Static_assert(e, #e)
#endif

CHECK(TALVORIN_E_BADARG == 0x1050);
CHECK(TALVORIN_E_BADSIZE == 0x1051);
CHECK(TALVORIN_E_BADREPLY == 0x1090);
CHECK(SMAPI_IOCTL_CALL == 0xC0102810UL);
CHECK(SMAPI_IOCTL_CALL == _IOWR(0x28, 0x10, smapi_block));
CHECK(SMAPI_ERRNO_STATUS == 1028);
CHECK(SMAPI_FN_SYSINFO == 0x00 && SMAPI_FN_DISPLAY == 0x10 && SMAPI_FN_POWER == 0x22);
CHECK(SMAPI_SYSINFO_DISPLAY_INPUT == 0x0300);

CHECK(STATESEL_0 == 0 && STATESEL_1 == 1 && STATESEL_SET == 2);
CHECK(DISPITEM_0 == 0 && DISPITEM_1 == 1 && DISPITEM_2 == 2 && DISPITEM_3 == 3 && DISPITEM_4 == 4 &&
      DISPITEM_5 == 5);
CHECK(CAPKIND_0 == 0 && CAPKIND_1 == 1 && CAPKIND_OTHER == 2);
CHECK(PWRSEL_LOW == 0 && PWRSEL_HIGH == 1);
CHECK(PWRMODE_0 == 0 && PWRMODE_1 == 1 && PWRMODE_2 == 2 && PWRMODE_OTHER == 3);

/* Selectors, items and modes are 32-bit unsigned. */
CHECK(sizeof(talvorin_StateSelector) == 4 && (talvorin_StateSelector)-1 > 0);
CHECK(sizeof(talvorin_DisplayItem) == 4 && (talvorin_DisplayItem)-1 > 0);
CHECK(sizeof(talvorin_CapabilityKind) == 4 && (talvorin_CapabilityKind)-1 > 0);
CHECK(sizeof(talvorin_PowerSelector) == 4 && (talvorin_PowerSelector)-1 > 0);
CHECK(sizeof(talvorin_PowerMode) == 4 && (talvorin_PowerMode)-1 > 0);

CHECK(sizeof szTalvorinName == 9);
CHECK(sizeof(smapi_block) == 16);
CHECK(sizeof(talvorin_Info) == 31);

/* Every declaration is usable from this language. */
typedef void (*any_fn)(void);
any_fn talvorin_every_export[] = {
    (any_fn)&ioctl_smapi,
    (any_fn)&talvorin_GetInfo,
    (any_fn)&byte_of_bcd8,
    (any_fn)&bcd8_of_byte,
    (any_fn)&talvorin_GetDisplayInfo,
    (any_fn)&talvorin_GetDockingInfo,
    (any_fn)&talvorin_GetUltrabayInfo,
    (any_fn)&talvorin_GetSensorInfo,
    (any_fn)&talvorin_GetScreenRefreshInfo,
    (any_fn)&talvorin_GetBiosInfo,
    (any_fn)&talvorin_GetCpuInfo,
    (any_fn)&talvorin_GetSlaveControllerInfo,
    (any_fn)&talvorin_GetDisplayCapability,
    (any_fn)&talvorin_GetDisplayState,
    (any_fn)&talvorin_SetDisplayState,
    (any_fn)&talvorin_GetPowerExpenditureMode,
    (any_fn)&talvorin_SetPowerExpenditureMode,
};
char *talvorin_name = szTalvorinName;
