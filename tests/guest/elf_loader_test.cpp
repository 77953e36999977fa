/*
 * Tests the guest ELF loader end to end through GuestHarness. It covers loading fixture libraries,
 * applying relocations, running init arrays in load order, and resolving names against loaded
 * modules and host registrations. It also covers the stubs given to imports that are found
 * nowhere. Helpers at the top read and patch raw ELF64 bytes at fixed header offsets, so the
 * malformed-file table can corrupt one field of a good library and expect LoadModule to refuse it.
 * The tests follow the order Load, ApplyRelocations, RunInitArrays, then Call, and repeat it after
 * later loads.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "guest_harness.h"
#include "test_support.h"

namespace {

using tvn_test::GuestHarness;

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector, because the
// stream iterator starts at end of stream.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncates and rewrites the file, so a path reused across cases holds only the latest bytes.
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads a T at a byte offset with memcpy, so unaligned offsets are fine; there is no bounds check,
// and callers must keep off + sizeof(T) within b.
template <typename T>
T Get(const std::vector<uint8_t>& b, size_t off) {
    T v;
    std::memcpy(&v, b.data() + off, sizeof(T));
    return v;
}

// Writes a T at a byte offset, with the same lack of bounds checking as Get.
template <typename T>
void Put(std::vector<uint8_t>& b, size_t off, T v) {
    std::memcpy(b.data() + off, &v, sizeof(T));
}

// Offset in the file of the section header with the given name.
size_t SectionHeader(const std::vector<uint8_t>& b, const std::string& name) {
    // ELF64 header fields: e_shoff at 40, and e_shentsize, e_shnum and e_shstrndx at 58, 60 and
    // 62.
    uint64_t shoff = Get<uint64_t>(b, 40);
    uint16_t shentsize = Get<uint16_t>(b, 58), shnum = Get<uint16_t>(b, 60), shstrndx = Get<uint16_t>(b, 62);
    // sh_offset (byte 24 of a section header) of the section-name string table gives the file
    // offset where names start.
    uint64_t names = Get<uint64_t>(b, shoff + shstrndx * shentsize + 24);
    for (uint16_t i = 0; i < shnum; ++i) {
        size_t at = shoff + i * shentsize;
        // sh_name at byte 0 is an offset into that table; the comparison reads a NUL-terminated
        // name there.
        if (name == reinterpret_cast<const char*>(b.data() + names + Get<uint32_t>(b, at))) return at;
    }
    // A missing name is a non-fatal failure that returns 0, so callers then read and patch bytes
    // near the start of the file.
    ADD_FAILURE() << "no section " << name;
    return 0;
}

uint64_t SectionOffset(const std::vector<uint8_t>& b, const std::string& name) {
    // sh_offset of the named section, which is where its contents start in the file.
    return Get<uint64_t>(b, SectionHeader(b, name) + 24);
}

// Makes the last loadable segment declare `memsz` bytes of memory, zero-filled past its file
// contents.
void SetLastLoadSegmentMemorySize(std::vector<uint8_t>& b, uint64_t memsz) {
    // e_phoff at 32; entries are taken as 56 bytes each and counted by e_phnum at 56.
    uint64_t ph = Get<uint64_t>(b, 32);
    size_t last_load = 0;
    for (uint16_t i = 0; i < Get<uint16_t>(b, 56); ++i) {
        // p_type 1 is PT_LOAD; the loop keeps overwriting last_load, so the final loadable entry
        // wins.
        if (Get<uint32_t>(b, ph + 56 * i) == 1) last_load = ph + 56 * i;
    }
    // ASSERT in a void function returns early, so a file without PT_LOAD is left untouched.
    ASSERT_NE(last_load, 0u);
    // p_memsz at byte 40; p_filesz is unchanged, so everything past the file contents is
    // zero-fill.
    Put<uint64_t>(b, last_load + 40, memsz);
}

struct HostRecords {
    std::vector<int> inits;
};

// Registers what the two loader fixtures import from the host.
void RegisterLoaderHost(GuestHarness& h, HostRecords& rec) {
    // Appends W0 of each call, so inits records the order in which initialisers ran.
    h.loader.RegisterHostFunction("host_record", [&rec](CpuContext& c) { rec.inits.push_back(static_cast<int>(c.GetW(0))); });
    // Answers W0 + W1 in W0; for example, 20 and 22 give 42.
    h.loader.RegisterHostFunction("host_add", [](CpuContext& c) { c.SetW(0, c.GetW(0) + c.GetW(1)); });
}

TEST(ElfLoader, LoadsRelocatesAndInitialisesInOrder) {
    GuestHarness h;
    HostRecords rec;
    RegisterLoaderHost(h, rec);
    // The returned value is the host stub's address, which is compared with FindHostSymbol below.
    uint64_t host_override = h.loader.RegisterHostFunction("overridden", [](CpuContext& c) { c.SetW(0, 500); });
    LoadedModule* base = h.Load("loader_base");
    LoadedModule* user = h.Load("loader_user");
    ASSERT_TRUE(base && user);
    EXPECT_EQ(base->name, "libloader_base.so");
    EXPECT_EQ(base->sha256, ElfLoader::ComputeFileSha256(tvn_test::GuestLibPath("loader_base")));
    EXPECT_EQ(base->sha256.size(), 64u);
    // bias relates the file's virtual addresses to where the image sits: base minus the lowest
    // vaddr.
    EXPECT_EQ(base->bias, base->base - base->min_vaddr);
    EXPECT_EQ(base->size % 65536, 0u);

    std::vector<std::string> unresolved;
    // Captures stderr across relocation and the stub calls, up to GetCapturedStderr further down.
    testing::internal::CaptureStderr();
    // The count returned is the number of unresolved names; only missing_fn is expected.
    EXPECT_EQ(h.loader.ApplyRelocations(&unresolved), 1u);
    EXPECT_EQ(unresolved, std::vector<std::string>{"missing_fn"});
    h.loader.RunInitArrays();
    // Base's three initialisers run before user's one, following load order.
    EXPECT_EQ(rec.inits, (std::vector<int>{11, 12, 13, 21}));

    EXPECT_EQ(h.Call("call_host_add", 20, 22), 42u);
    EXPECT_EQ(h.Call("call_base"), 43u);
    EXPECT_EQ(h.Call("weak_address"), 0u);
    // The host registration wins over the library's own definition.
    EXPECT_EQ(h.Call("call_overridden"), 500u);
    // The export table still holds the library's own definition even though calls reach the host
    // stub.
    EXPECT_EQ(h.loader.FindExport("overridden"), user->exports.at("overridden"));
    EXPECT_EQ(h.loader.FindHostSymbol("overridden"), host_override);
    // Loaded libraries are searched in load order before the registry.
    EXPECT_EQ(h.loader.FindExport("shared_name"), base->exports.at("shared_name"));
    // A name exported by no loaded library falls back to the host registry.
    EXPECT_EQ(h.loader.FindExport("host_add"), h.loader.FindHostSymbol("host_add"));
    EXPECT_EQ(h.loader.FindExport("nothing_at_all"), 0u);
    // Any address inside a module's image maps back to that module.
    EXPECT_EQ(h.loader.FindModuleByAddress(user->base + 16), user);

    // One stub for both references of the missing name; it returns 0 and logs its first call.
    EXPECT_EQ(h.Call("missing_address_plt"), h.loader.unresolved_stubs.at("missing_fn"));
    EXPECT_EQ(h.Call("call_missing"), 0u);
    EXPECT_EQ(h.Call("call_missing_ptr"), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    // Exactly one report is expected, with LR as 16 hex digits and X0 to X2 as 7, 8 and 9; the
    // second missing call adds no line.
    std::regex line(R"(\[UNRESOLVED SYMBOL CALL\] missing_fn \(LR=0x[0-9a-f]{16} X0=0x7 X1=0x8 X2=0x9\)\n)");
    EXPECT_EQ(std::distance(std::sregex_iterator(err.begin(), err.end(), line), std::sregex_iterator()), 1) << err;
    // Both fixtures' needs are loaded.
    EXPECT_EQ(err.find("Needed libraries"), std::string::npos) << err;
}

TEST(ElfLoader, ImportsFoundNowhereGiveZerosAndOneReport) {
    GuestHarness h;
    LoadedModule* m = h.Load("loader_missing");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->needed, std::vector<std::string>{"libloader_ghost.so"});
    std::vector<std::string> unresolved;
    testing::internal::CaptureStderr();
    // The three ghost_ imports are all unresolved because libloader_ghost.so is never loaded.
    EXPECT_EQ(h.loader.ApplyRelocations(&unresolved), 3u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ELF] Needed libraries not loaded: libloader_ghost.so (needed by libloader_missing.so)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[ELF] Unresolved data import ghost_table bound to a zero-filled page"), std::string::npos) << err;
    // Sorted because the loader's reporting order is not what is being tested.
    std::sort(unresolved.begin(), unresolved.end());
    EXPECT_EQ(unresolved, (std::vector<std::string>{"ghost_count", "ghost_scale", "ghost_table"}));

    struct Case {
        const char* what;
        std::function<uint64_t()> call;
    };
    // The float case passes 2.5 in a float register and expects 0 back rather than the argument.
    const uint64_t scale = h.Sym("call_ghost_scale_bits");
    const std::vector<Case> cases = {
        {"integer result", [&] { return h.Call("call_ghost_count", 41); }},
        {"floating-point result, not the argument", [&] { return h.cpu.CallGuestWithFloats(scale, {}, {2.5}); }},
        {"data import reads zeros", [&] { return h.Call("read_ghost_table", 7); }},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) EXPECT_EQ(c.call(), 0u) << c.what;
    EXPECT_EQ(h.loader.FindHostSymbol("ghost_table"), 0u);
    const uint64_t page = h.Call("ghost_table_address");
    EXPECT_EQ(page, h.loader.unresolved_data.at("ghost_table"));
    // The zero page for a data import is page aligned and lies outside the CPU's svc page.
    EXPECT_EQ(page % 4096, 0u);
    EXPECT_FALSE(page >= h.cpu.svc_page && page < h.cpu.svc_page + h.cpu.svc_page_size);
    h.Call("call_ghost_count", 1);  // a second call is not logged again
    err = testing::internal::GetCapturedStderr();
    // Two lines, one per called function: the data import's read is not logged, and the repeat
    // call of ghost_count is not logged.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_NE(err.find("[UNRESOLVED SYMBOL CALL] ghost_count"), std::string::npos) << err;
    EXPECT_NE(err.find("[UNRESOLVED SYMBOL CALL] ghost_scale"), std::string::npos) << err;
}

TEST(ElfLoader, LibrariesLoadedInStagesAreRelocatedAndInitialisedOnce) {
    GuestHarness h;
    HostRecords rec;
    RegisterLoaderHost(h, rec);
    h.Load("loader_base");
    h.loader.ApplyRelocations();
    h.loader.RunInitArrays();
    EXPECT_EQ(rec.inits, (std::vector<int>{11, 12, 13}));
    h.Load("loader_user");
    testing::internal::CaptureStderr();
    // Modules already relocated are skipped, so only the new module's missing name is counted.
    EXPECT_EQ(h.loader.ApplyRelocations(), 1u);  // only the new module's missing name
    testing::internal::GetCapturedStderr();
    h.loader.RunInitArrays();
    // Only user's initialiser runs now; base's three are not repeated.
    EXPECT_EQ(rec.inits, (std::vector<int>{11, 12, 13, 21}));
    EXPECT_EQ(h.Call("call_base"), 43u);
    // A standing-in library satisfies a DT_NEEDED entry; the imports that the host, standing in
    // for it, does not define are named instead of being bound without a word.
    h.loader.RegisterHostLibrary("libloader_ghost.so");
    h.Load("loader_missing");
    testing::internal::CaptureStderr();
    h.loader.ApplyRelocations();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Needed libraries"), std::string::npos) << err;
    const std::regex line(R"(\[ELF\] Imports the host's stand-in libraries do not define: (ghost_\w+, ){2}ghost_\w+ )"
                          R"(\(libloader_missing\.so, which needs libloader_ghost\.so\)\n)");
    EXPECT_TRUE(std::regex_search(err, line)) << err;
}

TEST(ElfLoader, ReRegistrationKeepsBoundImportsWorking) {
    GuestHarness h;
    HostRecords rec;
    RegisterLoaderHost(h, rec);
    // Stub address from the first registration, before any module is bound to it.
    uint64_t old_stub = h.loader.FindHostSymbol("host_add");
    h.Boot({"loader_base", "loader_user"});
    uint64_t new_stub = h.loader.RegisterHostFunction("host_add", [](CpuContext& c) { c.SetW(0, 0); });
    EXPECT_NE(new_stub, old_stub);
    EXPECT_EQ(h.loader.FindExport("host_add"), new_stub);
    // Imports bound before re-registration keep calling the old handler: 1 + 2 gives 3, not the
    // new handler's 0.
    EXPECT_EQ(h.Call("call_host_add", 1, 2), 3u);
}

TEST(ElfLoader, ProgramHeadersAreReachable) {
    GuestHarness h;
    LoadedModule* m = h.Load("loader_base");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->phentsize, 56);
    ASSERT_EQ(m->segments.size(), m->phnum);
    // The table in guest memory holds the same headers that were read from the file.
    for (size_t i = 0; i < m->phnum; ++i) {
        // phdr is an address in this process; each header is phentsize (56) bytes apart.
        auto* p = reinterpret_cast<const uint8_t*>(m->phdr + i * m->phentsize);
        // Copies the header bytes into a vector so Get can read p_type at offset 0.
        EXPECT_EQ(Get<uint32_t>(std::vector<uint8_t>(p, p + 56), 0), m->segments[i].p_type);
    }
    EXPECT_EQ(m->needed.size(), 0u);
}

// One corruption of a good library, with the text its single error line must contain.
struct Malformed {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> edit;
    const char* message;  // empty: refused without a line
};

TEST(ElfLoader, MalformedFilesAreRefusedWithoutHarm) {
    // Baseline bytes that each case copies before editing.
    const std::vector<uint8_t> good = ReadBytes(tvn_test::GuestLibPath("loader_user"));
    ASSERT_GT(good.size(), 64u);
    // File offset of the first Rela entry; entries are 24 bytes, with r_offset at 0, r_info at 8
    // and the type in the low word of r_info.
    auto rela_dyn = [](std::vector<uint8_t>& b) { return SectionOffset(b, ".rela.dyn"); };
    const std::vector<Malformed> cases = {
        {"63 bytes", [](auto& b) { b.resize(63); }, ""},
        {"other machine", [](auto& b) { Put<uint16_t>(b, 18, 62); }, "Not an AArch64 ELF64"},
        {"32-bit class", [](auto& b) { b[4] = 1; }, "Not an AArch64 ELF64"},
        {"no program headers", [](auto& b) { Put<uint16_t>(b, 56, 0); }, ""},
        {"truncated", [](auto& b) { b.resize(b.size() / 3); }, "outside the file"},
        {"program headers beyond the end", [](auto& b) { Put<uint64_t>(b, 32, b.size() - 8); }, "program headers outside"},
        {"small program header size", [](auto& b) { Put<uint16_t>(b, 54, 8); }, "program headers outside"},
        {"file size above memory size",
         [](auto& b) {
             // Sets p_filesz of the first PT_LOAD to its p_memsz + 1; the unbounded loop relies on
             // the file having a PT_LOAD.
             uint64_t ph = Get<uint64_t>(b, 32);
             for (int i = 0;; ++i) {
                 size_t at = ph + 56 * i;
                 if (Get<uint32_t>(b, at) == 1) {
                     Put<uint64_t>(b, at + 32, Get<uint64_t>(b, at + 40) + 1);
                     break;
                 }
             }
         },
         "loadable segment"},
        {"segment beyond the address space",
         [](auto& b) {
             uint64_t ph = Get<uint64_t>(b, 32);
             for (int i = 0;; ++i) {
                 if (Get<uint32_t>(b, ph + 56 * i) == 1) {
                     // p_vaddr of the first PT_LOAD placed a few bytes below the top of the 64-bit
                     // address space, so the segment's end wraps.
                     Put<uint64_t>(b, ph + 56 * i + 16, ~uint64_t{0} - 4);
                     break;
                 }
             }
         },
         "loadable segment"},
        {"no section headers", [](auto& b) { Put<uint16_t>(b, 60, 0); }, "no section headers"},
        {"section headers beyond the end", [](auto& b) { Put<uint64_t>(b, 40, b.size()); }, "section headers outside"},
        {"bad name table index", [](auto& b) { Put<uint16_t>(b, 62, Get<uint16_t>(b, 60)); }, "section headers outside"},
        {".dynsym beyond the end",
         [](auto& b) { Put<uint64_t>(b, SectionHeader(b, ".dynsym") + 32, 1ull << 40); }, ".dynsym outside"},
        {"symbol name beyond .dynstr",
         [](auto& b) { Put<uint32_t>(b, SectionOffset(b, ".dynsym") + 24, 0x7FFFFFF0); }, "symbol name outside"},
        {"relocation symbol index",
         [&](auto& b) { Put<uint32_t>(b, rela_dyn(b) + 24 + 12, 100000); }, "relocation symbol index"},
        {"relocation target outside the image",
         [&](auto& b) { Put<uint64_t>(b, rela_dyn(b), 0x7FFFFFFF0000ull); }, "relocation target outside"},
        {"relocation type 0", [&](auto& b) { Put<uint32_t>(b, rela_dyn(b) + 8, 0); }, "unsupported AArch64 reloc type 0"},
        {"relocation type 1024", [&](auto& b) { Put<uint32_t>(b, rela_dyn(b) + 8, 1024); },
         "unsupported AArch64 reloc type 1024"},
        {"packed relocations (APS2)", [&](auto& b) { std::memcpy(b.data() + rela_dyn(b), "APS2", 4); }, "packed relocations"},
        {"RELR table", [](auto& b) { Put<int64_t>(b, SectionOffset(b, ".dynamic"), 36); }, "packed relocations"},
        {"init array larger than the file",
         [](auto& b) {
             // Enlarges memory so the init array fits in memory and the only thing left to check
             // is its size against the file.
             SetLastLoadSegmentMemorySize(b, uint64_t{1} << 30);
             for (uint64_t at = SectionOffset(b, ".dynamic"); Get<int64_t>(b, at) != 0; at += 16) {
                 // Tag 27 is DT_INIT_ARRAYSZ; dynamic entries are 16 bytes, tag then value, and
                 // the scan ends at tag 0.
                 if (Get<int64_t>(b, at) == 27) Put<uint64_t>(b, at + 8, uint64_t{1} << 29);  // DT_INIT_ARRAYSZ
             }
         },
         "init array larger than the file"},
        {"needed name beyond .dynstr",
         [](auto& b) {
             uint64_t dyn = SectionOffset(b, ".dynamic");
             // The first dynamic entry becomes tag 1 (DT_NEEDED) with a string offset of 2^33.
             Put<int64_t>(b, dyn, 1);
             Put<uint64_t>(b, dyn + 8, 1ull << 33);
         },
         "dynamic string outside"},
    };
    tvn_test::TempDir dir;
    // One harness for every case, so the empty module list afterwards shows that no refused file
    // left a module behind.
    GuestHarness h;
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.edit(bytes);
        // The same path is rewritten for each case.
        auto path = dir / "bad.so";
        WriteBytes(path, bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(h.loader.LoadModule(path), nullptr) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        if (std::string(c.message).empty()) {
            EXPECT_EQ(err, "") << c.what;
        } else {
            EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
            // Exactly one line, and it must start with "[ELF] ".
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
            EXPECT_EQ(err.rfind("[ELF] ", 0), 0u) << c.what << ": " << err;
        }
    }
    EXPECT_TRUE(h.loader.modules.empty());
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.loader.LoadModule(dir / "missing.so"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ELF] Failed to open " + (dir / "missing.so").string() + "\n");
}

// Resident memory of this process in bytes.
uint64_t ResidentBytes() {
    // The second field of /proc/self/statm is resident pages.
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    // Pages times the system page size gives bytes.
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(ElfLoader, DeclaredZeroFillIsNotCommittedAtLoad) {
    // A small library whose last loadable segment declares 4 GiB of zero-filled memory.
    std::vector<uint8_t> bytes = ReadBytes(tvn_test::GuestLibPath("loader_base"));
    SetLastLoadSegmentMemorySize(bytes, uint64_t{4} << 30);
    tvn_test::TempDir dir;
    WriteBytes(dir / "big_bss.so", bytes);
    GuestHarness h;
    const uint64_t before = ResidentBytes();
    LoadedModule* m = h.loader.LoadModule(dir / "big_bss.so");
    ASSERT_NE(m, nullptr);
    EXPECT_GE(m->size, uint64_t{4} << 30);
    // Declaring 4 GiB of zero-fill must raise resident memory by less than 256 MiB.
    EXPECT_LT(ResidentBytes() - before, uint64_t{256} << 20);
}

TEST(ElfLoader, Sha256OfAFile) {
    tvn_test::TempDir dir;
    tvn_test::WriteFileText(dir / "abc", "abc");
    // The standard SHA-256 test vector for "abc", as lowercase hex.
    EXPECT_EQ(ElfLoader::ComputeFileSha256(dir / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A file that cannot be read gives an empty string.
    EXPECT_EQ(ElfLoader::ComputeFileSha256(dir / "none"), "");
}

}  // namespace
