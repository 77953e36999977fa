#pragma once
// What names the file system holding a folder takes. How long a name may be is counted in
// bytes on ext4 and most Linux file systems, but in UTF-16 units (255 of them) on FAT, exFAT
// and NTFS, whatever byte limit the system reports for them (1530 for the kernel's FAT and
// exFAT, 255 through FUSE): 86 Japanese characters take 258 bytes and fit on exFAT, not on
// ext4. FAT and exFAT also refuse some characters that Linux file systems take (the kernel's
// drivers answer EINVAL, FUSE's exFAT ENOENT, FUSE's FAT EPERM). The limit the system reports
// is asked first; where it cannot settle the count, a probe file under a marked name made in
// the folder does, once per folder and per character asked about.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class NameRoom {
public:
    // A folder not made yet is taken as on the file system of the nearest folder above it.
    explicit NameRoom(std::filesystem::path folder);
    NameRoom(const NameRoom&) = delete;
    NameRoom& operator=(const NameRoom&) = delete;

    // 0 when a file or folder of this name can be made in the folder as far as its length and
    // its characters go; else why not: ENAMETOOLONG, or the error the file system refuses one
    // of its characters with (EINVAL, EILSEQ; ENOENT or EPERM where a plain name is taken).
    int Refusal(std::string_view name);
    // The same for each component of a relative path ("a/b/c") made below the folder: the
    // first refusal met.
    int PathRefusal(std::string_view relative);
    // How many bytes of name, in whole characters, a name that adds extra ASCII bytes to
    // them may keep and still fit (its characters are not asked about).
    size_t FittingStart(std::string_view name, size_t extra);

private:
    // How long a name may be in the folder: at most bytes bytes and units UTF-16 units.
    struct Lengths {
        size_t bytes = 0;
        size_t units = 0;
    };

    const std::filesystem::path& Existing();
    // The longest names that surely fit however they are counted: no probe is needed up to there.
    size_t SureBytes();
    // How long a name may be; probed the first time it is needed.
    Lengths Limits();
    // Whether a probe of a plain name can be made in the folder; probed the first time it is
    // needed.
    bool TakesPlainNames();
    int CharacterRefusal(uint32_t key, std::string_view character);

    std::mutex mutex_;  // replacements of one folder share the room, from any thread
    std::filesystem::path folder_;
    std::filesystem::path existing_;  // the folder, or the nearest one above that exists
    std::optional<size_t> reported_;
    std::optional<Lengths> limits_;
    std::optional<bool> plain_;
    std::unordered_map<uint32_t, int> characters_;  // refusal by character (a stray byte: 0x110000 + it)
};

// The folder itself when it exists, else the nearest folder above it that does, as an absolute
// path: where a NameRoom of the folder probes.
std::filesystem::path NearestExistingFolder(const std::filesystem::path& folder);

// The words for a name a folder refuses: "<name> is too long for this folder", or "<name>
// holds a character this folder does not take (<system's words>)".
std::string DescribeRefusedName(std::string_view name, int error);

// For tests: the file system holding a folder as another would answer. limit, when it gives
// a value, stands for the longest name the system reports; create, when given, answers in
// place of making a probe's name there (0, or the error the file system would give), for the
// probe of a plain name too. Empty functions restore the file system's own answers.
struct NameAnswers {
    std::function<std::optional<size_t>(const std::filesystem::path& folder)> limit;
    std::function<int(const std::filesystem::path& folder, std::string_view name)> create;
};
void SetNameAnswersForTesting(NameAnswers answers);
