// Replacing files: the marked temporary names, the clean-up of what killed writes left, and
// sets of files that take their places together.
#include "platform/file_replace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "file_steps.h"
#include "test_support.h"

namespace fs = std::filesystem;
using tvn_test::ReadFileText;
using tvn_test::WriteFileText;

namespace {

// Every entry below folder by its relative name, folders with a trailing "/", sorted.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        // is_directory follows links, so only a real folder gets the trailing "/"; a link to a
        // folder is listed like a file.
        names.push_back(e.path().lexically_relative(folder).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
    }
    // Sorting makes the listing comparable with a sorted vector, whatever order the iterator
    // visits entries in.
    std::sort(names.begin(), names.end());
    return names;
}


// Only the shape of each sequence is checked: its lead byte must give a length of 1 to 4, and each
// following byte must be a continuation byte.
bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the length. For example, 0xC3 >> 5 is 0x6, so 2 bytes. A
        // stray continuation byte (0x80–0xBF) or 0xF8 and above gives 0 and fails.
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // A sequence cut off by the end of the text fails here, as a lone trailing "\xC3" would.
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

TEST(FileReplace, TemporaryNamesAreMarkedAndFitWhateverTheTargetsLength) {
    tvn_test::TempDir dir;
    std::string accented;  // 255 bytes of two-byte characters and one more byte
    while (accented.size() < 254) accented += "\xC3\xA9";
    accented += "x";
    const std::string names[] = {"a", std::string(100, 'n'), std::string(243, 'n'), std::string(244, 'n'),
                                 std::string(252, 'n'), std::string(255, 'n'), accented};
    std::vector<std::pair<std::string, std::string>> temps;  // target's name, temporary name
    std::string target;
    // The hook returns true, so every step still runs. Each ReplaceFileContents makes one
    // temporary file, which gives two "create" entries per name.
    SetFileStepHookForTesting([&](std::string_view step, const fs::path& path) {
        if (step == "create") temps.emplace_back(target, path.filename().string());
        return true;
    });
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        target = name;
        std::string error;
        EXPECT_TRUE(ReplaceFileContents(dir / name, "first", &error)) << error;
        EXPECT_TRUE(ReplaceFileContents(dir / name, "second", &error)) << error;
        EXPECT_EQ(ReadFileText(dir / name), "second");
    }
    SetFileStepHookForTesting({});
    ASSERT_EQ(temps.size(), 2 * std::size(names));
    // The temporary name is "." followed by a leading piece of the target's name, then this mark
    // and whatever follows it.
    const std::string mark = ".tvn-tmp." + std::to_string(getpid()) + ".";
    for (const auto& [name, temp] : temps) {
        SCOPED_TRACE(temp);
        EXPECT_LE(temp.size(), 255u);
        ASSERT_EQ(temp[0], '.');
        const size_t at = temp.find(mark);
        ASSERT_NE(at, std::string::npos);
        // rfind at position 0 tests "starts with". The piece between the leading dot and the mark
        // may be shorter than the name when it must be cut to stay within 255 bytes.
        EXPECT_EQ(name.rfind(temp.substr(1, at - 1), 0), 0u) << "the start of the target's name";
        EXPECT_TRUE(IsUtf8(temp)) << "cut inside a character";
    }
    std::vector<std::string> expected(std::begin(names), std::end(names));
    std::sort(expected.begin(), expected.end());
    // Only the targets remain, so no temporary file outlives its replacement.
    EXPECT_EQ(Listing(dir.path()), expected);
}

TEST(FileReplace, OnlyAFolderThisProcessIsBuildingIsDiscarded) {
    tvn_test::TempDir dir;
    fs::path building;
    std::string reason;
    ASSERT_TRUE(MakeTempFolderBeside(dir / "backup", building, reason)) << reason;
    fs::create_directories(dir / "users" / "keep");
    // Neither a folder that already held content nor one whose name merely extends the building
    // folder's name was made by this process, so each must survive.
    for (const fs::path& folder : {dir / "users", fs::path(building.native() + "x")}) {
        fs::create_directories(folder);
        DiscardTempFolder(folder);
        EXPECT_TRUE(fs::exists(folder)) << folder;
    }
    EXPECT_TRUE(fs::exists(dir / "users" / "keep"));
    DiscardTempFolder(building);
    EXPECT_FALSE(fs::exists(building));
    // The folder is already gone, so this call must return without error or effect.
    DiscardTempFolder(building);  // a second time finds nothing of its own
}
