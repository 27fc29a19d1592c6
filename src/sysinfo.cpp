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

enum Sub : std::uint8_t {
    SUB_BIOS = 0,
    SUB_CPU = 1,
    SUB_DISPLAY = 2,
    SUB_DOCKING = 3,
    SUB_ULTRABAY = 4,
    SUB_SLAVE = 6,
    SUB_SENSOR = 7,
    SUB_BIOS_EXTRA = 8,
    SUB_REFRESH = 9,
};

constexpr std::uint16_t display_info_input = 0x0300;

// A 0xFE byte escapes to the low 16 bits of the wider field.
constexpr std::uint16_t escaped(std::uint8_t b, std::uint32_t wide) noexcept
{
    return b == 0xFE ? static_cast<std::uint16_t>(wide) : b;
}

} // namespace

TALVORIN_EXPORT int talvorin_GetDisplayInfo(int fd, talvorin_DisplayInfo *info)
{
    if (!stamped(info))
        return TALVORIN_E_BADSIZE;
    smapi_block b = request(SMAPI_FN_SYSINFO, SUB_DISPLAY, display_info_input);
    if (const int rc = send(fd, b))
        return rc;
    info->bWord1High = high(b.word1);
    info->bWord1Low = low(b.word1);
    info->bWord2High = high(b.word2);
    info->bWord2Low = low(b.word2);
    return 0;
}

TALVORIN_EXPORT int talvorin_GetDockingInfo(int fd, talvorin_DockingInfo *info)
{
    if (!stamped(info))
        return TALVORIN_E_BADSIZE;
    smapi_block b = request(SMAPI_FN_SYSINFO, SUB_DOCKING);
    if (const int rc = send(fd, b))
        return rc;
    info->wWord1 = b.word1;
    info->fExtraBit0 = bit(b.extra, 0);
    info->fExtraBit6 = bit(b.extra, 6);
    info->fExtraBit7 = bit(b.extra, 7);
    return 0;
}

TALVORIN_EXPORT int talvorin_GetUltrabayInfo(int fd, talvorin_UltrabayInfo *info)
{
    if (!stamped(info))
        return TALVORIN_E_BADSIZE;
    smapi_block b = request(SMAPI_FN_SYSINFO, SUB_ULTRABAY);
    if (const int rc = send(fd, b))
        return rc;
    info->bWord2High = high(b.word2);
    info->bWord2Low = low(b.word2);
    return 0;
}

TALVORIN_EXPORT int talvorin_GetSensorInfo(int fd, talvorin_SensorInfo *info)
{
    if (!stamped(info))
        return TALVORIN_E_BADSIZE;
    smapi_block b = request(SMAPI_FN_SYSINFO, SUB_SENSOR);
    if (const int rc = send(fd, b))
        return rc;
    info->fWord2Bit8 = bit(b.word2, 8);
    info->fWord2Bit9 = bit(b.word2, 9);
    info->fWord2Bit10 = bit(b.word2, 10);
    return 0;
}

TALVORIN_EXPORT int talvorin_GetScreenRefreshInfo(int fd, std::uint16_t mode,
                                                  talvorin_ScreenRefreshInfo *info)
{
    if (!stamped(info))
        return TALVORIN_E_BADSIZE;
    smapi_block b = request(SMAPI_FN_SYSINFO, SUB_REFRESH, mode);
    if (const int rc = send(fd, b))
        return rc;
    info->fWord2Bit3 = bit(b.word2, 3);
    info->fWord2Bit7 = bit(b.word2, 7);
    info->fWord2Bit4 = bit(b.word2, 4);
    info->fWord2Bit0 = bit(b.word2, 0);
    info->fWord2Bit5 = bit(b.word2, 5);
    info->fWord2Bit1 = bit(b.word2, 1);
    info->fWord2Bit2 = bit(b.word2, 2);
    info->fWord2Bit6 = bit(b.word2, 6);
    return 0;
}

TALVORIN_EXPORT int talvorin_GetBiosInfo(int fd, talvorin_BiosInfo *info)
{
    if (!stamped(info))
        return TALVORIN_E_BADSIZE;
    smapi_block b = request(SMAPI_FN_SYSINFO, SUB_BIOS);
    if (const int rc = send(fd, b))
        return rc;
    info->wWord1 = b.word1;
    info->wWord2 = b.word2;
    // One conversion per field in field order, so warnings come in that order.
    info->wWord3High = from_bcd(high(b.word3));
    info->wWord3Low = from_bcd(low(b.word3));
    info->wDword4High = from_bcd(high(b.dword4));
    info->wDword4Low = from_bcd(low(b.dword4));
    info->wDword5High = from_bcd(high(b.dword5));
    info->wDword5Low = from_bcd(low(b.dword5));

    // The second request reuses the reply: bytes 2..15 go out as received.
    b.function = SMAPI_FN_SYSINFO;
    b.subfunction = SUB_BIOS_EXTRA;
    if (const int rc = send(fd, b))
        return rc;
    info->wSub8High = from_bcd(high(b.word1));
    info->wSub8Low = from_bcd(low(b.word1));
    return 0;
}

TALVORIN_EXPORT int talvorin_GetCpuInfo(int fd, talvorin_CpuInfo *info)
{
    if (!stamped(info))
        return TALVORIN_E_BADSIZE;
    smapi_block b = request(SMAPI_FN_SYSINFO, SUB_CPU);
    if (const int rc = send(fd, b))
        return rc;
    info->wWord1Low = low(b.word1);
    info->wWord2High = high(b.word2);
    info->wWord2Low = low(b.word2);
    info->wWord3High = escaped(high(b.word3), b.dword4);
    info->wWord3Low = escaped(low(b.word3), b.dword5);
    return 0;
}

TALVORIN_EXPORT int talvorin_GetSlaveControllerInfo(int fd, talvorin_SlaveControllerInfo *info)
{
    if (!stamped(info))
        return TALVORIN_E_BADSIZE;
    smapi_block b = request(SMAPI_FN_SYSINFO, SUB_SLAVE);
    if (const int rc = send(fd, b))
        return rc;
    info->fExtraZero = b.extra == 0 ? 1 : 0;
    // 0xFFFF stands for no value: reported as such, never converted.
    if (b.word2 == 0xFFFF) {
        info->wWord2High = 0xFFFF;
        info->wWord2Low = 0xFFFF;
    } else {
        info->wWord2High = from_bcd(high(b.word2));
        info->wWord2Low = from_bcd(low(b.word2));
    }
    info->achWord2[0] = static_cast<char>(high(b.word2));
    info->achWord2[1] = static_cast<char>(low(b.word2));
    info->achWord2[2] = '\0';
    return 0;
}
