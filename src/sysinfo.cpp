// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The system information queries of firmware function SMAPI_FN_SYSINFO.
#include "request.hpp"

using talvorin::bit;
using talvorin::from_bcd;
using talvorin::high;
using talvorin::low;
using talvorin::request;
using talvorin::send;
using talvorin::stamped;

namespace {

// The single-request pattern: size stamp, zeroed request, and on success the
// record filled from the reply.
template <typename Record, typename Fill>
int query(int fd, Record *info, std::uint8_t sub, std::uint16_t word1, Fill fill) noexcept
{
    // The caller sets cbStruct before the call, and info must not be null because the stamp is
    // read through it. A mismatch returns before any request goes out.
    if (!stamped(info))
        return TALVORIN_E_BADSIZE;
    smapi_block b = request(SMAPI_FN_SYSINFO, sub, word1);
    // A positive rc is the firmware's status byte and a negative one is a negated errno. Both pass
    // through unchanged, and fill has not run, so the record keeps its old contents.
    if (const int rc = send(fd, &b))
        return rc;
    fill(b, *info);
    return 0;
}

// A 0xFE byte escapes to the low 16 bits of the wider field.
constexpr std::uint16_t escaped(std::uint8_t b, std::uint32_t wide) noexcept
{
    // For example, b 0x2A gives 42 whatever wide holds, while b 0xFE with wide 0x0001012C gives
    // 0x012C, which is 300.
    return b == 0xFE ? static_cast<std::uint16_t>(wide) : b;
}

} // namespace

TALVORIN_EXPORT int talvorin_GetDisplayInfo(int fd, talvorin_DisplayInfo *info)
{
    return query(fd, info, SMAPI_SUB_SYSINFO_DISPLAY, SMAPI_SYSINFO_DISPLAY_INPUT,
                 [](const smapi_block &b, talvorin_DisplayInfo &r) {
        // The reply arrives in the block that was sent, so word1 is read here as the reply, not as
        // the input given above.
        r.bWord1High = high(b.word1);
        r.bWord1Low = low(b.word1);
        r.bWord2High = high(b.word2);
        r.bWord2Low = low(b.word2);
    });
}

TALVORIN_EXPORT int talvorin_GetDockingInfo(int fd, talvorin_DockingInfo *info)
{
    return query(fd, info, SMAPI_SUB_SYSINFO_DOCKING, 0, [](const smapi_block &b, talvorin_DockingInfo &r) {
        r.wWord1 = b.word1;
        // An extra of 0x41 gives 1, 1 and 0 for these three fields.
        r.fExtraBit0 = bit(b.extra, 0);
        r.fExtraBit6 = bit(b.extra, 6);
        r.fExtraBit7 = bit(b.extra, 7);
    });
}

TALVORIN_EXPORT int talvorin_GetUltrabayInfo(int fd, talvorin_UltrabayInfo *info)
{
    return query(fd, info, SMAPI_SUB_SYSINFO_ULTRABAY, 0, [](const smapi_block &b, talvorin_UltrabayInfo &r) {
        r.bWord2High = high(b.word2);
        r.bWord2Low = low(b.word2);
    });
}

TALVORIN_EXPORT int talvorin_GetSensorInfo(int fd, talvorin_SensorInfo *info)
{
    return query(fd, info, SMAPI_SUB_SYSINFO_SENSOR, 0, [](const smapi_block &b, talvorin_SensorInfo &r) {
        r.fWord2Bit8 = bit(b.word2, 8);
        r.fWord2Bit9 = bit(b.word2, 9);
        r.fWord2Bit10 = bit(b.word2, 10);
    });
}

// mode goes out in word1 without a range check, so a refusal can only come back through send.
TALVORIN_EXPORT int talvorin_GetScreenRefreshInfo(int fd, std::uint16_t mode,
                                                  talvorin_ScreenRefreshInfo *info)
{
    return query(fd, info, SMAPI_SUB_SYSINFO_REFRESH, mode, [](const smapi_block &b, talvorin_ScreenRefreshInfo &r) {
        r.fWord2Bit3 = bit(b.word2, 3);
        r.fWord2Bit7 = bit(b.word2, 7);
        r.fWord2Bit4 = bit(b.word2, 4);
        r.fWord2Bit0 = bit(b.word2, 0);
        r.fWord2Bit5 = bit(b.word2, 5);
        r.fWord2Bit1 = bit(b.word2, 1);
        r.fWord2Bit2 = bit(b.word2, 2);
        r.fWord2Bit6 = bit(b.word2, 6);
    });
}

// Two requests fill one record, so this does not go through query. If the second fails, its code
// is returned with the fields from the first already written and the two wSub8 fields untouched.
TALVORIN_EXPORT int talvorin_GetBiosInfo(int fd, talvorin_BiosInfo *info)
{
    if (!stamped(info))
        return TALVORIN_E_BADSIZE;
    smapi_block b = request(SMAPI_FN_SYSINFO, SMAPI_SUB_SYSINFO_BIOS);
    if (const int rc = send(fd, &b))
        return rc;
    info->wWord1 = b.word1;
    info->wWord2 = b.word2;
    // One conversion per field in field order, so warnings come in that order.
    info->wWord3High = from_bcd(high(b.word3));
    info->wWord3Low = from_bcd(low(b.word3));
    // high and low take bits 8..15 and 0..7, so the upper half of the dword is ignored. A low half
    // of 0x0142 gives 1 and 42.
    info->wDword4High = from_bcd(high(b.dword4));
    info->wDword4Low = from_bcd(low(b.dword4));
    info->wDword5High = from_bcd(high(b.dword5));
    info->wDword5Low = from_bcd(low(b.dword5));

    // The second request reuses the reply: bytes 2..15 go out as received.
    b.function = SMAPI_FN_SYSINFO;
    // The function byte has to be set again too, since a reply can carry the status in byte 0. A
    // fresh request() would zero the words that are meant to go back.
    b.subfunction = SMAPI_SUB_SYSINFO_BIOS_EXTRA;
    if (const int rc = send(fd, &b))
        return rc;
    info->wSub8High = from_bcd(high(b.word1));
    info->wSub8Low = from_bcd(low(b.word1));
    return 0;
}

TALVORIN_EXPORT int talvorin_GetCpuInfo(int fd, talvorin_CpuInfo *info)
{
    return query(fd, info, SMAPI_SUB_SYSINFO_CPU, 0, [](const smapi_block &b, talvorin_CpuInfo &r) {
        r.wWord1Low = low(b.word1);
        r.wWord2High = high(b.word2);
        r.wWord2Low = low(b.word2);
        r.wWord3High = escaped(high(b.word3), b.dword4);
        r.wWord3Low = escaped(low(b.word3), b.dword5);
    });
}

TALVORIN_EXPORT int talvorin_GetSlaveControllerInfo(int fd, talvorin_SlaveControllerInfo *info)
{
    return query(fd, info, SMAPI_SUB_SYSINFO_SLAVE, 0, [](const smapi_block &b, talvorin_SlaveControllerInfo &r) {
        // The sense is inverted: any non-zero extra gives 0.
        r.fExtraZero = b.extra == 0 ? 1 : 0;
        // 0xFFFF stands for no value: reported as such, never converted.
        if (b.word2 == 0xFFFF) {
            r.wWord2High = 0xFFFF;
            r.wWord2Low = 0xFFFF;
        } else {
            // A single 0xFF byte still comes here: 0xFF12 gives 255, without a warning, and 12.
            r.wWord2High = from_bcd(high(b.word2));
            r.wWord2Low = from_bcd(low(b.word2));
        }
        // The same two bytes are also kept raw as text, in both cases above: 0x4131 reads "A1"
        // here and 41 and 31 as numbers.
        r.achWord2[0] = static_cast<char>(high(b.word2));
        r.achWord2[1] = static_cast<char>(low(b.word2));
        r.achWord2[2] = '\0';
    });
}
