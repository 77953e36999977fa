#pragma once
// The program's own ZIP writer: the archive is built in memory, each file raw-deflated or
// stored when deflate does not make it smaller.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CdEntry {
    std::string name;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint32_t local_header_offset = 0;
};

class ZipWriter {
public:
    // Appends one file. False, with the archive unchanged, when the format cannot describe it
    // (a 65536th entry, a name over 65535 bytes, sizes or offsets beyond 4 GiB).
    bool AddFile(const std::string& name, const uint8_t* data, size_t size, std::string& message);
    // Room for an archive of about this size (a hint; sizes the format cannot hold are ignored).
    void Reserve(uint64_t bytes);
    // Appends the central directory and the end record and hands the archive over; the
    // writer is empty again afterwards.
    std::vector<uint8_t> Finish();

    const std::vector<CdEntry>& entries() const { return entries_; }

private:
    std::vector<uint8_t> bytes_;
    std::vector<CdEntry> entries_;
    uint64_t directory_size_ = 22;  // central directory and end record still to be written
};
