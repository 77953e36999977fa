/*
 * Reads a host function's variadic arguments one at a time by the AArch64 call rules. The
 * arguments come either from the live guest call's registers and stack, or from a host copy of a
 * guest va_list record. Integer and floating register cursors advance separately but share one
 * stack cursor, so the Next calls must follow the order in which the arguments were passed.
 */
#include "bionic/arg_reader.h"

#include <cstring>

#include "guest/guest_ptr.h"

ArgReader::ArgReader(CpuContext& cpu, int first_gp) : cpu_(&cpu), next_gp_(first_gp) {}

ArgReader::ArgReader(uint64_t guest_va_list) : from_va_list_(true) {
    if (guest_va_list == 0) {
        null_va_list_ = true;
        return;
    }
    std::memcpy(&va_, GuestPtr(guest_va_list), sizeof(va_));
}

uint64_t ArgReader::NextStackWord() {
    if (!from_va_list_) return cpu_->ReadStackU64(next_stack_++);
    uint64_t word = LoadGuestValue<uint64_t>(va_.stack);
    va_.stack += 8;
    return word;
}

uint64_t ArgReader::NextInt() {
    if (null_va_list_) return 0;
    if (!from_va_list_) return next_gp_ <= 7 ? cpu_->GetX(next_gp_++) : NextStackWord();
    // gr_offs climbs to zero in 8-byte steps and is advanced before the test, as va_arg does. At
    // -16 the value comes from gr_top-16 and the offset becomes -8; at 0, every later integer
    // comes from the stack.
    int32_t o = va_.gr_offs;
    if (o >= 0) return NextStackWord();
    va_.gr_offs = o + 8;
    if (o + 8 > 0) return NextStackWord();
    return LoadGuestValue<uint64_t>(va_.gr_top + static_cast<int64_t>(o));
}

uint64_t ArgReader::NextDoubleBits() {
    if (null_va_list_) return 0;
    if (!from_va_list_) return next_fp_ <= 7 ? cpu_->GetV(next_fp_++)[0] : NextStackWord();
    int32_t o = va_.vr_offs;
    if (o >= 0) return NextStackWord();
    va_.vr_offs = o + 16;
    if (o + 16 > 0) return NextStackWord();
    return LoadGuestValue<uint64_t>(va_.vr_top + static_cast<int64_t>(o));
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
    if (!from_va_list_) {
        if (next_fp_ <= 7) return cpu_->GetV(next_fp_++);
        // Stack words are indexed from the call's SP, so rounding the index up to even aligns the
        // pair to 16 bytes: index 3 becomes 4.
        next_stack_ = (next_stack_ + 1) & ~uint64_t{1};
        uint64_t lo = NextStackWord();
        return {lo, NextStackWord()};
    }
    int32_t o = va_.vr_offs;
    if (o < 0) {
        va_.vr_offs = o + 16;
        if (o + 16 <= 0) {
            uint64_t at = va_.vr_top + static_cast<int64_t>(o);
            return {LoadGuestValue<uint64_t>(at), LoadGuestValue<uint64_t>(at + 8)};
        }
    }
    va_.stack = (va_.stack + 15) & ~uint64_t{15};
    uint64_t lo = NextStackWord();
    return {lo, NextStackWord()};
}
