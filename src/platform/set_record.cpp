#include "platform/set_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "platform/content_hash.h"
#include "platform/file_io.h"
#include "platform/file_lookup.h"
#include "platform/file_replacement.h"
#include "platform/file_sets.h"
#include "platform/marked_names.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFieldLimit = 64 * 1024;  // far beyond any path the system takes
size_t s_field_limit_for_testing = 0;

constexpr std::string_view kHeader = "tvn set 2 ";
constexpr std::string_view kEarlyHeader = "tvn set 1\n";
constexpr std::string_view kEnd = "end\n";

uint64_t ModifiedNs(const struct stat& status) {
    return static_cast<uint64_t>(status.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(status.st_mtim.tv_nsec);
}

// A record read a piece at a time from its start.
class RecordReader {
public:
    explicit RecordReader(int fd) : fd_(fd) {}

    bool Skip(std::string_view expected) {
        if (!Fill(expected.size()) || std::string_view(buffer_).substr(at_, expected.size()) != expected) return false;
        at_ += expected.size();
        return true;
    }
    bool Number(uint64_t& value, char end) {
        std::string_view text;
        return Token(text, end) && ParseNumber(text, value);
    }
    bool Hex(uint64_t& value, char end) {
        std::string_view text;
        if (!Token(text, end) || text.size() != 16) return false;
        value = 0;
        for (char c : text) {
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return false;
            value = value << 4 | static_cast<uint64_t>(digit);
        }
        return true;
    }
    bool Field(std::string& value) {
        uint64_t size = 0;
        if (!Number(size, ':') || size > RecordFieldLimit() || !Fill(size)) return false;
        value.assign(buffer_, at_, size);
        at_ += size;
        return true;
    }
    bool AtEnd() { return !Fill(1); }
    // The error a read of the record met, or 0 when it only ended.
    int error() const { return error_; }

private:
    // Whether size bytes are there to read, reading more of the record when needed.
    bool Fill(size_t size) {
        if (at_ > 0 && buffer_.size() - at_ < size) {
            buffer_.erase(0, at_);
            at_ = 0;
        }
        while (buffer_.size() - at_ < size && !failed_) {
            char piece[65536];
            const ssize_t got = read(fd_, piece, sizeof(piece));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got < 0) error_ = errno;
                failed_ = true;
                break;
            }
            buffer_.append(piece, static_cast<size_t>(got));
        }
        return buffer_.size() - at_ >= size;
    }
    // The text up to end (at most 20 bytes), and end itself skipped.
    bool Token(std::string_view& text, char end) {
        for (size_t size = 1; size <= 21 && Fill(size); ++size) {
            if (buffer_[at_ + size - 1] == end) {
                text = std::string_view(buffer_).substr(at_, size - 1);
                at_ += size;
                return true;
            }
        }
        return false;
    }

    int fd_;
    std::string buffer_;
    size_t at_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

// A target the record may name: below its folder, never above it.
bool IsPathBelow(const fs::path& relative) {
    if (relative.empty() || !relative.is_relative() || !relative.has_filename()) return false;
    return std::none_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
}

bool IsMarkedName(const std::string& name, MarkKind kind) {
    const std::optional<Mark> mark = ReadMark(name);
    return mark && mark->kind == kind;
}

// Whether the content of the regular file at path has the digest given.
TargetCheck ContentIs(const fs::path& path, uint64_t digest) {
    if (!FileStepAllowed("check", path)) return TargetCheck::Unreadable;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return TargetCheck::Unreadable;
    uint64_t found = 0;
    errno = 0;
    const bool read = HashFileContent(fd, found);
    const int error = errno != 0 ? errno : EIO;
    close(fd);
    if (!read) {
        errno = error;
        return TargetCheck::Unreadable;
    }
    return found == digest ? TargetCheck::NewFile : TargetCheck::Other;
}

// Reads one file of a record of this version; false when it does not read whole.
bool ReadEntry(RecordReader& reader, const fs::path& folder, uint64_t pid, SetEntry& entry) {
    uint64_t job = 0, number = 0, kept = 0, size = 0, hash = 0;
    std::string relative;
    const bool has_previous = reader.Skip("p ");
    if ((!has_previous && !reader.Skip("- ")) || !reader.Number(job, ' ') || !reader.Number(number, ' ') ||
        !reader.Number(kept, ' ') || !reader.Number(size, ' ') || !reader.Hex(hash, ' ') || !reader.Field(relative) ||
        !reader.Skip("\n") || !IsPathBelow(relative)) {
        return false;
    }
    entry.target = folder / relative;
    const std::string name = entry.target.filename().native();
    if (kept > name.size()) return false;
    const fs::path beside = entry.target.parent_path();
    entry.temp = beside / MarkedName(name, kept, MarkKind::Temp, pid, job, number);
    entry.previous = has_previous ? beside / MarkedName(name, kept, MarkKind::Previous, pid, job, number) : fs::path();
    entry.check = [target = entry.target, size, hash](const struct stat& status) {
        if (!S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) != size) return TargetCheck::Other;
        return ContentIs(target, hash);
    };
    return true;
}

// The same for a record of the earlier kind, whose files are known by inode and time.
bool ReadEarlyEntry(RecordReader& reader, const fs::path& folder, SetEntry& entry) {
    uint64_t inode = 0, modified = 0;
    std::string relative, temp, previous;
    if (!reader.Number(inode, ' ') || !reader.Number(modified, ' ') || !reader.Field(relative) || !reader.Field(temp) ||
        !reader.Field(previous) || !reader.Skip("\n") || !IsPathBelow(relative) || !IsMarkedName(temp, MarkKind::Temp) ||
        (!previous.empty() && !IsMarkedName(previous, MarkKind::Previous))) {
        return false;
    }
    entry.target = folder / relative;
    entry.temp = entry.target.parent_path() / temp;
    entry.previous = previous.empty() ? fs::path() : entry.target.parent_path() / previous;
    entry.check = [inode, modified](const struct stat& status) {
        const bool same = S_ISREG(status.st_mode) && status.st_ino == inode && ModifiedNs(status) == modified;
        return same ? TargetCheck::NewFile : TargetCheck::Other;
    };
    return true;
}

// Walks the record once; acting only when the calls are given.
RecordWalk WalkRecord(int fd, const fs::path& folder, const std::function<bool(const SetEntry&)>* file,
                      const std::function<void(const fs::path&, uint64_t)>* folder_made) {
    if (lseek(fd, 0, SEEK_SET) != 0) return RecordWalk::Unreadable;
    RecordReader reader(fd);
    // A read that failed is no proof that the record was cut short.
    const auto cut_short = [&reader] {
        errno = reader.error();
        return reader.error() != 0 ? RecordWalk::Unreadable : RecordWalk::CutShort;
    };
    bool complete = true;
    uint64_t pid = 0;
    const bool early = reader.Skip(kEarlyHeader);
    if (!early && (!reader.Skip(kHeader) || !reader.Number(pid, '\n'))) return cut_short();
    while (!reader.Skip(kEnd)) {
        SetEntry entry;
        if (early && reader.Skip("d ")) {
            uint64_t inode = 0;
            std::string made;
            if (!reader.Number(inode, ' ') || !reader.Field(made) || !reader.Skip("\n") || !IsPathBelow(made)) {
                return cut_short();
            }
            if (folder_made) (*folder_made)(folder / made, inode);
            continue;
        }
        if (!(early ? ReadEarlyEntry(reader, folder, entry) : ReadEntry(reader, folder, pid, entry))) return cut_short();
        if (file) complete = (*file)(entry) && complete;
    }
    if (!reader.AtEnd()) return cut_short();
    return complete ? RecordWalk::Complete : RecordWalk::Pending;
}

// Whether path is gone. An error that may pass never counts as gone: nothing a set left is
// taken for settled on its strength (file_lookup.h). Nothing a player supplies can then leave
// a record that stops every later job: a name too long for its folder, or refused by it, is
// never in its listing, so it is proven absent.
bool Unlinked(const fs::path& path) {
    return (FileStepAllowed("unlink", path) && unlink(path.c_str()) == 0) || ProvenAbsent(path, errno);
}

bool Renamed(const fs::path& from, const fs::path& to) {
    return FileStepAllowed("rename", to) && rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

size_t RecordFieldLimit() { return s_field_limit_for_testing ? s_field_limit_for_testing : kFieldLimit; }

void SetRecordFieldLimitForTesting(size_t limit) { s_field_limit_for_testing = limit; }

bool RecordWriter::Put(std::string_view text) {
    buffer_ += text;
    return buffer_.size() < 65536 || Flush();
}

bool RecordWriter::Flush() {
    const bool ok = WriteAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
}

bool RecordWriter::Header(uint64_t pid) { return Put(kHeader) && Put(std::to_string(pid) + "\n"); }

bool RecordWriter::Entry(const FileReplacement& file, const std::string& relative_target, bool has_previous) {
    if (relative_target.size() > RecordFieldLimit()) {
        errno = ENAMETOOLONG;
        return false;
    }
    char numbers[128];
    std::snprintf(numbers, sizeof(numbers), "%c %" PRIu64 " %" PRIu64 " %zu %" PRIu64 " %016" PRIx64 " %zu:",
                  has_previous ? 'p' : '-', file.job(), file.number(), file.kept(), file.size(), file.content_hash(),
                  relative_target.size());
    return Put(numbers) && Put(relative_target) && Put("\n");
}

bool RecordWriter::End() { return Put(kEnd) && Flush(); }

bool UndoEntry(const SetEntry& e, bool* unchecked) {
    const auto leave_as_is = [&] {
        const int error = errno;
        Unlinked(e.temp);
        if (unchecked) *unchecked = true;
        errno = error;
        return false;
    };
    struct stat target {}, previous {};
    const Presence has_target = LookUp(e.target, target);
    const Presence has_previous = e.previous.empty() ? Presence::Missing : LookUp(e.previous, previous);
    if (has_target == Presence::Unknown || has_previous == Presence::Unknown) return leave_as_is();
    bool complete = true;
    if (has_previous == Presence::There) {
        if (has_target == Presence::There && SameFile(target, previous)) {
            // Both names still one file (its new file never came): only the second name goes.
            complete = Unlinked(e.previous);
        } else {
            const TargetCheck check = has_target == Presence::Missing ? TargetCheck::NewFile : e.check(target);
            if (check == TargetCheck::Unreadable) return leave_as_is();
            // A target written since keeps that write, the newest.
            complete = check == TargetCheck::NewFile ? Renamed(e.previous, e.target) : Unlinked(e.previous);
        }
    } else if (e.previous.empty() && has_target == Presence::There) {
        const TargetCheck check = e.check(target);
        if (check == TargetCheck::Unreadable) return leave_as_is();
        if (check == TargetCheck::NewFile) complete = Unlinked(e.target);
    }
    Unlinked(e.temp);
    return complete;
}

namespace {

// Whether folder holds nothing but the entry named mark.
bool HoldsOnly(const fs::path& folder, const std::string& mark) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().native() != mark) return false;
    }
    return !ec;
}

bool IsFolderMade(const MadeFolder& made) {
    struct stat status {};
    return lstat(made.path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_ino == made.inode;
}

}  // namespace

bool RemoveMadeFolder(const MadeFolder& made) {
    if (!IsFolderMade(made)) return false;
    if (!made.mark.empty()) {
        const fs::path mark = made.path / made.mark;
        if (!HoldsOnly(made.path, made.mark) || !FileStepAllowed("unlink", mark) || unlink(mark.c_str()) != 0) {
            return false;
        }
    }
    return rmdir(made.path.c_str()) == 0;
}

void RemoveFolderMark(const MadeFolder& made) {
    const fs::path mark = made.path / made.mark;
    if (!made.mark.empty() && IsFolderMade(made) && FileStepAllowed("unlink", mark)) unlink(mark.c_str());
}

bool FinishEntry(const SetEntry& e) { return e.previous.empty() || Unlinked(e.previous); }

RecordWalk ForEachRecordedFile(int fd, const fs::path& folder, const std::function<bool(const SetEntry&)>& file,
                               const std::function<void(const fs::path&, uint64_t)>& folder_made) {
    const RecordWalk checked = WalkRecord(fd, folder, nullptr, nullptr);
    if (checked != RecordWalk::Complete) return checked;
    const RecordWalk walked = WalkRecord(fd, folder, &file, &folder_made);
    // Read whole a moment ago: a record that reads otherwise now is kept for a later walk.
    return walked == RecordWalk::CutShort ? RecordWalk::Pending : walked;
}
