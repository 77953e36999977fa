// Character classes, case and the fixed locale. The guest sees one "C" locale of single-byte
// characters: every locale handle is 4097 and setlocale always answers "C". Classes are the
// ASCII ones of the _ctype_ table, whatever locale the host process is in.
#include <algorithm>
#include <climits>
#include <cstring>

#include "bionic/bionic_families.h"
#include "guest/guest_ptr.h"

namespace {

constexpr uint64_t kGuestLocaleHandle = 4097;
constexpr int32_t kGuestEof = -1;

uint8_t ClassOfLowByte(CpuContext& ctx) { return GuestCtypeTable()[1 + (ctx.GetW(0) & 0xFF)]; }

void AnswerClass(CpuContext& ctx, uint8_t bits) { ctx.SetW(0, (ClassOfLowByte(ctx) & bits) != 0 ? 1 : 0); }

// Case of the low byte; EOF stays EOF, so that a loop reading until EOF through tolower ends.
void MapCase(CpuContext& ctx, bool upper) {
    auto c = static_cast<int32_t>(ctx.GetW(0));
    if (c == kGuestEof) return;  // W0 already holds EOF
    uint32_t b = static_cast<uint32_t>(c) & 0xFF;
    if (upper && b >= 'a' && b <= 'z') b -= 32;
    if (!upper && b >= 'A' && b <= 'Z') b += 32;
    ctx.SetW(0, b);
}

void Tolower(BionicRuntime&, CpuContext& ctx) { MapCase(ctx, false); }
void Toupper(BionicRuntime&, CpuContext& ctx) { MapCase(ctx, true); }
void Isalnum(BionicRuntime&, CpuContext& ctx) { AnswerClass(ctx, kCtypeUpper | kCtypeLower | kCtypeDigit); }
void Isupper(BionicRuntime&, CpuContext& ctx) { AnswerClass(ctx, kCtypeUpper); }
void Isxdigit(BionicRuntime&, CpuContext& ctx) { AnswerClass(ctx, kCtypeHexDigit); }
void Isdigit(BionicRuntime&, CpuContext& ctx) { AnswerClass(ctx, kCtypeDigit); }
void Islower(BionicRuntime&, CpuContext& ctx) { AnswerClass(ctx, kCtypeLower); }

void MbCurMax(BionicRuntime&, CpuContext& ctx) { ctx.SetX(0, 1); }
void LocaleHandle(BionicRuntime&, CpuContext& ctx) { ctx.SetX(0, kGuestLocaleHandle); }
void Freelocale(BionicRuntime&, CpuContext&) {}

void Setlocale(BionicRuntime&, CpuContext& ctx) {
    static const char s_c_name[] = "C";
    ctx.SetX(0, GuestAddress(s_c_name));
}

// struct lconv in the guest's layout, with the "C" locale's values.
struct GuestLconv {
    const char* decimal_point;
    const char* thousands_sep;
    const char* grouping;
    const char* int_curr_symbol;
    const char* currency_symbol;
    const char* mon_decimal_point;
    const char* mon_thousands_sep;
    const char* mon_grouping;
    const char* positive_sign;
    const char* negative_sign;
    char numeric_fields[14];  // int_frac_digits to int_n_sign_posn: CHAR_MAX, "not available"
};
static_assert(sizeof(GuestLconv) == 96);

void Localeconv(BionicRuntime&, CpuContext& ctx) {
    static const GuestLconv s_c_lconv = [] {
        GuestLconv l{".", "", "", "", "", "", "", "", "", "", {}};
        std::memset(l.numeric_fields, CHAR_MAX, sizeof(l.numeric_fields));
        return l;
    }();
    ctx.SetX(0, GuestAddress(&s_c_lconv));
}

void StrcollL(BionicRuntime&, CpuContext& ctx) {
    ctx.SetW(0, static_cast<uint32_t>(std::strcmp(GuestString(ctx.GetX(0)), GuestString(ctx.GetX(1)))));
}

// Collation is byte order: the transformed string is the string itself.
void StrxfrmL(BionicRuntime&, CpuContext& ctx) {
    uint64_t dest = ctx.GetX(0), size = ctx.GetX(2);
    const char* source = GuestString(ctx.GetX(1));
    size_t length = std::strlen(source);
    if (dest != 0 && size != 0) {
        std::strncpy(GuestPtr<char>(dest), source, size - 1);
        GuestPtr<char>(dest)[std::min<uint64_t>(size - 1, length)] = '\0';
    }
    ctx.SetX(0, length);
}

const BionicFunction kCtypeFunctions[] = {
    {"tolower", Tolower},
    {"toupper", Toupper},
    {"tolower_l", Tolower},
    {"toupper_l", Toupper},
    {"isalnum", Isalnum},
    {"isupper", Isupper},
    {"isxdigit", Isxdigit},
    {"isdigit_l", Isdigit},
    {"islower_l", Islower},
    {"isupper_l", Isupper},
    {"isxdigit_l", Isxdigit},
    // The plain forms answer as the "C" locale does (a C++ runtime's demangler uses islower).
    {"islower", Islower},
    {"strcoll", StrcollL},
    {"strxfrm", StrxfrmL},
    {"__ctype_get_mb_cur_max", MbCurMax},
    {"newlocale", LocaleHandle},
    {"freelocale", Freelocale},
    {"uselocale", LocaleHandle},
    {"setlocale", Setlocale},
    {"localeconv", Localeconv},
    {"strcoll_l", StrcollL},
    {"strxfrm_l", StrxfrmL},
};

}  // namespace

void RegisterCtype(BionicRuntime& rt) { rt.RegisterFamily(kCtypeFunctions); }
