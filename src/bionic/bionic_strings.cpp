// Byte strings, memory searches, error texts and conversions from text to numbers. Most
// names run the host's routine of the same name on the guest's memory in place. The
// fortified names check the object size they are given (all ones means unknown) and end
// the process on an overflow; the conversions report range errors through the guest errno.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bionic/binary128.h"
#include "bionic/bionic_families.h"
#include "bionic/c_locale.h"
#include "guest/guest_ptr.h"
#include "platform/win_base.h"

namespace {

constexpr uint64_t kUnknownObjectSize = ~0ull;

void Memchr(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, GuestAddress(std::memchr(GuestPtr(ctx.GetX(0)), static_cast<int>(ctx.GetW(1)), ctx.GetX(2))));
}

void Memrchr(BionicRuntime&, CpuContext& ctx) {
    uint64_t block = ctx.GetX(0), length = ctx.GetX(2);
    uint8_t byte = static_cast<uint8_t>(ctx.GetW(1));
    const uint8_t* bytes = GuestPtr<const uint8_t>(block);
    for (uint64_t i = length; i > 0; --i) {
        if (bytes[i - 1] == byte) {
            ctx.SetX(0, block + i - 1);
            return;
        }
    }
    ctx.SetX(0, 0);
}

void Strnlen(BionicRuntime&, CpuContext& ctx) { ctx.SetX(0, strnlen(GuestString(ctx.GetX(0)), ctx.GetX(1))); }

void Strcasecmp(BionicRuntime&, CpuContext& ctx) {
    ctx.SetW(0, static_cast<uint32_t>(strcasecmp_l(GuestString(ctx.GetX(0)), GuestString(ctx.GetX(1)), HostCLocale())));
}

void Strcpy(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, GuestAddress(std::strcpy(GuestPtr<char>(ctx.GetX(0)), GuestString(ctx.GetX(1)))));
}

void StrcpyChk(BionicRuntime& rt, CpuContext& ctx) {
    if (std::strlen(GuestString(ctx.GetX(1))) + 1 > ctx.GetX(2)) FortifyFail("__strcpy_chk", ctx.GetLR());
    Strcpy(rt, ctx);
}

void Strncpy(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, GuestAddress(std::strncpy(GuestPtr<char>(ctx.GetX(0)), GuestString(ctx.GetX(1)), ctx.GetX(2))));
}

void StrncpyChk(BionicRuntime& rt, CpuContext& ctx) {
    if (ctx.GetX(2) > ctx.GetX(3)) FortifyFail("__strncpy_chk", ctx.GetLR());
    Strncpy(rt, ctx);
}

// Also checks the source object: a copy longer than it must meet the terminator inside it.
void StrncpyChk2(BionicRuntime& rt, CpuContext& ctx) {
    uint64_t count = ctx.GetX(2), dst_size = ctx.GetX(3), src_size = ctx.GetX(4);
    if (count > dst_size || (count > src_size && strnlen(GuestString(ctx.GetX(1)), src_size) == src_size)) {
        FortifyFail("__strncpy_chk2", ctx.GetLR());
    }
    Strncpy(rt, ctx);
}

void Strcat(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, GuestAddress(std::strcat(GuestPtr<char>(ctx.GetX(0)), GuestString(ctx.GetX(1)))));
}

void StrcatChk(BionicRuntime& rt, CpuContext& ctx) {
    uint64_t dst_size = ctx.GetX(2);
    if (dst_size != kUnknownObjectSize &&
        strnlen(GuestString(ctx.GetX(0)), dst_size) + std::strlen(GuestString(ctx.GetX(1))) + 1 > dst_size) {
        FortifyFail("__strcat_chk", ctx.GetLR());
    }
    Strcat(rt, ctx);
}

void Strchr(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, GuestAddress(std::strchr(GuestString(ctx.GetX(0)), static_cast<int>(ctx.GetW(1)))));
}

// The search must end, at the character or the terminator, inside the string's object.
void StrchrChk(BionicRuntime& rt, CpuContext& ctx) {
    uint64_t size = ctx.GetX(2);
    if (size != kUnknownObjectSize) {
        const char* s = GuestString(ctx.GetX(0));
        size_t length = strnlen(s, size);
        const void* hit = std::memchr(s, static_cast<char>(ctx.GetW(1)), std::min<uint64_t>(length + 1, size));
        if (!hit && length == size) FortifyFail("__strchr_chk", ctx.GetLR());
    }
    Strchr(rt, ctx);
}

void Strrchr(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, GuestAddress(std::strrchr(GuestString(ctx.GetX(0)), static_cast<int>(ctx.GetW(1)))));
}

// The string's terminator must lie inside its object.
void StrrchrChk(BionicRuntime& rt, CpuContext& ctx) {
    uint64_t size = ctx.GetX(2);
    if (size != kUnknownObjectSize && strnlen(GuestString(ctx.GetX(0)), size) == size) {
        FortifyFail("__strrchr_chk", ctx.GetLR());
    }
    Strrchr(rt, ctx);
}

void Strstr(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, GuestAddress(std::strstr(GuestString(ctx.GetX(0)), GuestString(ctx.GetX(1)))));
}

void Strpbrk(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, GuestAddress(std::strpbrk(GuestString(ctx.GetX(0)), GuestString(ctx.GetX(1)))));
}

void Strspn(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, std::strspn(GuestString(ctx.GetX(0)), GuestString(ctx.GetX(1))));
}

void Strcspn(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, std::strcspn(GuestString(ctx.GetX(0)), GuestString(ctx.GetX(1))));
}

// The copy comes from the host heap, which the guest's free releases.
void Strdup(BionicRuntime&, CpuContext& ctx) {
    const char* s = GuestString(ctx.GetX(0));
    size_t size = std::strlen(s) + 1;
    void* copy = std::malloc(size);
    if (copy) std::memcpy(copy, s, size);
    ctx.SetX(0, GuestAddress(copy));
}

void Strtok(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, GuestAddress(std::strtok(GuestPtr<char>(ctx.GetX(0)), GuestString(ctx.GetX(1)))));
}

void StrtokR(BionicRuntime&, CpuContext& ctx) {
    char* text = GuestPtr<char>(ctx.GetX(0));
    ctx.SetX(0, GuestAddress(strtok_r(text, GuestString(ctx.GetX(1)), GuestPtr<char*>(ctx.GetX(2)))));
}

// Error numbers are Linux numbers on both sides, so the host's texts answer as they are. The
// guest gets a copy in a buffer of its thread, valid until the thread's next strerror as on
// Android: the host's own text of an unknown number is freed by whatever strerror call
// comes next on the thread, strerror_r's and other host code's included.
thread_local char tls_strerror_text[128];

void Strerror(BionicRuntime&, CpuContext& ctx) {
    std::snprintf(tls_strerror_text, sizeof(tls_strerror_text), "%s",
                  std::strerror(static_cast<int32_t>(ctx.GetW(0))));
    ctx.SetX(0, GuestAddress(tls_strerror_text));
}

void StrerrorR(BionicRuntime&, CpuContext& ctx) {
    const char* message = std::strerror(static_cast<int32_t>(ctx.GetW(0)));
    if (!message) message = "err";
    uint64_t buffer = ctx.GetX(1), size = ctx.GetX(2);
    if (buffer && size) {
        std::strncpy(GuestPtr<char>(buffer), message, size - 1);
        GuestPtr<char>(buffer)[size - 1] = 0;
    }
    ctx.SetW(0, 0);
}

const char g_basename_dot[] = ".";

// The text after the last '/', empty when the path ends in one; the path is left as it is.
void Basename(BionicRuntime&, CpuContext& ctx) {
    const char* path = GuestString(ctx.GetX(0));
    if (!path || !*path) {
        ctx.SetX(0, GuestAddress(g_basename_dot));
        return;
    }
    const char* slash = std::strrchr(path, '/');
    ctx.SetX(0, GuestAddress(slash ? slash + 1 : path));
}

// Runs a host conversion; the range error it reports becomes the guest errno, and a success
// leaves the guest errno as it was.
template <typename Conversion>
auto Converted(Conversion conversion) {
    errno = 0;
    auto value = conversion();
    if (errno != 0) SyncErrno();
    return value;
}

char** EndPointer(CpuContext& ctx) { return GuestPtr<char*>(ctx.GetX(1)); }
int Base(CpuContext& ctx) { return static_cast<int32_t>(ctx.GetW(2)); }

void Atoi(BionicRuntime&, CpuContext& ctx) {
    const char* s = GuestString(ctx.GetX(0));
    ctx.SetW(0, static_cast<uint32_t>(Converted([&] { return std::atoi(s); })));
}

void Atol(BionicRuntime&, CpuContext& ctx) {
    const char* s = GuestString(ctx.GetX(0));
    ctx.SetX(0, static_cast<uint64_t>(Converted([&] { return std::strtoll(s, nullptr, 10); })));
}

void Atof(BionicRuntime&, CpuContext& ctx) {
    const char* s = GuestString(ctx.GetX(0));
    ctx.SetD(0, Converted([&] { return strtod_l(s, nullptr, HostCLocale()); }));
}

// An unsupported base converts nothing; as on Android the end pointer still gets the start.
bool RefuseBase(CpuContext& ctx) {
    int base = Base(ctx);
    if (base == 0 || (base >= 2 && base <= 36)) return false;
    if (char** end = EndPointer(ctx)) *end = GuestPtr<char>(ctx.GetX(0));
    SetGuestErrno(EINVAL);
    ctx.SetX(0, 0);
    return true;
}

// strtol, strtoll and strtoll_l alike: the guest's long is 64 bits; the guest's locale is
// ignored and every conversion parses as the "C" locale does, whatever the process is in.
void Strtoll(BionicRuntime&, CpuContext& ctx) {
    if (RefuseBase(ctx)) return;
    const char* s = GuestString(ctx.GetX(0));
    ctx.SetX(0, static_cast<uint64_t>(Converted([&] { return strtoll_l(s, EndPointer(ctx), Base(ctx), HostCLocale()); })));
}

void Strtoull(BionicRuntime&, CpuContext& ctx) {
    if (RefuseBase(ctx)) return;
    const char* s = GuestString(ctx.GetX(0));
    ctx.SetX(0, Converted([&] { return strtoull_l(s, EndPointer(ctx), Base(ctx), HostCLocale()); }));
}

void Strtod(BionicRuntime&, CpuContext& ctx) {
    const char* s = GuestString(ctx.GetX(0));
    ctx.SetD(0, Converted([&] { return strtod_l(s, EndPointer(ctx), HostCLocale()); }));
}

void Strtof(BionicRuntime&, CpuContext& ctx) {
    const char* s = GuestString(ctx.GetX(0));
    ctx.SetS(0, Converted([&] { return strtof_l(s, EndPointer(ctx), HostCLocale()); }));
}

// Parsed in double precision and widened into the whole of Q0.
void Strtold(BionicRuntime&, CpuContext& ctx) {
    const char* s = GuestString(ctx.GetX(0));
    ctx.SetV(0, DoubleToBinary128(Converted([&] { return strtod_l(s, EndPointer(ctx), HostCLocale()); })));
}

const BionicFunction kStringFunctions[] = {
    {"memchr", Memchr},
    {"memrchr", Memrchr},
    {"strnlen", Strnlen},
    {"strcasecmp", Strcasecmp},
    {"strcpy", Strcpy},
    {"__strcpy_chk", StrcpyChk},
    {"strncpy", Strncpy},
    {"__strncpy_chk", StrncpyChk},
    {"__strncpy_chk2", StrncpyChk2},
    {"strcat", Strcat},
    {"__strcat_chk", StrcatChk},
    {"strchr", Strchr},
    {"__strchr_chk", StrchrChk},
    {"strrchr", Strrchr},
    {"__strrchr_chk", StrrchrChk},
    {"strstr", Strstr},
    {"strpbrk", Strpbrk},
    {"strspn", Strspn},
    {"strcspn", Strcspn},
    {"strdup", Strdup},
    {"strtok", Strtok},
    {"strtok_r", StrtokR},
    {"strerror", Strerror},
    {"strerror_r", StrerrorR},
    {"basename", Basename},
    {"atoi", Atoi},
    {"atol", Atol},
    {"atof", Atof},
    {"strtol", Strtoll},
    {"strtoll", Strtoll},
    {"strtoll_l", Strtoll},
    {"strtoul", Strtoull},
    {"strtoull", Strtoull},
    {"strtoull_l", Strtoull},
    {"strtod", Strtod},
    {"strtof", Strtof},
    {"strtold", Strtold},
    {"strtold_l", Strtold},
};

}  // namespace

void RegisterStrings(BionicRuntime& rt) { rt.RegisterFamily(kStringFunctions); }
