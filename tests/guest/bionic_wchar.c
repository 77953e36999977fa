// Guest side of the wide-character tests: results that come back in vector registers.
#include "guest_stdio.h"

void wcstold_bits(const guest_wchar* text, guest_wchar** end, uint64_t out[2]) {
    long double v = wcstold(text, end);
    __builtin_memcpy(out, &v, sizeof(v));
}
void wcstod_into(const guest_wchar* text, guest_wchar** end, double* out) { *out = wcstod(text, end); }
void wcstof_into(const guest_wchar* text, guest_wchar** end, float* out) { *out = wcstof(text, end); }
