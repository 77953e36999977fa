// The library object: registration, the guest errno, the data symbols with the character
// classes, and the entry points of outside software kits that answer 0.
#include "bionic/bionic_libc.h"

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "bionic/bionic_families.h"
#include "guest/guest_ptr.h"

namespace {

// Each host thread has its own copy, so the address that __errno returns belongs to the thread
// that made the call.
thread_local int32_t tls_bionic_errno = 0;

// The three standard stream records, zero-filled host data.
alignas(16) uint8_t g_guest_sF[3 * kGuestFileRecordSize];
// These hold the guest addresses of the stream records for standard output and error; RegisterAll
// fills them in, and the guest's `stdout` and `stderr` symbols name these variables.
uint64_t g_guest_stdout = 0;
uint64_t g_guest_stderr = 0;

// Worked values: 'a' (0x61) gets lower and hex digit, 0x42; '7' gets digit and hex digit, 0x44;
// tab (9) gets space and control, 0x28; 32 gets space and blank, 0x88; bytes 128 to 255 match no
// range and get 0.
constexpr uint8_t ClassBits(int c) {
    uint8_t bits = 0;
    if (c >= 'A' && c <= 'Z') bits |= kCtypeUpper;
    if (c >= 'a' && c <= 'z') bits |= kCtypeLower;
    if (c >= '0' && c <= '9') bits |= kCtypeDigit | kCtypeHexDigit;
    if ((c >= 9 && c <= 13) || c == 32) bits |= kCtypeSpace;
    if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E)) {
        bits |= kCtypePunct;
    }
    if (c <= 31 || c == 127) bits |= kCtypeControl;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= kCtypeHexDigit;
    if (c == 32) bits |= kCtypeBlank;
    return bits;
}

// 128 zero bytes precede the table so that a negative char index reads "no class"; entry 0
// of the table (EOF) has no class either.
constexpr size_t kCtypeLead = 128;
using CtypeStorage = std::array<uint8_t, kCtypeLead + 257>;

// Byte c goes to index kCtypeLead + 1 + c, so storage[128] is the EOF entry and stays zero. A
// signed char of -128 reads table[-127], which is storage[1], also zero.
constexpr CtypeStorage MakeCtypeStorage() {
    CtypeStorage storage{};
    for (int c = 0; c < 256; ++c) storage[kCtypeLead + 1 + c] = ClassBits(c);
    return storage;
}

alignas(16) constexpr CtypeStorage kCtypeStorage = MakeCtypeStorage();
const uint8_t* const g_ctype_table = kCtypeStorage.data() + kCtypeLead;
// RegisterAll sets this to the table's guest address, and the guest's `_ctype_` symbol names this
// variable.
uint64_t g_guest_ctype = 0;

void Errno(BionicRuntime&, CpuContext& ctx) { ctx.SetX(0, GuestAddress(&tls_bionic_errno)); }

const char* const kSdkStubNames[] = {
    "ArCamera_getDisplayOrientedPose", "ArCamera_getTrackingState", "ArConfig_create", "ArConfig_destroy",
    "ArCoreApk_checkAvailability", "ArCoreApk_requestInstall", "ArFrame_acquireCamera", "ArFrame_create",
    "ArFrame_destroy", "ArPose_create", "ArPose_destroy", "ArPose_getMatrix", "ArSession_configure",
    "ArSession_create", "ArSession_destroy", "ArSession_pause", "ArSession_resume",
    "ArSession_setCameraTextureName", "ArSession_update",
    "EchoCreate", "EchoDestroy", "EchoLogin", "EchoResume", "EchoSet", "EchoSuspend",
    "Anzu_ApplicationActive", "Anzu_GetVersionFloat", "Anzu_Initialize", "Anzu_RegisterLogCallback",
    "Anzu_RegisterMessageCallback", "Anzu_RegisterTextureInitCallback", "Anzu_RegisterTextureUpdateCallback",
    "Anzu_RegisterUriSchemaHook", "Anzu_SetCoppaRegulated", "Anzu_SetGDPRConsent", "Anzu_Uninitialize",
    "Anzu__Texture_CreateInstance", "Anzu__Texture_NativeRenderer_AssignCustomHandler",
    "Anzu__Texture_NativeRenderer_GetRenderCallback", "Anzu__Texture_NativeRenderer_GetRenderID",
    "Anzu__Texture_NativeRenderer_SetExpectedFormat", "Anzu__Texture_PausePlayback", "Anzu__Texture_RemoveInstance",
    "Anzu__Texture_ResumePlayback", "Anzu__Texture_SetVisibility", "Anzu__Texture_SetVisibilityScore",
};

}  // namespace

BionicRuntime::BionicRuntime(CpuRuntime& cpu, ElfLoader& loader, LayeredVfs& vfs)
    : cpu(cpu), loader(loader), vfs(vfs) {}

void BionicRuntime::SetOnlineMode(bool online) {
    // Nothing to start on this host: the sockets are usable as they are.
    online_mode = online;
}

int32_t* BionicRuntime::ThreadErrnoPtr() { return &tls_bionic_errno; }

// Each name gets a closure that holds `this` and the function pointer, so the runtime must stay
// alive as long as the loader may call these functions.
void BionicRuntime::RegisterFamily(std::span<const BionicFunction> family) {
    for (const BionicFunction& f : family) {
        BionicHostFn fn = f.fn;
        loader.RegisterHostFunction(f.name, [this, fn](CpuContext& ctx) { fn(*this, ctx); });
    }
}

// The address variables are filled before the loader is given pointers to them.
void BionicRuntime::RegisterAll() {
    g_guest_stdout = GuestStdStreamRecord(1);
    g_guest_stderr = GuestStdStreamRecord(2);
    g_guest_ctype = GuestAddress(g_ctype_table);
    loader.RegisterHostData("__sF", g_guest_sF);
    loader.RegisterHostData("stdout", &g_guest_stdout);
    loader.RegisterHostData("stderr", &g_guest_stderr);
    loader.RegisterHostData("_ctype_", &g_guest_ctype);
    loader.RegisterHostData("timezone", &g_bionic_timezone);

    static const BionicFunction kErrno[] = {{"__errno", Errno}};
    RegisterFamily(kErrno);
    // Families in the order of the library's name list.
    RegisterProcess(*this);
    RegisterMemory(*this);
    RegisterCodeStubs(*this);
    RegisterStrings(*this);
    RegisterCtype(*this);
    RegisterWchar(*this);
    RegisterPrintf(*this);
    RegisterScanf(*this);
    RegisterMaths(*this);
    RegisterStdio(*this);
    RegisterFiles(*this);
    RegisterTime(*this);
    RegisterThreads(*this);
    RegisterDynamicLinker(*this);
    RegisterSockets(*this);
    RegisterNameResolution(*this);
}

// Each listed name is registered as a function that returns 0.
void BionicRuntime::RegisterSdkStubs() {
    for (const char* name : kSdkStubNames) {
        // Some of these return a float: V0 is cleared too.
        loader.RegisterHostFunction(name, [](CpuContext& ctx) {
            ctx.SetX(0, 0);
            // V0 is cleared too, so a function read as returning a float gets 0.0.
            ctx.SetV(0, {0, 0});
        });
    }
}

int64_t g_bionic_timezone = 0;

void SetGuestErrno(int32_t value) { tls_bionic_errno = value; }

void SyncErrno() { tls_bionic_errno = HostErrnoToGuest(errno); }

// For example, FailWith(2) stores 2 as the calling thread's guest errno and returns -1.
int32_t FailWith(int32_t guest_errno) {
    SetGuestErrno(guest_errno);
    return -1;
}

int32_t FailFromHost() {
    SyncErrno();
    return -1;
}

// W0 receives 0xFFFFFFFF. FailX sign-extends the value first, so all of X0 becomes
// 0xFFFFFFFFFFFFFFFF.
void FailW(CpuContext& ctx, int32_t guest_errno) { ctx.SetW(0, static_cast<uint32_t>(FailWith(guest_errno))); }

void FailX(CpuContext& ctx, int32_t guest_errno) {
    ctx.SetX(0, static_cast<uint64_t>(static_cast<int64_t>(FailWith(guest_errno))));
}

// Never returns to the guest: the process aborts after stderr is flushed, so the line is written
// before the process ends.
void FortifyFail(const char* function, uint64_t caller_lr) {
    std::fprintf(stderr, "[FORTIFY] %s: buffer overflow detected LR=0x%016" PRIx64 "\n", function, caller_lr);
    std::fflush(stderr);
    std::abort();
}

// Records lie back to back. For example, index 2 (standard error) is at g_guest_sF + 304.
uint64_t GuestStdStreamRecord(int index) { return GuestAddress(g_guest_sF + kGuestFileRecordSize * index); }

const uint8_t* GuestCtypeTable() { return g_ctype_table; }
