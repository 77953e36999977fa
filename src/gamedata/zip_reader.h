#pragma once
// The program's own ZIP reader: end record found backwards with the exact comment length,
// a bounds-checked central directory, local header checks, stored and raw-deflate entries.
// Sizes are 32-bit (no ZIP64), one disk, no encryption. Every size an archive declares is
// checked against what is really there before anything is allocated; nothing throws.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Raw deflate (no zlib header) into out, which ends up exactly expected_size bytes long.
// False for corrupt data, for data that inflates to more or fewer bytes than expected, and
// for an expected size beyond what deflate can make of the input.
bool InflateRaw(const uint8_t* data, size_t size, std::vector<uint8_t>& out, uint64_t expected_size);

// The most bytes deflate can produce from compressed_size bytes (its best ratio is about
// 1032:1); a declared size above it marks a corrupt entry.
uint64_t MaxInflatedSize(uint64_t compressed_size);

// The words an archive's user shows for the ways opening it can fail.
struct ZipMessages {
    std::string cannot_open;
    std::string too_small;
    std::string no_end_record;
    std::string directory_out_of_bounds;
    std::string directory_unreadable;
};

struct ZipEntry {
    std::string name;  // as stored, unchecked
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

    // The central directory's entries in order; the walk stops quietly at a damaged header.
    const std::vector<ZipEntry>& entries() const { return entries_; }
    uint64_t size() const { return size_; }

    // The entry's whole content, checked against the directory's sizes and CRC-32.
    ZipEntryError ReadEntry(const ZipEntry& entry, std::vector<uint8_t>& out) const;

    // Where the entry's data begins, after its local header is checked and the data found to
    // lie inside the archive.
    ZipEntryError LocateEntry(const ZipEntry& entry, uint64_t& data_offset) const;

private:
    bool ReadAt(uint64_t offset, void* out, size_t size) const;
    bool Open(const ZipMessages& messages, std::string& message);

    std::shared_ptr<FILE> file_;
    const uint8_t* buffer_ = nullptr;
    uint64_t base_ = 0;  // where the archive begins in the file
    uint64_t size_ = 0;
    std::vector<ZipEntry> entries_;
};

// How ExtractZipEntries names and takes entries. The hooks may rewrite the name and return
// false to pass the entry over.
struct ZipExtractRules {
    std::function<bool(std::string&)> strip_prefix;  // before leading slashes are dropped
    std::function<bool(std::string&)> map_name;      // after the name checks
    std::string write_last;        // a name (after mapping) written only after all the others
    bool write_failure_ends = false;  // a file that cannot be written ends the extraction
};

struct ZipExtractResult {
    uint64_t written = 0;
    uint64_t skipped = 0;     // file entries not written: unsafe names, damaged data, write errors
    std::string write_error;  // with write_failure_ends: the file that could not be written
    std::string write_error_name;      // its name as taken from the archive
    bool write_error_on_open = false;  // it could not be created (else writing it failed)
};

// Takes every file entry through the path rules into dest (created when missing): backslashes
// become slashes, folder entries are passed over, leading slashes dropped, names with "..",
// a colon or a control byte refused, and the target must lie inside dest component by
// component once links are resolved, so a link planted in dest lets nothing out. False only
// when write_failure_ends stopped it.
bool ExtractZipEntries(const ZipArchive& archive, const std::filesystem::path& dest, const ZipExtractRules& rules,
                       ZipExtractResult& result);

// Whether the weakly canonical path lies at or below the weakly canonical folder, compared
// component by component ("/u/doc_backup/x" is not inside "/u/doc").
bool PathIsInside(const std::filesystem::path& path, const std::filesystem::path& folder);
