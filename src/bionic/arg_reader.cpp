#include "bionic/arg_reader.h"

#include <cstring>

#include "guest/guest_ptr.h"

ArgReader::ArgReader(CpuContext& cpu, int first_gp) : from_va_list(false), cpu(&cpu), next_gp(first_gp) {}

ArgReader::ArgReader(uint64_t guest_va_list) : from_va_list(true) {
    if (guest_va_list == 0) {
        null_va_list_ = true;
        return;
    }
    std::memcpy(&va, GuestPtr(guest_va_list), sizeof(va));
}

uint64_t ArgReader::NextStackWord() {
    if (!from_va_list) return cpu->ReadStackU64(next_stack++);
    uint64_t word = LoadGuestValue<uint64_t>(va.stack);
    va.stack += 8;
    return word;
}

uint64_t ArgReader::NextInt() {
    if (null_va_list_) return 0;
    if (!from_va_list) return next_gp <= 7 ? cpu->GetX(next_gp++) : NextStackWord();
    int32_t o = va.gr_offs;
    if (o >= 0) return NextStackWord();
    va.gr_offs = o + 8;
    if (o + 8 > 0) return NextStackWord();
    return LoadGuestValue<uint64_t>(va.gr_top + static_cast<int64_t>(o));
}

uint64_t ArgReader::NextDoubleBits() {
    if (null_va_list_) return 0;
    if (!from_va_list) return next_fp <= 7 ? cpu->GetV(next_fp++)[0] : NextStackWord();
    int32_t o = va.vr_offs;
    if (o >= 0) return NextStackWord();
    va.vr_offs = o + 16;
    if (o + 16 > 0) return NextStackWord();
    return LoadGuestValue<uint64_t>(va.vr_top + static_cast<int64_t>(o));
}

double ArgReader::NextDouble() {
    uint64_t bits = NextDoubleBits();
    double d;
    std::memcpy(&d, &bits, sizeof(d));
    return d;
}

// A long double fills a whole vector register, or a 16-byte aligned pair of stack words.
std::array<uint64_t, 2> ArgReader::NextLongDouble() {
    if (null_va_list_) return {0, 0};
    if (!from_va_list) {
        if (next_fp <= 7) return cpu->GetV(next_fp++);
        next_stack = (next_stack + 1) & ~uint64_t{1};
        uint64_t lo = NextStackWord();
        return {lo, NextStackWord()};
    }
    int32_t o = va.vr_offs;
    if (o < 0) {
        va.vr_offs = o + 16;
        if (o + 16 <= 0) {
            uint64_t at = va.vr_top + static_cast<int64_t>(o);
            return {LoadGuestValue<uint64_t>(at), LoadGuestValue<uint64_t>(at + 8)};
        }
    }
    va.stack = (va.stack + 15) & ~uint64_t{15};
    uint64_t lo = NextStackWord();
    return {lo, NextStackWord()};
}
