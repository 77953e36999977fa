#include "gamedata/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "gamedata/letter_case.h"
#include "gamedata/little_endian.h"
#include "platform/win_base.h"
#include "platform/file_replace.h"
#include "platform/name_room.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxTail = kEndSize + 0xFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
// Pieces an entry is read and inflated in: memory stays this small whatever an entry declares.
constexpr size_t kPiece = 256 * 1024;
// The central directory is read in windows of this size; a header with its name and extra
// field (at most 46 + 2 x 65535 bytes) always fits in one.
constexpr size_t kDirectoryWindow = 256 * 1024;
constexpr uint64_t kBlock = 4096;  // what a file takes on disk is counted in these

// Name checks of the path rules: "..", a colon or a control byte anywhere refuses the name.
bool NameIsSafe(const std::string& name) {
    if (name.find("..") != std::string::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return c == ':' || b < 0x20 || b == 0x7F;
    });
}

// Hands out the input of an entry piece by piece: returns the size of the next piece (0 at
// the end) and points piece at it.
using ByteSource = std::function<size_t(const uint8_t*& piece)>;

struct InflateStream {
    z_stream z{};
    bool ready = inflateInit2(&z, -15) == Z_OK;
    ~InflateStream() {
        if (ready) inflateEnd(&z);
    }
};

// Inflates raw deflate data from next into sink; Corrupt as soon as it makes more than
// expected bytes, and when the stream ends early, short or not at all.
ZipEntryError InflatePieces(const ByteSource& next, uint64_t expected, const ByteSink& sink) {
    InflateStream stream;
    if (!stream.ready) return ZipEntryError::Corrupt;
    // One byte more than can be right, so that a stream running past its size shows at once.
    const size_t out_size = static_cast<size_t>(std::min<uint64_t>(expected, kPiece - 1)) + 1;
    const auto out = std::make_unique_for_overwrite<uint8_t[]>(out_size);
    uint64_t produced = 0;
    bool input_done = false;
    for (;;) {
        if (stream.z.avail_in == 0 && !input_done) {
            const uint8_t* piece = nullptr;
            const size_t got = next(piece);
            input_done = got == 0;
            stream.z.next_in = const_cast<Bytef*>(piece);
            stream.z.avail_in = static_cast<uInt>(got);
        }
        stream.z.next_out = out.get();
        stream.z.avail_out = static_cast<uInt>(out_size);
        const int status = inflate(&stream.z, Z_NO_FLUSH);
        const size_t made = out_size - stream.z.avail_out;
        if (made > 0) {
            if (made > expected - produced) return ZipEntryError::Corrupt;
            produced += made;
            if (!sink(out.get(), made)) return ZipEntryError::SinkFailed;
        }
        if (status == Z_STREAM_END) break;
        const bool stuck = status == Z_BUF_ERROR && input_done && stream.z.avail_in == 0;
        if ((status != Z_OK && status != Z_BUF_ERROR) || stuck) return ZipEntryError::Corrupt;
    }
    return produced == expected ? ZipEntryError::None : ZipEntryError::Corrupt;
}

ZipEntryError CopyPieces(const ByteSource& next, const ByteSink& sink) {
    const uint8_t* piece = nullptr;
    while (const size_t got = next(piece)) {
        if (!sink(piece, got)) return ZipEntryError::SinkFailed;
    }
    return ZipEntryError::None;
}

// Sizes and offset of a central header marked as too large for 32 bits, from its ZIP64
// extra field; what the field lacks stays as it was (and fails the bounds checks).
void ReadZip64Extra(const uint8_t* extra, size_t length, ZipEntry& entry) {
    size_t pos = 0;
    while (length - pos >= 4) {
        const uint16_t id = Le16(extra + pos);
        const size_t size = std::min<size_t>(Le16(extra + pos + 2), length - pos - 4);
        const uint8_t* field = extra + pos + 4;
        if (id == kZip64ExtraId) {
            size_t at = 0;
            for (uint64_t* value : {&entry.uncompressed_size, &entry.compressed_size, &entry.local_header_offset}) {
                if (*value != kZip64Marker) continue;
                if (size - at < 8) return;
                *value = Le64(field + at);
                at += 8;
            }
            return;
        }
        pos += 4 + size;
    }
}

// What the directory alone shows of an entry's damage: a method other than stored or
// deflated, sizes that its data cannot have.
ZipEntryError DeclaredDamage(const ZipEntry& entry) {
    if (entry.method != 0 && entry.method != 8) return ZipEntryError::UnsupportedMethod;
    const bool plausible = entry.method == 0 ? entry.compressed_size == entry.uncompressed_size
                                             : entry.uncompressed_size <= MaxInflatedSize(entry.compressed_size);
    return plausible ? ZipEntryError::None : ZipEntryError::Corrupt;
}

// The most an entry can write; a damaged entry writes nothing.
uint64_t PlausibleSize(const ZipEntry& entry) {
    return DeclaredDamage(entry) == ZipEntryError::None ? entry.uncompressed_size : 0;
}

std::function<std::optional<uint64_t>(const fs::path&)>& FreeSpaceProbe() {
    static std::function<std::optional<uint64_t>(const fs::path&)> s_probe;
    return s_probe;
}

// Whether something other than a folder stands where folder or a folder above it belongs:
// the nearest of them that exists must be a folder or a link to one. Other failures to look
// are left for the write to report.
bool FolderIsBlocked(const fs::path& folder) {
    struct stat status {};
    for (fs::path p = folder;; p = p.parent_path()) {
        if (lstat(p.c_str(), &status) == 0) {
            return stat(p.c_str(), &status) != 0 ? errno == ENOENT : !S_ISDIR(status.st_mode);
        }
        if (errno == ENOTDIR) return true;
        if (errno != ENOENT || p == p.parent_path()) return false;
    }
}

std::string_view FolderOf(std::string_view path) { return path.substr(0, path.rfind('/')); }

// Where targets may go, seen before anything is written: inside a canonical folder once links
// are resolved, and with nothing of the folder's in the way. A folder's verdicts are kept: only
// a link at the target itself needs resolving again.
class TargetCheck {
public:
    explicit TargetCheck(fs::path folder) : folder_(std::move(folder)) {}

    // lstat of target is left in status (st_mode 0 when there is nothing).
    bool Inside(const std::string& target, struct stat& status) {
        if (lstat(target.c_str(), &status) != 0) status = {};
        if (S_ISLNK(status.st_mode)) return PathIsInside(target, folder_);
        return FolderVerdict(FolderOf(target)).inside;
    }

    // What stands where a file goes at target (status from Inside), as the system would name
    // it: EISDIR for a folder there, ENOTDIR for a non-folder where one of its folders belongs.
    int Obstacle(const std::string& target, const struct stat& status) {
        if (S_ISDIR(status.st_mode)) return EISDIR;
        return FolderVerdict(FolderOf(target)).blocked ? ENOTDIR : 0;
    }

private:
    struct Verdict {
        bool inside = false;
        bool blocked = false;
    };

    const Verdict& FolderVerdict(std::string_view folder) {
        auto [it, fresh] = verdicts_.try_emplace(std::string(folder));
        if (fresh) {
            it->second.inside = PathIsInside(it->first, folder_);
            it->second.blocked = it->second.inside && FolderIsBlocked(it->first);
        }
        return it->second;
    }

    fs::path folder_;
    std::unordered_map<std::string, Verdict> verdicts_;
};

// The name as taken, lexically normal ("a/./b//c" is "a/b/c"), checked component by component;
// empty when it names a folder ("x/.") or a component carries the mark of the program's own
// files. name has no "..", and no leading slash.
std::string NormalName(std::string_view name) {
    std::string normal;
    normal.reserve(name.size());
    bool folder = false;
    for (size_t at = 0; at <= name.size();) {
        const size_t end = std::min(name.find('/', at), name.size());
        const std::string_view part = name.substr(at, end - at);
        folder = part.empty() || part == ".";
        if (!folder) {
            if (HasReplacementMark(part)) return {};
            if (!normal.empty()) normal += '/';
            normal += part;
        }
        at = end + 1;
    }
    return folder ? std::string() : normal;
}

// The entry's name as the path rules take it, or empty when they pass it over; is_file tells
// file entries from folder entries.
std::string TakenName(std::string_view stored, const ZipExtractRules& rules, bool& is_file) {
    std::string name(stored);
    std::replace(name.begin(), name.end(), '\\', '/');
    is_file = !name.empty() && name.back() != '/';
    if (!is_file || (rules.strip_prefix && !rules.strip_prefix(name))) return {};
    name.erase(0, name.find_first_not_of('/'));
    if (name.empty() || !NameIsSafe(name) || (rules.map_name && !rules.map_name(name))) return {};
    return NormalName(name);
}

// Fills result with NameRefused unless the entry's name as taken can be made in the room's
// folder.
bool NameFits(NameRoom& room, const ZipEntry& entry, const std::string& name, ZipExtractResult& result) {
    const int error = room.PathRefusal(name);
    if (error == 0) return true;
    result.failure = ZipExtractFailure::NameRefused;
    result.failed_name = std::string(entry.name);
    result.name_error = error;
    return false;
}

bool FailWrite(ZipExtractResult& result, const fs::path& path, const std::string& name, bool on_open,
               std::string reason) {
    result.failure = ZipExtractFailure::WriteFailed;
    result.failed_path = path.string();
    result.failed_name = name;
    result.failed_on_open = on_open;
    result.reason = std::move(reason);
    return false;
}

}  // namespace

std::string Megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t RoundToBlocks(uint64_t bytes) { return bytes > UINT64_MAX - kBlock ? UINT64_MAX : (bytes + kBlock - 1) / kBlock * kBlock; }

bool FitsIn(const fs::path& folder, uint64_t needed, ZipExtractResult& result) {
    const std::optional<uint64_t> available = FreeSpaceIn(folder);
    if (!available || needed <= *available) return true;
    result.failure = ZipExtractFailure::NoSpace;
    result.needed = needed;
    result.available = *available;
    return false;
}

struct ZipArchive::File {
    int fd = -1;
    explicit File(int f) : fd(f) {}
    ~File() { close(fd); }
};

uint64_t MaxInflatedSize(uint64_t compressed_size) {
    return compressed_size > (UINT64_MAX - 1024) / 1032 ? UINT64_MAX : compressed_size * 1032 + 1024;
}

bool ZipArchive::OpenFile(const fs::path& path, const ZipMessages& messages, std::string& message) {
    return OpenFileRange(path, 0, UINT64_MAX, messages, message);
}

bool ZipArchive::OpenFileRange(const fs::path& path, uint64_t offset, uint64_t size, const ZipMessages& messages,
                               std::string& message) {
    return OpenRange(open(path.c_str(), O_RDONLY | O_CLOEXEC), offset, size, messages, message);
}

bool ZipArchive::OpenRange(int fd, uint64_t offset, uint64_t size, const ZipMessages& messages, std::string& message) {
    entries_.clear();
    buffer_ = nullptr;
    if (fd < 0) {
        file_.reset();
        message = messages.cannot_open;
        return false;
    }
    file_ = std::make_shared<File>(fd);
    struct stat status {};
    if (fstat(fd, &status) != 0 || status.st_size < 0) {
        message = messages.cannot_open;
        return false;
    }
    const auto file_size = static_cast<uint64_t>(status.st_size);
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
    return file_ && ReadFullyAt(file_->fd, base_ + offset, out, size);
}

// The ZIP64 end record that the locator just before the end record at end_offset points to.
bool ZipArchive::ReadZip64End(uint64_t end_offset, uint64_t& total, uint64_t& dir_size, uint64_t& dir_offset) const {
    uint8_t locator[kZip64LocatorSize];
    uint8_t record[kZip64EndSize];
    if (end_offset < kZip64LocatorSize || !ReadAt(end_offset - kZip64LocatorSize, locator, sizeof(locator)) ||
        Le32(locator) != kZip64LocatorSignature) {
        return false;
    }
    const uint64_t record_offset = Le64(locator + 8);
    if (!ReadAt(record_offset, record, sizeof(record)) || Le32(record) != kZip64EndSignature) return false;
    total = Le64(record + 32);
    dir_size = Le64(record + 40);
    dir_offset = Le64(record + 48);
    return true;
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
    size_t end_pos = SIZE_MAX;
    for (size_t pos = tail_size - kEndSize + 1; pos-- > 0;) {
        const uint8_t* p = tail.data() + pos;
        if (Le32(p) == kEndSignature && Le16(p + 20) == tail_size - pos - kEndSize) {
            end_pos = pos;
            break;
        }
    }
    if (end_pos == SIZE_MAX) {
        message = messages.no_end_record;
        return false;
    }
    const uint8_t* end = tail.data() + end_pos;
    uint64_t total = Le16(end + 10);
    uint64_t dir_size = Le32(end + 12);
    uint64_t dir_offset = Le32(end + 16);
    // A ZIP64 end record, when there is one, holds the true count, size and offset.
    const bool zip64 = ReadZip64End(tail_start + end_pos, total, dir_size, dir_offset);
    if (dir_offset > size_ || dir_size > size_ - dir_offset) {
        message = messages.directory_out_of_bounds;
        return false;
    }
    if (dir_size > kMaxZipDirectoryBytes) {
        message = messages.directory_unreadable + "\nThe central directory takes " + Megabytes(dir_size) +
                  "; at most " + Megabytes(kMaxZipDirectoryBytes) + " is read.";
        return false;
    }
    if (!ReadDirectory(dir_offset, dir_size, total, messages, message)) return false;
    // More entries than counted: a writer that kept only the low 16 bits of the count, or
    // stopped it at 0xFFFF, is read whole; anything else is refused rather than cut. Fewer
    // than counted: the directory was cut, and the entries it lost would be missed silently.
    const uint64_t found = entries_.size();
    const bool count_cut = !zip64 && (found % 0x10000 == total || total == 0xFFFF);
    std::string detail;
    if (found < total) {
        detail = "The directory ends after " + std::to_string(found) + " of the " + std::to_string(total) +
                 " entries its end record counts.";
    } else if (found > total && !count_cut) {
        detail = "The directory holds " + std::to_string(found) + " entries, its end record counts " +
                 std::to_string(total) + ".";
    }
    if (detail.empty()) return true;
    message = messages.directory_unreadable + "\n" + detail;
    entries_.clear();
    return false;
}

// Walks the whole directory at [offset, offset + size) into entries_, a window at a time, so
// that memory holds the entries and one window, never the directory besides. The walk ends
// at a header whose signature is wrong, of which fewer than 46 bytes or not all of its name
// remain.
bool ZipArchive::ReadDirectory(uint64_t offset, uint64_t size, uint64_t total, const ZipMessages& messages,
                               std::string& message) {
    entries_.reserve(static_cast<size_t>(std::min(total, size / kCentralSize)));
    // The names take at most the directory's size: the store never moves, and pages no name
    // reaches are never touched.
    names_ = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
    size_t names_size = 0;
    std::vector<uint8_t> window(static_cast<size_t>(std::min<uint64_t>(size, kDirectoryWindow)));
    uint64_t window_pos = 0;
    size_t window_len = 0;
    // The directory's bytes [pos, pos + length), which lie inside it; null when unreadable.
    const auto view = [&](uint64_t pos, size_t length) -> const uint8_t* {
        if (pos + length > window_pos + window_len || pos < window_pos) {
            window_len = static_cast<size_t>(std::min<uint64_t>(window.size(), size - pos));
            window_pos = pos;
            if (!ReadAt(offset + pos, window.data(), window_len)) return nullptr;
        }
        return window.data() + (pos - window_pos);
    };
    const auto unreadable = [&] {
        message = messages.directory_unreadable;
        entries_.clear();
        return false;
    };
    for (uint64_t pos = 0; size - pos >= kCentralSize;) {
        const uint8_t* h = view(pos, kCentralSize);
        if (!h) return unreadable();
        if (Le32(h) != kCentralSignature) return true;
        const size_t name_len = Le16(h + 28);
        const size_t left = static_cast<size_t>(std::min<uint64_t>(size - pos - kCentralSize, 0x20000));
        if (name_len > left) return true;
        const size_t extra_len = std::min<size_t>(Le16(h + 30), left - name_len);
        const uint64_t next = pos + kCentralSize + name_len + Le16(h + 30) + Le16(h + 32);
        h = view(pos, kCentralSize + name_len + extra_len);
        if (!h) return unreadable();
        ZipEntry entry;
        entry.method = Le16(h + 10);
        entry.crc32 = Le32(h + 16);
        entry.compressed_size = Le32(h + 20);
        entry.uncompressed_size = Le32(h + 24);
        entry.local_header_offset = Le32(h + 42);
        std::memcpy(names_.get() + names_size, h + kCentralSize, name_len);
        entry.name = std::string_view(names_.get() + names_size, name_len);
        names_size += name_len;
        ReadZip64Extra(h + kCentralSize + name_len, extra_len, entry);
        entries_.push_back(std::move(entry));
        pos = next;
        if (pos > size) break;
    }
    return true;
}

ZipEntryError ZipArchive::LocateEntry(const ZipEntry& entry, uint64_t& data_offset) const {
    uint8_t local[kLocalSize];
    if (!ReadAt(entry.local_header_offset, local, kLocalSize) || Le32(local) != kLocalSignature) {
        return ZipEntryError::LocalHeader;
    }
    data_offset = entry.local_header_offset + kLocalSize + Le16(local + 26) + Le16(local + 28);
    return DataInBounds(entry, data_offset) ? ZipEntryError::None : ZipEntryError::PayloadBounds;
}

ZipEntryError ZipArchive::CheckEntry(const ZipEntry& entry, uint64_t& data_offset) const {
    const ZipEntryError error = LocateEntry(entry, data_offset);
    return error != ZipEntryError::None ? error : DeclaredDamage(entry);
}

bool ZipArchive::DataInBounds(const ZipEntry& entry, uint64_t data_offset) const {
    return data_offset <= size_ && entry.compressed_size <= size_ - data_offset;
}

ZipEntryError ZipArchive::StreamEntry(const ZipEntry& entry, const ByteSink& sink) const {
    uint64_t data_offset = 0;
    if (ZipEntryError error = LocateEntry(entry, data_offset); error != ZipEntryError::None) return error;
    return StreamLocatedEntry(entry, data_offset, sink);
}

ZipEntryError ZipArchive::StreamLocatedEntry(const ZipEntry& entry, uint64_t data_offset, const ByteSink& sink) const {
    // The offset comes from the caller: a buffer-backed archive would be read past its end.
    if (!DataInBounds(entry, data_offset)) return ZipEntryError::PayloadBounds;
    // Sizes deflate cannot produce are refused before anything is read for them.
    if (const ZipEntryError error = DeclaredDamage(entry); error != ZipEntryError::None) return error;
    std::unique_ptr<uint8_t[]> scratch;
    if (!buffer_) {
        scratch = std::make_unique_for_overwrite<uint8_t[]>(std::min<uint64_t>(entry.compressed_size, kPiece) + 1);
    }
    uint64_t pos = data_offset;
    uint64_t left = entry.compressed_size;
    bool read_failed = false;
    const ByteSource source = [&](const uint8_t*& piece) -> size_t {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
        if (want == 0) return 0;
        if (buffer_) {
            piece = buffer_ + pos;
        } else if (ReadAt(pos, scratch.get(), want)) {
            piece = scratch.get();
        } else {
            read_failed = true;
            return 0;
        }
        pos += want;
        left -= want;
        return want;
    };
    uLong crc = crc32_z(0L, nullptr, 0);
    const ByteSink checked = [&](const uint8_t* data, size_t size) {
        crc = crc32_z(crc, data, size);
        return sink(data, size);
    };
    const ZipEntryError error =
        entry.method == 0 ? CopyPieces(source, checked) : InflatePieces(source, entry.uncompressed_size, checked);
    if (read_failed) return ZipEntryError::ReadFailed;
    if (error != ZipEntryError::None) return error;
    return crc == entry.crc32 ? ZipEntryError::None : ZipEntryError::Corrupt;
}

bool EntriesFitIn(const fs::path& folder, const std::vector<const ZipEntry*>& entries, ZipExtractResult& result) {
    uint64_t needed = 0;
    for (const ZipEntry* entry : entries) needed = SaturatingAdd(needed, RoundToBlocks(PlausibleSize(*entry)));
    return FitsIn(folder, needed, result);
}

std::optional<uint64_t> FreeSpaceIn(const fs::path& folder) {
    if (const auto& probe = FreeSpaceProbe()) return probe(folder);
    struct statvfs status {};
    if (statvfs(folder.c_str(), &status) != 0) return std::nullopt;
    return static_cast<uint64_t>(status.f_bavail) * status.f_frsize;
}

void SetFreeSpaceProbeForTesting(std::function<std::optional<uint64_t>(const fs::path&)> probe) {
    FreeSpaceProbe() = std::move(probe);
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

ZipExtraction::ZipExtraction(ReplacementSet* set)
    : set_(set),
      own_folders_(set ? nullptr : std::make_unique<MadeFolders>()),
      folders_(set ? &set->folders() : own_folders_.get()) {}

ZipExtraction::~ZipExtraction() = default;

std::string ZipExtraction::Target(const Planned& p) const {
    std::string target;
    target.reserve(dest_.size() + 1 + p.name_size);
    return target.append(dest_).append("/").append(Name(p));
}

bool ZipExtraction::Plan(const ZipArchive& archive, const fs::path& dest, const ZipExtractRules& rules,
                         ZipExtractResult& result, uint64_t reserved) {
    result = {};
    archive_ = &archive;
    names_.clear();
    planned_.clear();
    std::error_code ec;
    folders_->Make(dest, ec);
    const fs::path canonical = ec ? fs::path() : fs::weakly_canonical(dest, ec);
    if (ec || canonical.empty()) return FailWrite(result, dest, "", true, ec.message());
    dest_ = canonical.native();
    if (dest_.size() > 1 && dest_.back() == '/') dest_.pop_back();
    if (!TakeEntries(rules, canonical, result)) return false;
    DropDamaged(result);
    if (!SettleNames(NormalName(rules.write_last), canonical, result) || !FindSharedData(result)) return false;
    // The mark of a complete extraction goes last.
    std::stable_partition(planned_.begin(), planned_.end(), [](const Planned& p) { return !p.last; });
    return FitsIn(canonical, SaturatingAdd(reserved, SpaceNeeded(!set_)), result);
}

// Plans every file entry the path rules take whose target lies inside dest; false when
// something in dest stands in the way of one.
bool ZipExtraction::TakeEntries(const ZipExtractRules& rules, const fs::path& dest, ZipExtractResult& result) {
    const std::vector<ZipEntry>& entries = archive_->entries();
    planned_.reserve(entries.size());
    size_t stored_names = 0;
    for (const ZipEntry& entry : entries) stored_names += entry.name.size();
    names_.reserve(stored_names);
    TargetCheck check(dest);
    NameRoom room(dest);
    for (size_t i = 0; i < entries.size(); ++i) {
        bool is_file = false;
        const std::string name = TakenName(entries[i].name, rules, is_file);
        if (!is_file) continue;
        if (!name.empty() && !NameFits(room, entries[i], name, result)) return false;
        struct stat existing {};
        const std::string target = dest_ + "/" + name;
        if (name.empty() || !check.Inside(target, existing)) {
            ++result.skipped;
            continue;
        }
        if (const int obstacle = check.Obstacle(target, existing)) {
            return FailWrite(result, target, name, true, std::strerror(obstacle));
        }
        Planned p{static_cast<uint32_t>(i), static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(name.size())};
        p.replaced_size = S_ISREG(existing.st_mode) ? static_cast<uint64_t>(existing.st_size) : 0;
        names_ += name;
        planned_.push_back(p);
    }
    return true;
}

// Locates every planned entry and passes over, naming them in result, those the directory
// and local header already show damaged (data outside the archive among them), so that no
// size of theirs counts and none of them is opened.
void ZipExtraction::DropDamaged(ZipExtractResult& result) {
    std::erase_if(planned_, [&](Planned& p) {
        if (archive_->CheckEntry(Entry(p), p.data_offset) == ZipEntryError::None) return false;
        result.damaged.push_back(Entry(p).name);
        ++result.skipped;
        return true;
    });
}

// The planned entries' names as the destination's file system compares them (NameKeys), and
// the entries in the order of their keys, ties in archive order. An archive may hold a million
// entries, and a string a key would add 32 bytes and an allocation to each: the keys lie one
// after the other in one string, and where letter case counts they are the names themselves.
class ZipExtraction::SortedKeys {
public:
    SortedKeys(const ZipExtraction& extraction, NameKeys& compare) : extraction_(extraction) {
        const std::vector<Planned>& planned = extraction.planned_;
        if (compare.ignores_case()) {
            ends_.reserve(planned.size());
            for (const Planned& p : planned) {
                compare.AppendKey(extraction.Name(p), packed_);
                ends_.push_back(static_cast<uint32_t>(packed_.size()));
            }
        }
        order_.resize(planned.size());
        std::iota(order_.begin(), order_.end(), 0u);
        std::sort(order_.begin(), order_.end(), [this](uint32_t a, uint32_t b) {
            const int c = (*this)[a].compare((*this)[b]);
            return c < 0 || (c == 0 && a < b);
        });
    }

    std::string_view operator[](uint32_t i) const {
        if (ends_.empty()) return extraction_.Name(extraction_.planned_[i]);
        const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(packed_).substr(begin, ends_[i] - begin);
    }
    const std::vector<uint32_t>& order() const { return order_; }

    // Whether a folder of entry i's would be an entry's file.
    bool FileAbove(uint32_t i) const {
        const std::string_view key = (*this)[i];
        for (size_t slash = key.find('/'); slash != std::string_view::npos; slash = key.find('/', slash + 1)) {
            if (Contains(key.substr(0, slash))) return true;
        }
        return false;
    }

private:
    bool Contains(std::string_view key) const {
        const auto it = std::lower_bound(order_.begin(), order_.end(), key,
                                         [this](uint32_t i, std::string_view k) { return (*this)[i] < k; });
        return it != order_.end() && (*this)[*it] == key;
    }

    const ZipExtraction& extraction_;
    std::string packed_;
    std::vector<uint32_t> ends_;  // where each key ends in packed_
    std::vector<uint32_t> order_;
};

// Compares the planned names as the file system holding dest does: marks the entries named
// last, keeps one of the entries naming one file, and passes over those below another's file.
bool ZipExtraction::SettleNames(const std::string& last, const fs::path& dest, ZipExtractResult& result) {
    NameKeys compare(dest);
    const SortedKeys keys(*this, compare);
    if (!last.empty()) {
        const std::string last_key = compare.Key(last);
        for (uint32_t i = 0; i < planned_.size(); ++i) planned_[i].last = keys[i] == last_key;
    }
    if (!DropRepeatedNames(keys, result)) return false;
    DropEntriesUnderFiles(keys, result);
    std::erase_if(planned_, [](const Planned& p) { return p.dropped; });
    return true;
}

// Of entries naming one file the last stays: an archive may add a file again to replace it.
// Two spellings of one file (names that differ in letter case where it makes no difference)
// refuse the archive, since neither can be said to be the one meant.
bool ZipExtraction::DropRepeatedNames(const SortedKeys& keys, ZipExtractResult& result) {
    const std::vector<uint32_t>& order = keys.order();
    for (size_t at = 0; at + 1 < order.size(); ++at) {
        if (keys[order[at]] != keys[order[at + 1]]) continue;
        Planned& earlier = planned_[order[at]];
        const Planned& later = planned_[order[at + 1]];
        if (Name(earlier) != Name(later)) {
            result.failure = ZipExtractFailure::SameFile;
            result.failed_name = std::string(Entry(earlier).name) + ", " + std::string(Entry(later).name);
            return false;
        }
        earlier.dropped = true;
    }
    return true;
}

// Entries whose folder would be another entry's file are passed over (an archive holding both
// "a" and "a/b").
void ZipExtraction::DropEntriesUnderFiles(const SortedKeys& keys, ZipExtractResult& result) {
    for (uint32_t i = 0; i < planned_.size(); ++i) {
        if (!planned_[i].dropped && keys.FileAbove(i)) {
            planned_[i].dropped = true;
            ++result.skipped;
        }
    }
}

// Refuses the archive when two planned entries' data ranges overlap, naming them.
bool ZipExtraction::FindSharedData(ZipExtractResult& result) const {
    struct Range {
        uint64_t begin, end;
        uint32_t index;
    };
    std::vector<Range> ranges;
    ranges.reserve(planned_.size());
    for (uint32_t i = 0; i < planned_.size(); ++i) {
        const Planned& p = planned_[i];
        ranges.push_back({Entry(p).local_header_offset, p.data_offset + Entry(p).compressed_size, i});
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    uint64_t reach = 0;
    uint32_t reach_index = 0;
    for (const Range& r : ranges) {
        if (r.begin < reach) {
            result.failure = ZipExtractFailure::Overlap;
            result.failed_name = std::string(Entry(planned_[reach_index]).name) + ", " +
                                 std::string(Entry(planned_[r.index]).name);
            return false;
        }
        if (r.end > reach) {
            reach = r.end;
            reach_index = r.index;
        }
    }
    return true;
}

// Bytes the planned files need beyond what the files they replace hold now: in place, each
// file replaced frees its room before the next is written (replaced_freed); a set keeps them
// all until its end. The damaged entries are out of the plan already.
uint64_t ZipExtraction::SpaceNeeded(bool replaced_freed) const {
    uint64_t needed = 0, freed = 0;
    for (const Planned& p : planned_) {
        const uint64_t size = Entry(p).uncompressed_size;
        needed = SaturatingAdd(needed, RoundToBlocks(size));
        if (replaced_freed) freed = SaturatingAdd(freed, RoundToBlocks(std::min(p.replaced_size, size)));
    }
    return needed > freed ? needed - freed : 0;
}

bool ZipExtraction::Write(ZipExtractResult& result) {
    FileReplacement file;
    const ByteSink to_file = [&file](const uint8_t* data, size_t size) { return file.Write(data, size); };
    std::string made_folder;
    std::error_code ec;
    if (set_) set_->Reserve(set_->files().size() + planned_.size());  // no copies of a growing set
    for (const Planned& p : planned_) {
        if (p.last && !result.damaged.empty()) {
            ++result.skipped;  // the mark of a complete extraction
            continue;
        }
        const std::string target = Target(p);
        const auto fail = [&](bool on_open, std::string reason) {
            return FailWrite(result, target, std::string(Name(p)), on_open, std::move(reason));
        };
        if (const std::string_view folder = FolderOf(target); folder != made_folder) {
            made_folder = folder;
            folders_->Make(made_folder, ec);
            if (ec) return fail(true, ec.message());
        }
        if (!file.Open(target, set_ ? Durability::WithSet : Durability::None)) return fail(true, file.reason());
        const ZipEntryError error = archive_->StreamLocatedEntry(Entry(p), p.data_offset, to_file);
        if (error == ZipEntryError::SinkFailed) return fail(false, file.reason());
        if (error != ZipEntryError::None) {
            file.Abandon();  // damaged data never replaces a file
            ++result.skipped;
            result.damaged.push_back(Entry(p).name);
            continue;
        }
        if (!(set_ ? file.Close() : file.Commit())) return fail(false, file.reason());
        if (set_) set_->Add(std::move(file));
        ++result.written;
    }
    return true;
}

bool ExtractZipEntries(const ZipArchive& archive, const fs::path& dest, const ZipExtractRules& rules,
                       ZipExtractResult& result) {
    ZipExtraction extraction;
    return extraction.Plan(archive, dest, rules, result) && extraction.Write(result);
}

std::string DescribeExtractFailure(const ZipExtractResult& result, const fs::path& dest) {
    switch (result.failure) {
        case ZipExtractFailure::WriteFailed: return "could not write " + result.failed_path + " (" + result.reason + ")";
        case ZipExtractFailure::NoSpace:
            return "not enough free space in " + dest.string() + " (" + Megabytes(result.needed) + " needed, " +
                   Megabytes(result.available) + " free)";
        case ZipExtractFailure::Overlap: return "entries share the same data (" + result.failed_name + ")";
        case ZipExtractFailure::SameFile:
            return "entries name the same file where letter case makes no difference (" + result.failed_name + ")";
        case ZipExtractFailure::NameRefused: return DescribeRefusedName(result.failed_name, result.name_error);
        case ZipExtractFailure::None: break;
    }
    return {};
}

std::string DescribeDamagedEntries(const ZipExtractResult& result) {
    constexpr size_t kNamed = 20;  // a message, not a listing of a whole archive
    std::string names;
    for (size_t i = 0; i < std::min(result.damaged.size(), kNamed); ++i) {
        names.append(i == 0 ? "" : ", ").append(result.damaged[i]);
    }
    if (result.damaged.size() > kNamed) names += " and " + std::to_string(result.damaged.size() - kNamed) + " more";
    return names;
}
