#pragma once
// The guest's long double is IEEE binary128; the library computes in double precision and
// converts at the boundary.

#include <array>
#include <cstdint>

// The binary128 value equal to `value` as {low word, high word}. A NaN keeps its sign and
// becomes the quiet NaN without payload; a subnormal double becomes a normal number.
std::array<uint64_t, 2> DoubleToBinary128(double value);
