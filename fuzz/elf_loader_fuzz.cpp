// A library file from outside: the loader loads and relocates it, or refuses it with one
// message, and never touches memory outside the file and the image it made.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "guest/elf_loader.h"

namespace {

// A runtime is costly to make, so inputs share one until the unresolved-call stubs of their
// imports have used half of its host-call table (one input of the fuzzer's largest size
// uses a few hundred at most).
CpuRuntime& SharedRuntime() {
    static std::unique_ptr<CpuRuntime>& s_runtime = *new std::unique_ptr<CpuRuntime>;
    if (!s_runtime || s_runtime->next_svc > s_runtime->svc_table.size() / 2) s_runtime = std::make_unique<CpuRuntime>();
    return *s_runtime;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path& s_file = *new std::filesystem::path(tvn_fuzz::ScratchDir() / "lib.so");
    tvn_fuzz::WriteWholeFile(s_file, data, size);
    ElfLoader loader(SharedRuntime());
    LoadedModule* module = loader.LoadModule(s_file);
    if (!module) return 0;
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
    return 0;
}
