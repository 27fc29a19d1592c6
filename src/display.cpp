// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Display capability and the six display items, firmware function SMAPI_FN_DISPLAY.
#include "request.hpp"

using talvorin::bit;
using talvorin::low;
using talvorin::request;
using talvorin::send;
using talvorin::stamped;

namespace {

// Where an item lives: a bit of word2 in the read reply and the same bit of
// word1 in the write request, or bit 0 of dword4 in both.
struct ItemBit {
    bool in_dword4;
    unsigned bit;
};

constexpr ItemBit item_bits[] = {
    {false, 8}, {false, 9}, {false, 10}, {false, 14}, {false, 15}, {true, 0},
};
constexpr std::uint32_t item_count = sizeof item_bits / sizeof item_bits[0];

// The reply bits the setter writes back: the five word2 items, dword4 bit 0.
constexpr std::uint16_t word_items_mask = [] {
    std::uint16_t m = 0;
    for (const ItemBit &i : item_bits)
        if (!i.in_dword4)
            m = static_cast<std::uint16_t>(m | (1U << i.bit));
    return m;
}();
static_assert(word_items_mask == 0xC700);
constexpr std::uint32_t dword4_items_mask = 1;

constexpr bool is_read_selector(talvorin_StateSelector sel) noexcept
{
    return sel == STATESEL_0 || sel == STATESEL_1;
}

constexpr smapi_block read_request(std::uint16_t selector) noexcept
{
    return request(SMAPI_FN_DISPLAY, SMAPI_SUB_READ, selector);
}

} // namespace

TALVORIN_EXPORT int talvorin_GetDisplayCapability(int fd, talvorin_StateSelector sel,
                                                  talvorin_DisplayCapability *cap)
{
    if (!stamped(cap))
        return TALVORIN_E_BADSIZE;
    if (!is_read_selector(sel))
        return TALVORIN_E_BADARG;
    smapi_block b = read_request(static_cast<std::uint16_t>(sel));
    if (const int rc = send(fd, &b))
        return rc;
    const std::uint8_t kind = low(b.word2);
    cap->fWord2Bit0 = bit(kind, 0);
    // An unknown kind is reported, record filled, so callers can still see it.
    cap->eKind = kind <= CAPKIND_1 ? talvorin_CapabilityKind{kind} : talvorin_CapabilityKind{CAPKIND_OTHER};
    return kind <= CAPKIND_1 ? 0 : TALVORIN_E_BADREPLY;
}

TALVORIN_EXPORT int talvorin_GetDisplayState(int fd, talvorin_StateSelector sel,
                                             talvorin_DisplayItem item, std::int32_t *pValue)
{
    if (!is_read_selector(sel))
        return TALVORIN_E_BADARG;
    smapi_block b = read_request(static_cast<std::uint16_t>(sel));
    if (const int rc = send(fd, &b))
        return rc;
    if (item >= item_count)
        return TALVORIN_E_BADARG;
    const ItemBit where = item_bits[item];
    *pValue = bit(where.in_dword4 ? b.dword4 : b.word2, where.bit);
    return 0;
}

TALVORIN_EXPORT int talvorin_SetDisplayState(int fd, talvorin_StateSelector sel,
                                             talvorin_DisplayItem item, std::uint32_t value)
{
    if (sel != STATESEL_SET || value > 1)
        return TALVORIN_E_BADARG;
    smapi_block b = read_request(STATESEL_1);
    if (const int rc = send(fd, &b))
        return rc;
    smapi_block w = request(SMAPI_FN_DISPLAY, SMAPI_SUB_WRITE,
                            static_cast<std::uint16_t>(b.word2 & word_items_mask));
    w.dword4 = b.dword4 & dword4_items_mask;
    if (item >= item_count)
        return TALVORIN_E_BADARG;
    const ItemBit where = item_bits[item];
    if (where.in_dword4)
        w.dword4 = (w.dword4 & ~(1U << where.bit)) | (value << where.bit);
    else
        w.word1 = static_cast<std::uint16_t>((w.word1 & ~(1U << where.bit)) | (value << where.bit));
    return send(fd, &w);
}
