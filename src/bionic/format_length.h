#pragma once
// The length modifiers of the C library's formatted output and input, read the same way for
// printf and scanf conversions.

enum class FormatLength { kNone, kChar, kShort, kLong, kLongLong, kMax, kSize, kPtrdiff, kLongDouble };

// Reads the length modifier at `f`, if any: "hh", "h", "l", "ll", "q" (the C library's old name
// of "ll"), "j", "z", "t" or "L".
template <typename Ch>
FormatLength ReadFormatLength(const Ch*& f) {
    switch (*f) {
        case 'h':
            ++f;
            if (*f != 'h') return FormatLength::kShort;
            ++f;
            return FormatLength::kChar;
        case 'l':
            ++f;
            if (*f != 'l') return FormatLength::kLong;
            ++f;
            return FormatLength::kLongLong;
        case 'q':
            ++f;
            return FormatLength::kLongLong;
        case 'j':
            ++f;
            return FormatLength::kMax;
        case 'z':
            ++f;
            return FormatLength::kSize;
        case 't':
            ++f;
            return FormatLength::kPtrdiff;
        case 'L':
            ++f;
            return FormatLength::kLongDouble;
        default:
            return FormatLength::kNone;
    }
}

// Whether an integer conversion of this length takes all 64 bits on the guest ("L" does not).
inline bool Takes64Bits(FormatLength length) {
    return length == FormatLength::kLong || length == FormatLength::kLongLong || length == FormatLength::kMax ||
           length == FormatLength::kSize || length == FormatLength::kPtrdiff;
}
