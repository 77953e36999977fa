// A library file from outside: the loader loads and relocates it, or refuses it with one
// message, and never touches memory outside the file and the image it made.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "guest/elf_loader.h"

namespace {

// A runtime is costly to make, so inputs share one; each input hands back the
// unresolved-call stubs its loader allocated, so that no input leaves host memory behind
// (libFuzzer would otherwise scan the heap for leaks after every input).
CpuRuntime& SharedRuntime() {
    static CpuRuntime& s_runtime = *new CpuRuntime;
    return s_runtime;
}

void LoadAndRelocate(CpuRuntime& runtime, const std::filesystem::path& file) {
    ElfLoader loader(runtime);
    LoadedModule* module = loader.LoadModule(file);
    if (!module) return;
    if (module->size == 0 || module->base == 0 || module->bias + module->min_vaddr != module->base) {
        tvn_fuzz::Fail("a loaded module without a consistent image");
    }
    auto in_image = [&](uint64_t address, uint64_t length) {
        return address >= module->base && address - module->base <= module->size - length;
    };
    for (uint64_t slot : module->init_array) {
        if (!in_image(slot, 8)) tvn_fuzz::Fail("an initialiser slot outside the image");
    }
    if ((module->init && !in_image(module->init, 4)) || !in_image(module->phdr, 0)) {
        tvn_fuzz::Fail("DT_INIT or the program headers outside the image");
    }
    loader.ApplyRelocations();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path& s_file = *new std::filesystem::path(tvn_fuzz::ScratchDir() / "lib.so");
    tvn_fuzz::WriteWholeFile(s_file, data, size);
    CpuRuntime& runtime = SharedRuntime();
    const uint32_t first_stub = runtime.next_svc;
    LoadAndRelocate(runtime, s_file);
    runtime.ReleaseSvcStubsFrom(first_stub);
    return 0;
}
