// Wide characters (32 bits on both sides) in the guest's single-byte "C" locale: a byte b is
// the wide character b; a wide character above 0xFF has no byte and fails to convert with
// EILSEQ. Wide classes know only ASCII; wide text is parsed as numbers only as far as it is
// ASCII.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bionic/binary128.h"
#include "bionic/bionic_families.h"
#include "bionic/c_locale.h"
#include "guest/guest_ptr.h"

namespace {

constexpr uint64_t kConversionError = ~uint64_t{0};  // (size_t)-1

uint32_t WideAt(uint64_t string, uint64_t index) { return LoadGuestValue<uint32_t>(string + 4 * index); }
void StoreWide(uint64_t string, uint64_t index, uint32_t wc) { StoreGuestValue<uint32_t>(string + 4 * index, wc); }

uint64_t WideLength(uint64_t string) {
    uint64_t n = 0;
    while (WideAt(string, n) != 0) ++n;
    return n;
}

int Compare(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// --- Wide classes: ASCII only; every character above 127 (or negative) has no class.

template <uint8_t kBits>
int HasClassBits(uint32_t c) {
    return (GuestCtypeTable()[1 + c] & kBits) != 0;
}
int IsBlank(uint32_t c) { return c == ' ' || c == '\t'; }
int IsPrint(uint32_t c) { return c >= 0x20 && c < 0x7F; }

template <int (*kClassify)(uint32_t)>
void WideClassifier(BionicRuntime&, CpuContext& ctx) {
    uint32_t c = ctx.GetW(0);
    ctx.SetW(0, c <= 127 && kClassify(c) ? 1 : 0);
}

void Towlower(BionicRuntime&, CpuContext& ctx) {
    uint32_t c = ctx.GetW(0);
    if (c >= 'A' && c <= 'Z') ctx.SetW(0, c + 32);
}

void Towupper(BionicRuntime&, CpuContext& ctx) {
    uint32_t c = ctx.GetW(0);
    if (c >= 'a' && c <= 'z') ctx.SetW(0, c - 32);
}

// --- Wide memory and strings.

void Wcslen(BionicRuntime&, CpuContext& ctx) { ctx.SetX(0, WideLength(ctx.GetX(0))); }

void Wmemcpy(BionicRuntime&, CpuContext& ctx) {
    std::memcpy(GuestPtr(ctx.GetX(0)), GuestPtr(ctx.GetX(1)), ctx.GetX(2) * 4);
}

void Wmemmove(BionicRuntime&, CpuContext& ctx) {
    std::memmove(GuestPtr(ctx.GetX(0)), GuestPtr(ctx.GetX(1)), ctx.GetX(2) * 4);
}

void Wmemset(BionicRuntime&, CpuContext& ctx) {
    uint64_t dest = ctx.GetX(0), count = ctx.GetX(2);
    uint32_t value = ctx.GetW(1);
    for (uint64_t i = 0; i < count; ++i) StoreWide(dest, i, value);
}

void Wmemchr(BionicRuntime&, CpuContext& ctx) {
    uint64_t block = ctx.GetX(0), count = ctx.GetX(2);
    uint32_t value = ctx.GetW(1);
    uint64_t found = 0;
    for (uint64_t i = 0; i < count && found == 0; ++i) {
        if (WideAt(block, i) == value) found = block + 4 * i;
    }
    ctx.SetX(0, found);
}

void Wmemcmp(BionicRuntime&, CpuContext& ctx) {
    uint64_t a = ctx.GetX(0), b = ctx.GetX(1), count = ctx.GetX(2);
    int result = 0;
    for (uint64_t i = 0; i < count && result == 0; ++i) result = Compare(WideAt(a, i), WideAt(b, i));
    ctx.SetW(0, static_cast<uint32_t>(result));
}

void WcscollL(BionicRuntime&, CpuContext& ctx) {
    uint64_t a = ctx.GetX(0), b = ctx.GetX(1), i = 0;
    while (WideAt(a, i) != 0 && WideAt(a, i) == WideAt(b, i)) ++i;
    ctx.SetW(0, static_cast<uint32_t>(Compare(WideAt(a, i), WideAt(b, i))));
}

void WcsxfrmL(BionicRuntime&, CpuContext& ctx) {
    uint64_t dest = ctx.GetX(0), source = ctx.GetX(1), size = ctx.GetX(2);
    uint64_t length = WideLength(source);
    if (dest != 0 && size != 0) {
        uint64_t m = std::min(size - 1, length);
        for (uint64_t i = 0; i < m; ++i) StoreWide(dest, i, WideAt(source, i));
        StoreWide(dest, m, 0);
    }
    ctx.SetX(0, length);
}

// --- Single characters.

void Btowc(BionicRuntime&, CpuContext& ctx) {
    uint32_t c = ctx.GetW(0);
    ctx.SetW(0, c <= 127 ? c : static_cast<uint32_t>(-1));
}

void Mbrlen(BionicRuntime&, CpuContext& ctx) {
    uint64_t text = ctx.GetX(0);
    ctx.SetX(0, text != 0 && ctx.GetX(1) != 0 && *GuestPtr<char>(text) != '\0' ? 1 : 0);
}

// The first byte as a wide character: 1 for a character, 0 for the terminator.
uint32_t StoreFirstByte(uint64_t dest, uint64_t text) {
    uint8_t b = *GuestPtr<uint8_t>(text);
    if (dest != 0) StoreWide(dest, 0, b);
    return b != 0 ? 1 : 0;
}

void Mbtowc(BionicRuntime&, CpuContext& ctx) {
    uint64_t dest = ctx.GetX(0), text = ctx.GetX(1), length = ctx.GetX(2);
    if (text == 0) {
        ctx.SetW(0, 0);
    } else if (length == 0) {
        ctx.SetW(0, static_cast<uint32_t>(-1));
    } else {
        ctx.SetW(0, StoreFirstByte(dest, text));
    }
}

void Mbrtowc(BionicRuntime&, CpuContext& ctx) {
    uint64_t dest = ctx.GetX(0), text = ctx.GetX(1), length = ctx.GetX(2);
    ctx.SetX(0, text == 0 || length == 0 ? 0 : StoreFirstByte(dest, text));
}

// A character without a byte (above 0xFF) fails with EILSEQ rather than storing a wrong one.
void Wcrtomb(BionicRuntime&, CpuContext& ctx) {
    uint64_t dest = ctx.GetX(0);
    uint32_t wc = ctx.GetW(1);
    if (dest != 0 && wc > 0xFF) {
        SetGuestErrno(EILSEQ);
        ctx.SetX(0, kConversionError);
        return;
    }
    if (dest != 0) *GuestPtr<uint8_t>(dest) = static_cast<uint8_t>(wc);
    ctx.SetX(0, 1);
}

// --- Strings: bytes to wide characters and back, one for one.

// Bytes at *source_ptr to wide characters: at most `max_dest` stored, at most `max_source`
// bytes read. The source pointer moves to the first unconverted byte, or to 0 when the
// terminator was converted too.
uint64_t BytesToWide(uint64_t dest, uint64_t source_ptr, uint64_t max_source, uint64_t max_dest) {
    uint64_t s = source_ptr != 0 ? LoadGuestValue<uint64_t>(source_ptr) : 0;
    if (s == 0) return 0;
    const auto* bytes = GuestPtr<const uint8_t>(s);
    if (dest == 0) {
        uint64_t n = 0;
        while (n < max_source && bytes[n] != 0) ++n;
        return n;
    }
    for (uint64_t i = 0;; ++i) {
        if (i == max_source) {
            StoreGuestValue<uint64_t>(source_ptr, s + i);
            return i;
        }
        if (bytes[i] == 0) {
            bool room = i < max_dest;
            if (room) StoreWide(dest, i, 0);
            StoreGuestValue<uint64_t>(source_ptr, room ? 0 : s + i);
            return i;
        }
        if (i == max_dest) {
            StoreGuestValue<uint64_t>(source_ptr, s + i);
            return i;
        }
        StoreWide(dest, i, bytes[i]);
    }
}

void Mbsrtowcs(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, BytesToWide(ctx.GetX(0), ctx.GetX(1), ~uint64_t{0}, ctx.GetX(2)));
}

void Mbsnrtowcs(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, BytesToWide(ctx.GetX(0), ctx.GetX(1), ctx.GetX(2), ctx.GetX(3)));
}

// The mirror of BytesToWide; a character above 0xFF fails with EILSEQ, the source pointer on it.
void Wcsnrtombs(BionicRuntime&, CpuContext& ctx) {
    uint64_t dest = ctx.GetX(0), source_ptr = ctx.GetX(1), max_source = ctx.GetX(2), max_dest = ctx.GetX(3);
    uint64_t s = source_ptr != 0 ? LoadGuestValue<uint64_t>(source_ptr) : 0;
    ctx.SetX(0, 0);
    if (s == 0) return;
    for (uint64_t i = 0;; ++i) {
        if (i == max_source) {
            if (dest != 0) StoreGuestValue<uint64_t>(source_ptr, s + 4 * i);
            ctx.SetX(0, i);
            return;
        }
        uint32_t wc = WideAt(s, i);
        if (wc == 0) {
            bool room = i < max_dest;
            if (dest != 0 && room) GuestPtr<uint8_t>(dest)[i] = 0;
            if (dest != 0) StoreGuestValue<uint64_t>(source_ptr, room ? 0 : s + 4 * i);
            ctx.SetX(0, i);
            return;
        }
        if (dest != 0 && i == max_dest) {
            StoreGuestValue<uint64_t>(source_ptr, s + 4 * i);
            ctx.SetX(0, i);
            return;
        }
        if (wc > 0xFF) {
            if (dest != 0) StoreGuestValue<uint64_t>(source_ptr, s + 4 * i);
            SetGuestErrno(EILSEQ);
            ctx.SetX(0, kConversionError);
            return;
        }
        if (dest != 0) GuestPtr<uint8_t>(dest)[i] = static_cast<uint8_t>(wc);
    }
}

// --- Wide text to numbers: the host's "C" locale parser over the ASCII prefix of the text.
// The end pointer is always written; overflow sets ERANGE as the narrow parsers do.

struct NarrowText {
    std::string text;
    uint64_t wide_start = 0;
};

NarrowText Narrow(uint64_t wide) {
    NarrowText n{{}, wide};
    for (uint64_t i = 0; wide != 0; ++i) {
        uint32_t wc = WideAt(wide, i);
        if (wc == 0 || wc > 0x7F) break;  // a character outside ASCII ends the number
        n.text.push_back(static_cast<char>(wc));
    }
    return n;
}

// Parses with `parse(text, end)` and stores the guest's end pointer.
template <typename Parse>
auto ParseWide(CpuContext& ctx, Parse parse) {
    NarrowText n = Narrow(ctx.GetX(0));
    char* end = nullptr;
    errno = 0;
    auto value = parse(n.text.c_str(), &end);
    if (errno != 0) SyncErrno();
    if (ctx.GetX(1) != 0) StoreGuestValue<uint64_t>(ctx.GetX(1), n.wide_start + 4 * (end - n.text.c_str()));
    return value;
}

void Wcstoll(BionicRuntime&, CpuContext& ctx) {
    int base = static_cast<int32_t>(ctx.GetW(2));
    ctx.SetX(0, static_cast<uint64_t>(
                    ParseWide(ctx, [base](const char* t, char** e) { return strtoll_l(t, e, base, HostCLocale()); })));
}

void Wcstoull(BionicRuntime&, CpuContext& ctx) {
    int base = static_cast<int32_t>(ctx.GetW(2));
    ctx.SetX(0, ParseWide(ctx, [base](const char* t, char** e) { return strtoull_l(t, e, base, HostCLocale()); }));
}

void Wcstod(BionicRuntime&, CpuContext& ctx) {
    ctx.SetD(0, ParseWide(ctx, [](const char* t, char** e) { return strtod_l(t, e, HostCLocale()); }));
}

void Wcstof(BionicRuntime&, CpuContext& ctx) {
    ctx.SetS(0, ParseWide(ctx, [](const char* t, char** e) { return strtof_l(t, e, HostCLocale()); }));
}

// Parsed in double precision, then widened exactly to the guest's binary128 in Q0.
void Wcstold(BionicRuntime&, CpuContext& ctx) {
    ctx.SetV(0, DoubleToBinary128(
                    ParseWide(ctx, [](const char* t, char** e) { return strtod_l(t, e, HostCLocale()); })));
}

const BionicFunction kWcharFunctions[] = {
    {"wcslen", Wcslen},
    {"wmemcpy", Wmemcpy},
    {"wmemmove", Wmemmove},
    {"wmemset", Wmemset},
    {"wmemchr", Wmemchr},
    {"wmemcmp", Wmemcmp},
    {"btowc", Btowc},
    {"wctob", Btowc},
    {"mbrlen", Mbrlen},
    {"mbtowc", Mbtowc},
    {"mbrtowc", Mbrtowc},
    {"wcrtomb", Wcrtomb},
    {"mbsrtowcs", Mbsrtowcs},
    {"mbsnrtowcs", Mbsnrtowcs},
    {"wcsnrtombs", Wcsnrtombs},
    {"iswalpha_l", WideClassifier<HasClassBits<kCtypeUpper | kCtypeLower>>},
    {"iswblank_l", WideClassifier<IsBlank>},
    {"iswcntrl_l", WideClassifier<HasClassBits<kCtypeControl>>},
    {"iswdigit_l", WideClassifier<HasClassBits<kCtypeDigit>>},
    {"iswlower_l", WideClassifier<HasClassBits<kCtypeLower>>},
    {"iswprint_l", WideClassifier<IsPrint>},
    {"iswpunct_l", WideClassifier<HasClassBits<kCtypePunct>>},
    {"iswspace_l", WideClassifier<HasClassBits<kCtypeSpace>>},
    {"iswupper_l", WideClassifier<HasClassBits<kCtypeUpper>>},
    {"iswxdigit_l", WideClassifier<HasClassBits<kCtypeHexDigit>>},
    {"towlower_l", Towlower},
    {"towupper_l", Towupper},
    {"wcscoll_l", WcscollL},
    {"wcsxfrm_l", WcsxfrmL},
    // The plain forms: the same answers, the guest's only locale being "C".
    {"iswalpha", WideClassifier<HasClassBits<kCtypeUpper | kCtypeLower>>},
    {"iswblank", WideClassifier<IsBlank>},
    {"iswcntrl", WideClassifier<HasClassBits<kCtypeControl>>},
    {"iswdigit", WideClassifier<HasClassBits<kCtypeDigit>>},
    {"iswlower", WideClassifier<HasClassBits<kCtypeLower>>},
    {"iswprint", WideClassifier<IsPrint>},
    {"iswpunct", WideClassifier<HasClassBits<kCtypePunct>>},
    {"iswspace", WideClassifier<HasClassBits<kCtypeSpace>>},
    {"iswupper", WideClassifier<HasClassBits<kCtypeUpper>>},
    {"iswxdigit", WideClassifier<HasClassBits<kCtypeHexDigit>>},
    {"towlower", Towlower},
    {"towupper", Towupper},
    {"wcscoll", WcscollL},
    {"wcsxfrm", WcsxfrmL},
    {"wcstol", Wcstoll},
    {"wcstoll", Wcstoll},
    {"wcstoul", Wcstoull},
    {"wcstoull", Wcstoull},
    {"wcstod", Wcstod},
    {"wcstof", Wcstof},
    {"wcstold", Wcstold},
};

}  // namespace

void RegisterWchar(BionicRuntime& rt) { rt.RegisterFamily(kWcharFunctions); }
