#include "platform/name_room.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"
#include "platform/job_locks.h"
#include "platform/marked_names.h"
#include "platform/win_base.h"

namespace fs = std::filesystem;

namespace {

// FAT, exFAT and NTFS take this many UTF-16 units.
constexpr size_t kUnitLimit = 255;
// What a file system reports when it cannot be asked: the limit of Linux file systems.
constexpr size_t kUsualLimit = 255;
// "あ": three bytes, one unit, the same in every normal form.
constexpr std::string_view kWide = "\xE3\x81\x82";
// The ASCII characters FAT, exFAT and NTFS refuse that Linux file systems take, besides the
// control bytes 0x01 to 0x1F; other ASCII is taken everywhere. A name from an archive never
// holds a colon or a control byte (the path rules drop it), but a file's name on ext4 may.
constexpr std::string_view kAskedAscii = "\"*:<>?\\|";
constexpr uint32_t kStrayByte = 0x110000;
// The least reported limit a probe of wide characters fits under, its mark included.
constexpr size_t kRoomForWideProbe = 64;

NameAnswers& Answers() {
    static NameAnswers s_answers;
    return s_answers;
}

// Whether an error of a create, or a look-up, proves the name itself refused there.
bool NameRefused(int error) { return error == ENAMETOOLONG || error == EINVAL || error == EILSEQ; }

// Whether an error of a create refuses the name where the folder takes a plain one: FUSE's
// exFAT answers ENOENT, and its FAT EPERM, for a character they refuse, as any file system
// does for a folder gone or one that takes no new file.
bool NameRefusedWherePlainTaken(int error) { return error == ENOENT || error == EPERM; }

// Whether a byte of a name is asked about: control bytes, the ASCII listed, and every byte of
// a character beyond ASCII (or a stray one).
bool Asked(unsigned char byte) {
    return (byte >= 0x01 && byte < 0x20) || byte >= 0x80 ||
           kAskedAscii.find(static_cast<char>(byte)) != std::string_view::npos;
}

// Makes a probe file in folder under a marked name that keeps the text kept_of gives (told
// how many bytes the mark adds) and removes it again: 0 when it was made, else the error of
// its create; nothing when no lock could be made there first.
std::optional<int> Probe(const fs::path& folder, const std::function<std::string(size_t mark)>& kept_of) {
    JobHold hold;
    if (!HoldJob(folder, hold)) return std::nullopt;
    const uint64_t number = NextMarkNumber();
    const std::string kept = kept_of(MarkedName("x", 1, MarkKind::Temp, hold.pid(), hold.job(), number).size() - 1);
    const std::string name = MarkedName(kept, kept.size(), MarkKind::Temp, hold.pid(), hold.job(), number);
    int error = 0;
    if (const auto& create = Answers().create) {
        error = create(folder, name);
    } else {
        const fs::path path = folder / name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            // Only the file made here goes: the name may have been taken over since.
            struct stat made {}, named {};
            if (fstat(fd, &made) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(made, named) &&
                FileStepAllowed("unlink", path)) {
                unlink(path.c_str());
            }
            close(fd);
        }
    }
    return error;
}

// Text of exactly size bytes: as many wide characters as fit, then ASCII.
std::string WideText(size_t size) {
    std::string text;
    while (text.size() + kWide.size() <= size) text += kWide;
    return text.append(size - text.size(), 'n');
}

}  // namespace

fs::path NearestExistingFolder(const fs::path& folder) {
    std::error_code ec;
    fs::path p = fs::absolute(folder.empty() ? fs::path(".") : folder, ec);
    while (!fs::is_directory(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    return p;
}

NameRoom::NameRoom(fs::path folder) : folder_(std::move(folder)) {}

const fs::path& NameRoom::Existing() {
    if (existing_.empty()) existing_ = NearestExistingFolder(folder_);
    return existing_;
}

size_t NameRoom::SureBytes() {
    if (!reported_) {
        std::optional<size_t> limit;
        if (const auto& answer = Answers().limit) limit = answer(folder_);
        if (!limit) {
            const long reported = pathconf(Existing().c_str(), _PC_NAME_MAX);
            limit = reported > 0 ? static_cast<size_t>(reported) : kUsualLimit;
        }
        reported_ = limit;
    }
    // A name within both the reported limit and the units FAT and exFAT take fits however it
    // is counted: no name has more units than bytes.
    return std::min(*reported_, kUnitLimit);
}

NameRoom::Lengths NameRoom::Limits() {
    if (limits_) return *limits_;
    SureBytes();
    const size_t reported = *reported_;
    Lengths limits{reported, SIZE_MAX};
    if (reported > kUnitLimit) {
        // More bytes than FAT or exFAT take units: such a system reports its bytes per unit
        // times the units. A name of one unit more than they take tells.
        const auto made = Probe(Existing(), [](size_t mark) { return std::string(kUnitLimit + 1 - mark, 'n'); });
        if (made == ENAMETOOLONG) limits.units = kUnitLimit;
    } else if (reported >= kRoomForWideProbe) {
        // A name of a byte more than reported, in fewer units than that: taken where units count.
        const auto made = Probe(Existing(), [reported](size_t mark) { return WideText(reported + 1 - mark); });
        if (made == 0) limits = {SIZE_MAX, reported};
    }
    limits_ = limits;
    return limits;
}

size_t NameRoom::FittingStart(std::string_view name, size_t extra) {
    std::lock_guard guard(mutex_);
    if (name.size() + extra <= SureBytes()) return name.size();
    const Lengths limits = Limits();
    size_t bytes = extra, units = extra, kept = 0;
    while (kept < name.size()) {
        uint32_t code = 0;
        const size_t length = DecodeUtf8Char(name.substr(kept), code);
        const size_t step = length == 0 ? 1 : length;
        bytes += step;
        units += length == 4 ? 2 : 1;
        if (bytes > limits.bytes || units > limits.units) break;
        kept += step;
    }
    return kept;
}

bool NameRoom::TakesPlainNames() {
    if (!plain_) plain_ = Probe(Existing(), [](size_t) { return std::string("n"); }) == 0;
    return *plain_;
}

int NameRoom::CharacterRefusal(uint32_t key, std::string_view character) {
    const auto [at, fresh] = characters_.try_emplace(key, 0);
    if (fresh) {
        // A failure that is not the name's (no room, no permission, a folder gone) tells nothing.
        const auto named = [character](size_t) { return "n" + std::string(character) + "n"; };
        const int error = Probe(Existing(), named).value_or(0);
        if (NameRefused(error) || (NameRefusedWherePlainTaken(error) && TakesPlainNames())) at->second = error;
    }
    return at->second;
}

int NameRoom::Refusal(std::string_view name) {
    if (FittingStart(name, 0) < name.size()) return ENAMETOOLONG;
    std::lock_guard guard(mutex_);
    for (size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        uint32_t code = byte;
        size_t length = 1;
        if (byte >= 0x80) {
            length = DecodeUtf8Char(name.substr(at), code);
            if (length == 0) {
                code = kStrayByte + byte;
                length = 1;
            }
        }
        if (Asked(byte)) {
            if (const int error = CharacterRefusal(code, name.substr(at, length))) return error;
        }
        at += length;
    }
    return 0;
}

int NameRoom::PathRefusal(std::string_view relative) {
    for (size_t at = 0; at < relative.size();) {
        const size_t end = std::min(relative.find('/', at), relative.size());
        if (end > at) {
            if (const int error = Refusal(relative.substr(at, end - at))) return error;
        }
        at = end + 1;
    }
    return 0;
}

std::string DescribeRefusedName(std::string_view name, int error) {
    if (error == ENAMETOOLONG) return std::string(name) + " is too long for this folder";
    return std::string(name) + " holds a character this folder does not take (" + std::strerror(error) + ")";
}

void SetNameAnswersForTesting(NameAnswers answers) { Answers() = std::move(answers); }
