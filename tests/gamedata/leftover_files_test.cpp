// Start-up clean-up: the user's files stay whatever their names; what the program's own writes
// left when a kill stopped them is removed or rolled back.
#include "gamedata/leftover_files.h"

#include <gtest/gtest.h>

#include "file_steps.h"
#include "gamedata/apk_extract.h"
#include "gamedata/saves.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using namespace gamedata_test;
using tvn_test::ReadFileText;
using tvn_test::WriteFileText;

namespace {

// Only the direct parent counts, so a rename into a subfolder of the given folder, such as
// doc/sub, does not match.
bool InFolder(const fs::path& path, const fs::path& folder) { return path.parent_path() == folder; }

}  // namespace

TEST(LeftoverFiles, LookAlikesStayAndKilledWritesAreClearedAtTheNextStart) {
    tvn_test::TempDir dir;
    // Names built from this process id must survive clean-up like any other user file; only the
    // program's own leftovers may go.
    const std::string ended = std::to_string(tvn_test::EndedProcessId());
    PcConfig config;
    config.userdata_dir = (dir / "user").string();
    config.work_bins_dir = (dir / "bins").string();
    const fs::path settings = dir / "install/tvn_pc.ini";
    const fs::path doc = dir / "user/doc";
    const fs::path bins = dir / "bins";
    // Every place the clean-up looks, and a folder of the user's where an export went.
    const std::string places[] = {"install", "bins", "user", "user/doc", "user/doc/mods", "user/apk/res", "exports"};
    // Each look-alike is written into each of the seven places with its place and name as text, so
    // the check after clean-up proves that every file both stayed and kept its content.
    const std::string look_alikes[] = {"notes.tmp.2024.05", "holiday-video.mp4.tmp.20240101.1", "track.pak.tmp.424242.7",
                                       "x.tmp." + ended + ".0", ".x.tmp." + ended + ".1", "x.tvn-tmp." + ended + ".2"};
    for (const std::string& place : places) {
        for (const std::string& name : look_alikes) WriteFileText(dir / place / name, place + "/" + name);
    }
    // The settings file is saved once here and its text kept; the first killed write rewrites it,
    // and after clean-up it must read exactly as before.
    ASSERT_TRUE(SaveConfig(settings, config));
    const std::string settings_before = ReadFileText(settings);
    WriteFileText(doc / "character.2.dat", "old save");
    WriteFileText(doc / "sub/b.dat", "old b");
    WriteFileText(dir / "exports/saves.zip", "earlier export");
    for (const char* lib : {"libTorvane.so", "libc++_shared.so", "libfmodex.so"}) {
        WriteFileText(bins / lib, std::string("old ") + lib);
    }
    MakeZip(dir / "in/saves.zip", R"({"entries": [{"name": "character.2.dat", "text": "new save"},
        {"name": "sub/b.dat", "text": "new b"}, {"name": "garage/car.dat", "text": "new car"}]})");
    MakeZip(dir / "game.apk", Apk({LibEntry("libTorvane.so", "new game"), LibEntry("libc++_shared.so", "new cxx"),
                                   LibEntry("libfmodex.so", "new fmod")}));
    // Taken before any kill, these are the states that the killed imports and the killed library
    // commit must be rolled back to, not carried forward.
    const Snapshot doc_before = TakeSnapshot(doc);
    const Snapshot bins_before = TakeSnapshot(bins);

    // One interrupted write: a label for the trace, the file-step test that tells KillWhen when to
    // stop the child, and the write that the child runs.
    struct Killed {
        const char* what;
        std::function<bool(std::string_view step, const fs::path& path)> when;
        std::function<bool(std::string& message)> write;
    };
    int renames = 0;
    // The && chain increments the shared counter only for renames directly in the folder, so n = 2
    // kills at the second such rename, after one file has already taken its place; renames is
    // reset to 0 before each case.
    const auto nth_rename_in = [&renames](const fs::path& folder, int n) {
        return [&renames, folder, n](std::string_view step, const fs::path& path) {
            return step == "rename" && InFolder(path, folder) && ++renames == n;
        };
    };
    const Killed killed[] = {
        {"settings write", [](std::string_view step, const fs::path&) { return step == "write"; },
         [&](std::string&) { return SaveConfig(settings, config); }},
        {"export", [](std::string_view step, const fs::path&) { return step == "write"; },
         [&](std::string& message) { return ExportSaveFile(dir / "user", dir / "exports/saves.zip", message); }},
        {"import while its backup is made",
         [](std::string_view step, const fs::path& path) {
             // Matches a write anywhere under a dotted backup folder, so the import dies while its
             // backup is still being copied.
             return step == "write" && path.string().find("/.doc_backup_") != std::string::npos;
         },
         [&](std::string& message) { return ImportSaveFiles({dir / "in/saves.zip"}, dir / "user", message); }},
        {"import while its files take their places", nth_rename_in(doc, 2),
         [&](std::string& message) { return ImportSaveFiles({dir / "in/saves.zip"}, dir / "user", message); }},
        {"library commit", nth_rename_in(bins, 2),
         [&](std::string& message) { return ExtractArm64LibsFromApk(dir / "game.apk", bins, message); }},
    };
    for (const Killed& k : killed) {
        SCOPED_TRACE(k.what);
        renames = 0;
        // The child runs the write with the kill armed; the parent sees only the outcome, and a
        // child that returned normally means the kill step was never reached.
        const tvn_test::ChildOutcome outcome = tvn_test::RunInChild([&](std::string& message) {
            tvn_test::KillWhen(k.when);
            return k.write(message);
        });
        EXPECT_FALSE(outcome.exited) << "not killed: " << outcome.message;
    }
    // Proves that the kills left marked names behind, so the empty result after clean-up is the
    // work of the clean-up.
    EXPECT_FALSE(MarkedNamesUnder(dir.path()).empty());
    // The library commit died after at least one new library replaced an old one, so getting back
    // to bins_before requires a roll-back.
    EXPECT_NE(TakeSnapshot(bins), bins_before) << "the kill came after a new library took its place";

    // Three starts in a row: the second and third must find nothing to change and must undo
    // nothing the first restored.
    for (int start = 0; start < 3; ++start) RemoveLeftoverTempFiles(settings, config);
    for (const std::string& place : places) {
        for (const std::string& name : look_alikes) EXPECT_EQ(ReadFileText(dir / place / name), place + "/" + name);
    }
    EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(ReadFileText(settings), settings_before);
    EXPECT_EQ(ReadFileText(dir / "exports/saves.zip"), "earlier export");
    EXPECT_EQ(TakeSnapshot(doc), doc_before);
    EXPECT_EQ(TakeSnapshot(bins), bins_before);
    // The backup of the import killed while its files took their places was complete.
    size_t backups = 0;
    for (const auto& e : fs::directory_iterator(dir / "user")) {
        // A starts-with test: only entries directly under user whose names begin with doc_backup_
        // are counted.
        if (e.path().filename().string().rfind("doc_backup_", 0) != 0) continue;
        ++backups;
        EXPECT_EQ(TakeSnapshot(e.path()), doc_before);
    }
    // After clean-up, only one backup remains, the complete one.
    EXPECT_EQ(backups, 1u);
}

// A first import into a user data folder whose parent folders do not exist yet, killed at each
// step: the next start finds what it left, so the folder tree is as before the import (none
// of it) or holds the whole import, and nothing of the program's own stays anywhere.
TEST(LeftoverFiles, AFirstImportIntoMissingParentFoldersIsWholeOrGoneAfterAKill) {
    // Builds a ReplacementSet: the doc folder and, for odd i, doc/garage are made through
    // set.folders(), and ten files are staged with Durability::WithSet; for i = 3 the file is
    // doc/garage/save3.dat holding "save 3".
    const auto import = [](const fs::path& user) {
        ReplacementSet set;
        std::error_code ec;
        set.folders().Make(user / "doc", ec);
        for (int i = 0; i < 10; ++i) {
            const fs::path target = user / "doc" / (i % 2 ? "garage" : "") / ("save" + std::to_string(i) + ".dat");
            set.folders().Make(target.parent_path(), ec);
            FileReplacement file;
            const std::string text = "save " + std::to_string(i);
            // ec from either Make call is checked here, so a failed folder stops the import before
            // any commit.
            if (ec || !file.Open(target, Durability::WithSet) || !file.Write(text.data(), text.size())) return false;
            set.Add(std::move(file));
        }
        size_t failed = 0;
        return set.Commit(failed);
    };
    Snapshot after;
    size_t steps = 0;
    {
        tvn_test::TempDir dir;
        // A first run with no kill: ScriptFileSteps(SIZE_MAX, ...) never reaches its kill step but
        // counts every file step in count; the child returns the total as text because the parent
        // cannot read the child's memory.
        const tvn_test::ChildOutcome counted = tvn_test::RunInChild([&](std::string& message) {
            auto count = std::make_shared<size_t>(0);
            tvn_test::ScriptFileSteps(SIZE_MAX, tvn_test::AtStep::Kill, count);
            const bool ok = import(dir / "new/parents/user");
            message = std::to_string(*count);
            return ok;
        });
        ASSERT_TRUE(counted.ok);
        steps = std::stoul(counted.message);
        // The tree of a full import, under the same relative path, which every killed run must
        // match if anything remains.
        after = TakeSnapshot(dir.path());
    }
    // One fresh folder and one child per step index, so the kill lands on each of the steps
    // counted above in turn.
    for (size_t at = 0; at < steps; ++at) {
        SCOPED_TRACE(at);
        tvn_test::TempDir dir;
        PcConfig config;
        config.userdata_dir = (dir / "new/parents/user").string();
        const tvn_test::ChildOutcome killed = tvn_test::RunInChild([&](std::string&) {
            tvn_test::ScriptFileSteps(at, tvn_test::AtStep::Kill);
            return import(config.userdata_dir);
        });
        ASSERT_FALSE(killed.exited);
        // Clean-up gets only the config, whose user data folder sits two levels below folders the
        // import had to make; an empty snapshot requires those made parents to go too.
        RemoveLeftoverTempFiles(dir / "tvn_pc.ini", config);
        const Snapshot now = TakeSnapshot(dir.path());
        // Either nothing at all remains under the temp folder, or exactly the tree of the
        // uninterrupted run.
        EXPECT_TRUE(now.empty() || now == after) << ::testing::PrintToString(now);
    }
}
