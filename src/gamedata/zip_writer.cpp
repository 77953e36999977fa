/*
 * Builds a ZIP archive in memory. AddFile takes each file's CRC-32, raw-deflates it, keeps the
 * plain bytes when deflating fails or does not shrink them, and appends a local header and the
 * payload to bytes_, recording a CdEntry. Finish then writes one central record per entry and the
 * end record, returns the buffer and resets the writer. directory_size_ tracks what the directory
 * and end record will take, so AddFile refuses an entry before writing it if any offset or size
 * would pass 32 bits.
 */
#include "gamedata/zip_writer.h"

#include <zlib.h>

#include <cstdint>
#include <limits>
#include <new>

namespace {

// Every size and offset field is 32 bits, and the end record counts entries in 16 bits.
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
constexpr size_t kMaxEntries = 0xFFFF;

void WriteLe16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void WriteLe32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// From "version needed" to the name length: the same in the local and the central header.
void WriteSharedFields(std::vector<uint8_t>& bytes, const CdEntry& e) {
    WriteLe16(bytes, 20);  // version needed to extract
    WriteLe16(bytes, 0);   // flags
    WriteLe16(bytes, e.method);
    WriteLe16(bytes, 0);  // time
    WriteLe16(bytes, 0);  // date
    WriteLe32(bytes, e.crc32);
    WriteLe32(bytes, e.compressed_size);
    WriteLe32(bytes, e.uncompressed_size);
    WriteLe16(bytes, static_cast<uint16_t>(e.name.size()));
}

// Raw deflate at the default level; empty when the stream cannot be set up or did not end.
std::vector<uint8_t> DeflateRaw(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    z_stream stream{};
    // Window bits of -15 select raw deflate, with no zlib header or trailer, as ZIP method 8
    // expects; a size over 32 bits could not be handed over in avail_in.
    if (size > kMax32 || deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return out;
    }
    // deflateBound is the worst case for this input, so a single Z_FINISH call can end the stream;
    // if it does not, the output is emptied and the caller stores the file.
    out.resize(deflateBound(&stream, static_cast<uLong>(size)) + 16);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(status == Z_STREAM_END ? stream.total_out : 0);
    deflateEnd(&stream);
    return out;
}

}  // namespace

bool ZipWriter::AddFile(const std::string& name, const uint8_t* data, size_t size, std::string& message) {
    if (entries_.size() >= kMaxEntries) {
        message = "Too many save files for one zip archive (the format holds at most 65535).";
        return false;
    }
    if (name.size() > 0xFFFF || size > kMax32) {
        message = "Save file too large for a zip archive: " + name;
        return false;
    }
    CdEntry entry;
    entry.name = name;
    entry.crc32 = static_cast<uint32_t>(crc32_z(0L, data, size));
    entry.uncompressed_size = static_cast<uint32_t>(size);
    std::vector<uint8_t> packed = size > 0 ? DeflateRaw(data, size) : std::vector<uint8_t>();
    // A payload that deflates to its own size or more is stored instead, since deflating it would
    // not save space.
    const bool deflated = !packed.empty() && packed.size() < size;
    entry.method = deflated ? 8 : 0;
    const uint8_t* payload = deflated ? packed.data() : data;
    const size_t payload_size = deflated ? packed.size() : size;
    entry.compressed_size = static_cast<uint32_t>(payload_size);
    // The header, this file and the central directory still to come must stay within 32 bits.
    const uint64_t directory = directory_size_ + 46 + name.size();
    if (bytes_.size() + 30 + name.size() + payload_size + directory > kMax32) {
        message = "Save data too large for a zip archive (over 4 GiB).";
        return false;
    }
    entry.local_header_offset = static_cast<uint32_t>(bytes_.size());
    WriteLe32(bytes_, 0x04034B50);
    WriteSharedFields(bytes_, entry);
    WriteLe16(bytes_, 0);  // extra field length
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    bytes_.insert(bytes_.end(), payload, payload + payload_size);
    entries_.push_back(std::move(entry));
    // This is updated only after the entry is written, so a refused entry leaves the running total
    // as it was.
    directory_size_ = directory;
    return true;
}

void ZipWriter::Reserve(uint64_t bytes) {
    if (bytes > kMax32) return;
    try {
        bytes_.reserve(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
        // only a hint: the archive still grows as it is written
    }
}

std::vector<uint8_t> ZipWriter::Finish() {
    // This offset fits in 32 bits because AddFile kept the bytes plus the whole directory within
    // kMax32.
    const auto directory_offset = static_cast<uint32_t>(bytes_.size());
    for (const CdEntry& e : entries_) {
        WriteLe32(bytes_, 0x02014B50);
        WriteLe16(bytes_, 20);  // version made by
        WriteSharedFields(bytes_, e);
        for (int i = 0; i < 4; ++i) WriteLe16(bytes_, 0);  // extra, comment, disk, internal attributes
        WriteLe32(bytes_, 0);                              // external attributes
        WriteLe32(bytes_, e.local_header_offset);
        bytes_.insert(bytes_.end(), e.name.begin(), e.name.end());
    }
    const auto directory_size = static_cast<uint32_t>(bytes_.size() - directory_offset);
    WriteLe32(bytes_, 0x06054B50);
    // Disk numbers are 0 and both entry counts match: the archive is a single disk.
    WriteLe16(bytes_, 0);
    WriteLe16(bytes_, 0);
    WriteLe16(bytes_, static_cast<uint16_t>(entries_.size()));
    WriteLe16(bytes_, static_cast<uint16_t>(entries_.size()));
    WriteLe32(bytes_, directory_size);
    WriteLe32(bytes_, directory_offset);
    WriteLe16(bytes_, 0);
    // The moved-from vector is left in an unspecified state, so clear() makes it empty; 22 is the
    // size of the end record alone.
    std::vector<uint8_t> archive = std::move(bytes_);
    bytes_.clear();
    entries_.clear();
    directory_size_ = 22;
    return archive;
}
