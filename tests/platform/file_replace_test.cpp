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
        names.push_back(e.path().lexically_relative(folder).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The contents of every regular file below folder.
std::vector<std::string> Contents(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file() && !e.is_symlink()) found.push_back(ReadFileText(e.path()));
    }
    return found;
}

bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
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
    const std::string mark = ".tvn-tmp." + std::to_string(getpid()) + ".";
    for (const auto& [name, temp] : temps) {
        SCOPED_TRACE(temp);
        EXPECT_LE(temp.size(), 255u);
        ASSERT_EQ(temp[0], '.');
        const size_t at = temp.find(mark);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(name.rfind(temp.substr(1, at - 1), 0), 0u) << "the start of the target's name";
        EXPECT_TRUE(IsUtf8(temp)) << "cut inside a character";
    }
    std::vector<std::string> expected(std::begin(names), std::end(names));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(dir.path()), expected);
}

TEST(FileReplace, TheCleanUpRemovesOnlyTheWritesOwnLeftovers) {
    tvn_test::TempDir dir;
    const std::string ended = std::to_string(tvn_test::EndedProcessId());
    struct Entry {
        std::string name;
        bool stays;
        bool folder = false;
    };
    const Entry entries[] = {
        {"notes.tmp.2024.05", true},
        {"holiday-video.mp4.tmp.20240101.1", true},
        {"track.pak.tmp.424242.7", true},
        {"tvn_pc.ini.tmp." + ended + ".0", true},
        {"x.tvn-tmp." + ended + ".1", true},  // no leading dot
        {".x.tvn-tmpx." + ended + ".2", true},
        {".x.tvn-tmp." + ended + ".3x", true},
        {".x.tvn-tmp.1.4", true},  // process 1 runs
        {".x.tvn-tmp." + std::to_string(getpid()) + ".5", true},  // a write of this process
        {".x.tvn-old." + ended + ".6", true},  // a previous file goes only through its set's record
        {".x.tvn-tmp." + ended + ".7", false},
        {".tvn-tmp." + ended + ".8", false},
        {".doc_backup_1.tvn-tmp." + ended + ".9", false, true},  // a folder being built
        {"sub/deeper/.y.tvn-tmp." + ended + ".10", false},
        {"sub/deeper/y.tmp." + ended + ".11", true},
        {"sub/.doc_backup_2.tvn-tmp." + ended + ".12", false, true},
    };
    for (const Entry& e : entries) WriteFileText(dir / (e.folder ? e.name + "/inside" : e.name), "x");
    fs::create_symlink(dir / "notes.tmp.2024.05", dir / (".link.tvn-tmp." + ended + ".13"));  // never made by a write
    const auto expect = [&](bool below_too) {
        for (const Entry& e : entries) {
            const bool below = e.name.find('/') != std::string::npos;
            EXPECT_EQ(fs::exists(dir / e.name), e.stays || (below && !below_too)) << e.name;
        }
        EXPECT_TRUE(fs::is_symlink(dir / (".link.tvn-tmp." + ended + ".13")));
    };
    RemoveAbandonedReplacements(dir.path());
    expect(false);
    for (int start = 0; start < 3; ++start) RemoveAbandonedReplacements(dir.path(), true);
    expect(true);
}

TEST(FileReplace, AWriteElsewhereIsClearedThroughItsNoteOnceItsProcessEnded) {
    tvn_test::TempDir notes, elsewhere;
    WriteFileText(elsewhere / "saves.zip", "earlier export");
    WriteFileText(elsewhere / "keep.tmp.1.2", "the user's");
    const tvn_test::ChildOutcome killed = tvn_test::RunInChild([&](std::string&) {
        const ForeignWriteNote note(notes.path(), elsewhere.path());
        tvn_test::ScriptFileSteps(1, tvn_test::AtStep::Kill);  // after the temporary file is made
        return ReplaceFileContents(elsewhere / "saves.zip", "new export");
    });
    ASSERT_FALSE(killed.exited);
    EXPECT_EQ(Listing(elsewhere.path()).size(), 3u) << "the killed write left its temporary file";
    {
        const ForeignWriteNote live(notes.path(), elsewhere.path());
        RemoveAbandonedReplacements(notes.path());
        EXPECT_EQ(Listing(notes.path()).size(), 1u) << "the note of a process that runs stays";
    }
    EXPECT_EQ(Listing(elsewhere.path()), (std::vector<std::string>{"keep.tmp.1.2", "saves.zip"}));
    EXPECT_EQ(ReadFileText(elsewhere / "saves.zip"), "earlier export");
    EXPECT_TRUE(Listing(notes.path()).empty());
}

// The disk stops taking changes at each step of a set's commit in turn, so that even putting
// the previous files back fails: no version of a file is lost, and the next clean-up brings
// the previous set back whole.
TEST(FileReplace, APreviousFileThatCannotBePutBackWaitsForTheNextCleanUp) {
    bool committed = false;
    for (size_t at = 0; at < 100 && !committed; ++at) {
        SCOPED_TRACE(at);
        tvn_test::TempDir dir;
        WriteFileText(dir / "a", "old a");
        WriteFileText(dir / "sub/b", "old b");
        const tvn_test::ChildOutcome outcome = tvn_test::RunInChild([&](std::string& message) {
            std::vector<FileReplacement> files(3);
            const char* names[] = {"a", "sub/b", "sub/c"};
            for (size_t i = 0; i < files.size(); ++i) {
                const std::string text = std::string("new ") + names[i];
                if (!files[i].Open(dir / names[i], true) || !files[i].Write(text.data(), text.size())) return false;
            }
            tvn_test::ScriptFileSteps(at, tvn_test::AtStep::FailOnward);
            size_t failed = 0;
            bool restored = true;
            const bool ok = CommitReplacementsTogether(files, failed, &restored);
            message = restored ? "restored" : "pending";
            return ok;
        });
        ASSERT_TRUE(outcome.exited);
        std::vector<std::string> contents = Contents(dir.path());
        if (outcome.ok) {
            committed = true;
            RemoveAbandonedReplacements(dir.path(), true);
            EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"a", "sub/", "sub/b", "sub/c"}));
            EXPECT_EQ(ReadFileText(dir / "a") + ReadFileText(dir / "sub/b") + ReadFileText(dir / "sub/c"),
                      "new anew sub/bnew sub/c");
            break;
        }
        for (const char* old : {"old a", "old b"}) {
            EXPECT_NE(std::find(contents.begin(), contents.end(), old), contents.end()) << old << " was lost";
        }
        if (outcome.message == "restored") {
            EXPECT_EQ(ReadFileText(dir / "a") + ReadFileText(dir / "sub/b"), "old aold b");
            EXPECT_FALSE(fs::exists(dir / "sub/c"));
        }
        RemoveAbandonedReplacements(dir.path(), true);
        EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"a", "sub/", "sub/b"}));
        EXPECT_EQ(ReadFileText(dir / "a") + ReadFileText(dir / "sub/b"), "old aold b");
    }
    EXPECT_TRUE(committed);
}

// An undo that could not finish waits for the next start; a target written in the meantime
// (the game saving between the two) is no longer the set's to undo: it keeps what was written,
// and no version of a file is lost.
TEST(FileReplace, AnUndoLeftForLaterKeepsWhatWasWrittenSince) {
    tvn_test::TempDir dir;
    WriteFileText(dir / "a", "old a");
    WriteFileText(dir / "b", "old b");
    std::vector<FileReplacement> files(3);
    const char* names[] = {"a", "b", "c"};
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string text = std::string("new ") + names[i];
        ASSERT_TRUE(files[i].Open(dir / names[i], true) && files[i].Write(text.data(), text.size()));
    }
    // Every new file is in place when the set's last step fails, and every step after it.
    bool refusing = false;
    SetFileStepHookForTesting([&refusing](std::string_view, const fs::path& path) {
        refusing = refusing || path.filename().native().find(".tvn-done.") != std::string::npos;
        return !refusing;
    });
    size_t failed = 0;
    bool restored = true;
    EXPECT_FALSE(CommitReplacementsTogether(files, failed, &restored));
    SetFileStepHookForTesting({});
    ASSERT_FALSE(restored);
    ASSERT_EQ(ReadFileText(dir / "a") + ReadFileText(dir / "c"), "new anew c");
    // Written in place later, as the game writes its saves.
    for (const char* name : {"a", "c"}) {
        WriteFileText(dir / name, std::string("game's ") + name);
        fs::last_write_time(dir / name, fs::last_write_time(dir / name) + std::chrono::hours(1));
    }
    RemoveAbandonedReplacements(dir.path());
    EXPECT_EQ(ReadFileText(dir / "a"), "game's a");
    EXPECT_EQ(ReadFileText(dir / "c"), "game's c");
    EXPECT_EQ(ReadFileText(dir / "b"), "old b") << "an unwritten target still goes back";
    const std::vector<std::string> contents = Contents(dir.path());
    EXPECT_NE(std::find(contents.begin(), contents.end(), "old a"), contents.end()) << "the previous a was lost";
}

// The folders a killed job recorded go at the next start only while they are the folders it
// made: one made later under the same name stays.
TEST(FileReplace, OnlyTheFoldersAJobMadeAreRemovedAfterItsKill) {
    tvn_test::TempDir dir;
    const tvn_test::ChildOutcome killed = tvn_test::RunInChild([&](std::string&) {
        MadeFolders folders(true);
        std::error_code ec;
        folders.Make(dir / "x/y", ec);
        folders.Make(dir / "z", ec);
        kill(getpid(), SIGKILL);
        return true;
    });
    ASSERT_FALSE(killed.exited);
    // x is the user's now: the job's x moved aside (keeping its inode busy), a new one in its place.
    fs::rename(dir / "x", dir / "moved");
    fs::create_directory(dir / "x");
    RemoveAbandonedReplacements(dir.path());
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"moved/", "moved/y/", "x/"}));
}
