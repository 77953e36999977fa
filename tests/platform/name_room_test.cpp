// What names a folder takes, as its file system counts them: bytes on the test's own file
// system, UTF-16 units on exFAT whatever byte limit the system reports for it, and the
// characters FAT and exFAT refuse, whatever error their driver gives for them. Other file
// systems answer through the test seam as they would.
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
// the error it refuses the characters FAT and exFAT refuse with (0: it takes them), and
// whether it refuses every character beyond ASCII too (as FUSE's FAT does).
struct FileSystem {
    const char* what;
    size_t reported;  // 0: the test's own file system, no seam
    bool units;
    size_t limit;
    int refusal;
    bool refuses_beyond_ascii = false;
};

class Answering {
public:
    explicit Answering(const FileSystem& fs) {
        if (fs.reported == 0) return;
        SetNameAnswersForTesting({[fs](const fs::path&) { return std::optional<size_t>(fs.reported); },
                                  [fs](const fs::path&, std::string_view name) {
                                      if ((fs.units ? Units(name) : name.size()) > fs.limit) return ENAMETOOLONG;
                                      const bool beyond_ascii = Units(name) < name.size();
                                      if (tvn_test::FatRefusesCharacterIn(name) ||
                                          (fs.refuses_beyond_ascii && beyond_ascii)) {
                                          return fs.refusal;
                                      }
                                      return 0;
                                  }});
    }
    ~Answering() { SetNameAnswersForTesting({}); }
};

}  // namespace

TEST(NameRoom, NamesAreCountedAsTheFolderCountsThem) {
    const FileSystem systems[] = {
        {"the test's own", 0, false, 255, 0},
        {"exFAT through FUSE, which reports 255", 255, true, 255, EINVAL},
        {"exFAT in the kernel, which reports 1530", 1530, true, 255, EINVAL},
        {"a file system of 143 bytes", 143, false, 143, 0},
        {"exFAT through FUSE as exfat-fuse answers: ENOENT", 255, true, 255, ENOENT},
        {"FAT through FUSE as fusefat answers: EPERM, also beyond ASCII", 255, false, 255, EPERM, true},
    };
    // kRefused: the error the file system refuses the character with.
    constexpr int kFits = 0, kLong = ENAMETOOLONG, kRefused = -1;
    struct Name {
        const char* what;
        std::string name;
        int refusal[6];  // per file system above
    };
    const Name names[] = {
        {"143 ASCII", std::string(143, 'n'), {kFits, kFits, kFits, kFits, kFits, kFits}},
        {"144 ASCII", std::string(144, 'n'), {kFits, kFits, kFits, kLong, kFits, kFits}},
        {"255 ASCII", std::string(255, 'n'), {kFits, kFits, kFits, kLong, kFits, kFits}},
        {"256 ASCII", std::string(256, 'n'), {kLong, kLong, kLong, kLong, kLong, kLong}},
        {"85 wide and one ASCII: 256 bytes", Repeated(kWide, 85) + "n", {kLong, kFits, kFits, kLong, kFits, kLong}},
        {"255 wide", Repeated(kWide, 255), {kLong, kFits, kFits, kLong, kFits, kLong}},
        {"256 wide", Repeated(kWide, 256), {kLong, kLong, kLong, kLong, kLong, kLong}},
        {"127 emoji: 254 units", Repeated(kAstral, 127), {kLong, kFits, kFits, kLong, kFits, kLong}},
        {"128 emoji: 256 units", Repeated(kAstral, 128), {kLong, kLong, kLong, kLong, kLong, kLong}},
        {"a question mark", "a?b.dat", {kFits, kRefused, kRefused, kFits, kRefused, kRefused}},
        {"a wide question mark", "a\xEF\xBC\x9F" "b.dat", {kFits, kFits, kFits, kFits, kFits, kRefused}},
        {"a colon", "a:b.dat", {kFits, kRefused, kRefused, kFits, kRefused, kRefused}},
        {"a control byte", "a\x1F" "b.dat", {kFits, kRefused, kRefused, kFits, kRefused, kRefused}},
    };
    for (size_t s = 0; s < std::size(systems); ++s) {
        SCOPED_TRACE(systems[s].what);
        tvn_test::TempDir dir;
        const Answering answering(systems[s]);
        NameRoom room(dir / "not made yet");
        for (const Name& name : names) {
            SCOPED_TRACE(name.what);
            const int refusal = name.refusal[s] == kRefused ? systems[s].refusal : name.refusal[s];
            EXPECT_EQ(room.Refusal(name.name), refusal);
            EXPECT_EQ(room.PathRefusal("sub/" + name.name + "/x.dat"), refusal);
        }
        EXPECT_TRUE(fs::is_empty(dir.path())) << "a probe was left behind";
    }
}

// The temporary file beside a target of the longest name a folder takes keeps within the
// folder's count too, so that a target that fits is never refused for its temporary name.
TEST(NameRoom, TheTemporaryNameBesideATargetThatFitsFitsToo) {
    const FileSystem systems[] = {
        {"the test's own", 0, false, 255, 0},
        {"exFAT in the kernel, which reports 1530", 1530, true, 255, EINVAL},
        {"a file system of 143 bytes", 143, false, 143, 0},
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

// A probe create that fails with ENOENT or EPERM refuses the name only where a plain name can
// be made in the same folder (asked once per folder); a probe that cannot be made for any
// other reason (no room, no permission, a read-only or vanished folder) tells nothing.
TEST(NameRoom, AProbeThatFailsForAnotherReasonThanTheNameTellsNothing) {
    const struct {
        const char* what;
        int character;  // the error a probe of a character FAT refuses gets
        int plain;      // the error a probe of a plain name gets
        int refusal;
    } cases[] = {
        {"ENOENT, a plain name made", ENOENT, 0, ENOENT},
        {"EPERM, a plain name made", EPERM, 0, EPERM},
        {"ENOENT for a plain name too", ENOENT, ENOENT, 0},
        {"EPERM for a plain name too", EPERM, EPERM, 0},
        {"EPERM, a plain name refused for want of room", EPERM, ENOSPC, 0},
        {"no room", ENOSPC, 0, 0},
        {"no permission", EACCES, 0, 0},
        {"a read-only file system", EROFS, 0, 0},
        {"EINVAL needs no plain name", EINVAL, ENOENT, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tvn_test::TempDir dir;
        auto plain_probes = std::make_shared<int>(0);
        SetNameAnswersForTesting({{}, [&c, plain_probes](const fs::path&, std::string_view name) {
                                      if (tvn_test::FatRefusesCharacterIn(name)) return c.character;
                                      ++*plain_probes;
                                      return c.plain;
                                  }});
        NameRoom room(dir.path());
        for (const char* name : {"a?b.dat", "a:b.dat", "a\x01" "b.dat", "a|b.dat"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(room.Refusal(name), c.refusal);
        }
        SetNameAnswersForTesting({});
        EXPECT_LE(*plain_probes, 1);
        EXPECT_TRUE(fs::is_empty(dir.path())) << "a probe or its lock was left behind";
    }
}
