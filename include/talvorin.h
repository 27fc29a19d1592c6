/* SPDX-License-Identifier: LGPL-2.1-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers */
/*
 * talvorin.h - read and change a portable computer's firmware settings
 * through its SMAPI BIOS.
 *
 * libtalvorin.so.2 sends typed firmware requests through the SMAPI kernel
 * driver's one ioctl.  The calling program opens the driver's device node
 * (usually /dev/smapi) and passes the descriptor to every call; the library
 * never opens, closes, duplicates or remembers it.
 *
 * Conventions shared by every function below:
 *
 *  - Every function except byte_of_bcd8() and bcd8_of_byte() returns an int
 *    status: 0 on success, 1..255 for a firmware status byte, one of the
 *    TALVORIN_E_* codes, or a negated errno of the failed ioctl (-EBADF,
 *    -ENOTTY, -EINTR, ...).
 *  - Query records are size-stamped: store sizeof(record) in cbStruct before
 *    the call.  A different value yields TALVORIN_E_BADSIZE before any
 *    firmware request.  The library never writes cbStruct.
 *  - Output (a record or out-parameter) is written only on success, with the
 *    two exceptions documented at talvorin_GetBiosInfo() and
 *    talvorin_GetDisplayCapability().  Record padding is never written.
 *  - Pointers must be valid; the library does not test them for NULL.
 *  - The library keeps no state, allocates nothing and starts no threads.
 *    The two-request operations take no lock: another process may change a
 *    setting between a setter's read and its write.
 *  - The only text the library prints is the two BCD warnings documented at
 *    byte_of_bcd8() and bcd8_of_byte(), with printf() on standard output.
 */
#ifndef TALVORIN_H
#define TALVORIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Status codes                                                             */
/* ------------------------------------------------------------------------ */

/* An argument lies outside the values its function accepts. */
#define TALVORIN_E_BADARG   0x1050
/* The record's cbStruct differs from the record's size. */
#define TALVORIN_E_BADSIZE  0x1051
/* The firmware answered with a value the library does not recognise; the
 * record has been filled all the same. */
#define TALVORIN_E_BADREPLY 0x1090

/* ------------------------------------------------------------------------ */
/* Driver interface                                                         */
/* ------------------------------------------------------------------------ */

/* The driver's ioctl: read and write, one 16-byte smapi_block, type 0x28,
 * number 0x10. */
#define SMAPI_IOCTL_CALL    0xC0102810UL
/* errno of a failed SMAPI_IOCTL_CALL when the firmware answered with a
 * non-zero status; the driver has then written that status to byte 0. */
#define SMAPI_ERRNO_STATUS  1028

/* Firmware function codes issued by the library. */
#define SMAPI_FN_SYSINFO    0x00
#define SMAPI_FN_DISPLAY    0x10
#define SMAPI_FN_POWER      0x22

/* Sub-function codes: the request's second byte.  Callers of ioctl_smapi
 * build the same requests as the library with these. */
#define SMAPI_SUB_SYSINFO_BIOS       0x00 /* talvorin_GetBiosInfo, first request */
#define SMAPI_SUB_SYSINFO_CPU        0x01
#define SMAPI_SUB_SYSINFO_DISPLAY    0x02
#define SMAPI_SUB_SYSINFO_DOCKING    0x03
#define SMAPI_SUB_SYSINFO_ULTRABAY   0x04
#define SMAPI_SUB_SYSINFO_SLAVE      0x06
#define SMAPI_SUB_SYSINFO_SENSOR     0x07
#define SMAPI_SUB_SYSINFO_BIOS_EXTRA 0x08 /* talvorin_GetBiosInfo, second request */
#define SMAPI_SUB_SYSINFO_REFRESH    0x09
#define SMAPI_SUB_READ               0x00 /* SMAPI_FN_DISPLAY and SMAPI_FN_POWER */
#define SMAPI_SUB_WRITE              0x01

/* word1 of the display information request (SMAPI_SUB_SYSINFO_DISPLAY). */
#define SMAPI_SYSINFO_DISPLAY_INPUT  0x0300

/*
 * The request and reply block, 16 bytes, little-endian, used in place: the
 * caller writes a request, the driver overwrites it with the reply.  Bytes 0
 * and 1 change meaning between request and reply.
 */
typedef struct smapi_block {
    union {
        uint8_t function;    /* request: firmware function code */
        uint8_t status;      /* reply: firmware status (valid on failure) */
    };
    union {
        uint8_t subfunction; /* request: operation within the function */
        uint8_t extra;       /* reply: result byte */
    };
    uint16_t word1;
    uint16_t word2;
    uint16_t word3;
    uint32_t dword4;
    uint32_t dword5;
} smapi_block;

/*
 * Sends one firmware request: SMAPI_IOCTL_CALL on fd with block as argument.
 * block holds the request on entry and the driver's reply on return, also
 * when the firmware reported an error.
 *
 * Returns:
 *   0                the ioctl returned 0.
 *   1..255           the ioctl failed with errno SMAPI_ERRNO_STATUS; the
 *                    firmware status taken from byte 0 of the reply.
 *   -EIO             the ioctl failed but gave no usable cause: errno
 *                    SMAPI_ERRNO_STATUS with a status byte of 0, or no errno
 *                    at all.  A failed request is never reported as success.
 *   negative         -errno of any other failure.  A positive ioctl result
 *                    counts as a failure too and is decoded from errno, which
 *                    is cleared before the call: a driver that returns a
 *                    positive value without setting errno gives -EIO, never
 *                    a cause left over from an earlier call.
 */
int ioctl_smapi(int fd, smapi_block *block);

/* ------------------------------------------------------------------------ */
/* Library identification                                                   */
/* ------------------------------------------------------------------------ */

/* "talvorin": the name in front of every warning.  Writable: a program may
 * store another name of up to 8 characters; warnings print it as it stands
 * at that moment (at most 9 characters are read). */
extern char szTalvorinName[9];

typedef struct talvorin_Info {
    char szLibVersion[31]; /* "2.0", zero-filled to the end */
} talvorin_Info;

/*
 * Fills info->szLibVersion with the version text "2.0" followed by zero
 * bytes up to and including index 30.  Reads nothing from the record, makes
 * no firmware request.
 *
 * Returns: 0, always.
 */
int talvorin_GetInfo(talvorin_Info *info);

/* ------------------------------------------------------------------------ */
/* BCD conversion                                                           */
/* ------------------------------------------------------------------------ */

/*
 * Packed BCD to binary.  Returns high nibble * 10 + low nibble when both are
 * 0..9, and 0xFF for 0xFF silently.  Any other byte is returned unchanged
 * after printing on standard output:
 *   "<szTalvorinName>: Warning: value 0x<bcd in lowercase hex> which is
 *    supposed to be in BCD format is not; not converting.\n"
 */
uint8_t byte_of_bcd8(uint8_t bcd);

/*
 * Binary to packed BCD.  Returns the BCD form of value for 0..99.  A larger
 * value yields 0x99 after printing on standard output:
 *   "<szTalvorinName>: the value <value in decimal> being converted to BCD
 *    format will be limited to 99.\n"
 */
uint8_t bcd8_of_byte(uint8_t value);

/* ------------------------------------------------------------------------ */
/* System information queries (firmware function SMAPI_FN_SYSINFO)          */
/*                                                                          */
/* Read-only.  Flags are bytes holding 0 or 1.  No reply value is rejected. */
/* ------------------------------------------------------------------------ */

typedef struct talvorin_DisplayInfo {
    uint32_t cbStruct;   /* 8 */
    uint8_t bWord1High;
    uint8_t bWord1Low;
    uint8_t bWord2High;
    uint8_t bWord2Low;
} talvorin_DisplayInfo;

/*
 * Sub-function 2 with word1 = 0x0300: the two bytes of word1 and of word2.
 *
 * Returns: 0, record filled; TALVORIN_E_BADSIZE, no request made; 1..255 or
 * -errno of the failed request.  The record is untouched on failure.
 */
int talvorin_GetDisplayInfo(int fd, talvorin_DisplayInfo *info);

typedef struct talvorin_DockingInfo {
    uint32_t cbStruct;   /* 12 */
    uint16_t wWord1;
    uint8_t fExtraBit0;  /* bit 0 of the reply byte extra */
    uint8_t fExtraBit6;  /* bit 6 of extra */
    uint8_t fExtraBit7;  /* bit 7 of extra */
} talvorin_DockingInfo;

/*
 * Sub-function 3: word1 and three bits of the reply byte extra.
 *
 * Returns: 0, record filled; TALVORIN_E_BADSIZE, no request made; 1..255 or
 * -errno of the failed request.  The record is untouched on failure.
 */
int talvorin_GetDockingInfo(int fd, talvorin_DockingInfo *info);

typedef struct talvorin_UltrabayInfo {
    uint32_t cbStruct;   /* 8 */
    uint8_t bWord2High;
    uint8_t bWord2Low;
} talvorin_UltrabayInfo;

/*
 * Sub-function 4: the two bytes of word2.
 *
 * Returns: 0, record filled; TALVORIN_E_BADSIZE, no request made; 1..255 or
 * -errno of the failed request.  The record is untouched on failure.
 */
int talvorin_GetUltrabayInfo(int fd, talvorin_UltrabayInfo *info);

typedef struct talvorin_SensorInfo {
    uint32_t cbStruct;   /* 8 */
    uint8_t fWord2Bit8;
    uint8_t fWord2Bit9;
    uint8_t fWord2Bit10;
} talvorin_SensorInfo;

/*
 * Sub-function 7: bits 8, 9 and 10 of word2.
 *
 * Returns: 0, record filled; TALVORIN_E_BADSIZE, no request made; 1..255 or
 * -errno of the failed request.  The record is untouched on failure.
 */
int talvorin_GetSensorInfo(int fd, talvorin_SensorInfo *info);

/* The flags stand in this order, which is not the order of the bits. */
typedef struct talvorin_ScreenRefreshInfo {
    uint32_t cbStruct;   /* 12 */
    uint8_t fWord2Bit3;
    uint8_t fWord2Bit7;
    uint8_t fWord2Bit4;
    uint8_t fWord2Bit0;
    uint8_t fWord2Bit5;
    uint8_t fWord2Bit1;
    uint8_t fWord2Bit2;
    uint8_t fWord2Bit6;
} talvorin_ScreenRefreshInfo;

/*
 * Sub-function 9 with word1 = mode: bits 0..7 of word2; bits 8..15 are
 * ignored.
 *
 * Returns: 0, record filled; TALVORIN_E_BADSIZE, no request made; 1..255 or
 * -errno of the failed request.  The record is untouched on failure.
 */
int talvorin_GetScreenRefreshInfo(int fd, uint16_t mode, talvorin_ScreenRefreshInfo *info);

/* BCD(x) below: byte_of_bcd8(x) widened to 16 bits, which may warn. */
typedef struct talvorin_BiosInfo {
    uint32_t cbStruct;   /* 24 */
    uint16_t wWord1;     /* word1 of the first reply */
    uint16_t wWord2;     /* word2 of the first reply */
    uint16_t wWord3High; /* BCD(high byte of word3) */
    uint16_t wWord3Low;  /* BCD(low byte of word3) */
    uint16_t wDword4High;/* BCD(bits 15..8 of dword4) */
    uint16_t wDword4Low; /* BCD(bits 7..0 of dword4) */
    uint16_t wDword5High;/* BCD(bits 15..8 of dword5) */
    uint16_t wDword5Low; /* BCD(bits 7..0 of dword5) */
    uint16_t wSub8High;  /* BCD(high byte of word1 of the second reply) */
    uint16_t wSub8Low;   /* BCD(low byte of word1 of the second reply) */
} talvorin_BiosInfo;

/*
 * Two requests: sub-function 0, then sub-function 8 in the same block (bytes
 * 2..15 still hold the first reply).  Bytes that are not BCD warn, in field
 * order, and are stored unchanged.
 *
 * Returns: 0, record filled; TALVORIN_E_BADSIZE, no request made; 1..255 or
 * -errno of the failed first request, record untouched; 1..255 or -errno of
 * the failed second request, with the first eight fields filled and
 * wSub8High, wSub8Low not written.
 */
int talvorin_GetBiosInfo(int fd, talvorin_BiosInfo *info);

typedef struct talvorin_CpuInfo {
    uint32_t cbStruct;   /* 16 */
    uint16_t wWord1Low;  /* low byte of word1 */
    uint16_t wWord2High; /* high byte of word2 */
    uint16_t wWord2Low;  /* low byte of word2 */
    uint16_t wWord3High; /* high byte of word3, or dword4 bits 15..0 if 0xFE */
    uint16_t wWord3Low;  /* low byte of word3, or dword5 bits 15..0 if 0xFE */
} talvorin_CpuInfo;

/*
 * Sub-function 1.  A word3 byte of 0xFE escapes to the wider field; no BCD
 * conversion.
 *
 * Returns: 0, record filled; TALVORIN_E_BADSIZE, no request made; 1..255 or
 * -errno of the failed request.  The record is untouched on failure.
 */
int talvorin_GetCpuInfo(int fd, talvorin_CpuInfo *info);

typedef struct talvorin_SlaveControllerInfo {
    uint32_t cbStruct;   /* 12 */
    uint8_t fExtraZero;  /* 1 if the reply byte extra is 0 */
    char achWord2[3];    /* high byte of word2, low byte, 0 */
    uint16_t wWord2High; /* BCD(high byte of word2); 0xFFFF if word2 is 0xFFFF */
    uint16_t wWord2Low;  /* BCD(low byte of word2); 0xFFFF if word2 is 0xFFFF */
} talvorin_SlaveControllerInfo;

/*
 * Sub-function 6.  A word2 of 0xFFFF means no value and never warns; other
 * bytes that are not BCD warn and are stored unchanged.
 *
 * Returns: 0, record filled; TALVORIN_E_BADSIZE, no request made; 1..255 or
 * -errno of the failed request.  The record is untouched on failure.
 */
int talvorin_GetSlaveControllerInfo(int fd, talvorin_SlaveControllerInfo *info);

/* ------------------------------------------------------------------------ */
/* Display state and capability (firmware function SMAPI_FN_DISPLAY)        */
/* ------------------------------------------------------------------------ */

/* Selects what the read request (sub-function 0) asks for. */
typedef uint32_t talvorin_StateSelector;
enum {
    STATESEL_0 = 0,    /* read with word1 = 0 */
    STATESEL_1 = 1,    /* read with word1 = 1 */
    STATESEL_SET = 2   /* the setter's selector; its read uses word1 = 1 */
};

/* A display item: one bit of the read reply and of the write request. */
typedef uint32_t talvorin_DisplayItem;
enum {
    DISPITEM_0 = 0,    /* word2 bit 8 / word1 bit 8 */
    DISPITEM_1 = 1,    /* word2 bit 9 / word1 bit 9 */
    DISPITEM_2 = 2,    /* word2 bit 10 / word1 bit 10 */
    DISPITEM_3 = 3,    /* word2 bit 14 / word1 bit 14 */
    DISPITEM_4 = 4,    /* word2 bit 15 / word1 bit 15 */
    DISPITEM_5 = 5     /* dword4 bit 0, in both */
};

typedef uint32_t talvorin_CapabilityKind;
enum {
    CAPKIND_0 = 0,
    CAPKIND_1 = 1,
    CAPKIND_OTHER = 2  /* the reply byte was neither 0 nor 1 */
};

typedef struct talvorin_DisplayCapability {
    uint32_t cbStruct;             /* 12 */
    uint8_t fWord2Bit0;            /* bit 0 of word2 */
    talvorin_CapabilityKind eKind; /* from the low byte of word2 */
} talvorin_DisplayCapability;

/*
 * Reads with word1 = sel and reports the low byte of word2.
 *
 * Returns: 0; TALVORIN_E_BADSIZE; TALVORIN_E_BADARG for sel other than 0
 * or 1 (both without a request, record untouched); the status of a failed
 * read (record untouched); TALVORIN_E_BADREPLY when the byte is neither 0
 * nor 1: the record IS filled, eKind = CAPKIND_OTHER.
 */
int talvorin_GetDisplayCapability(int fd, talvorin_StateSelector sel,
                                  talvorin_DisplayCapability *cap);

/*
 * Reads with word1 = sel and stores the item's bit, 0 or 1, in *pValue.
 *
 * Returns: 0; TALVORIN_E_BADARG for sel other than 0 or 1 (no request); the
 * status of a failed read; TALVORIN_E_BADARG for item > 5, checked after a
 * successful read.  *pValue is written only on success.
 */
int talvorin_GetDisplayState(int fd, talvorin_StateSelector sel,
                             talvorin_DisplayItem item, int32_t *pValue);

/*
 * Sets (value 1) or clears (value 0) one display item by read-modify-write:
 * a read with word1 = 1, then a write (sub-function 1) carrying the read's
 * word2 & 0xC700 in word1 and dword4 & 1 in dword4, with the item's bit
 * changed.  Other reply bits are not written back.
 *
 * Returns: 0; TALVORIN_E_BADARG for sel other than STATESEL_SET or value
 * above 1 (no request); the status of a failed read (no write);
 * TALVORIN_E_BADARG for item > 5, checked after the read (no write); the
 * status of the write.
 */
int talvorin_SetDisplayState(int fd, talvorin_StateSelector sel,
                             talvorin_DisplayItem item, uint32_t value);

/* ------------------------------------------------------------------------ */
/* Power expenditure mode (firmware function SMAPI_FN_POWER)                */
/* ------------------------------------------------------------------------ */

/* Which of the two modes: 0 the low byte, any other value the high byte. */
typedef uint32_t talvorin_PowerSelector;
enum {
    PWRSEL_LOW = 0,
    PWRSEL_HIGH = 1
};

typedef uint32_t talvorin_PowerMode;
enum {
    PWRMODE_0 = 0,
    PWRMODE_1 = 1,
    PWRMODE_2 = 2,
    PWRMODE_OTHER = 3  /* read: a reply byte above 2; write: writes 2 */
};

/*
 * Reads (sub-function 0) and stores the selected byte of word2 as PWRMODE_0,
 * _1, _2, or PWRMODE_OTHER for any byte above 2.  No argument is checked.
 *
 * Returns: 0, or the status of a failed read.  *pMode is written only on
 * success.
 */
int talvorin_GetPowerExpenditureMode(int fd, talvorin_PowerSelector sel,
                                     talvorin_PowerMode *pMode);

/*
 * Changes one mode by read-modify-write: the read reply block itself
 * becomes the write (sub-function 1) with word1 = the reply's word2, its
 * selected byte replaced by the mode's byte (0, 1, or 2 for every other
 * mode); bytes 4..15 go back as the read left them.  No argument is checked.
 *
 * Returns: 0; the status of a failed read (no write); the status of the
 * write.
 */
int talvorin_SetPowerExpenditureMode(int fd, talvorin_PowerSelector sel,
                                     talvorin_PowerMode mode);

/* ------------------------------------------------------------------------ */
/* Layout checks                                                            */
/* ------------------------------------------------------------------------ */

#if defined(__cplusplus)
#define TALVORIN_STATIC_ASSERT(e, m) static_assert(e, m)
#else
#define TALVORIN_STATIC_ASSERT(e, m) _Static_assert(e, m)
#endif
#define TALVORIN_AT(t, f, o) TALVORIN_STATIC_ASSERT(offsetof(t, f) == (o), #t "." #f)
#define TALVORIN_SIZE(t, s) TALVORIN_STATIC_ASSERT(sizeof(t) == (s), "sizeof " #t)

#ifdef __cplusplus
} /* extern "C" */
#endif

TALVORIN_SIZE(smapi_block, 16);
TALVORIN_AT(smapi_block, function, 0);
TALVORIN_AT(smapi_block, status, 0);
TALVORIN_AT(smapi_block, subfunction, 1);
TALVORIN_AT(smapi_block, extra, 1);
TALVORIN_AT(smapi_block, word1, 2);
TALVORIN_AT(smapi_block, word2, 4);
TALVORIN_AT(smapi_block, word3, 6);
TALVORIN_AT(smapi_block, dword4, 8);
TALVORIN_AT(smapi_block, dword5, 12);

TALVORIN_SIZE(talvorin_Info, 31);

TALVORIN_SIZE(talvorin_DisplayInfo, 8);
TALVORIN_AT(talvorin_DisplayInfo, bWord1High, 4);
TALVORIN_AT(talvorin_DisplayInfo, bWord1Low, 5);
TALVORIN_AT(talvorin_DisplayInfo, bWord2High, 6);
TALVORIN_AT(talvorin_DisplayInfo, bWord2Low, 7);

TALVORIN_SIZE(talvorin_DockingInfo, 12);
TALVORIN_AT(talvorin_DockingInfo, wWord1, 4);
TALVORIN_AT(talvorin_DockingInfo, fExtraBit0, 6);
TALVORIN_AT(talvorin_DockingInfo, fExtraBit6, 7);
TALVORIN_AT(talvorin_DockingInfo, fExtraBit7, 8);

TALVORIN_SIZE(talvorin_UltrabayInfo, 8);
TALVORIN_AT(talvorin_UltrabayInfo, bWord2High, 4);
TALVORIN_AT(talvorin_UltrabayInfo, bWord2Low, 5);

TALVORIN_SIZE(talvorin_SensorInfo, 8);
TALVORIN_AT(talvorin_SensorInfo, fWord2Bit8, 4);
TALVORIN_AT(talvorin_SensorInfo, fWord2Bit9, 5);
TALVORIN_AT(talvorin_SensorInfo, fWord2Bit10, 6);

TALVORIN_SIZE(talvorin_ScreenRefreshInfo, 12);
TALVORIN_AT(talvorin_ScreenRefreshInfo, fWord2Bit3, 4);
TALVORIN_AT(talvorin_ScreenRefreshInfo, fWord2Bit7, 5);
TALVORIN_AT(talvorin_ScreenRefreshInfo, fWord2Bit4, 6);
TALVORIN_AT(talvorin_ScreenRefreshInfo, fWord2Bit0, 7);
TALVORIN_AT(talvorin_ScreenRefreshInfo, fWord2Bit5, 8);
TALVORIN_AT(talvorin_ScreenRefreshInfo, fWord2Bit1, 9);
TALVORIN_AT(talvorin_ScreenRefreshInfo, fWord2Bit2, 10);
TALVORIN_AT(talvorin_ScreenRefreshInfo, fWord2Bit6, 11);

TALVORIN_SIZE(talvorin_BiosInfo, 24);
TALVORIN_AT(talvorin_BiosInfo, wWord1, 4);
TALVORIN_AT(talvorin_BiosInfo, wWord2, 6);
TALVORIN_AT(talvorin_BiosInfo, wWord3High, 8);
TALVORIN_AT(talvorin_BiosInfo, wWord3Low, 10);
TALVORIN_AT(talvorin_BiosInfo, wDword4High, 12);
TALVORIN_AT(talvorin_BiosInfo, wDword4Low, 14);
TALVORIN_AT(talvorin_BiosInfo, wDword5High, 16);
TALVORIN_AT(talvorin_BiosInfo, wDword5Low, 18);
TALVORIN_AT(talvorin_BiosInfo, wSub8High, 20);
TALVORIN_AT(talvorin_BiosInfo, wSub8Low, 22);

TALVORIN_SIZE(talvorin_CpuInfo, 16);
TALVORIN_AT(talvorin_CpuInfo, wWord1Low, 4);
TALVORIN_AT(talvorin_CpuInfo, wWord2High, 6);
TALVORIN_AT(talvorin_CpuInfo, wWord2Low, 8);
TALVORIN_AT(talvorin_CpuInfo, wWord3High, 10);
TALVORIN_AT(talvorin_CpuInfo, wWord3Low, 12);

TALVORIN_SIZE(talvorin_SlaveControllerInfo, 12);
TALVORIN_AT(talvorin_SlaveControllerInfo, fExtraZero, 4);
TALVORIN_AT(talvorin_SlaveControllerInfo, achWord2, 5);
TALVORIN_AT(talvorin_SlaveControllerInfo, wWord2High, 8);
TALVORIN_AT(talvorin_SlaveControllerInfo, wWord2Low, 10);

TALVORIN_SIZE(talvorin_DisplayCapability, 12);
TALVORIN_AT(talvorin_DisplayCapability, fWord2Bit0, 4);
TALVORIN_AT(talvorin_DisplayCapability, eKind, 8);

#undef TALVORIN_SIZE
#undef TALVORIN_AT
#undef TALVORIN_STATIC_ASSERT

#endif /* TALVORIN_H */
