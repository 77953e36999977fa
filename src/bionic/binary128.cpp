#include "bionic/binary128.h"

#include <bit>
#include <cstring>

std::array<uint64_t, 2> DoubleToBinary128(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    uint64_t sign = bits >> 63;
    uint64_t exponent = (bits >> 52) & 0x7FF;
    uint64_t fraction = bits & ((1ull << 52) - 1);
    // The 112-bit fraction as the high word's 48 bits and the low word.
    uint64_t field = 0, high = 0, low = 0;
    if (exponent == 0x7FF) {
        field = 0x7FFF;
        if (fraction != 0) high = 1ull << 47;  // quiet NaN
    } else if (exponent != 0) {
        field = exponent + (16383 - 1023);
        high = fraction >> 4;
        low = fraction << 60;
    } else if (fraction != 0) {
        // fraction * 2^-1074 with its top set bit at k: exponent 2^(k - 1074), the bits
        // below k moved to the top of the 112-bit fraction.
        int k = 63 - std::countl_zero(fraction);
        field = static_cast<uint64_t>(16383 - 1074 + k);
        uint64_t rest = fraction & ((1ull << k) - 1);
        int shift = 112 - k;  // rest << shift spans the 112 bits; shift is 61 to 112
        if (shift >= 64) {
            high = rest << (shift - 64);
        } else {
            high = rest >> (64 - shift);
            low = rest << shift;
        }
    }
    high |= (sign << 63) | (field << 48);
    return {low, high};
}
