#pragma once
// A CPU runtime and ELF loader for tests that run guest fixtures. Each harness owns its own
// runtime, so recompiled code never outlives the images it was translated from.
#include <gtest/gtest.h>

#include <string>

#include "guest/cpu_dynarmic.h"
#include "guest/elf_loader.h"
#include "test_support.h"

namespace tvn_test {

struct GuestHarness {
    GuestHarness() = default;
    // A runtime that lets at most this many threads run guest code at once.
    explicit GuestHarness(size_t max_guest_threads) : cpu(max_guest_threads) {}

    CpuRuntime cpu;
    ElfLoader loader{cpu};

    LoadedModule* Load(const std::string& fixture) {
        LoadedModule* m = loader.LoadModule(GuestLibPath(fixture));
        EXPECT_NE(m, nullptr) << fixture;
        return m;
    }

    // Loads, relocates and initialises fixtures in order.
    void Boot(std::initializer_list<std::string> fixtures) {
        for (const auto& f : fixtures) Load(f);
        loader.ApplyRelocations();
        loader.RunInitArrays();
    }

    uint64_t Sym(const std::string& name) {
        uint64_t a = loader.FindExport(name);
        EXPECT_NE(a, 0u) << name;
        return a;
    }

    template <typename... Args>
    uint64_t Call(const std::string& name, Args... args) {
        return cpu.CallGuest(Sym(name), {static_cast<uint64_t>(args)...});
    }
};

}  // namespace tvn_test
