// The start-up clean-up: what killed writes left goes once its maker is provably gone, judged
// by the lock the maker held; everything else stays, whatever a record found in a folder says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "file_steps.h"
#include "file_tree.h"
#include "platform/file_replace.h"
#include "platform/job_locks.h"
#include "test_support.h"

namespace fs = std::filesystem;
using file_tree::Tree;
using tvn_test::ReadFileText;
using tvn_test::WriteFileText;

namespace {

std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& [name, what] : Tree(folder)) names.push_back(name + (what == "folder" ? "/" : ""));
    return names;
}

// A lock file held, as a running job holds its own, until the object goes.
class HeldLock {
public:
    explicit HeldLock(const fs::path& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        flock(fd_, LOCK_EX);
    }
    ~HeldLock() { close(fd_); }

private:
    int fd_;
};

std::string Field(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

}  // namespace

TEST(ReplacementCleanUp, OldStyleNamesAreJudgedByTheirProcessId) {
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

TEST(ReplacementCleanUp, AWriteElsewhereIsClearedThroughItsNoteOnceItsProcessEnded) {
    tvn_test::TempDir notes, elsewhere;
    WriteFileText(elsewhere / "saves.zip", "earlier export");
    WriteFileText(elsewhere / "keep.tmp.1.2", "the user's");
    const tvn_test::ChildOutcome killed = tvn_test::RunInChild([&](std::string&) {
        const ForeignWriteNote note(notes.path(), elsewhere.path());
        tvn_test::KillWhen([](std::string_view step, const fs::path&) { return step == "write"; });
        return ReplaceFileContents(elsewhere / "saves.zip", "new export");
    });
    ASSERT_FALSE(killed.exited);
    EXPECT_EQ(Listing(elsewhere.path()).size(), 4u) << "the killed write left its temporary file and its lock";
    {
        const ForeignWriteNote live(notes.path(), elsewhere.path());
        RemoveAbandonedReplacements(notes.path());
        EXPECT_EQ(Listing(notes.path()).size(), 1u) << "the note of a process that runs stays";
    }
    EXPECT_EQ(Listing(elsewhere.path()), (std::vector<std::string>{"keep.tmp.1.2", "saves.zip"}));
    EXPECT_EQ(ReadFileText(elsewhere / "saves.zip"), "earlier export");
    EXPECT_TRUE(Listing(notes.path()).empty());
}

// Records, lists of made folders and notes planted in a folder the clean-up visits (as an
// archive could plant them in doc) act on nothing outside it: the user's files and empty
// folders elsewhere stay, and so do the marked files of a job that still runs.
TEST(ReplacementCleanUp, RecordsPlantedInAFolderActOnNothingOutsideIt) {
    tvn_test::TempDir dir;
    const std::string ended = std::to_string(tvn_test::EndedProcessId());
    const std::string other = std::to_string(tvn_test::EndedProcessId());
    const fs::path visited = dir / "doc";
    const fs::path outside = dir / "Music";
    WriteFileText(outside / "song.ogg", "the user's");
    fs::create_directories(outside / "empty");
    fs::create_directories(dir / "Pictures");
    WriteFileText(outside / (".song.ogg.tvn-old." + ended + ".3"), "not the set's");
    WriteFileText(outside / (".x.tvn-tmp." + other + ".8"), "another process's");
    WriteFileText(outside / (".q.tvn-tmp." + ended + ".9.2"), "a running job's");
    const HeldLock running(outside / (".tvn-job." + ended + ".9.0"));
    struct stat song {}, empty {}, pictures {};
    ASSERT_EQ(stat((outside / "song.ogg").c_str(), &song), 0);
    ASSERT_EQ(stat((outside / "empty").c_str(), &empty), 0);
    ASSERT_EQ(stat((dir / "Pictures").c_str(), &pictures), 0);
    const auto line = [](const struct stat& s, const fs::path& path) {
        return std::to_string(s.st_ino) + " " + Field(path.string()) + "\n";
    };
    const std::string modified =
        std::to_string(uint64_t(song.st_mtim.tv_sec) * 1000000000u + uint64_t(song.st_mtim.tv_nsec));
    const std::string planted[][2] = {
        {".x.tvn-dirs." + ended + ".1", line(empty, outside / "empty") + line(pictures, dir / "Pictures")},
        {".replacing.tvn-set." + ended + ".2",
         "tvn set 1\n" + std::to_string(song.st_ino) + " " + modified + " " + Field("../Music/song.ogg") +
             Field(".song.ogg.tvn-tmp." + ended + ".4") + Field(".song.ogg.tvn-old." + ended + ".3") + "\nd " +
             std::to_string(empty.st_ino) + " " + Field("../Music/empty") + "\nend\n"},
        {".replacing.tvn-done." + ended + ".5",
         "tvn set 1\n0 0 " + Field("../Music/song.ogg") + Field(".song.ogg.tvn-tmp." + ended + ".4") +
             Field(".song.ogg.tvn-old." + ended + ".3") + "\nend\n"},
        {".x.tvn-tmp." + ended + ".6", outside.string()},
        {".tvn-dirs." + ended + ".9.0", ""},
        {".writes.tvn-note." + ended + ".9.7", outside.string()},
        {".writes.tvn-note." + other + ".10", (dir / "Pictures").string()},
    };
    for (const auto& [name, text] : planted) WriteFileText(visited / name, text);
    fs::create_directory_symlink(outside, visited / (".y.tvn-tmp." + ended + ".11"));
    const auto outside_doc = [&dir] {
        auto tree = Tree(dir.path());
        std::erase_if(tree, [](const auto& entry) { return entry.first.rfind("doc", 0) == 0; });
        return tree;
    };
    const auto before = outside_doc();
    RemoveAbandonedReplacements(visited, true);
    EXPECT_EQ(outside_doc(), before);
}

// A start in another pid namespace (a container sharing the data) sees none of this process's
// ids: the lock, not the process id, keeps a running job's backup folder and files.
TEST(ReplacementCleanUp, AStartInAnotherPidNamespaceLeavesARunningJobsFilesAlone) {
    tvn_test::TempDir dir;
    fs::path building;
    std::string reason;
    ASSERT_TRUE(MakeTempFolderBeside(dir / "doc_backup_1", building, reason)) << reason;
    WriteFileText(building / "character.2.dat", "backup");
    fs::create_directory(dir / "doc");
    FileReplacement file;
    ASSERT_TRUE(file.Open(dir / "doc/x.dat", Durability::WithSet) && file.Write("x", 1) && file.Close());
    const tvn_test::ChildOutcome outcome = tvn_test::RunInChild([&](std::string& message) {
        if (unshare(CLONE_NEWPID) != 0) {
            message = "no pid namespace";
            return false;
        }
        const pid_t inner = fork();  // the first process of the new namespace
        if (inner == 0) {
            RemoveAbandonedReplacements(dir.path());
            RemoveAbandonedReplacements(dir / "doc", true);
            _exit(0);
        }
        int status = 0;
        return inner > 0 && waitpid(inner, &status, 0) == inner && WIFEXITED(status);
    });
    if (outcome.message == "no pid namespace") GTEST_SKIP() << "pid namespaces are not available here";
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(ReadFileText(building / "character.2.dat"), "backup");
    EXPECT_TRUE(fs::exists(file.temp_path()));
    EXPECT_TRUE(file.Commit());
    EXPECT_TRUE(RenameFolderNoReplace(building, dir / "doc_backup_1"));
    file = FileReplacement();
    EXPECT_EQ(Listing(dir.path()),
              (std::vector<std::string>{"doc/", "doc/x.dat", "doc_backup_1/", "doc_backup_1/character.2.dat"}));
}

// What this version's writes leave is judged by its job's lock alone, whatever the process id
// in its name: a run with the same id, or an id that another pid namespace reuses, changes
// nothing.
TEST(ReplacementCleanUp, ALeftoverGoesOnceNoLockOfItsJobIsHeld) {
    const std::string alive = std::to_string(getpid());
    const std::string ended = std::to_string(tvn_test::EndedProcessId());
    struct Case {
        const char* what;
        std::string pid;
        const char* lock_in;  // "" none, "." the leftover's folder, ".." the folder above
        bool held;
        bool stays;
    };
    const Case cases[] = {
        {"its process runs, no lock", alive, "", false, false},
        {"its process runs, its lock free", alive, ".", false, false},
        {"its process looks gone, its lock held", ended, ".", true, true},
        {"its process looks gone, its lock held a folder above", ended, "..", true, true},
        {"its process looks gone, its lock free", ended, ".", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvn_test::TempDir dir;
        const fs::path folder = dir / "doc";
        const std::string numbers = "." + c.pid + ".77.";
        WriteFileText(folder / (".x.dat.tvn-tmp" + numbers + "1"), "temporary");
        WriteFileText(folder / (".doc_backup_1.tvn-tmp" + numbers + "2/inside"), "backup being built");
        std::optional<HeldLock> lock;
        const fs::path lock_path = (folder / c.lock_in).lexically_normal() / (".tvn-job" + numbers + "0");
        if (c.held) {
            lock.emplace(lock_path);
        } else if (*c.lock_in) {
            WriteFileText(lock_path, "");
        }
        RemoveAbandonedReplacements(folder);
        EXPECT_EQ(Listing(folder).size(), c.stays ? 3u + (c.lock_in == std::string(".")) : 0u)
            << ::testing::PrintToString(Listing(folder));
    }
}

// Where the file system takes no locks, the identity in a job's lock file (its process id
// with its start time on this boot) tells whether its maker runs: a running job's record,
// files and lock stay, whether the clean-up runs here or in another pid namespace, where that
// identity cannot be checked; once the job has put its set in place nothing of it is left.
TEST(ReplacementCleanUp, WithoutLocksARunningJobIsLeftAlone) {
    tvn_test::TempDir dir;
    WriteFileText(dir / "a", "old a");
    fs::create_directory(dir / "sub");
    SetLocksFailForTesting(true);
    {
        tvn_test::PausedJob maker([&] {
            std::vector<FileReplacement> files(2);
            const char* names[] = {"a", "sub/b"};
            for (size_t i = 0; i < files.size(); ++i) {
                const std::string text = std::string("new ") + names[i];
                if (!files[i].Open(dir / names[i], Durability::WithSet) || !files[i].Write(text.data(), text.size())) {
                    return false;
                }
            }
            size_t failed = 0;
            return CommitReplacementsTogether(files, failed);
        });
        ASSERT_TRUE(maker.paused());
        const auto before = Tree(dir.path());
        // Its lock, its two new files and its record.
        ASSERT_EQ(file_tree::MarkedNames(before).size(), 4u) << ::testing::PrintToString(before);
        EXPECT_EQ(RemoveAbandonedReplacements(dir.path(), true).busy, dir.path().string());
        EXPECT_EQ(Tree(dir.path()), before);
        const tvn_test::ChildOutcome elsewhere = tvn_test::RunInChild([&](std::string& message) {
            if (unshare(CLONE_NEWPID) != 0) {
                message = "no pid namespace";
                return false;
            }
            const pid_t inner = fork();
            if (inner == 0) {
                RemoveAbandonedReplacements(dir.path(), true);
                _exit(0);
            }
            int status = 0;
            return inner > 0 && waitpid(inner, &status, 0) == inner && WIFEXITED(status);
        });
        EXPECT_TRUE(elsewhere.ok || elsewhere.message == "no pid namespace");
        EXPECT_EQ(Tree(dir.path()), before);
        EXPECT_TRUE(maker.Finish());
    }
    RemoveAbandonedReplacements(dir.path(), true);
    SetLocksFailForTesting(false);
    EXPECT_EQ(Tree(dir.path()), (std::map<std::string, std::string>{{"a", "file new a"}, {"sub", "folder"},
                                                                     {"sub/b", "file new sub/b"}}));
}

// Two jobs' claims on folders meet when they lie in one folder, or one lies below the folder of
// the other and that claim covers its subfolders, unless both only read; whichever of the two
// looks, it sees the other.
TEST(ReplacementCleanUp, ClaimsMeetWhereTheirFoldersOverlap) {
    using enum FolderAccess;
    struct Case {
        const char* first;
        FolderAccess first_use;
        const char* second;
        FolderAccess second_use;
        bool meet;
    } cases[] = {
        {"a", Write, "a", Write, true},
        {"a", Read, "a", Read, false},
        {"a", Read, "a", Write, true},
        {"a", WriteWithSubfolders, "a/b", Write, true},
        {"a", Read, "a/b", Write, true},
        {"a", Read, "a/b", Read, false},
        {"a", Write, "a/b", Write, false},
        {"a", Write, "a/b", WriteWithSubfolders, false},
        {"a/b", WriteWithSubfolders, "a/c", WriteWithSubfolders, false},
    };
    for (const Case& c : cases) {
        for (const bool second_looks : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.first << " " << int(c.first_use) << ", " << c.second << " "
                                              << int(c.second_use) << (second_looks ? ", the second looks" : ""));
            tvn_test::TempDir dir;
            fs::create_directories(dir / "a/b");
            fs::create_directories(dir / "a/c");
            const fs::path there = dir / (second_looks ? c.first : c.second);
            const fs::path looking = dir / (second_looks ? c.second : c.first);
            const FolderAccess there_use = second_looks ? c.first_use : c.second_use;
            const FolderAccess looking_use = second_looks ? c.second_use : c.first_use;
            JobHold other;
            std::vector<JobHold> own(1);
            ASSERT_TRUE(ClaimFolder(there, there_use, other));
            ASSERT_TRUE(ClaimFolder(looking, looking_use, own[0]));
            const bool below = looking_use != FolderAccess::Write;
            const std::optional<fs::path> met =
                ClaimMet({{looking, looking_use, RemoveAbandonedReplacements(looking, below).claims}}, own);
            EXPECT_EQ(met.has_value(), c.meet);
            if (met) {
                EXPECT_EQ(*met, looking);
            }
        }
    }
}
