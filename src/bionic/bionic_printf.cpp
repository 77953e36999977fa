// The printf family: each name says where the format and its variadic arguments are and
// where the text goes; the formatting itself is FormatAapcs64's. Results are the length of
// the whole text, also when it was cut, and the guest errno is left alone.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bionic/bionic_families.h"
#include "bionic/format_aapcs64.h"
#include "bionic/guest_streams.h"
#include "guest/guest_ptr.h"

namespace {

// The formatted length as the guest's int.
uint32_t Length(size_t size) { return static_cast<uint32_t>(size > INT_MAX ? -1 : static_cast<int32_t>(size)); }

std::string Format(CpuContext& ctx, int format_reg, int first_variadic_reg) {
    ArgReader reader(ctx, first_variadic_reg);
    return FormatAapcs64(GuestString(ctx.GetX(format_reg)), reader);
}

std::string FormatVaList(CpuContext& ctx, int format_reg, int va_list_reg) {
    ArgReader reader(ctx.GetX(va_list_reg));
    return FormatAapcs64(GuestString(ctx.GetX(format_reg)), reader);
}

// At most size - 1 bytes and a terminator; nothing for a null buffer or a size of 0.
void StoreBounded(uint64_t buffer, uint64_t size, const std::string& text) {
    if (buffer == 0 || size == 0) return;
    size_t n = std::min<uint64_t>(size - 1, text.size());
    std::memcpy(GuestPtr(buffer), text.data(), n);
    GuestPtr<char>(buffer)[n] = '\0';
}

void StoreWhole(uint64_t buffer, const std::string& text) {
    if (buffer == 0) return;
    std::memcpy(GuestPtr(buffer), text.c_str(), text.size() + 1);
}

// One host write without a flush; a failed write is not reported.
void WriteTo(FILE* stream, const std::string& text) {
    if (stream != nullptr && !text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

// Wide output: whole text with a terminator when it fits, else the first size - 1 characters
// with a terminator and -1, as C asks of swprintf.
void Swprintf(BionicRuntime&, CpuContext& ctx) {
    uint64_t buffer = ctx.GetX(0), size = ctx.GetX(1);
    ArgReader reader(ctx, 3);
    std::u32string text = FormatAapcs64Wide(GuestPtr<const uint32_t>(ctx.GetX(2)), reader);
    if (buffer != 0 && size != 0) {
        size_t n = std::min<uint64_t>(size - 1, text.size());
        for (size_t i = 0; i < n; ++i) StoreGuestValue<uint32_t>(buffer + 4 * i, text[i]);
        StoreGuestValue<uint32_t>(buffer + 4 * n, 0);
    }
    bool fits = buffer == 0 || text.size() < size;
    ctx.SetW(0, fits ? Length(text.size()) : static_cast<uint32_t>(-1));
}

void Snprintf(BionicRuntime&, CpuContext& ctx) {
    std::string text = Format(ctx, 2, 3);
    StoreBounded(ctx.GetX(0), ctx.GetX(1), text);
    ctx.SetW(0, Length(text.size()));
}

void Sprintf(BionicRuntime&, CpuContext& ctx) {
    std::string text = Format(ctx, 1, 2);
    StoreWhole(ctx.GetX(0), text);
    ctx.SetW(0, Length(text.size()));
}

void Vsnprintf(BionicRuntime&, CpuContext& ctx) {
    std::string text = FormatVaList(ctx, 2, 3);
    StoreBounded(ctx.GetX(0), ctx.GetX(1), text);
    ctx.SetW(0, Length(text.size()));
}

// X3 is the size of the buffer the compiler knew: a larger size is a fortify failure, before
// anything is written (~0 stands for unknown).
void VsnprintfChk(BionicRuntime&, CpuContext& ctx) {
    if (ctx.GetX(1) > ctx.GetX(3)) FortifyFail("__vsnprintf_chk", ctx.GetLR());
    std::string text = FormatVaList(ctx, 4, 5);
    StoreBounded(ctx.GetX(0), ctx.GetX(1), text);
    ctx.SetW(0, Length(text.size()));
}

// X2 is the size of the buffer the compiler knew: text and terminator must fit in it.
void VsprintfChk(BionicRuntime&, CpuContext& ctx) {
    std::string text = FormatVaList(ctx, 3, 4);
    if (text.size() >= ctx.GetX(2)) FortifyFail("__vsprintf_chk", ctx.GetLR());
    StoreWhole(ctx.GetX(0), text);
    ctx.SetW(0, Length(text.size()));
}

// The new buffer comes from the host heap, which the guest's free releases. Without memory
// (or a place for the pointer) the result is -1 with ENOMEM.
void Vasprintf(BionicRuntime&, CpuContext& ctx) {
    uint64_t result_ptr = ctx.GetX(0);
    std::string text = FormatVaList(ctx, 1, 2);
    char* copy = result_ptr != 0 ? static_cast<char*>(std::malloc(text.size() + 1)) : nullptr;
    if (copy == nullptr) {
        if (result_ptr != 0) StoreGuestValue<uint64_t>(result_ptr, 0);
        return FailW(ctx, ENOMEM);
    }
    std::memcpy(copy, text.c_str(), text.size() + 1);
    StoreGuestValue<uint64_t>(result_ptr, GuestAddress(copy));
    ctx.SetW(0, Length(text.size()));
}

void Printf(BionicRuntime&, CpuContext& ctx) {
    std::string text = Format(ctx, 0, 1);
    WriteTo(stdout, text);
    ctx.SetW(0, Length(text.size()));
}

void Vprintf(BionicRuntime&, CpuContext& ctx) {
    std::string text = FormatVaList(ctx, 0, 1);
    WriteTo(stdout, text);
    ctx.SetW(0, Length(text.size()));
}

// A stream that names no open stream receives nothing; the length is still returned.
void Fprintf(BionicRuntime&, CpuContext& ctx) {
    std::string text = Format(ctx, 1, 2);
    WriteTo(HostStream(ctx.GetX(0)), text);
    ctx.SetW(0, Length(text.size()));
}

void Vfprintf(BionicRuntime&, CpuContext& ctx) {
    std::string text = FormatVaList(ctx, 1, 2);
    WriteTo(HostStream(ctx.GetX(0)), text);
    ctx.SetW(0, Length(text.size()));
}

void Puts(BionicRuntime&, CpuContext& ctx) {
    const char* text = GuestString(ctx.GetX(0));
    if (text == nullptr) {
        SetGuestErrno(EFAULT);
        ctx.SetW(0, static_cast<uint32_t>(EOF));
        return;
    }
    ctx.SetW(0, static_cast<uint32_t>(std::puts(text)));
}

// The message for the guest's errno (the number the guest sees), not the host's own.
void Perror(BionicRuntime&, CpuContext& ctx) {
    const char* prefix = GuestString(ctx.GetX(0));
    char message[256];
    std::string line = strerror_r(*BionicRuntime::ThreadErrnoPtr(), message, sizeof(message));
    if (prefix != nullptr && *prefix != '\0') line = std::string(prefix) + ": " + line;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

const BionicFunction kPrintfFunctions[] = {
    {"swprintf", Swprintf},
    {"snprintf", Snprintf},
    {"sprintf", Sprintf},
    {"vsnprintf", Vsnprintf},
    {"__vsnprintf_chk", VsnprintfChk},
    {"__vsprintf_chk", VsprintfChk},
    {"vasprintf", Vasprintf},
    {"printf", Printf},
    {"vprintf", Vprintf},
    {"fprintf", Fprintf},
    {"vfprintf", Vfprintf},
    {"puts", Puts},
    {"perror", Perror},
};

}  // namespace

void RegisterPrintf(BionicRuntime& rt) { rt.RegisterFamily(kPrintfFunctions); }
