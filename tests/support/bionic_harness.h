#pragma once
// The C library over temporary layer folders, with guest fixtures loaded against it.
#include <gtest/gtest.h>

#include <string>

#include "bionic/bionic_libc.h"
#include "guest_harness.h"
#include "test_support.h"
#include "vfs/layered_vfs.h"

namespace tvn_test {

struct BionicHarness : GuestHarness {
    TempDir dir;
    LayeredVfs vfs;
    BionicRuntime libc{cpu, loader, vfs};

    // `readonly` and `userdata` folders under the temporary folder; the library registered.
    BionicHarness() : BionicHarness(CpuRuntime::kDefaultMaxGuestThreads) {}
    explicit BionicHarness(size_t max_guest_threads) : GuestHarness(max_guest_threads) {
        std::string message;
        EXPECT_TRUE(vfs.Initialize(dir / "readonly", dir / "userdata", message)) << message;
        libc.RegisterAll();
        libc.RegisterSdkStubs();
    }

    int32_t GuestErrno() const { return *BionicRuntime::ThreadErrnoPtr(); }

    // Calls a library function directly through its host stub.
    uint64_t CallHost(const char* name, std::initializer_list<uint64_t> args) {
        return cpu.CallGuest(loader.FindHostSymbol(name), args);
    }
};

}  // namespace tvn_test
