// Sets of files that take their places together: whatever step a kill or a failure stops, the
// next clean-up leaves the whole previous set or the whole new one, even when the folder was
// copied in between (a copy keeps contents and times but not inode numbers, as a remount of a
// file system without stable inodes does).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "file_steps.h"
#include "file_tree.h"
#include "platform/file_lookup.h"
#include "platform/file_replace.h"
#include "test_support.h"

namespace fs = std::filesystem;
using file_tree::MarkedNames;
using file_tree::Tree;
using tvn_test::WriteFileText;

namespace {

using Listing = std::map<std::string, std::string>;

bool Write(FileReplacement& file, const fs::path& target, const std::string& text) {
    return file.Open(target, Durability::WithSet) && file.Write(text.data(), text.size());
}

// A set written into dir/"set" in a child process; a script of its file steps may stop it.
struct SetJob {
    const char* what;
    std::function<bool(const fs::path& set)> run;
};

bool CommitLibraries(const fs::path& set) {
    std::vector<FileReplacement> files(3);
    const char* names[] = {"libA.so", "libB.so", "libC.so"};
    for (size_t i = 0; i < files.size(); ++i) {
        if (!Write(files[i], set / names[i], std::string("new ") + names[i])) return false;
    }
    size_t failed = 0;
    return CommitReplacementsTogether(files, failed);
}

// As the save import does: the folders made for the set go with it.
bool CommitImport(const fs::path& set) {
    ReplacementSet import;
    std::error_code ec;
    import.folders().Make(set, ec);
    for (const char* name : {"a.dat", "garage/car.dat", "garage/deep/x.dat", "libB.so"}) {
        const fs::path target = set / name;
        import.folders().Make(target.parent_path(), ec);
        FileReplacement file;
        if (ec || !Write(file, target, std::string("new ") + name)) return false;
        import.Add(std::move(file));
    }
    size_t failed = 0;
    return import.Commit(failed);
}

void PrepareSet(const fs::path& set) {
    for (const char* name : {"libA.so", "libB.so", "a.dat", "keep.txt"}) {
        WriteFileText(set / name, std::string("old ") + name);
    }
}

// The number of file steps the job takes when nothing stops it, and the folder it leaves.
size_t CountSteps(const SetJob& job, Listing& after) {
    tvn_test::TempDir dir;
    PrepareSet(dir / "set");
    const tvn_test::ChildOutcome counted = tvn_test::RunInChild([&](std::string& message) {
        auto steps = std::make_shared<size_t>(0);
        tvn_test::ScriptFileSteps(SIZE_MAX, tvn_test::AtStep::Kill, steps);
        const bool ok = job.run(dir / "set");
        message = std::to_string(*steps);
        return ok;
    });
    EXPECT_TRUE(counted.ok);
    after = Tree(dir / "set");
    return std::stoul(counted.message);
}

// Puts new files in place of dir's a and sub/b, and a new sub/c, as one set, in a child
// process killed once every new file is in place: the set's record stays, to be undone.
void KillOnceEveryNewFileIsInPlace(const fs::path& dir) {
    const tvn_test::ChildOutcome killed = tvn_test::RunInChild([&](std::string&) {
        std::vector<FileReplacement> files(3);
        const char* names[] = {"a", "sub/b", "sub/c"};
        for (size_t i = 0; i < files.size(); ++i) {
            if (!Write(files[i], dir / names[i], std::string("new ") + names[i])) return false;
        }
        tvn_test::KillWhen([](std::string_view step, const fs::path& path) {
            return step == "rename" && path.filename().native().find(".tvn-done.") != std::string::npos;
        });
        size_t failed = 0;
        return CommitReplacementsTogether(files, failed);
    });
    ASSERT_FALSE(killed.exited);
}

}  // namespace

// The same where the file system takes no locks: the identity in the job's lock file tells
// that its maker is gone.
TEST(FileSets, AKilledSetCopiedElsewhereComesBackWholeOldOrWholeNew) {
    const SetJob jobs[] = {{"libraries", CommitLibraries}, {"save import", CommitImport}};
    for (const auto& [job, locks_fail] : {std::pair{jobs[0], false}, {jobs[1], false}, {jobs[0], true}, {jobs[1], true}}) {
        SCOPED_TRACE(::testing::Message() << job.what << (locks_fail ? ", without locks" : ""));
        SetLocksFailForTesting(locks_fail);
        Listing before, after;
        const size_t steps = CountSteps(job, after);
        {
            tvn_test::TempDir dir;
            PrepareSet(dir / "set");
            before = Tree(dir / "set");
        }
        ASSERT_NE(before, after);
        for (size_t at = 0; at < steps; ++at) {
            SCOPED_TRACE(at);
            tvn_test::TempDir dir;
            PrepareSet(dir / "set");
            const tvn_test::ChildOutcome killed = tvn_test::RunInChild([&](std::string&) {
                tvn_test::ScriptFileSteps(at, tvn_test::AtStep::Kill);
                return job.run(dir / "set");
            });
            ASSERT_FALSE(killed.exited);
            // Every file gets a new inode number, and the old ones are gone.
            const std::string copy = "cp -a '" + (dir / "set").string() + "' '" + (dir / "copy").string() + "'";
            ASSERT_EQ(std::system(copy.c_str()), 0);
            fs::remove_all(dir / "set");
            RemoveAbandonedReplacements(dir / "copy", true);
            const Listing now = Tree(dir / "copy");
            EXPECT_TRUE(now == before || now == after) << ::testing::PrintToString(now);
            EXPECT_EQ(MarkedNames(now), std::vector<std::string>{});
        }
        SetLocksFailForTesting(false);
    }
}

// Once every new file is in place the previous files' second names go, and that reaches the
// disk before the record does: a power cut then leaves the record, which the next start
// finishes, or nothing.
TEST(FileSets, TheSecondNamesAreGoneAndSyncedBeforeTheRecord) {
    tvn_test::TempDir dir;
    WriteFileText(dir / "a", "old a");
    WriteFileText(dir / "sub/b", "old b");
    std::vector<FileReplacement> files(2);
    ASSERT_TRUE(Write(files[0], dir / "a", "new a") && Write(files[1], dir / "sub/b", "new b"));
    std::vector<std::pair<std::string, fs::path>> steps;
    SetFileStepHookForTesting([&steps](std::string_view step, const fs::path& path) {
        steps.emplace_back(step, path);
        return true;
    });
    size_t failed = 0;
    const bool committed = CommitReplacementsTogether(files, failed);
    SetFileStepHookForTesting({});
    ASSERT_TRUE(committed);
    const auto is = [](const std::pair<std::string, fs::path>& step, const char* kind, const char* mark) {
        return step.first == kind && step.second.filename().native().find(mark) != std::string::npos;
    };
    const auto record_gone = std::find_if(steps.begin(), steps.end(), [&](const auto& s) { return is(s, "unlink", ".tvn-done."); });
    ASSERT_NE(record_gone, steps.end());
    for (const fs::path& folder : {dir.path(), dir / "sub"}) {
        SCOPED_TRACE(folder);
        const auto second_name_gone = std::find_if(steps.begin(), steps.end(), [&](const auto& s) {
            return is(s, "unlink", ".tvn-old.") && s.second.parent_path() == folder;
        });
        ASSERT_LT(second_name_gone, record_gone);
        EXPECT_NE(std::find_if(second_name_gone, record_gone,
                               [&](const auto& s) { return s.first == "sync" && s.second == folder; }),
                  record_gone);
    }
}

// A set's new files reach the disk before its record is made, and so before anything moves:
// where a sync of their file system writes all of it, by one such sync, else one by one.
TEST(FileSets, TheNewFilesReachTheDiskBeforeTheRecord) {
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole);
        tvn_test::TempDir dir;
        WriteFileText(dir / "a", "old a");
        fs::create_directory(dir / "sub");
        std::vector<std::pair<std::string, fs::path>> steps;
        SetWholeSyncProbeForTesting([whole](const fs::path&) { return whole; });
        SetFileStepHookForTesting([&steps](std::string_view step, const fs::path& path) {
            steps.emplace_back(step, path);
            return true;
        });
        std::vector<FileReplacement> files(3);
        const bool written = Write(files[0], dir / "a", "new a") && Write(files[1], dir / "sub/b", "new b") &&
                             Write(files[2], dir / "c", "new c");
        size_t failed = 0;
        const bool committed = written && CommitReplacementsTogether(files, failed);
        SetFileStepHookForTesting({});
        SetWholeSyncProbeForTesting({});
        ASSERT_TRUE(committed);
        const auto record = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.first == "record"; });
        const auto first_move = std::find_if(steps.begin(), steps.end(), [](const auto& s) {
            return s.first == "link" || s.first == "rename";
        });
        ASSERT_LT(record, first_move);
        const auto syncs_of = [&](bool temp) {
            return std::count_if(steps.begin(), record, [temp](const auto& s) {
                const bool of_temp = s.second.filename().native().find(".tvn-tmp.") != std::string::npos;
                return s.first == "sync" && of_temp == temp;
            });
        };
        EXPECT_EQ(syncs_of(true), whole ? 0 : 3);
        EXPECT_EQ(syncs_of(false), whole ? 1 : 0);
    }
}

// The disk stops taking changes at each step of a set's commit in turn, so that even putting
// the previous files back fails: no version of a file is lost, and the next clean-up brings
// the previous set back whole.
TEST(FileSets, APreviousFileThatCannotBePutBackWaitsForTheNextCleanUp) {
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
                if (!Write(files[i], dir / names[i], std::string("new ") + names[i])) return false;
            }
            tvn_test::ScriptFileSteps(at, tvn_test::AtStep::FailOnward);
            size_t failed = 0;
            bool restored = true;
            const bool ok = CommitReplacementsTogether(files, failed, &restored);
            message = restored ? "restored" : "pending";
            return ok;
        });
        ASSERT_TRUE(outcome.exited);
        std::vector<std::string> contents;
        for (const auto& [name, what] : Tree(dir.path())) contents.push_back(what);
        if (outcome.ok) {
            committed = true;
            RemoveAbandonedReplacements(dir.path(), true);
            EXPECT_EQ(Tree(dir.path()), (Listing{{"a", "file new a"}, {"sub", "folder"}, {"sub/b", "file new sub/b"},
                                                 {"sub/c", "file new sub/c"}}));
            break;
        }
        for (const char* old : {"file old a", "file old b"}) {
            EXPECT_NE(std::find(contents.begin(), contents.end(), old), contents.end()) << old << " was lost";
        }
        if (outcome.message == "restored") {
            EXPECT_EQ(tvn_test::ReadFileText(dir / "a") + tvn_test::ReadFileText(dir / "sub/b"), "old aold b");
            EXPECT_FALSE(fs::exists(dir / "sub/c"));
        }
        RemoveAbandonedReplacements(dir.path(), true);
        EXPECT_EQ(Tree(dir.path()), (Listing{{"a", "file old a"}, {"sub", "folder"}, {"sub/b", "file old b"}}));
    }
    EXPECT_TRUE(committed);
}

// A recovery that cannot read a target to check it never takes that for a write since the
// set: the target and its previous version stay as they are, and so does the record, which a
// later start, able to read it, then recovers whole; the clean-up says so on a line of its own.
TEST(FileSets, ATargetTheRecoveryCannotReadKeepsTheRecordAndItsPreviousVersion) {
    tvn_test::TempDir dir;
    WriteFileText(dir / "a", "old a");
    WriteFileText(dir / "sub/b", "old b");
    KillOnceEveryNewFileIsInPlace(dir.path());
    const std::vector<fs::path> unreadable{dir / "a", dir / "sub/c"};
    SetFileStepHookForTesting([&unreadable](std::string_view step, const fs::path& path) {
        return step != "check" || std::find(unreadable.begin(), unreadable.end(), path) == unreadable.end();
    });
    const CleanUpReport report = RemoveAbandonedReplacements(dir.path(), true);
    SetFileStepHookForTesting({});
    for (const fs::path& target : unreadable) {
        const std::string line = "Could not read " + target.string() +
                                 " (Input/output error): it and its previous version are kept as they are until a "
                                 "later start.";
        EXPECT_NE(std::find(report.lines.begin(), report.lines.end(), line), report.lines.end())
            << ::testing::PrintToString(report.lines);
    }
    EXPECT_EQ(report.unsettled, dir.path().string());
    const Listing kept = Tree(dir.path());
    EXPECT_EQ(kept.at("a"), "file new a");
    EXPECT_EQ(kept.at("sub/c"), "file new sub/c");
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const auto& entry) { return entry.second == "file old a"; }), 1);
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                            [](const auto& entry) { return entry.first.find(".tvn-set.") != std::string::npos; }),
              1);
    EXPECT_TRUE(RemoveAbandonedReplacements(dir.path(), true).unsettled.empty());
    EXPECT_EQ(Tree(dir.path()), (Listing{{"a", "file old a"}, {"sub", "folder"}, {"sub/b", "file old b"}}));
}

// An undo that could not finish waits for the next start; a target written in the meantime
// (the game saving between the two) is no longer the set's to undo: it keeps what was written,
// and the previous file, which the set no longer needs, does not stay behind a hidden name.
TEST(FileSets, AnUndoLeftForLaterKeepsWhatWasWrittenSince) {
    tvn_test::TempDir dir;
    WriteFileText(dir / "a", "old a");
    WriteFileText(dir / "b", "old b");
    {
        std::vector<FileReplacement> files(3);
        const char* names[] = {"a", "b", "c"};
        for (size_t i = 0; i < files.size(); ++i) {
            ASSERT_TRUE(Write(files[i], dir / names[i], std::string("new ") + names[i]));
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
    }
    ASSERT_EQ(tvn_test::ReadFileText(dir / "a") + tvn_test::ReadFileText(dir / "c"), "new anew c");
    // Written in place later, as the game writes its saves.
    for (const char* name : {"a", "c"}) WriteFileText(dir / name, std::string("game's ") + name);
    RemoveAbandonedReplacements(dir.path());
    EXPECT_EQ(Tree(dir.path()), (Listing{{"a", "file game's a"}, {"b", "file old b"}, {"c", "file game's c"}}));
}

// The folders a killed job made go at the next start only while they are the folders it
// made: one made later under the same name stays, and the one made, moved aside, goes.
TEST(FileSets, OnlyTheFoldersAJobMadeAreRemovedAfterItsKill) {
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
    // x is the user's now: the job's x moved aside, a new one in its place.
    fs::rename(dir / "x", dir / "moved");
    fs::create_directory(dir / "x");
    RemoveAbandonedReplacements(dir.path(), true);
    EXPECT_EQ(Tree(dir.path()), (Listing{{"x", "folder"}}));
}

// One limit for what a record holds, in writing and in reading: a set whose record the
// recovery could not read back is refused before anything moves, and one within it is
// recovered after a kill.
TEST(FileSets, ASetWhoseRecordCouldNotBeReadBackIsRefusedBeforeAnythingMoves) {
    tvn_test::TempDir dir;
    WriteFileText(dir / "short", "old short");
    WriteFileText(dir / "longer-name", "old longer");
    SetRecordFieldLimitForTesting(8);
    {
        std::vector<FileReplacement> files(2);
        ASSERT_TRUE(Write(files[0], dir / "short", "new short") && Write(files[1], dir / "longer-name", "new longer"));
        size_t failed = 0;
        EXPECT_FALSE(CommitReplacementsTogether(files, failed));
        EXPECT_EQ(failed, 1u);
        EXPECT_EQ(files[1].reason(), "File name too long");
    }
    const Listing before{{"longer-name", "file old longer"}, {"short", "file old short"}};
    EXPECT_EQ(Tree(dir.path()), before);
    const tvn_test::ChildOutcome killed = tvn_test::RunInChild([&](std::string&) {
        std::vector<FileReplacement> files(1);
        if (!Write(files[0], dir / "short", "new short")) return false;
        tvn_test::KillWhen([](std::string_view step, const fs::path& path) {
            return step == "rename" && path.filename().native().find(".tvn-done.") != std::string::npos;
        });
        size_t failed = 0;
        return CommitReplacementsTogether(files, failed);
    });
    ASSERT_FALSE(killed.exited);
    EXPECT_EQ(tvn_test::ReadFileText(dir / "short"), "new short");
    RemoveAbandonedReplacements(dir.path());
    SetRecordFieldLimitForTesting(0);
    EXPECT_EQ(Tree(dir.path()), before);
}

// Each error the recovery can meet looking up a set's target or its previous version. Only
// ENOENT and ENOTDIR, or a listing of the folder without the name, prove it absent and settle
// the set at once (a name too long for its folder, or refused by it, is never listed); any
// other error, EINVAL and ENAMETOOLONG included, which a driver may answer for a file it
// holds, keeps the target, its previous version and the record for a later start, which then
// settles it: nothing is lost or left hidden.
TEST(FileSets, TheRecoveryKeepsARecordForEveryErrorThatDoesNotProveAbsence) {
    enum class Looked { Target, Previous, RemovedTarget };
    struct Case {
        Looked looked;
        int error;
        bool kept;
    };
    std::vector<Case> cases{{Looked::Target, ENOENT, false}, {Looked::Target, ENOTDIR, false}};
    for (const int error : {EIO, EACCES, EPERM, ELOOP, ENOMEM, EOVERFLOW, ESTALE, ENOTCONN, ETIMEDOUT, ENAMETOOLONG,
                            EILSEQ, EINVAL}) {
        cases.push_back({Looked::Target, error, true});
        cases.push_back({Looked::Previous, error, true});
    }
    // The target gone (as the user may remove it): the listing proves it, whatever the error.
    for (const int error : {EIO, EINVAL, ENAMETOOLONG}) cases.push_back({Looked::RemovedTarget, error, false});
    const Listing before{{"a", "file old a"}, {"sub", "folder"}, {"sub/b", "file old b"}};
    for (const Case& c : cases) {
        const char* names[] = {"target", "previous version", "removed target"};
        SCOPED_TRACE(::testing::Message() << names[int(c.looked)] << ": " << std::strerror(c.error));
        tvn_test::TempDir dir;
        WriteFileText(dir / "a", "old a");
        WriteFileText(dir / "sub/b", "old b");
        KillOnceEveryNewFileIsInPlace(dir.path());
        if (c.looked == Looked::RemovedTarget) fs::remove(dir / "a");
        const auto looked_up = [&c, &dir](const fs::path& path) {
            if (c.looked == Looked::Previous) {
                return path.parent_path() == dir.path() && path.filename().native().rfind(".a.tvn-old.", 0) == 0;
            }
            return path == dir / "a";
        };
        SetLookupErrorForTesting([&](const fs::path& path) { return looked_up(path) ? c.error : 0; });
        const CleanUpReport report = RemoveAbandonedReplacements(dir.path(), true);
        SetLookupErrorForTesting({});
        const Listing now = Tree(dir.path());
        if (c.kept) {
            EXPECT_EQ(report.unsettled, dir.path().string());
            ASSERT_FALSE(report.lines.empty());
            EXPECT_EQ(report.lines.front(), "Could not read " + (dir / "a").string() + " (" + std::strerror(c.error) +
                                                "): it and its previous version are kept as they are until a "
                                                "later start.");
            EXPECT_EQ(now.at("a"), "file new a");
            EXPECT_EQ(MarkedNames(now).size(), 2u) << "the previous version and the record";
            EXPECT_TRUE(RemoveAbandonedReplacements(dir.path(), true).unsettled.empty());
        } else {
            EXPECT_TRUE(report.unsettled.empty()) << ::testing::PrintToString(report.lines);
        }
        EXPECT_EQ(Tree(dir.path()), before);
    }
}

// A target whose look-up fails without proving it absent may hold a file: the set fails
// before anything moves, naming it, rather than replace it as a target that had none (whose
// undo, when a later file of the set fails, would remove it). A name the listing proves
// absent goes on as one that had no file.
TEST(FileSets, ATargetWhoseLookUpFailsFailsTheSetBeforeAnythingMoves) {
    struct Case {
        const char* looked_up;
        int error;
        bool refused;
    };
    const Case cases[] = {
        {"a", EIO, true},      {"a", EINVAL, true},      {"a", ENAMETOOLONG, true},
        {"sub/c", EIO, false}, {"sub/c", EINVAL, false},
    };
    const Listing before{{"a", "file old a"}, {"sub", "folder"}, {"sub/b", "file old b"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.looked_up << ": " << std::strerror(c.error));
        tvn_test::TempDir dir;
        WriteFileText(dir / "a", "old a");
        WriteFileText(dir / "sub/b", "old b");
        const fs::path looked_up = dir / c.looked_up;
        {
            std::vector<FileReplacement> files(3);
            const char* names[] = {"a", "sub/b", "sub/c"};
            for (size_t i = 0; i < files.size(); ++i) {
                ASSERT_TRUE(Write(files[i], dir / names[i], std::string("new ") + names[i]));
            }
            SetLookupErrorForTesting([&](const fs::path& path) { return path == looked_up ? c.error : 0; });
            // The last file of the set cannot take its place.
            SetFileStepHookForTesting([&dir](std::string_view step, const fs::path& path) {
                return step != "rename" || path != dir / "sub/c";
            });
            size_t failed = 0;
            bool restored = false;
            EXPECT_FALSE(CommitReplacementsTogether(files, failed, &restored));
            SetFileStepHookForTesting({});
            SetLookupErrorForTesting({});
            EXPECT_TRUE(restored);
            if (c.refused) {
                EXPECT_EQ(failed, 0u);
                EXPECT_EQ(files[0].reason(), std::strerror(c.error));
                EXPECT_EQ(files[0].error(), "cannot look up " + looked_up.string() + ": " + std::strerror(c.error));
            } else {
                EXPECT_EQ(failed, 2u) << "the set went on to its last file";
            }
            // No temporary file is left, and nothing replaced; the job's lock stays while its files live.
            Listing now = Tree(dir.path());
            std::erase_if(now, [](const auto& entry) { return entry.first.rfind(".tvn-job.", 0) == 0; });
            EXPECT_EQ(now, before);
        }
        EXPECT_EQ(Tree(dir.path()), before);
        RemoveAbandonedReplacements(dir.path(), true);
        EXPECT_EQ(Tree(dir.path()), before);
    }
}
