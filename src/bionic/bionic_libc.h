#pragma once
// The Android C library that the guest's libraries import: every guest-visible name is
// registered with the ELF loader, by family, each family in its own source file.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "guest/cpu_dynarmic.h"
#include "guest/elf_loader.h"
#include "vfs/layered_vfs.h"

class BionicRuntime;

// A host function of the library; it may use the library's state.
using BionicHostFn = void (*)(BionicRuntime& rt, CpuContext& ctx);

struct BionicFunction {
    const char* name;
    BionicHostFn fn;
};

class BionicRuntime {
public:
    BionicRuntime(CpuRuntime& cpu, ElfLoader& loader, LayeredVfs& vfs);
    BionicRuntime(const BionicRuntime&) = delete;
    BionicRuntime& operator=(const BionicRuntime&) = delete;

    void SetOnlineMode(bool online);
    void RegisterAll();
    void RegisterSdkStubs();
    static int32_t* ThreadErrnoPtr();

    // Registers one family's functions in table order.
    void RegisterFamily(std::span<const BionicFunction> family);

    CpuRuntime& cpu;
    ElfLoader& loader;
    LayeredVfs& vfs;
    std::function<uint64_t(const std::string& library, const std::string& symbol)> dlsym_hook;
    bool skip_usleep = false;
    bool online_mode = false;
    uint64_t skip_usleep_begin = 0;
    uint64_t skip_usleep_end = 0;
};

// The guest-visible `timezone` variable (seconds west of UTC).
extern int64_t g_bionic_timezone;

// The guest errno of the calling thread. Failures store Linux numbers; nothing clears it.
void SetGuestErrno(int32_t value);

// Host errno values are Linux numbers already (x86_64 and AArch64 share the generic table),
// so they reach the guest unchanged, including numbers no table lists.
inline int32_t HostErrnoToGuest(int host_errno) { return host_errno; }

// Stores the host's current errno as the guest errno.
void SyncErrno();

// Failures answer -1 with the guest errno stored: FailWith and FailFromHost hand the -1 back,
// FailW and FailX write it to W0 (32-bit results) or to all of X0 (sizes, counts, pointers).
int32_t FailWith(int32_t guest_errno);
int32_t FailFromHost();
void FailW(CpuContext& ctx, int32_t guest_errno);
void FailX(CpuContext& ctx, int32_t guest_errno);

// A fortified function found an overflow: one tagged line naming it and the caller, then abort.
[[noreturn]] void FortifyFail(const char* function, uint64_t caller_lr);

// The guest's three standard stream records, 152 bytes each (standard input, output, error).
constexpr size_t kGuestFileRecordSize = 152;
uint64_t GuestStdStreamRecord(int index);

// The 257-entry character-class table: entry 0 is EOF, entry 1 + c describes byte c.
const uint8_t* GuestCtypeTable();
// Its class bits.
constexpr uint8_t kCtypeUpper = 0x01, kCtypeLower = 0x02, kCtypeDigit = 0x04, kCtypeSpace = 0x08,
                  kCtypePunct = 0x10, kCtypeControl = 0x20, kCtypeHexDigit = 0x40, kCtypeBlank = 0x80;
