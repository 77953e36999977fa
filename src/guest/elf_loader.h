#pragma once
// Loads the game's AArch64 ELF64 shared objects into the host's address space, keeps the
// registry of host symbols their imports bind to, relocates and initialises them.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "guest/cpu_dynarmic.h"

struct ElfSegmentInfo {
    uint32_t p_type = 0;
    uint32_t p_flags = 0;
    uint64_t p_offset = 0;
    uint64_t p_vaddr = 0;
    uint64_t p_paddr = 0;
    uint64_t p_filesz = 0;
    uint64_t p_memsz = 0;
    uint64_t p_align = 0;
};

struct LoadedModule {
    struct RawSym {
        std::string name;
        uint64_t value = 0;
        uint64_t size = 0;
        uint8_t info = 0;
        uint16_t shndx = 0;
    };
    struct RawRela {
        uint64_t offset = 0;
        uint32_t type = 0;
        uint32_t sym = 0;
        int64_t addend = 0;
    };

    std::string name;
    std::string path;
    std::string sha256;
    uint64_t base = 0;
    uint64_t min_vaddr = 0;
    uint64_t size = 0;
    uint64_t bias = 0;
    uint64_t phdr = 0;
    uint16_t phnum = 0;
    uint16_t phentsize = 0;
    uint64_t init = 0;
    std::vector<uint64_t> init_array;
    std::vector<std::string> needed;
    std::vector<ElfSegmentInfo> segments;
    std::vector<RawSym> symbols;
    std::vector<RawRela> rela_dyn;
    std::vector<RawRela> rela_plt;
    std::unordered_map<std::string, uint64_t> exports;
    // Each module is relocated and initialised once, however many passes run over the list.
    bool relocated = false;
    bool initialised = false;
};

class ElfLoader {
public:
    explicit ElfLoader(CpuRuntime& runtime);
    ~ElfLoader();
    ElfLoader(const ElfLoader&) = delete;
    ElfLoader& operator=(const ElfLoader&) = delete;

    uint64_t RegisterHostFunction(const std::string& name, HostFunction fn);
    void RegisterHostAddress(const std::string& name, uint64_t address);
    void RegisterHostData(const std::string& name, const void* pointer);
    // A library the host stands in for: a DT_NEEDED entry naming it counts as loaded.
    void RegisterHostLibrary(const std::string& name);

    // Null after one "[ELF] ..." line on standard error when the file cannot be loaded.
    LoadedModule* LoadModule(const std::filesystem::path& path);
    // Relocates the modules not relocated yet; names their DT_NEEDED libraries that are
    // neither loaded nor stood in for in one "[ELF]" line, and in another the imports found
    // nowhere of modules that need a library the host stands in for.
    size_t ApplyRelocations(std::vector<std::string>* unresolved = nullptr);
    // Runs the initialisers of the modules not initialised yet.
    void RunInitArrays();

    uint64_t FindExport(const std::string& name) const;
    uint64_t FindHostSymbol(const std::string& name) const;
    const LoadedModule* FindModuleByAddress(uint64_t address) const;
    // A strong name found nowhere binds to a zero-filled page when it names data (of
    // `data_size` bytes), else to a stub that logs its first call and returns zero in X0 and V0.
    uint64_t ResolveSymbol(const std::string& name, bool weak, std::vector<std::string>* unresolved,
                           std::optional<uint64_t> data_size = std::nullopt);

    static std::string ComputeFileSha256(const std::filesystem::path& path);

    CpuRuntime& runtime;
    std::deque<LoadedModule> modules;  // load order; elements never move
    std::unordered_map<std::string, uint64_t> host_symbols;
    std::unordered_map<std::string, uint64_t> unresolved_stubs;
    std::unordered_map<std::string, uint64_t> unresolved_data;  // zero-filled pages
    std::unordered_set<std::string> host_libraries;

private:
    void ApplyRelocation(const LoadedModule& module, const LoadedModule::RawRela& rela,
                         std::vector<std::string>& unresolved);
    uint64_t UnresolvedCallStub(const std::string& name);
    uint64_t UnresolvedDataPage(const std::string& name, uint64_t size);
    bool IsLoadedLibrary(const std::string& name) const;
};
