// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Power expenditure mode, firmware function SMAPI_FN_POWER.
#include "request.hpp"

using talvorin::high;
using talvorin::low;
using talvorin::request;
using talvorin::send;

namespace {

// The reply byte a mode is written as: every mode but 0 and 1 writes 2.
constexpr std::uint8_t mode_byte(talvorin_PowerMode mode) noexcept
{
    return mode <= PWRMODE_1 ? static_cast<std::uint8_t>(mode) : std::uint8_t{PWRMODE_2};
}

} // namespace

TALVORIN_EXPORT int talvorin_GetPowerExpenditureMode(int fd, talvorin_PowerSelector sel,
                                                     talvorin_PowerMode *pMode)
{
    smapi_block b = request(SMAPI_FN_POWER, SMAPI_SUB_READ);
    if (const int rc = send(fd, &b))
        return rc;
    const std::uint8_t byte = sel == PWRSEL_LOW ? low(b.word2) : high(b.word2);
    *pMode = byte <= PWRMODE_2 ? talvorin_PowerMode{byte} : talvorin_PowerMode{PWRMODE_OTHER};
    return 0;
}

TALVORIN_EXPORT int talvorin_SetPowerExpenditureMode(int fd, talvorin_PowerSelector sel,
                                                     talvorin_PowerMode mode)
{
    const std::uint8_t byte = mode_byte(mode);
    smapi_block b = request(SMAPI_FN_POWER, SMAPI_SUB_READ);
    if (const int rc = send(fd, &b))
        return rc;
    // The reply becomes the write: only bytes 0..3 change.
    b.function = SMAPI_FN_POWER;
    b.subfunction = SMAPI_SUB_WRITE;
    b.word1 = sel == PWRSEL_LOW ? static_cast<std::uint16_t>((b.word2 & 0xFF00U) | byte)
                                : static_cast<std::uint16_t>((unsigned{byte} << 8U) | (b.word2 & 0x00FFU));
    return send(fd, &b);
}
