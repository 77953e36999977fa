#pragma once
// Guest scanf formats rewritten for the host scanner: length modifiers made to store what
// Android stores, and the conversions that store through a pointer counted, so that the
// caller knows how many guest pointers to hand over.

#include <cstdint>
#include <string>
#include <vector>

// The host scanner takes at most this many guest pointers; conversions beyond it are cut off.
constexpr int32_t kMaxScanPointers = 16;

// True where the host's long double is the guest's IEEE binary128.
constexpr bool kHostLongDoubleIsBinary128 = sizeof(long double) == 16 && __LDBL_MANT_DIG__ == 113;

struct ScanFormat {
    std::string format;         // for the host scanner
    int32_t pointer_count = 0;  // conversions that take a guest pointer, at most kMaxScanPointers
    // Indices (among the counted conversions) of those that store a long double. Where the
    // host's long double is not binary128 each of them stands between two "%n" in `format`:
    // their stores tell that it was assigned and which input text it took.
    std::vector<int32_t> long_double_slots;
};

ScanFormat NormalizeScanFormat(const char* format);
