// Packed BCD conversions and their warnings on standard output.
#include "request.hpp"

#include <cstdio>

namespace talvorin {

std::uint8_t from_bcd(std::uint8_t bcd) noexcept
{
    if (bcd == 0xFF)
        return bcd;
    const unsigned tens = bcd >> 4, units = bcd & 0x0FU;
    if (tens <= 9 && units <= 9)
        return static_cast<std::uint8_t>(tens * 10 + units);
    // %.9s: the name is a writable array a caller may leave unterminated.
    std::printf("%.9s: Warning: value 0x%x which is supposed to be in BCD format is not; not converting.\n",
                szTalvorinName, static_cast<unsigned>(bcd));
    return bcd;
}

} // namespace talvorin

TALVORIN_EXPORT std::uint8_t byte_of_bcd8(std::uint8_t bcd)
{
    return talvorin::from_bcd(bcd);
}

TALVORIN_EXPORT std::uint8_t bcd8_of_byte(std::uint8_t value)
{
    if (value <= 99)
        return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
    std::printf("%.9s: the value %d being converted to BCD format will be limited to 99.\n",
                szTalvorinName, static_cast<int>(value));
    return 0x99;
}
