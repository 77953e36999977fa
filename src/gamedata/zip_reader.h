#pragma once
// The program's own ZIP reader: end record found backwards with the exact comment length,
// ZIP64 end records and sizes, a bounds-checked central directory, local header checks,
// stored and raw-deflate entries streamed in pieces. One disk, no encryption. Every size an
// archive declares is checked against what is really there before anything is allocated or
// written; nothing throws.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MadeFolders;
class ReplacementSet;

// Receives an entry's content in pieces; false stops the entry (the receiver failed).
using ByteSink = std::function<bool(const uint8_t* data, size_t size)>;

// The most bytes deflate can produce from compressed_size bytes (its best ratio is about
// 1032:1), saturated; a declared size above it marks a corrupt entry.
uint64_t MaxInflatedSize(uint64_t compressed_size);

// The largest central directory an archive may have: a bigger one is refused before anything
// of it is read (its entries alone would take more than 70 MB).
constexpr uint64_t kMaxZipDirectoryBytes = uint64_t{64} << 20;

// The words an archive's user shows for the ways opening it can fail.
struct ZipMessages {
    std::string cannot_open;
    std::string too_small;
    std::string no_end_record;
    std::string directory_out_of_bounds;
    std::string directory_unreadable;
};

struct ZipEntry {
    std::string_view name;  // as stored, unchecked; it lies in its archive, valid while that lives
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint64_t local_header_offset = 0;
};

// Why an entry's data could not be had.
enum class ZipEntryError {
    None,
    LocalHeader,        // local header unreadable or its signature wrong
    PayloadBounds,      // data runs past the end of the archive
    ReadFailed,         // the bytes could not be read
    Corrupt,            // inflate failed, sizes or CRC-32 unlike the directory's
    UnsupportedMethod,  // neither stored nor deflated
    SinkFailed,         // the receiver of the content refused a piece
};

class ZipArchive {
public:
    // Opens an archive file: only its tail, its central directory and, later, the entries
    // asked for are read. False with the matching words of messages.
    bool OpenFile(const std::filesystem::path& path, const ZipMessages& messages, std::string& message);
    // Opens the archive stored whole inside a file at [offset, offset + size), such as an
    // archive stored uncompressed inside another one, without reading it into memory.
    bool OpenFileRange(const std::filesystem::path& path, uint64_t offset, uint64_t size, const ZipMessages& messages,
                       std::string& message);
    // Opens an archive held in memory; the bytes must outlive the archive.
    bool OpenBuffer(const uint8_t* data, size_t size, const ZipMessages& messages, std::string& message);

    // The central directory's entries in order. Opening fails when the directory ends before
    // the entries its end record counts, holds more than it counts (but for a count kept in
    // 16 bits or stopped at 0xFFFF), or is larger than kMaxZipDirectoryBytes.
    const std::vector<ZipEntry>& entries() const { return entries_; }
    uint64_t size() const { return size_; }

    // The entry's content handed to sink in pieces of at most a few hundred KiB, whatever
    // size the entry declares. Corrupt as soon as it inflates past its declared size, and at
    // the end when its size or CRC-32 differ from the directory's: a receiver writing a file
    // must keep it only when the result is None.
    ZipEntryError StreamEntry(const ZipEntry& entry, const ByteSink& sink) const;
    // The same for an entry already located; PayloadBounds when its data at data_offset does
    // not lie inside the archive.
    ZipEntryError StreamLocatedEntry(const ZipEntry& entry, uint64_t data_offset, const ByteSink& sink) const;

    // Where the entry's data begins, after its local header is checked and the data found to
    // lie inside the archive.
    ZipEntryError LocateEntry(const ZipEntry& entry, uint64_t& data_offset) const;
    // LocateEntry, then what the directory alone tells of damage: a method other than stored
    // or deflated, sizes no such data can have. None leaves only the data to be checked.
    ZipEntryError CheckEntry(const ZipEntry& entry, uint64_t& data_offset) const;

private:
    struct File;
    bool OpenRange(int fd, uint64_t offset, uint64_t size, const ZipMessages& messages, std::string& message);
    bool ReadAt(uint64_t offset, void* out, size_t size) const;
    bool DataInBounds(const ZipEntry& entry, uint64_t data_offset) const;
    bool Open(const ZipMessages& messages, std::string& message);
    bool ReadDirectory(uint64_t offset, uint64_t size, uint64_t total, const ZipMessages& messages,
                       std::string& message);
    bool ReadZip64End(uint64_t end_offset, uint64_t& total, uint64_t& dir_size, uint64_t& dir_offset) const;

    std::shared_ptr<File> file_;
    const uint8_t* buffer_ = nullptr;
    uint64_t base_ = 0;  // where the archive begins in the file
    uint64_t size_ = 0;
    std::vector<ZipEntry> entries_;
    std::unique_ptr<char[]> names_;  // every entry's name, one after the other
};

// How an extraction names entries. The hooks may rewrite the name and return false to pass
// the entry over.
struct ZipExtractRules {
    std::function<bool(std::string&)> strip_prefix;  // before leading slashes are dropped
    std::function<bool(std::string&)> map_name;      // after the name checks
    std::string write_last;  // a name (after mapping) written only after all the others, and
                             // only when no entry was damaged: it marks a complete extraction
};

// Why an extraction stopped before its end.
enum class ZipExtractFailure {
    None,
    WriteFailed,  // a file (or the destination folder) could not be written
    NoSpace,      // the declared sizes do not fit in the destination's free space
    Overlap,      // two entries share data: a corrupt or hostile archive
    SameFile,     // two entries name one file where letter case makes no difference
    NameRefused,  // an entry's name is one the destination's file system cannot take
};

struct ZipExtractResult {
    uint64_t written = 0;
    // File entries passed over: unsafe names, names of the program's own files, damaged data,
    // below another's file.
    uint64_t skipped = 0;
    // The file entries whose data is damaged, by the name they are stored under (it lies in the
    // archive): outside the archive, behind a broken local header, unreadable, of an unknown
    // method, of sizes it cannot have, or inflating or checksumming unlike the directory says.
    std::vector<std::string_view> damaged;
    ZipExtractFailure failure = ZipExtractFailure::None;
    std::string failed_path;      // WriteFailed: the file or folder that could not be written
    std::string failed_name;      // WriteFailed: its entry's name as taken; Overlap, SameFile: both names;
                                  // NameRefused: the entry's name as stored
    bool failed_on_open = false;  // WriteFailed: it could not be created (else writing it failed)
    std::string reason;           // WriteFailed: the system's words
    uint64_t needed = 0;          // NoSpace: bytes the entries need beyond the files they replace
    uint64_t available = 0;       // NoSpace: bytes free
    int name_error = 0;           // NameRefused: ENAMETOOLONG, or the error a character is refused with
};

// The extraction of an archive's file entries into a folder, settled in full before anything
// is written, then written in one pass.
//
// Planning takes every file entry through the path rules: backslashes become slashes, folder
// entries are passed over, leading slashes dropped, names with "..", a colon or a control byte
// refused, and so are names with a component that carries the mark of the program's own files
// (the clean-up would act on them); the target must lie inside dest component by component
// once links are resolved, so a link planted in dest lets nothing out. A name with a component
// the file system holding dest cannot take (too long for it, or with a character it refuses)
// refuses the archive (NameRefused). Names are compared as the file system holding dest
// compares them (letter_case.h). An entry whose folder would be another entry's file is passed
// over; of entries naming one file the last is taken. Entries the directory or their local
// header show damaged are passed over and named. The archive is
// refused when something in dest stands in an entry's way (a folder where its file goes, a
// non-folder where one of its folders goes: WriteFailed with the system's words), when
// entries share data, when two spellings name one file (in a dest that ignores letter case),
// or when the declared sizes exceed the free space.
//
// Writing streams each planned file beside its target. In place, each file then replaces its
// target, and the folders made that are left empty go at the end; into a set, each file is
// written durably and left in the set, to take its place with the others when the caller
// commits it, and the folders made go with the set. Entries whose data proves damaged are
// passed over and named (and then the write_last entry is left out); the first file that
// cannot be written ends the extraction, keeping what was written before it.
class ZipExtraction {
public:
    explicit ZipExtraction(ReplacementSet* set = nullptr);
    ZipExtraction(const ZipExtraction&) = delete;
    ZipExtraction& operator=(const ZipExtraction&) = delete;
    ~ZipExtraction();

    // Makes dest when missing; false when the archive is refused (result.failure). The archive
    // must outlive the extraction. The space check counts reserved bytes besides the files:
    // what other writes take in dest's file system before them.
    bool Plan(const ZipArchive& archive, const std::filesystem::path& dest, const ZipExtractRules& rules,
              ZipExtractResult& result, uint64_t reserved = 0);
    // False when a file could not be written (result.failure).
    bool Write(ZipExtractResult& result);
    // What the planned files take in dest, once in place, beyond what the files they replace took.
    uint64_t Growth() const { return SpaceNeeded(true); }

private:
    // An entry that passed the path rules, with where it goes: dest_ + "/" + its name as taken.
    struct Planned {
        uint32_t entry = 0;    // in the archive's entries
        uint32_t name_at = 0;  // its name as taken, in names_
        uint32_t name_size = 0;
        bool last = false;           // rules.write_last
        bool dropped = false;        // passed over once the names are settled
        uint64_t data_offset = 0;
        uint64_t replaced_size = 0;  // of the regular file at the target now
    };

    std::string_view Name(const Planned& p) const { return std::string_view(names_).substr(p.name_at, p.name_size); }
    const ZipEntry& Entry(const Planned& p) const { return archive_->entries()[p.entry]; }
    std::string Target(const Planned& p) const;
    class SortedKeys;
    bool TakeEntries(const ZipExtractRules& rules, const std::filesystem::path& dest, ZipExtractResult& result);
    void DropDamaged(ZipExtractResult& result);
    bool SettleNames(const std::string& last, const std::filesystem::path& dest, ZipExtractResult& result);
    bool DropRepeatedNames(const SortedKeys& keys, ZipExtractResult& result);
    void DropEntriesUnderFiles(const SortedKeys& keys, ZipExtractResult& result);
    bool FindSharedData(ZipExtractResult& result) const;
    uint64_t SpaceNeeded(bool replaced_freed) const;

    ReplacementSet* set_;
    std::unique_ptr<MadeFolders> own_folders_;
    MadeFolders* folders_;
    const ZipArchive* archive_ = nullptr;
    std::string dest_;   // canonical
    std::string names_;  // the planned entries' names as taken, one after the other
    std::vector<Planned> planned_;
};

// Plans and writes an extraction in place: the resource unpack and the update staging.
bool ExtractZipEntries(const ZipArchive& archive, const std::filesystem::path& dest, const ZipExtractRules& rules,
                       ZipExtractResult& result);

// The failure of an extraction in words: "could not write <path> (<reason>)", "not enough
// free space in <dest> (... MB needed, ... MB free)", "entries share the same data (<a>, <b>)",
// "entries name the same file where letter case makes no difference (<a>, <b>)", "<name> is too
// long for this folder", "<name> holds a character this folder does not take (<reason>)".
std::string DescribeExtractFailure(const ZipExtractResult& result, const std::filesystem::path& dest);
// The damaged entries' names, joined by ", ": the first few, then how many more.
std::string DescribeDamagedEntries(const ZipExtractResult& result);

// Whether entries, written whole into folder beside nothing they replace, fit in its free
// space; when not, result tells by how much (NoSpace).
bool EntriesFitIn(const std::filesystem::path& folder, const std::vector<const ZipEntry*>& entries,
                  ZipExtractResult& result);

// What a file of bytes takes on disk, counted in 4 KiB blocks; a sum of sizes that stops at the
// largest value instead of wrapping round to a small one; bytes in megabytes ("1.8 MB").
uint64_t RoundToBlocks(uint64_t bytes);
uint64_t SaturatingAdd(uint64_t a, uint64_t b);
std::string Megabytes(uint64_t bytes);

// Whether needed bytes fit in folder's free space; when not, result tells by how much (NoSpace).
bool FitsIn(const std::filesystem::path& folder, uint64_t needed, ZipExtractResult& result);

// The bytes free for an unprivileged writer in the file system holding folder; nothing when
// it cannot be told.
std::optional<uint64_t> FreeSpaceIn(const std::filesystem::path& folder);
// Replaces the free-space answer in this process, for tests; an empty function restores it.
void SetFreeSpaceProbeForTesting(std::function<std::optional<uint64_t>(const std::filesystem::path&)> probe);

// Whether the weakly canonical path lies at or below the weakly canonical folder, compared
// component by component ("/u/doc_backup/x" is not inside "/u/doc").
bool PathIsInside(const std::filesystem::path& path, const std::filesystem::path& folder);
