#include "gamedata/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "gamedata/little_endian.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxTail = kEndSize + 0xFFFF;

// Name checks of the path rules: "..", a colon or a control byte anywhere refuses the name.
bool NameIsSafe(const std::string& name) {
    if (name.find("..") != std::string::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return c == ':' || b < 0x20 || b == 0x7F;
    });
}

enum class WriteResult { kOk, kOpenFailed, kWriteFailed };

WriteResult WriteWholeFile(const fs::path& target, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(target.c_str(), "wb");
    if (!f) return WriteResult::kOpenFailed;
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok ? WriteResult::kOk : WriteResult::kWriteFailed;
}

}  // namespace

uint64_t MaxInflatedSize(uint64_t compressed_size) { return compressed_size * 1032 + 1024; }

bool InflateRaw(const uint8_t* data, size_t size, std::vector<uint8_t>& out, uint64_t expected_size) {
    if (expected_size > MaxInflatedSize(size) || expected_size > SIZE_MAX) return false;
    try {
        out.assign(static_cast<size_t>(expected_size), 0);
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(data);
    stream.next_out = out.data();
    size_t in_left = size;
    size_t out_left = out.size();
    int status = Z_OK;
    // zlib counts in 32 bits: feed it in pieces it can describe.
    while (status == Z_OK) {
        uInt in_chunk = static_cast<uInt>(std::min<size_t>(in_left, UINT_MAX));
        uInt out_chunk = static_cast<uInt>(std::min<size_t>(out_left, UINT_MAX));
        stream.avail_in = in_chunk;
        stream.avail_out = out_chunk;
        status = inflate(&stream, Z_FINISH);
        in_left -= in_chunk - stream.avail_in;
        out_left -= out_chunk - stream.avail_out;
        if (status == Z_BUF_ERROR && in_left > 0 && out_left > 0) status = Z_OK;  // next piece
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END && out_left == 0;
}

bool ZipArchive::OpenFile(const fs::path& path, const ZipMessages& messages, std::string& message) {
    return OpenFileRange(path, 0, UINT64_MAX, messages, message);
}

bool ZipArchive::OpenFileRange(const fs::path& path, uint64_t offset, uint64_t size, const ZipMessages& messages,
                               std::string& message) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        message = messages.cannot_open;
        return false;
    }
    file_.reset(f, std::fclose);
    buffer_ = nullptr;
    if (fseeko(f, 0, SEEK_END) != 0 || ftello(f) < 0) {
        message = messages.cannot_open;
        return false;
    }
    const auto file_size = static_cast<uint64_t>(ftello(f));
    base_ = std::min(offset, file_size);
    size_ = std::min(size, file_size - base_);
    return Open(messages, message);
}

bool ZipArchive::OpenBuffer(const uint8_t* data, size_t size, const ZipMessages& messages, std::string& message) {
    file_.reset();
    buffer_ = data;
    base_ = 0;
    size_ = data ? size : 0;
    return Open(messages, message);
}

bool ZipArchive::ReadAt(uint64_t offset, void* out, size_t size) const {
    if (offset > size_ || size > size_ - offset) return false;
    if (size == 0) return true;
    if (buffer_) {
        std::memcpy(out, buffer_ + offset, size);
        return true;
    }
    FILE* f = file_.get();
    offset += base_;
    return f && offset <= static_cast<uint64_t>(INT64_MAX) && fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, size, f) == size;
}

bool ZipArchive::Open(const ZipMessages& messages, std::string& message) {
    entries_.clear();
    if (size_ < kEndSize) {
        message = messages.too_small;
        return false;
    }
    const size_t tail_size = static_cast<size_t>(std::min<uint64_t>(size_, kMaxTail));
    const uint64_t tail_start = size_ - tail_size;
    std::vector<uint8_t> tail(tail_size);
    if (!ReadAt(tail_start, tail.data(), tail_size)) {
        message = messages.no_end_record;
        return false;
    }
    // Backwards, the nearest record to the end whose comment fills the rest of the archive.
    const uint8_t* end = nullptr;
    for (size_t pos = tail_size - kEndSize + 1; pos-- > 0;) {
        const uint8_t* p = tail.data() + pos;
        if (Le32(p) == kEndSignature && Le16(p + 20) == tail_size - pos - kEndSize) {
            end = p;
            break;
        }
    }
    if (!end) {
        message = messages.no_end_record;
        return false;
    }
    const uint16_t total = Le16(end + 10);
    const uint64_t dir_size = Le32(end + 12);
    const uint64_t dir_offset = Le32(end + 16);
    if (dir_offset + dir_size > size_) {
        message = messages.directory_out_of_bounds;
        return false;
    }
    std::vector<uint8_t> dir;
    try {
        dir.resize(static_cast<size_t>(dir_size));
    } catch (const std::bad_alloc&) {
        message = messages.directory_unreadable;
        return false;
    }
    if (!ReadAt(dir_offset, dir.data(), dir.size())) {
        message = messages.directory_unreadable;
        return false;
    }
    size_t pos = 0;
    for (unsigned i = 0; i < total && dir.size() - pos >= kCentralSize; ++i) {
        const uint8_t* h = dir.data() + pos;
        if (Le32(h) != kCentralSignature) break;
        const size_t name_len = Le16(h + 28);
        if (name_len > dir.size() - pos - kCentralSize) break;
        ZipEntry entry;
        entry.method = Le16(h + 10);
        entry.crc32 = Le32(h + 16);
        entry.compressed_size = Le32(h + 20);
        entry.uncompressed_size = Le32(h + 24);
        entry.local_header_offset = Le32(h + 42);
        entry.name.assign(reinterpret_cast<const char*>(h + kCentralSize), name_len);
        entries_.push_back(std::move(entry));
        pos += kCentralSize + name_len + Le16(h + 30) + Le16(h + 32);
        if (pos > dir.size()) break;
    }
    return true;
}

ZipEntryError ZipArchive::LocateEntry(const ZipEntry& entry, uint64_t& data_offset) const {
    uint8_t local[kLocalSize];
    if (!ReadAt(entry.local_header_offset, local, kLocalSize) || Le32(local) != kLocalSignature) {
        return ZipEntryError::LocalHeader;
    }
    data_offset = entry.local_header_offset + kLocalSize + Le16(local + 26) + Le16(local + 28);
    if (data_offset > size_ || entry.compressed_size > size_ - data_offset) return ZipEntryError::PayloadBounds;
    return ZipEntryError::None;
}

ZipEntryError ZipArchive::ReadEntry(const ZipEntry& entry, std::vector<uint8_t>& out) const {
    out.clear();
    uint64_t data_offset = 0;
    if (ZipEntryError error = LocateEntry(entry, data_offset); error != ZipEntryError::None) return error;
    if (entry.method != 0 && entry.method != 8) return ZipEntryError::UnsupportedMethod;
    // Sizes deflate cannot produce are refused before anything is allocated for them.
    if (entry.method == 0 ? entry.compressed_size != entry.uncompressed_size
                          : entry.uncompressed_size > MaxInflatedSize(entry.compressed_size)) {
        return ZipEntryError::Corrupt;
    }
    try {
        std::vector<uint8_t> packed(static_cast<size_t>(entry.compressed_size));
        if (!ReadAt(data_offset, packed.data(), packed.size())) return ZipEntryError::ReadFailed;
        if (entry.method == 0) {
            out = std::move(packed);
        } else if (!InflateRaw(packed.data(), packed.size(), out, entry.uncompressed_size)) {
            out.clear();
            return ZipEntryError::Corrupt;
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        return ZipEntryError::ReadFailed;
    }
    if (crc32_z(0L, out.data(), out.size()) != entry.crc32) {
        out.clear();
        return ZipEntryError::Corrupt;
    }
    return ZipEntryError::None;
}

bool PathIsInside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path f = fs::weakly_canonical(folder, ec);
    if (ec || f.empty() || p.empty()) return false;
    // Whole components; the empty one a trailing separator leaves does not count.
    auto pi = p.begin();
    for (const fs::path& part : f) {
        if (part.empty()) continue;
        while (pi != p.end() && pi->empty()) ++pi;
        if (pi == p.end() || *pi != part) return false;
        ++pi;
    }
    return true;
}

bool ExtractZipEntries(const ZipArchive& archive, const fs::path& dest, const ZipExtractRules& rules,
                       ZipExtractResult& result) {
    result = {};
    std::error_code ec;
    fs::create_directories(dest, ec);
    const fs::path dest_canonical = fs::weakly_canonical(dest, ec);
    if (ec || dest_canonical.empty()) {  // no destination to hold anything to
        result.skipped = archive.entries().size();
        result.write_error = rules.write_failure_ends ? dest.string() : "";
        return !rules.write_failure_ends;
    }
    const ZipEntry* last = nullptr;
    fs::path last_target;

    // The target of an entry that passes the path rules, or empty; name becomes the name
    // as taken.
    auto target_of = [&](const ZipEntry& entry, bool& is_file, std::string& name) {
        is_file = false;
        name = entry.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        if (name.empty() || name.back() == '/') return fs::path();
        is_file = true;
        if (rules.strip_prefix && !rules.strip_prefix(name)) return fs::path();
        name.erase(0, name.find_first_not_of('/'));
        if (name.empty() || !NameIsSafe(name)) return fs::path();
        if (rules.map_name && !rules.map_name(name)) return fs::path();
        fs::path target = (dest_canonical / name).lexically_normal();
        if (!PathIsInside(target, dest_canonical)) return fs::path();
        return target;
    };

    // Reads, checks and writes one entry; false when it was not written.
    auto write_entry = [&](const ZipEntry& entry, const fs::path& target, const std::string& name) {
        std::vector<uint8_t> data;
        if (archive.ReadEntry(entry, data) != ZipEntryError::None) return false;
        std::error_code dir_ec;
        fs::create_directories(target.parent_path(), dir_ec);
        const WriteResult written = WriteWholeFile(target, data);
        if (written == WriteResult::kOk) return true;
        if (rules.write_failure_ends && result.write_error.empty()) {
            result.write_error = target.string();
            result.write_error_name = name;
            result.write_error_on_open = written == WriteResult::kOpenFailed;
        }
        return false;
    };

    std::string last_name;
    for (const ZipEntry& entry : archive.entries()) {
        bool is_file = false;
        std::string name;
        fs::path target = target_of(entry, is_file, name);
        if (target.empty()) {
            result.skipped += is_file;
            continue;
        }
        if (!rules.write_last.empty() &&
            target == (dest_canonical / rules.write_last).lexically_normal()) {
            last = &entry;  // a later copy of the name wins, as it would when written in order
            last_target = target;
            last_name = name;
            continue;
        }
        if (write_entry(entry, target, name)) {
            ++result.written;
        } else {
            ++result.skipped;
            if (!result.write_error.empty()) return false;
        }
    }
    if (last) {
        if (write_entry(*last, last_target, last_name)) {
            ++result.written;
        } else {
            ++result.skipped;
            if (!result.write_error.empty()) return false;
        }
    }
    return true;
}
