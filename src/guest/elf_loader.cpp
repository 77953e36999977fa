/*
 * Loads AArch64 ELF64 shared libraries into host memory that guest code runs from directly.
 * LoadModule maps the file read-only, and ModuleParser checks and copies its program headers,
 * named dynamic sections, symbols, RELA relocations and dynamic tags into a LoadedModule.
 * LoadModule then allocates one image, biases every recorded address by base minus min_vaddr,
 * reads the segments in and collects exports. ApplyRelocations writes each pending module's
 * relocations, resolving names from host symbols first, then loaded modules, then placeholder
 * stubs or pages. RunInitArrays calls DT_INIT and each init array slot of modules not yet
 * initialised, reading slots at run time so relocated values are used.
 */
#include "guest/elf_loader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/bcrypt.h"
#include "platform/win_base.h"

namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtPhdr = 6;
constexpr uint32_t kShtRelr = 19;
constexpr uint32_t kShtAndroidRel = 0x60000001;
constexpr uint32_t kShtAndroidRela = 0x60000002;
constexpr uint32_t kShtAndroidRelr = 0x6FFFFF00;
constexpr int64_t kDtNull = 0, kDtNeeded = 1, kDtInit = 12, kDtSoname = 14, kDtInitArray = 25,
                  kDtInitArraySz = 27, kDtRelr = 36;
constexpr int64_t kDtAndroidRel = 0x6000000F, kDtAndroidRela = 0x60000011, kDtAndroidRelr = 0x6FFFE000;
constexpr uint32_t kRelAbs64 = 257, kRelGlobDat = 1025, kRelJumpSlot = 1026, kRelRelative = 1027;
// Segment addresses and sizes must stay below 2^48; ParseHeaders checks vaddr + memsz against this
// without forming the sum.
constexpr uint64_t kMaxVaddr = uint64_t{1} << 48;

// Both need `a` to be a power of two; for example AlignDown(0x1234, 4096) is 0x1000 and
// AlignUp(0x1334, 4096) is 0x2000.
uint64_t AlignDown(uint64_t v, uint64_t a) { return v & ~(a - 1); }
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// The binding is the high nibble of st_info, and 2 is the ELF weak binding.
bool IsWeak(const LoadedModule::RawSym& sym) { return (sym.info >> 4) == 2; }

// Data, not code: an object (or common) symbol, or a C++ vtable, typeinfo or VTT whose type
// the linker did not know.
bool IsDataImport(const LoadedModule::RawSym& sym) {
    constexpr uint8_t kSttNoType = 0, kSttObject = 1, kSttCommon = 5;
    // The low nibble of st_info is the symbol type.
    const uint8_t type = sym.info & 0xF;
    if (type == kSttObject || type == kSttCommon) return true;
    if (type != kSttNoType) return false;
    // rfind with position 0 only matches at the start, so this is a prefix test.
    for (const char* prefix : {"_ZTV", "_ZTI", "_ZTS", "_ZTT"}) {
        if (sym.name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Bounds-checked little-endian reads over the file image.
struct FileView {
    const uint8_t* data;
    uint64_t size;

    // Written as two comparisons so that offset + length is never formed: with size 100, offset 90
    // and length 20, 20 > 10 gives false.
    bool Has(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }
    template <typename T>
    T Get(uint64_t offset) const {
        // memcpy allows unaligned offsets; callers must have checked the range with Has or a bound
        // derived from it.
        T v;
        std::memcpy(&v, data + offset, sizeof(T));
        return v;
    }
    // A NUL-terminated string inside [table, table + size), or nothing.
    std::optional<std::string> String(uint64_t table, uint64_t size, uint64_t index) const {
        // strnlen stops at the table end; if no NUL is found there, n equals the remaining length
        // and the string is refused. With a table of 8 bytes and index 5 at most 3 bytes are
        // scanned.
        if (index >= size) return std::nullopt;
        const char* start = reinterpret_cast<const char*>(data + table + index);
        size_t n = strnlen(start, size - index);
        if (n == size - index) return std::nullopt;
        return std::string(start, n);
    }
};

// The file, mapped read-only for parsing: only the pages of the headers and tables are ever
// touched there. Segment contents are read straight into the image instead.
class MappedFile {
public:
    // ok_ is set only for a regular file that could be mapped; an empty file is ok with no mapping
    // and a view of size 0, which LoadModule then rejects as shorter than 64 bytes.
    explicit MappedFile(const std::filesystem::path& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
        size_ = static_cast<uint64_t>(st.st_size);
        if (size_ > 0) {
            void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
            if (p == MAP_FAILED) return;
            data_ = static_cast<const uint8_t*>(p);
        }
        ok_ = true;
    }
    ~MappedFile() {
        // The mapping and descriptor live as long as this object, so every FileView taken from it
        // must not outlive it.
        if (data_) munmap(const_cast<uint8_t*>(data_), size_);
        if (fd_ >= 0) close(fd_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool ok() const { return ok_; }
    FileView view() const { return FileView{data_, size_}; }

    // Reads `length` bytes at `offset` into `out`; false when the file delivers fewer.
    bool ReadAt(uint64_t offset, void* out, uint64_t length) const { return ReadFullyAt(fd_, offset, out, length); }

private:
    int fd_;
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    bool ok_ = false;
};

struct Section {
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    // present marks a section found by name; an absent one is skipped by the readers rather than
    // treated as an error.
    bool present = false;
};

struct Sections {
    Section dynstr, dynsym, dynamic, rela_dyn, rela_plt;
    bool packed = false;  // a RELR or Android packed relocation section
};

class ModuleParser {
public:
    // The parser writes straight into `m`; ParseHeaders must run before ParseTables because
    // InImage reads the min_vaddr and size it sets.
    ModuleParser(FileView file, LoadedModule& m) : file_(file), m_(m) {}

    // Fills the module's record from the file; on failure `error` names what is wrong.
    bool ParseHeaders(std::string& error);
    bool ParseTables(std::string& error);
    bool CopySegments(const MappedFile& file) const;
    void CollectExports();

private:
    bool ReadSections(Sections& s, std::string& error) const;
    bool ReadSymbols(const Sections& s, std::string& error);
    bool ReadRelocations(const Section& section, std::vector<LoadedModule::RawRela>& out, std::string& error);
    bool ReadDynamic(const Sections& s, std::string& error);
    bool InImage(uint64_t vaddr, uint64_t length) const {
        // Unbiased addresses relative to min_vaddr, checked without overflow: with min_vaddr
        // 0x1000 and size 0x10000, vaddr 0x10FF8 with length 8 sits at offset 0xFFF8 and passes,
        // since 8 <= 8.
        return vaddr >= m_.min_vaddr && vaddr - m_.min_vaddr <= m_.size && length <= m_.size - (vaddr - m_.min_vaddr);
    }

    FileView file_;
    LoadedModule& m_;
};

bool ModuleParser::ParseHeaders(std::string& error) {
    // ELF64 header offsets of e_phoff, e_phentsize and e_phnum; LoadModule guarantees at least 64
    // bytes before this runs.
    uint64_t phoff = file_.Get<uint64_t>(32);
    uint16_t phentsize = m_.phentsize = file_.Get<uint16_t>(54);
    uint16_t phnum = m_.phnum = file_.Get<uint16_t>(56);
    if (phnum == 0) return false;  // no program headers: refused without a message
    // 56 bytes is the size of one ELF64 program header; the product of two 16-bit counts cannot
    // overflow 64 bits.
    if (phentsize < 56 || !file_.Has(phoff, uint64_t{phnum} * phentsize)) {
        error = "program headers outside the file";
        return false;
    }
    uint64_t lo = UINT64_MAX, hi = 0;
    // Every header is recorded in segments, but only PT_LOAD entries are checked and widen the lo
    // to hi range.
    for (uint16_t i = 0; i < phnum; ++i) {
        uint64_t at = phoff + uint64_t{i} * phentsize;
        ElfSegmentInfo s;
        s.p_type = file_.Get<uint32_t>(at);
        s.p_flags = file_.Get<uint32_t>(at + 4);
        s.p_offset = file_.Get<uint64_t>(at + 8);
        s.p_vaddr = file_.Get<uint64_t>(at + 16);
        s.p_paddr = file_.Get<uint64_t>(at + 24);
        s.p_filesz = file_.Get<uint64_t>(at + 32);
        s.p_memsz = file_.Get<uint64_t>(at + 40);
        s.p_align = file_.Get<uint64_t>(at + 48);
        m_.segments.push_back(s);
        if (s.p_type != kPtLoad) continue;
        if (s.p_filesz > s.p_memsz || !file_.Has(s.p_offset, s.p_filesz) || s.p_vaddr >= kMaxVaddr ||
            s.p_memsz > kMaxVaddr - s.p_vaddr) {
            error = "loadable segment outside the file or the address space";
            return false;
        }
        // Rounded to 4 KiB pages: vaddr 0x1234 with memsz 0x100 gives lo 0x1000 and hi 0x2000.
        lo = std::min(lo, AlignDown(s.p_vaddr, 4096));
        hi = std::max(hi, AlignUp(s.p_vaddr + s.p_memsz, 4096));
    }
    if (lo >= hi) return false;  // nothing to load; refused without a message
    m_.min_vaddr = lo;
    // The image size is rounded up to 64 KiB: a span of 0x21000 becomes 0x30000.
    m_.size = AlignUp(hi - lo, 65536);
    return true;
}

bool ModuleParser::ReadSections(Sections& s, std::string& error) const {
    // ELF64 header offsets of e_shoff, e_shentsize, e_shnum and e_shstrndx.
    uint64_t shoff = file_.Get<uint64_t>(40);
    uint16_t shentsize = file_.Get<uint16_t>(58);
    uint16_t shnum = file_.Get<uint16_t>(60);
    uint16_t shstrndx = file_.Get<uint16_t>(62);
    if (shnum == 0) {
        error = "no section headers, so its dynamic tables cannot be found";
        return false;
    }
    if (shentsize < 64 || !file_.Has(shoff, uint64_t{shnum} * shentsize) || shstrndx >= shnum) {
        error = "section headers outside the file";
        return false;
    }
    // Reads sh_type, sh_offset and sh_size, returning the header position too so the caller can
    // read sh_name at its start.
    auto header = [&](uint16_t i) {
        uint64_t at = shoff + uint64_t{i} * shentsize;
        return std::make_pair(at, Section{file_.Get<uint32_t>(at + 4), file_.Get<uint64_t>(at + 24),
                                          file_.Get<uint64_t>(at + 32), true});
    };
    // The names table is bounds-checked before any name is read from it; other sections are
    // checked only when one of the five names is matched.
    Section names = header(shstrndx).second;
    if (!file_.Has(names.offset, names.size)) {
        error = "section names outside the file";
        return false;
    }
    for (uint16_t i = 0; i < shnum; ++i) {
        auto [at, sec] = header(i);
        // Any section of a packed relocation type marks the module, whatever its name.
        if (sec.type == kShtRelr || sec.type == kShtAndroidRelr || sec.type == kShtAndroidRel ||
            sec.type == kShtAndroidRela) {
            s.packed = true;
        }
        auto name = file_.String(names.offset, names.size, file_.Get<uint32_t>(at));
        if (!name) continue;
        Section* slot = *name == ".dynstr"     ? &s.dynstr
                        : *name == ".dynsym"   ? &s.dynsym
                        : *name == ".dynamic"  ? &s.dynamic
                        : *name == ".rela.dyn" ? &s.rela_dyn
                        : *name == ".rela.plt" ? &s.rela_plt
                                               : nullptr;
        // Unknown names are ignored and for a repeated name the first section wins.
        if (!slot || slot->present) continue;
        if (!file_.Has(sec.offset, sec.size)) {
            error = *name + " outside the file";
            return false;
        }
        *slot = sec;
    }
    // A .rela.dyn starting with the APS2 marker is also treated as packed, and ParseTables refuses
    // such a module.
    if (s.rela_dyn.present && s.rela_dyn.size >= 4 &&
        std::memcmp(file_.data + s.rela_dyn.offset, "APS2", 4) == 0) {
        s.packed = true;
    }
    return true;
}

bool ModuleParser::ReadSymbols(const Sections& s, std::string& error) {
    // Without both tables the module has no symbols, which is allowed; any symbol relocation then
    // fails the index check in ReadRelocations.
    if (!s.dynstr.present || !s.dynsym.present) return true;
    m_.symbols.reserve(s.dynsym.size / 24);
    // Entries are 24 bytes and a trailing partial entry is ignored: a 50-byte table yields entries
    // at 0 and 24 only.
    for (uint64_t at = s.dynsym.offset; at + 24 <= s.dynsym.offset + s.dynsym.size; at += 24) {
        LoadedModule::RawSym sym;
        auto name = file_.String(s.dynstr.offset, s.dynstr.size, file_.Get<uint32_t>(at));
        if (!name) {
            error = "symbol name outside .dynstr";
            return false;
        }
        sym.name = std::move(*name);
        // Offsets of st_info, st_shndx, st_value and st_size inside one 24-byte symbol entry.
        sym.info = file_.Get<uint8_t>(at + 4);
        sym.shndx = file_.Get<uint16_t>(at + 6);
        sym.value = file_.Get<uint64_t>(at + 8);
        sym.size = file_.Get<uint64_t>(at + 16);
        m_.symbols.push_back(std::move(sym));
    }
    return true;
}

bool ModuleParser::ReadRelocations(const Section& section, std::vector<LoadedModule::RawRela>& out,
                                   std::string& error) {
    if (!section.present) return true;
    out.reserve(section.size / 24);
    for (uint64_t at = section.offset; at + 24 <= section.offset + section.size; at += 24) {
        LoadedModule::RawRela r;
        // r_info holds the type in its low 32 bits and the symbol index in its high 32.
        uint64_t info = file_.Get<uint64_t>(at + 8);
        r.offset = file_.Get<uint64_t>(at);
        r.type = static_cast<uint32_t>(info);
        r.sym = static_cast<uint32_t>(info >> 32);
        r.addend = file_.Get<int64_t>(at + 16);
        // Any other type rejects the whole module rather than leaving a word unrelocated.
        if (r.type != kRelAbs64 && r.type != kRelGlobDat && r.type != kRelJumpSlot && r.type != kRelRelative) {
            char buf[64];
            std::snprintf(buf, sizeof(buf), "unsupported AArch64 reloc type %u", r.type);
            error = buf;
            return false;
        }
        // The 8-byte target must lie inside the image, which keeps the write in ApplyRelocation
        // inside the allocation.
        if (!InImage(r.offset, 8)) {
            error = "relocation target outside the image";
            return false;
        }
        if (r.type != kRelRelative && r.sym >= m_.symbols.size()) {
            error = "relocation symbol index outside .dynsym";
            return false;
        }
        out.push_back(r);
    }
    return true;
}

bool ModuleParser::ReadDynamic(const Sections& s, std::string& error) {
    // Entries are 16 bytes (tag, value) and the walk ends at DT_NULL or at the section end.
    if (!s.dynstr.present || !s.dynamic.present || s.dynamic.size < 16) return true;
    uint64_t array_addr = 0, array_size = 0;
    for (uint64_t at = s.dynamic.offset; at + 16 <= s.dynamic.offset + s.dynamic.size; at += 16) {
        int64_t tag = file_.Get<int64_t>(at);
        uint64_t val = file_.Get<uint64_t>(at + 8);
        if (tag == kDtNull) break;
        if (tag == kDtRelr || tag == kDtAndroidRelr || tag == kDtAndroidRel || tag == kDtAndroidRela) {
            error = "packed relocations (RELR or APS2), which this loader does not apply";
            return false;
        }
        if (tag == kDtNeeded || tag == kDtSoname) {
            auto text = file_.String(s.dynstr.offset, s.dynstr.size, val);
            if (!text) {
                error = "dynamic string outside .dynstr";
                return false;
            }
            if (tag == kDtNeeded) {
                m_.needed.push_back(std::move(*text));
            } else {
                // DT_SONAME replaces the file name that LoadModule set as the module name.
                m_.name = std::move(*text);
            }
        } else if (tag == kDtInit && val != 0) {
            if (!InImage(val, 4)) {
                error = "DT_INIT outside the image";
                return false;
            }
            m_.init = val;  // biased once the image exists
        } else if (tag == kDtInitArray) {
            array_addr = val;
        } else if (tag == kDtInitArraySz) {
            array_size = val;
        }
    }
    if (array_addr != 0 && array_size != 0) {
        if (!InImage(array_addr, array_size)) {
            error = "init array outside the image";
            return false;
        }
        // Only slots filled from the file or by its relocations can name an initialiser, so a
        // longer array is malformed; it would otherwise cost host memory by its declared size.
        if (array_size > file_.size) {
            error = "init array larger than the file";
            return false;
        }
        // One unbiased slot address per 8 bytes; bytes past the last whole slot are ignored.
        for (uint64_t i = 0; i < array_size / 8; ++i) m_.init_array.push_back(array_addr + 8 * i);
    }
    return true;
}

bool ModuleParser::ParseTables(std::string& error) {
    Sections s;
    // Symbols are read before relocations because ReadRelocations checks symbol indices against
    // the count read here.
    if (!ReadSections(s, error) || !ReadSymbols(s, error) || !ReadDynamic(s, error)) return false;
    if (s.packed) {
        error = "packed relocations (RELR or APS2), which this loader does not apply";
        return false;
    }
    if (!ReadRelocations(s.rela_dyn, m_.rela_dyn, error) || !ReadRelocations(s.rela_plt, m_.rela_plt, error)) {
        return false;
    }
    // Without a PT_PHDR segment the file offset of the program headers is taken as their address
    // and must still fall inside the image.
    uint64_t phdr_vaddr = file_.Get<uint64_t>(32);  // e_phoff, unless a PT_PHDR says otherwise
    for (const auto& seg : m_.segments) {
        if (seg.p_type == kPtPhdr) {
            phdr_vaddr = seg.p_vaddr;
            break;
        }
    }
    if (!InImage(phdr_vaddr, uint64_t{m_.phnum} * m_.phentsize)) {
        error = "program headers not inside a loaded segment";
        return false;
    }
    m_.phdr = phdr_vaddr;  // biased once the image exists
    return true;
}

// Each segment's destination pages are populated in one call first: faulting a big image in
// page by page is what loading would otherwise spend most of its time on. Only those pages:
// memory beyond a segment's file contents stays untouched until the guest uses it, so a
// small file that declares gigabytes of zero-filled memory cannot make the host commit them.
bool ModuleParser::CopySegments(const MappedFile& file) const {
    // The host page size is queried once and kept for every later load.
    static const uint64_t s_page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    for (const auto& seg : m_.segments) {
        if (seg.p_type != kPtLoad || seg.p_filesz == 0) continue;
        uint64_t start = m_.bias + seg.p_vaddr;
        uint64_t first_page = AlignDown(start, s_page);
        // The result of madvise is not checked; if it fails, ReadAt simply faults the pages in as
        // it writes.
        madvise(reinterpret_cast<void*>(first_page), AlignUp(start + seg.p_filesz, s_page) - first_page,
                MADV_POPULATE_WRITE);
        // Only p_filesz bytes are written; the part up to p_memsz is left as the fresh allocation
        // gave it.
        if (!file.ReadAt(seg.p_offset, reinterpret_cast<void*>(start), seg.p_filesz)) return false;
    }
    return true;
}

void ModuleParser::CollectExports() {
    for (const auto& sym : m_.symbols) {
        // Undefined symbols (section index 0) and unnamed ones are not exports.
        if (sym.shndx == 0 || sym.name.empty()) continue;
        // A weak symbol never replaces an earlier entry, while a later non-weak one replaces an
        // earlier weak or non-weak one.
        if (IsWeak(sym) && m_.exports.count(sym.name)) continue;
        m_.exports[sym.name] = m_.bias + sym.value;
    }
}

std::string Sha256Hex(const uint8_t* digest) {
    // Two lowercase digits per byte, high nibble first: byte 0xA5 becomes "a5", giving 64
    // characters for the 32-byte digest.
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < 32; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 15]);
    }
    return hex;
}

}  // namespace

ElfLoader::ElfLoader(CpuRuntime& runtime) : runtime(runtime) {}

ElfLoader::~ElfLoader() {
    // Images and data placeholders are freed here; call stubs stay with the runtime, which owns
    // the SVC table.
    for (auto& m : modules) VirtualFree(reinterpret_cast<void*>(m.base), 0, MEM_RELEASE);
    for (auto& [name, page] : unresolved_data) VirtualFree(reinterpret_cast<void*>(page), 0, MEM_RELEASE);
}

uint64_t ElfLoader::RegisterHostFunction(const std::string& name, HostFunction fn) {
    // A later registration under the same name replaces the earlier address in host_symbols.
    uint64_t stub = runtime.AllocateSvcStub(name, std::move(fn));
    host_symbols[name] = stub;
    return stub;
}

void ElfLoader::RegisterHostAddress(const std::string& name, uint64_t address) { host_symbols[name] = address; }

void ElfLoader::RegisterHostData(const std::string& name, const void* pointer) {
    host_symbols[name] = reinterpret_cast<uint64_t>(pointer);
}

void ElfLoader::RegisterHostLibrary(const std::string& name) { host_libraries.insert(name); }

std::string ElfLoader::ComputeFileSha256(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Every failure, from opening the file onwards, returns an empty string, which LoadModule
    // stores as the module's hash.
    if (BCryptOpenAlgorithmProvider(&alg, L"SHA256", nullptr, 0) != 0) return {};
    if (BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
        BCryptCloseAlgorithmProvider(alg, 0);
        return {};
    }
    std::vector<char> piece(65536);
    // The final short read sets the stream's fail state and ends the loop, but gcount still
    // reports its bytes, so they are hashed.
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        std::streamsize n = in.gcount();
        if (n > 0) BCryptHashData(hash, reinterpret_cast<const uint8_t*>(piece.data()), static_cast<uint32_t>(n), 0);
    }
    uint8_t digest[32] = {};
    NTSTATUS status = BCryptFinishHash(hash, digest, sizeof(digest), 0);
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(alg, 0);
    return status == 0 ? Sha256Hex(digest) : std::string();
}

LoadedModule* ElfLoader::LoadModule(const std::filesystem::path& path) {
    const std::string shown = path.string();
    MappedFile mapped(path);
    if (!mapped.ok()) {
        std::fprintf(stderr, "[ELF] Failed to open %s\n", shown.c_str());
        return nullptr;
    }
    FileView file = mapped.view();
    // Too short for an ELF64 header: refused without a message.
    if (file.size < 64) return nullptr;
    // Checks the ELF magic, the 64-bit class byte and the AArch64 machine number at offset 18.
    if (file.Get<uint32_t>(0) != 0x464C457F || file.data[4] != 2 || file.Get<uint16_t>(18) != 183) {
        std::fprintf(stderr, "[ELF] Not an AArch64 ELF64: %s\n", shown.c_str());
        return nullptr;
    }
    LoadedModule m;
    m.path = shown;
    m.name = path.filename().string();

    ModuleParser parser(file, m);
    std::string error;
    // A parse error with an empty message was one of the silent refusals in ParseHeaders, so
    // nothing is printed for it.
    if (!parser.ParseHeaders(error) || !parser.ParseTables(error)) {
        if (!error.empty()) std::fprintf(stderr, "[ELF] Malformed library (%s): %s\n", error.c_str(), shown.c_str());
        return nullptr;
    }

    m.base = reinterpret_cast<uint64_t>(VirtualAlloc(nullptr, m.size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!m.base) {
        std::fprintf(stderr, "[ELF] VirtualAlloc failed (%llu bytes) for %s\n", static_cast<unsigned long long>(m.size),
                     shown.c_str());
        return nullptr;
    }
    // A hint only; its result is ignored.
    madvise(reinterpret_cast<void*>(m.base), m.size, MADV_HUGEPAGE);
    // Example: with min_vaddr 0x10000 and base B, bias is B - 0x10000, so vaddr 0x10000 lands at
    // B; phdr, init and init array slots are moved by the same amount.
    m.bias = m.base - m.min_vaddr;
    m.phdr += m.bias;
    if (m.init) m.init += m.bias;
    for (auto& slot : m.init_array) slot += m.bias;
    // On failure the image is released and the module is not added, so no later lookup sees it.
    if (!parser.CopySegments(mapped)) {
        std::fprintf(stderr, "[ELF] Malformed library (a segment could not be read): %s\n", shown.c_str());
        VirtualFree(reinterpret_cast<void*>(m.base), 0, MEM_RELEASE);
        return nullptr;
    }
    parser.CollectExports();
    // The file is opened a second time to hash it.
    m.sha256 = ComputeFileSha256(path);
    modules.push_back(std::move(m));
    return &modules.back();
}

uint64_t ElfLoader::ResolveSymbol(const std::string& name, bool weak, std::vector<std::string>* unresolved,
                                  std::optional<uint64_t> data_size) {
    // Lookup order: host symbols, then exports of modules in load order, then (for non-weak names
    // only) a placeholder already bound for that name.
    if (auto it = host_symbols.find(name); it != host_symbols.end()) return it->second;
    for (const auto& m : modules) {
        if (auto it = m.exports.find(name); it != m.exports.end()) return it->second;
    }
    if (weak) return 0;
    // Data and call placeholders are kept in separate maps, so one name imported both ways gets
    // one of each.
    auto& bound = data_size ? unresolved_data : unresolved_stubs;
    if (auto it = bound.find(name); it != bound.end()) return it->second;
    // A name is added to the caller's list only when its placeholder is first created, so each
    // missing name appears once.
    if (unresolved) unresolved->push_back(name);
    return data_size ? UnresolvedDataPage(name, *data_size) : UnresolvedCallStub(name);
}

// Zero in both result registers, so that a missing maths function does not hand its own
// argument back; the name is logged at the first call, not at every one of a game's frames.
uint64_t ElfLoader::UnresolvedCallStub(const std::string& name) {
    // The flag is shared so that every copy of the std::function sees the same logged state;
    // exchange returns the old value, so only the first call prints.
    auto logged = std::make_shared<std::atomic<bool>>(false);
    uint64_t stub = runtime.AllocateSvcStub("UNRESOLVED:" + name, [name, logged](CpuContext& ctx) {
        if (!logged->exchange(true)) {
            std::fprintf(stderr, "[UNRESOLVED SYMBOL CALL] %s (LR=0x%016" PRIx64 " X0=0x%" PRIx64 " X1=0x%" PRIx64
                         " X2=0x%" PRIx64 ")\n",
                         name.c_str(), ctx.GetLR(), ctx.GetX(0), ctx.GetX(1), ctx.GetX(2));
            std::fflush(stderr);
        }
        ctx.SetX(0, 0);
        ctx.SetV(0, {0, 0});
    });
    unresolved_stubs[name] = stub;
    return stub;
}

// A missing vtable or typeinfo read as zeros fails visibly in the guest; bound to code bytes
// it would be read as garbage.
uint64_t ElfLoader::UnresolvedDataPage(const std::string& name, uint64_t size) {
    // At least one page: size 0 becomes 4096 and size 5000 becomes 8192.
    uint64_t bytes = AlignUp(std::max<uint64_t>(size, 1), 4096);
    auto page = reinterpret_cast<uint64_t>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!page) {
        // A size no page can have comes from a malformed symbol table: the import stays null
        // rather than bringing the host down.
        std::fprintf(stderr, "[ELF] Unresolved data import %s of %" PRIu64 " bytes bound to null: no page that large\n",
                     name.c_str(), size);
        // Zero is stored so later imports of the same name resolve to null without a new
        // allocation or message.
        unresolved_data[name] = 0;
        return 0;
    }
    std::fprintf(stderr, "[ELF] Unresolved data import %s bound to a zero-filled page at 0x%016" PRIx64 "\n",
                 name.c_str(), page);
    unresolved_data[name] = page;
    return page;
}

void ElfLoader::ApplyRelocation(const LoadedModule& m, const LoadedModule::RawRela& r,
                                std::vector<std::string>& unresolved) {
    // The parser let only the four known types through, with their symbol indices checked.
    uint64_t value = static_cast<uint64_t>(r.addend);
    // Relative relocations use only bias plus addend; all other types add the symbol's address to
    // the addend.
    if (r.type == kRelRelative) {
        value += m.bias;
    } else {
        const auto& sym = m.symbols[r.sym];
        // An unnamed symbol is resolved inside this module as bias plus its value, without any
        // lookup.
        value += sym.name.empty() ? m.bias + sym.value
                                  : ResolveSymbol(sym.name, IsWeak(sym), &unresolved,
                                                  IsDataImport(sym) ? std::optional(sym.size) : std::nullopt);
    }
    // memcpy writes the 8 bytes whatever the target's alignment; ReadRelocations already checked
    // the range.
    std::memcpy(reinterpret_cast<void*>(m.bias + r.offset), &value, sizeof(value));
}

bool ElfLoader::IsLoadedLibrary(const std::string& name) const {
    if (host_libraries.count(name)) return true;
    return std::any_of(modules.begin(), modules.end(), [&](const LoadedModule& m) {
        // A needed name matches a host library, a module's soname or the file name of a module's
        // path.
        return m.name == name || std::filesystem::path(m.path).filename() == name;
    });
}

size_t ElfLoader::ApplyRelocations(std::vector<std::string>* unresolved) {
    std::vector<std::string> names;
    std::string missing;
    std::string not_defined;  // imports found nowhere in modules that need a library the host stands in for
    for (auto& m : modules) {
        // Each module is relocated at most once, so calling this again after loading more modules
        // only handles the new ones.
        if (m.relocated) continue;
        m.relocated = true;
        // names is shared across modules; first_name marks where this module's unresolved names
        // start so the report can attribute them.
        const size_t first_name = names.size();
        for (const auto& r : m.rela_dyn) ApplyRelocation(m, r, names);
        for (const auto& r : m.rela_plt) ApplyRelocation(m, r, names);
        std::string stood_in;
        for (const auto& needed : m.needed) {
            if (host_libraries.count(needed)) stood_in += (stood_in.empty() ? "" : ", ") + needed;
            if (!IsLoadedLibrary(needed)) missing += (missing.empty() ? "" : ", ") + needed + " (needed by " + m.name + ")";
        }
        if (stood_in.empty() || names.size() == first_name) continue;
        std::string list;
        for (size_t i = first_name; i < names.size(); ++i) list += (list.empty() ? "" : ", ") + names[i];
        not_defined += (not_defined.empty() ? "" : "; ") + list + " (" + m.name + ", which needs " + stood_in + ")";
    }
    if (!missing.empty()) std::fprintf(stderr, "[ELF] Needed libraries not loaded: %s\n", missing.c_str());
    if (!not_defined.empty()) {
        std::fprintf(stderr, "[ELF] Imports the host's stand-in libraries do not define: %s\n", not_defined.c_str());
    }
    // The caller's vector is replaced, not appended to, and the count covers only modules
    // relocated in this call.
    if (unresolved) *unresolved = names;
    return names.size();
}

// A module is marked before its initialisers run, so one that loads and initialises further
// libraries from an initialiser does not run its own twice.
void ElfLoader::RunInitArrays() {
    // Creates the calling thread's guest state before the first CallGuest.
    runtime.EnsureThreadInit();
    // By index: an initialiser may load further modules, which a deque iterator would not survive.
    for (size_t i = 0; i < modules.size(); ++i) {
        LoadedModule& m = modules[i];
        if (m.initialised) continue;
        m.initialised = true;
        // DT_INIT runs first, then each init array slot in order.
        if (m.init) runtime.CallGuest(m.init);
        for (uint64_t slot : m.init_array) {
            uint64_t fn;
            // The slot is read now, after relocation could have filled it; zero and all-ones slots
            // are skipped.
            std::memcpy(&fn, reinterpret_cast<const void*>(slot), sizeof(fn));
            if (fn != 0 && fn != ~uint64_t{0}) runtime.CallGuest(fn);
        }
    }
}

// Module exports are searched before host symbols here, the reverse of ResolveSymbol's order.
uint64_t ElfLoader::FindExport(const std::string& name) const {
    for (const auto& m : modules) {
        if (auto it = m.exports.find(name); it != m.exports.end()) return it->second;
    }
    return FindHostSymbol(name);
}

uint64_t ElfLoader::FindHostSymbol(const std::string& name) const {
    auto it = host_symbols.find(name);
    return it == host_symbols.end() ? 0 : it->second;
}

const LoadedModule* ElfLoader::FindModuleByAddress(uint64_t address) const {
    for (const auto& m : modules) {
        // The first module whose [base, base + size) range holds the address is returned; null
        // when none does.
        if (m.base <= address && address < m.base + m.size) return &m;
    }
    return nullptr;
}
