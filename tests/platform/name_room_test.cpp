// What names a folder takes, as its file system counts them: bytes on the test's own file
// system, UTF-16 units on exFAT whatever byte limit the system reports for it, and the
// characters exFAT refuses. Other file systems answer through the test seam as they would.
#include "platform/name_room.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/file_replace.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string Repeated(std::string_view piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

const std::string kWide = "\xE3\x81\x82";           // "あ": 3 bytes, 1 unit
const std::string kAstral = "\xF0\x9F\x98\x80";      // an emoji: 4 bytes, 2 units

size_t Units(std::string_view name) {
    size_t units = 0;
    for (size_t at = 0; at < name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// A file system as the seam answers for it: the limit it reports, how it counts a name, and
// whether it refuses the characters exFAT refuses.
struct FileSystem {
    const char* what;
    size_t reported;  // 0: the test's own file system, no seam
    bool units;
    size_t limit;
    bool refuses_exfat_characters;
};

class Answering {
public:
    explicit Answering(const FileSystem& fs) {
        if (fs.reported == 0) return;
        SetNameAnswersForTesting({[fs](const fs::path&) { return std::optional<size_t>(fs.reported); },
                                  [fs](const fs::path&, std::string_view name) {
                                      if ((fs.units ? Units(name) : name.size()) > fs.limit) return ENAMETOOLONG;
                                      if (fs.refuses_exfat_characters && name.find_first_of("\"*<>?\\|") != name.npos) {
                                          return EINVAL;
                                      }
                                      return 0;
                                  }});
    }
    ~Answering() { SetNameAnswersForTesting({}); }
};

}  // namespace

TEST(NameRoom, NamesAreCountedAsTheFolderCountsThem) {
    const FileSystem systems[] = {
        {"the test's own", 0, false, 255, false},
        {"exFAT through FUSE, which reports 255", 255, true, 255, true},
        {"exFAT in the kernel, which reports 1530", 1530, true, 255, true},
        {"a file system of 143 bytes", 143, false, 143, false},
    };
    constexpr int kFits = 0, kLong = ENAMETOOLONG, kRefused = EINVAL;
    struct Name {
        const char* what;
        std::string name;
        int refusal[4];  // per file system above
    };
    const Name names[] = {
        {"143 ASCII", std::string(143, 'n'), {kFits, kFits, kFits, kFits}},
        {"144 ASCII", std::string(144, 'n'), {kFits, kFits, kFits, kLong}},
        {"255 ASCII", std::string(255, 'n'), {kFits, kFits, kFits, kLong}},
        {"256 ASCII", std::string(256, 'n'), {kLong, kLong, kLong, kLong}},
        {"85 wide and one ASCII: 256 bytes", Repeated(kWide, 85) + "n", {kLong, kFits, kFits, kLong}},
        {"255 wide", Repeated(kWide, 255), {kLong, kFits, kFits, kLong}},
        {"256 wide", Repeated(kWide, 256), {kLong, kLong, kLong, kLong}},
        {"127 emoji: 254 units", Repeated(kAstral, 127), {kLong, kFits, kFits, kLong}},
        {"128 emoji: 256 units", Repeated(kAstral, 128), {kLong, kLong, kLong, kLong}},
        {"a question mark", "a?b.dat", {kFits, kRefused, kRefused, kFits}},
        {"a wide question mark", "a\xEF\xBC\x9F" "b.dat", {kFits, kFits, kFits, kFits}},
    };
    for (size_t s = 0; s < std::size(systems); ++s) {
        SCOPED_TRACE(systems[s].what);
        tvn_test::TempDir dir;
        const Answering answering(systems[s]);
        NameRoom room(dir / "not made yet");
        for (const Name& name : names) {
            SCOPED_TRACE(name.what);
            EXPECT_EQ(room.Refusal(name.name), name.refusal[s]);
            EXPECT_EQ(room.PathRefusal("sub/" + name.name + "/x.dat"), name.refusal[s]);
        }
        EXPECT_TRUE(fs::is_empty(dir.path())) << "a probe was left behind";
    }
}

// The temporary file beside a target of the longest name a folder takes keeps within the
// folder's count too, so that a target that fits is never refused for its temporary name.
TEST(NameRoom, TheTemporaryNameBesideATargetThatFitsFitsToo) {
    const FileSystem systems[] = {
        {"the test's own", 0, false, 255, false},
        {"exFAT in the kernel, which reports 1530", 1530, true, 255, true},
        {"a file system of 143 bytes", 143, false, 143, false},
    };
    for (const FileSystem& system : systems) {
        SCOPED_TRACE(system.what);
        tvn_test::TempDir dir;
        const Answering answering(system);
        const fs::path target = dir / std::string(system.limit, 'n');
        FileReplacement file;
        ASSERT_TRUE(file.Open(target, Durability::None)) << file.error();
        EXPECT_LE(file.temp_path().filename().native().size(), system.limit);
        ASSERT_TRUE(file.Write("x", 1) && file.Commit()) << file.error();
        EXPECT_EQ(tvn_test::ReadFileText(target), "x");
    }
}
