// Kills and failures at every step of the writes that replace sets of files: the library
// extraction and the save import. Whatever the step, after the next start the folder holds the
// whole previous set or the whole new one, and nothing of the program's own beside them; what
// a set left is settled before the next job writes or reads there, and never undoes that job
// later; an export reads whole sets only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "file_steps.h"
#include "gamedata/apk_extract.h"
#include "gamedata/leftover_files.h"
#include "gamedata/saves.h"
#include "platform/file_lookup.h"
#include "platform/file_replace.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using namespace gamedata_test;
using tvn_test::AtStep;
using tvn_test::StepTest;
using tvn_test::WriteFileText;

namespace {

struct Job {
    const char* what;
    const char* named;  // as its messages name it
    std::function<void(const fs::path& dir)> prepare;  // the folder before the job
    std::function<bool(const fs::path& dir, std::string& message)> run;
    std::string set;  // the folder holding the set, relative
};

struct Mode {
    const char* what;
    AtStep at_step;
    std::string refused;  // a kind of step that always fails
};

// Runs job in a child process with its steps scripted; steps receives how many it met.
tvn_test::ChildOutcome RunScripted(const Job& job, const fs::path& dir, const Mode& mode, size_t at,
                                   size_t* steps = nullptr) {
    return tvn_test::RunInChild([&](std::string& message) {
        auto count = std::make_shared<size_t>(0);
        tvn_test::ScriptFileSteps(at, mode.at_step, count, mode.refused);
        const bool ok = job.run(dir, message);
        if (steps) message = std::to_string(*count);
        return ok;
    });
}

// Runs job stopped at each of its steps in turn, in each mode, and checks the next start.
void CheckEveryStep(const Job& job, std::initializer_list<Mode> modes) {
    Snapshot before, after;
    {
        tvn_test::TempDir dir;
        job.prepare(dir.path());
        before = TakeSnapshot(dir / job.set);
        std::string message;
        ASSERT_TRUE(job.run(dir.path(), message)) << message;
        after = TakeSnapshot(dir / job.set);
        ASSERT_NE(before, after);
    }
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.what);
        size_t steps = 0;
        {
            tvn_test::TempDir dir;
            job.prepare(dir.path());
            const tvn_test::ChildOutcome counted = RunScripted(job, dir.path(), mode, SIZE_MAX, &steps);
            ASSERT_TRUE(counted.ok);
            steps = std::stoul(counted.message);
        }
        for (size_t at = 0; at < steps; ++at) {
            SCOPED_TRACE(at);
            tvn_test::TempDir dir;
            job.prepare(dir.path());
            const tvn_test::ChildOutcome outcome = RunScripted(job, dir.path(), mode, at);
            EXPECT_EQ(outcome.exited, mode.at_step != AtStep::Kill);
            // A failure reported without a pending put-back has put the previous set back already.
            if (outcome.exited && !outcome.ok && outcome.message.find("next start") == std::string::npos) {
                EXPECT_EQ(TakeSnapshot(dir / job.set), before) << outcome.message;
            }
            PcConfig config;
            config.userdata_dir = (dir / "user").string();
            config.work_bins_dir = (dir / "bins").string();
            RemoveLeftoverTempFiles(dir / "tvn_pc.ini", config);
            const Snapshot now = TakeSnapshot(dir / job.set);
            EXPECT_TRUE(now == before || now == after) << ::testing::PrintToString(now);
            if (outcome.exited) {
                EXPECT_EQ(now, outcome.ok ? after : before) << outcome.message;
            }
            EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
            for (const fs::path& backup : Backups(dir / "user")) EXPECT_EQ(TakeSnapshot(backup), before);
        }
    }
}

const Mode kKilled{"killed", AtStep::Kill, {}};
const Mode kFailed{"failed", AtStep::Fail, {}};

Job LibraryExtraction(const fs::path& inputs) {
    MakeZip(inputs / "game.apk", Apk({LibEntry("libTorvane.so", "new game"), LibEntry("libc++_shared.so", "new cxx"),
                                      LibEntry("libfmodex.so", "new fmod"), LibEntry("libPellin.so", "new pellin")}));
    return {"library extraction", "extraction",
            [](const fs::path& dir) {
                for (const char* lib : {"libTorvane.so", "libc++_shared.so", "libfmodex.so"}) {
                    WriteFileText(dir / "bins" / lib, std::string("old ") + lib);
                }
            },
            [inputs](const fs::path& dir, std::string& message) {
                return ExtractArm64LibsFromApk(inputs / "game.apk", dir / "bins", message);
            },
            "bins"};
}

// An archive that adds a file (garage/car.dat) besides replacing two.
Job SaveImport(const fs::path& inputs) {
    MakeZip(inputs / "saves.zip", R"({"entries": [{"name": "character.2.dat", "text": "new save"},
        {"name": "garage/car.dat", "text": "new car"}, {"name": "files/doc/sub/b.dat", "text": "new b"}]})");
    return {"save import", "import",
            [](const fs::path& dir) {
                WriteFileText(dir / "user/doc/character.2.dat", "old save");
                WriteFileText(dir / "user/doc/sub/b.dat", "old b");
            },
            [inputs](const fs::path& dir, std::string& message) {
                return ImportSaveFiles({inputs / "saves.zip"}, dir / "user", message);
            },
            "user/doc"};
}

// What the job leaves in its folder when nothing stops it.
Snapshot AfterAClearRun(const Job& job) {
    tvn_test::TempDir dir;
    job.prepare(dir.path());
    std::string message;
    EXPECT_TRUE(job.run(dir.path(), message)) << message;
    return TakeSnapshot(dir / job.set);
}

// A start of the program, in a process of its own.
void Start(const fs::path& dir) {
    const tvn_test::ChildOutcome start = tvn_test::RunInChild([&](std::string&) {
        PcConfig config;
        config.userdata_dir = (dir / "user").string();
        config.work_bins_dir = (dir / "bins").string();
        RemoveLeftoverTempFiles(dir / "tvn_pc.ini", config);
        return true;
    });
    EXPECT_TRUE(start.ok);
}

// The step that moves a new file into its place in folder: a rename to a name without the mark.
StepTest MovesInto(const fs::path& folder) {
    const std::string in = fs::weakly_canonical(folder).native() + "/";
    return [in](std::string_view step, const fs::path& path) {
        const fs::path target = fs::weakly_canonical(path);
        return step == "rename" && target.native().rfind(in, 0) == 0 && !HasReplacementMark(target.filename().native());
    };
}

// Every rename after the first new file of the set in folder took its place fails, as on a
// stick that stops taking changes: the commit fails, and so does its undo. Without links, the
// previous files keep their second names by a rename, as on exFAT.
void FailRenamesAfterTheFirstMoveInto(const fs::path& folder, bool links = true) {
    auto moved = std::make_shared<bool>(false);
    SetFileStepHookForTesting([moves = MovesInto(folder), moved, links](std::string_view step, const fs::path& path) {
        if (step == "link") return links;
        if (step != "rename") return true;
        if (*moved) return false;
        *moved = moves(step, path);
        return true;
    });
}

// Every file lock fails while it lives, as on a network file system without its lock service.
struct LocksFail {
    explicit LocksFail(bool fail) { SetLocksFailForTesting(fail); }
    ~LocksFail() { SetLocksFailForTesting(false); }
};

}  // namespace

TEST(InterruptedWrites, TheLibrarySetIsWholeAfterAKillOrAFailureAtAnyStep) {
    tvn_test::TempDir inputs;
    CheckEveryStep(LibraryExtraction(inputs.path()),
                   {kKilled, {"killed without hard links", AtStep::Kill, "link"}, kFailed});
}

TEST(InterruptedWrites, ASaveArchiveIsImportedWholeOrNotAtAllAfterAKillOrAFailureAtAnyStep) {
    tvn_test::TempDir inputs;
    CheckEveryStep(SaveImport(inputs.path()), {kKilled, kFailed});
}

// A set that could neither take its place nor be undone leaves its record; the same job run
// again, by the same process, after the folder was remounted (every inode number new) or by
// another process, settles that record before it writes (or, while it cannot, refuses), so
// that the next start, which no longer finds it, keeps what the retry wrote. The same where
// the file system takes no locks.
TEST(InterruptedWrites, TheRetryOfASetWhoseUndoFailedIsWhatTheNextStartKeeps) {
    tvn_test::TempDir inputs;
    enum class Retry { SameProcess, AfterARemount, ByAnotherProcess };
    for (const Job& job : {LibraryExtraction(inputs.path()), SaveImport(inputs.path())}) {
        SCOPED_TRACE(job.what);
        const Snapshot after = AfterAClearRun(job);
        for (const bool locks_fail : {false, true}) {
            for (const Retry retry : {Retry::SameProcess, Retry::AfterARemount, Retry::ByAnotherProcess}) {
                SCOPED_TRACE(::testing::Message() << "locks fail: " << locks_fail << ", retry " << int(retry));
                tvn_test::TempDir dir;
                job.prepare(dir.path());
                const LocksFail locks(locks_fail);
                const auto fail = [&](std::string& message) {
                    FailRenamesAfterTheFirstMoveInto(dir / job.set);
                    const bool ok = job.run(dir.path(), message);
                    SetFileStepHookForTesting({});
                    return ok;
                };
                tvn_test::ChildOutcome failed;
                if (retry == Retry::ByAnotherProcess) {
                    failed = tvn_test::RunInChild(fail);
                } else {
                    failed.exited = true;
                    failed.ok = fail(failed.message);
                }
                ASSERT_TRUE(failed.exited && !failed.ok);
                ASSERT_NE(failed.message.find("put back at the next start"), std::string::npos) << failed.message;
                if (retry == Retry::AfterARemount) {
                    const fs::path top = dir / *fs::path(job.set).begin();
                    ASSERT_EQ(RunCommand("cp -a '" + top.string() + "' '" + top.string() + ".copy' && rm -rf '" +
                                         top.string() + "' && mv '" + top.string() + ".copy' '" + top.string() + "'"),
                              0);
                }
                // While the disk still refuses, the set cannot be undone: the job refuses.
                const size_t backups = Backups(dir / "user").size();
                std::string message;
                SetFileStepHookForTesting([](std::string_view step, const fs::path&) { return step != "rename"; });
                EXPECT_FALSE(job.run(dir.path(), message));
                SetFileStepHookForTesting({});
                EXPECT_EQ(message.rfind("An interrupted earlier change of the files in " +
                                            fs::path(dir / job.set).lexically_normal().string() +
                                            " could not be finished or undone; nothing was written.\n",
                                        0),
                          0u)
                    << message;
                EXPECT_EQ(Backups(dir / "user").size(), backups);
                ASSERT_TRUE(job.run(dir.path(), message)) << message;
                EXPECT_NE(message.find("\nAn earlier change of the files in " +
                                       fs::path(dir / job.set).lexically_normal().string() +
                                       " that was cut short was undone before this " + job.named + "."),
                          std::string::npos)
                    << message;
                EXPECT_EQ(TakeSnapshot(dir / job.set), after);
                Start(dir.path());
                EXPECT_EQ(TakeSnapshot(dir / job.set), after);
                EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
            }
        }
    }
}

// While another process is putting a set in place in the folder a job writes into (its record
// made and held), the job waits a short while, then refuses without writing anything: not even
// a backup. The other process's set then takes its place whole.
TEST(InterruptedWrites, AJobRefusesWhileAnotherProcessPutsASetInPlaceThere) {
    tvn_test::TempDir inputs;
    for (const Job& job : {LibraryExtraction(inputs.path()), SaveImport(inputs.path())}) {
        SCOPED_TRACE(job.what);
        const Snapshot after = AfterAClearRun(job);
        for (const bool locks_fail : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "locks fail: " << locks_fail);
            tvn_test::TempDir dir;
            job.prepare(dir.path());
            const LocksFail locks(locks_fail);
            tvn_test::PausedJob maker([&] {
                std::string message;
                return job.run(dir.path(), message);
            });
            ASSERT_TRUE(maker.paused());
            const Snapshot before = TakeSnapshot(dir.path());
            std::string message;
            EXPECT_FALSE(job.run(dir.path(), message));
            EXPECT_EQ(message, "Another instance of the program is changing the files in " + (dir / job.set).string() +
                                   "; nothing was written.");
            EXPECT_EQ(TakeSnapshot(dir.path()), before);
            EXPECT_TRUE(maker.Finish());
            EXPECT_EQ(TakeSnapshot(dir / job.set), after);
            EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
        }
    }
}

namespace {

// count saves in doc, save<i>.dat holding "<word> <i>"; and an archive "<word>.zip" of such saves.
void WriteSaves(const fs::path& doc, const std::string& word, int count = 10) {
    for (int i = 0; i < count; ++i) {
        WriteFileText(doc / ("save" + std::to_string(i) + ".dat"), word + " " + std::to_string(i));
    }
}

fs::path SavesArchive(const fs::path& folder, const std::string& word, int count = 10) {
    std::string entries;
    for (int i = 0; i < count; ++i) {
        entries += std::string(i ? ", " : "") + R"({"name": "save)" + std::to_string(i) + R"(.dat", "text": ")" + word +
                   " " + std::to_string(i) + R"("})";
    }
    MakeZip(folder / (word + ".zip"), R"({"entries": [)" + entries + "]}");
    return folder / (word + ".zip");
}

// What doc holds with those saves alone.
Snapshot SavesOf(const std::string& word, int count) {
    tvn_test::TempDir doc;
    WriteSaves(doc.path(), word, count);
    return TakeSnapshot(doc.path());
}

// An export of dir/user's saves to dir/out, and the saves it holds.
struct Export {
    const char* what;
    std::function<bool(const fs::path& dir, std::string& message)> run;
    std::function<Snapshot(const fs::path& dir)> saves;
};

const Export kExports[] = {
    {"zip export",
     [](const fs::path& dir, std::string& message) {
         return ExportSaveFile(dir / "user", dir / "out/saves.zip", message);
     },
     [](const fs::path& dir) {
         tvn_test::TempDir unpacked;
         EXPECT_EQ(RunCommand("'" TVN_PYTHON3 "' -c 'import sys, zipfile; "
                              "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' '" +
                              (dir / "out/saves.zip").string() + "' '" + unpacked.str() + "'"),
                   0);
         return TakeSnapshot(unpacked.path());
     }},
    {"folder export",
     [](const fs::path& dir, std::string& message) { return ExportUserData(dir / "user", dir / "out", message); },
     [](const fs::path& dir) { return TakeSnapshot(dir / "out"); }},
};

// A folder export of dir/user's saves to dir/out.
bool ExportsToOut(const fs::path& dir) {
    std::string message;
    return ExportUserData(dir / "user", dir / "out", message);
}

std::string DocOf(const fs::path& dir) { return (dir / "user/doc").lexically_normal().string(); }

// What lies below root but the program's own leftovers.
Snapshot UnmarkedUnder(const fs::path& root) {
    Snapshot snapshot = TakeSnapshot(root);
    for (const std::string& name : MarkedNamesUnder(root)) snapshot.erase(name);
    return snapshot;
}

}  // namespace

// After a set whose undo failed (the saves half new, or, without links, the previous saves
// under their second names), an export refuses while the set cannot be undone, then settles it
// first and holds the whole previous saves, never the mix, and says what was settled.
TEST(InterruptedWrites, AnExportAfterASetWhoseUndoFailedHoldsTheWholePreviousSaves) {
    tvn_test::TempDir inputs;
    const fs::path archive = SavesArchive(inputs.path(), "new");
    for (const Export& kind : kExports) {
        for (const bool links : {true, false}) {
            SCOPED_TRACE(::testing::Message() << kind.what << ", links: " << links);
            tvn_test::TempDir dir;
            WriteSaves(dir / "user/doc", "old");
            const Snapshot before = TakeSnapshot(dir / "user/doc");
            std::string message;
            FailRenamesAfterTheFirstMoveInto(dir / "user/doc", links);
            ASSERT_FALSE(ImportSaveFiles({archive}, dir / "user", message));
            ASSERT_NE(message.find("put back at the next start"), std::string::npos) << message;
            SetFileStepHookForTesting([](std::string_view step, const fs::path&) { return step != "rename"; });
            EXPECT_FALSE(kind.run(dir.path(), message));
            SetFileStepHookForTesting({});
            EXPECT_EQ(message.rfind("An interrupted earlier change of the files in " + DocOf(dir.path()) +
                                        " could not be finished or undone; nothing was written.",
                                    0),
                      0u)
                << message;
            EXPECT_EQ(TakeSnapshot(dir / "out"), Snapshot{});
            ASSERT_TRUE(kind.run(dir.path(), message)) << message;
            EXPECT_EQ(message.rfind("Exported 10 save file(s)", 0), 0u) << message;
            EXPECT_NE(message.find("\nAn earlier change of the files in " + DocOf(dir.path()) +
                                   " that was cut short was undone before this export."),
                      std::string::npos)
                << message;
            EXPECT_EQ(kind.saves(dir.path()), before);
        }
    }
}

// While another process puts a set in place in the saves (its first file moved already), an
// export waits a short while, then refuses without writing anything; once the set is in
// place, it holds the whole new saves.
TEST(InterruptedWrites, AnExportRefusesWhileAnotherProcessPutsASetInPlaceInTheSaves) {
    tvn_test::TempDir inputs;
    const fs::path archive = SavesArchive(inputs.path(), "new");
    Snapshot after;
    {
        tvn_test::TempDir dir;
        WriteSaves(dir / "user/doc", "new");
        after = TakeSnapshot(dir / "user/doc");
    }
    for (const Export& kind : kExports) {
        for (const bool locks_fail : {false, true}) {
            SCOPED_TRACE(::testing::Message() << kind.what << ", locks fail: " << locks_fail);
            tvn_test::TempDir dir;
            WriteSaves(dir / "user/doc", "old");
            const LocksFail locks(locks_fail);
            tvn_test::PausedJob importer(
                [&] {
                    std::string message;
                    return ImportSaveFiles({archive}, dir / "user", message);
                },
                MovesInto(dir / "user/doc"));
            ASSERT_TRUE(importer.paused());
            std::string message;
            EXPECT_FALSE(kind.run(dir.path(), message));
            EXPECT_EQ(message, "Another instance of the program is changing the files in " + DocOf(dir.path()) +
                                   "; nothing was written.");
            EXPECT_EQ(TakeSnapshot(dir / "out"), Snapshot{});
            EXPECT_TRUE(importer.Finish());
            ASSERT_TRUE(kind.run(dir.path(), message)) << message;
            EXPECT_EQ(kind.saves(dir.path()), after);
        }
    }
}

// A set of another process that comes while an export reads the saves (its first save copied
// already) waits until the export is done: the export holds the whole previous saves, and the
// saves are then the whole new ones.
TEST(InterruptedWrites, ASetWaitsForAnExportReadingItsFolder) {
    tvn_test::TempDir inputs;
    const fs::path archive = SavesArchive(inputs.path(), "new");
    for (const bool locks_fail : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "locks fail: " << locks_fail);
        tvn_test::TempDir dir;
        WriteSaves(dir / "user/doc", "new");
        const Snapshot after = TakeSnapshot(dir / "user/doc");
        WriteSaves(dir / "user/doc", "old");
        const Snapshot before = TakeSnapshot(dir / "user/doc");
        const LocksFail locks(locks_fail);
        tvn_test::PausedJob exporter([&] { return ExportsToOut(dir.path()); }, MovesInto(dir / "out"));
        ASSERT_TRUE(exporter.paused());
        bool imported = false;
        std::string message;
        std::thread importer([&] { imported = ImportSaveFiles({archive}, dir / "user", message); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the import reaches its commit
        EXPECT_TRUE(exporter.Finish());
        importer.join();
        EXPECT_TRUE(imported) << message;
        EXPECT_EQ(TakeSnapshot(dir / "out"), before);
        EXPECT_EQ(TakeSnapshot(dir / "user/doc"), after);
    }
}

// The first line of a file, empty when it cannot be read.
std::string FirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Where the file system takes no locks, a killed job whose lock files tell of another machine,
// or of another container on this one, cannot be judged: the next job refuses, saying what is
// known of its maker and naming the lock file, not as if an instance ran; once that file is
// removed, the next job settles what the killed one left. The lock files of an earlier
// version, which held this machine's ids as they are, are judged as this version's are.
TEST(InterruptedWrites, AKilledJobWhoseMakerCannotBeJudgedIsNamedAsSuch) {
    std::string machine = FirstLine("/etc/machine-id");
    if (machine.empty()) machine = FirstLine("/var/lib/dbus/machine-id");
    const std::string boot = FirstLine("/proc/sys/kernel/random/boot_id");
    struct Case {
        const char* what;
        std::string machine, boot, pid_namespace;  // the words of the identity, empty for its own
        const char* where;                          // what the refusal tells of the maker; null: none
    } cases[] = {
        {"another machine", "9e107d9d372bb6826bd81d3542a419d6", "5d41402abc4b2a76b9719d911017c592", "",
         "on another machine "},
        {"another container", "", "", "1:2", "in another container on this machine "},
        {"an earlier version of this machine", machine, boot, "", nullptr},
    };
    tvn_test::TempDir inputs;
    const fs::path archive = SavesArchive(inputs.path(), "new");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.machine == machine && machine.empty()) continue;  // no machine id here
        tvn_test::TempDir dir;
        WriteSaves(dir / "user/doc", "new");
        const Snapshot after = TakeSnapshot(dir / "user/doc");
        WriteSaves(dir / "user/doc", "old");
        const LocksFail locks(true);
        const tvn_test::ChildOutcome killed = tvn_test::RunInChild([&](std::string& message) {
            tvn_test::KillWhen(MovesInto(dir / "user/doc"));
            return ImportSaveFiles({archive}, dir / "user", message);
        });
        ASSERT_FALSE(killed.exited);
        // Its lock files now tell of that maker, as in a folder shared with it.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            if (entry.path().filename().string().rfind(".tvn-job.", 0) != 0) continue;
            std::istringstream words(tvn_test::ReadFileText(entry.path()));
            std::vector<std::string> parts{std::istream_iterator<std::string>(words), {}};
            ASSERT_EQ(parts.size(), 7u);
            for (const auto& [at, word] : {std::pair{2, c.machine}, {3, c.boot}, {4, c.pid_namespace}}) {
                if (!word.empty()) parts[at] = word;
            }
            std::ostringstream identity;
            for (const std::string& part : parts) identity << part << (&part == &parts.back() ? "\n" : " ");
            WriteFileText(entry.path(), identity.str());
        }
        const size_t backups = Backups(dir / "user").size();
        std::string message;
        if (c.where) {
            EXPECT_FALSE(ImportSaveFiles({archive}, dir / "user", message));
            const std::string lead = "Whether a job of the program is still changing the files in " +
                                     DocOf(dir.path()) +
                                     " cannot be told from here; nothing was written.\nA job of the program " +
                                     c.where + "may still be changing them; when none is, remove ";
            ASSERT_EQ(message.rfind(lead, 0), 0u) << message;
            ASSERT_EQ(message.back(), '.');
            const fs::path lock = message.substr(lead.size(), message.size() - lead.size() - 1);
            EXPECT_TRUE(HasReplacementMark(lock.filename().native()) && fs::is_regular_file(lock)) << lock;
            EXPECT_EQ(Backups(dir / "user").size(), backups);
            fs::remove(lock);
        }
        ASSERT_TRUE(ImportSaveFiles({archive}, dir / "user", message)) << message;
        EXPECT_NE(message.find("\nAn earlier change of the files in " + DocOf(dir.path()) +
                               " that was cut short was undone before this import."),
                  std::string::npos)
            << message;
        EXPECT_EQ(UnmarkedUnder(dir / "user/doc"), after);
    }
}

// Two processes import archives of the same saves into one doc at the same moment, round after
// round: each round leaves doc holding one archive's saves whole, the later import's when both
// report success, and an import that does not take place is refused as one that met another
// instance; never a mix of the two.
TEST(InterruptedWrites, TwoImportsAtOnceNeverMixTheirSaves) {
    constexpr int kSaves = 40;
    tvn_test::TempDir inputs;
    const fs::path first = SavesArchive(inputs.path(), "first", kSaves);
    const fs::path second = SavesArchive(inputs.path(), "second", kSaves);
    const Snapshot old = SavesOf("old", kSaves), firsts = SavesOf("first", kSaves), seconds = SavesOf("second", kSaves);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        tvn_test::TempDir dir;
        WriteSaves(dir / "user/doc", "old", kSaves);
        const auto import = [&](const fs::path& archive) {
            return [&dir, archive](std::string& message) { return ImportSaveFiles({archive}, dir / "user", message); };
        };
        const std::vector<tvn_test::ChildOutcome> outcomes =
            tvn_test::RunInChildrenAtOnce({import(first), import(second)});
        ASSERT_EQ(outcomes.size(), 2u);
        for (const tvn_test::ChildOutcome& outcome : outcomes) {
            ASSERT_TRUE(outcome.exited);
            if (outcome.ok) {
                EXPECT_EQ(outcome.message.rfind("Imported " + std::to_string(kSaves) + " save file(s).", 0), 0u)
                    << outcome.message;
            } else {
                EXPECT_EQ(outcome.message, "Another instance of the program is changing the files in " +
                                               DocOf(dir.path()) + "; nothing was written.");
            }
        }
        const Snapshot doc = TakeSnapshot(dir / "user/doc");
        if (outcomes[0].ok && outcomes[1].ok) {
            EXPECT_TRUE(doc == firsts || doc == seconds) << ::testing::PrintToString(doc);
        } else {
            EXPECT_EQ(doc, outcomes[0].ok ? firsts : outcomes[1].ok ? seconds : old);
        }
        for (const fs::path& backup : Backups(dir / "user")) {
            const Snapshot saved = TakeSnapshot(backup);
            EXPECT_TRUE(saved == old || saved == firsts || saved == seconds) << backup;
        }
        EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
    }
}

// While another process exports the saves (its first save copied, and then held), an import
// waits as it waits for another instance's commit, then refuses without writing anything, not
// even a backup; once the export is done, the import takes place.
TEST(InterruptedWrites, AnImportWaitsForAnExportAsForACommit) {
    tvn_test::TempDir inputs, dir;
    const fs::path archive = SavesArchive(inputs.path(), "new");
    WriteSaves(dir / "user/doc", "old");
    const Snapshot before = TakeSnapshot(dir / "user");
    tvn_test::PausedJob exporter([&] { return ExportsToOut(dir.path()); }, MovesInto(dir / "out"));
    ASSERT_TRUE(exporter.paused());
    std::string message;
    auto import = std::async(std::launch::async, [&] { return ImportSaveFiles({archive}, dir / "user", message); });
    // Long past the wait: an import that waits on is let go by the end of the export.
    import.wait_for(std::chrono::seconds(20));
    EXPECT_TRUE(exporter.Finish());
    EXPECT_FALSE(import.get());
    EXPECT_EQ(message, "Another instance of the program is changing the files in " + DocOf(dir.path()) +
                           "; nothing was written.");
    EXPECT_EQ(UnmarkedUnder(dir / "user"), before);
    EXPECT_EQ(TakeSnapshot(dir / "out"), TakeSnapshot(dir / "user/doc"));
    EXPECT_TRUE(ImportSaveFiles({archive}, dir / "user", message)) << message;
}

// A folder import of the folder another process's folder export is writing into (its first
// save copied, and then held) waits as for a commit, then refuses without writing anything;
// once the export is done, it imports the whole folder. So whether the export found that folder
// or made it.
TEST(InterruptedWrites, AFolderImportWaitsForAFolderExportWritingItsSource) {
    constexpr int kSaves = 40;
    for (const bool made : {false, true}) {
        SCOPED_TRACE(made ? "a folder the export makes" : "a folder the export finds");
        tvn_test::TempDir dir;
        WriteSaves(dir / "user/doc", "new", kSaves);
        WriteSaves(dir / "other/doc", "old", kSaves);
        if (!made) fs::create_directories(dir / "out");
        const Snapshot before = TakeSnapshot(dir / "other");
        tvn_test::PausedJob exporter([&] { return ExportsToOut(dir.path()); }, MovesInto(dir / "out"));
        ASSERT_TRUE(exporter.paused());
        std::string message;
        auto import = std::async(std::launch::async, [&] { return ImportUserData(dir / "out", dir / "other", message); });
        // Long past the wait: an import that waits on is let go by the end of the export.
        import.wait_for(std::chrono::seconds(20));
        EXPECT_TRUE(exporter.Finish());
        EXPECT_FALSE(import.get());
        EXPECT_EQ(message, "Another instance of the program is changing the files in " + (dir / "out").string() +
                               "; nothing was written.");
        EXPECT_EQ(UnmarkedUnder(dir / "other"), before);
        ASSERT_TRUE(ImportUserData(dir / "out", dir / "other", message)) << message;
        EXPECT_EQ(message.rfind("Imported " + std::to_string(kSaves) + " save file(s) into userdata/doc.", 0), 0u)
            << message;
        EXPECT_EQ(TakeSnapshot(dir / "other/doc"), SavesOf("new", kSaves));
        EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
    }
}

// A folder export into a folder not made yet checks its names in the nearest folder above it,
// which it writes nothing else into. A kill at any step of that check leaves nothing there that
// the next export to the same place does not clear, and nothing anywhere that the next start
// does not.
TEST(InterruptedWrites, WhatAKillDuringTheNameCheckOfAnExportLeftIsClearedByTheNextExportOrStart) {
    const auto exported = [](const fs::path& dir, std::string& message) {
        return ExportUserData(dir / "user", dir / "stick/new/saves", message);
    };
    size_t at = 0;
    for (bool in_check = true; in_check; ++at) {
        for (const bool then_export : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "killed at step " << at << ", then "
                                              << (then_export ? "an export" : "a start"));
            tvn_test::TempDir dir;
            WriteFileText(dir / "user/doc/a.dat", "a");
            WriteFileText(dir / "user/doc/q?.dat", "q");  // a character the check makes a probe for
            fs::create_directories(dir / "stick");
            const tvn_test::ChildOutcome killed = tvn_test::RunInChild([&](std::string& message) {
                tvn_test::ScriptFileSteps(at, AtStep::Kill);
                return exported(dir.path(), message);
            });
            // Past the check, the export makes its destination.
            in_check = !killed.exited && !fs::exists(dir / "stick/new");
            if (!in_check) break;
            if (then_export) {
                std::string message;
                EXPECT_TRUE(exported(dir.path(), message)) << message;
                EXPECT_EQ(MarkedNamesUnder(dir / "stick"), std::vector<std::string>{});
            }
            Start(dir.path());
            EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
        }
    }
    EXPECT_GT(at, 4u) << "the check was not reached";
}

// An import killed once every new save was in place leaves its record. The next import's
// clean-up, whose look-up of a save or of its previous version fails (an I/O error, or EINVAL
// as a driver may answer for a file it holds), neither drops the record nor takes the save for
// absent: that save and its previous version stay as they are, with the record, the import
// refuses, writing nothing, and a start that can look them up puts the previous saves back
// whole, none left hidden.
TEST(InterruptedWrites, ALookUpThatFailsDuringTheRecoveryKeepsTheRecordForALaterStart) {
    tvn_test::TempDir inputs;
    const fs::path archive = SavesArchive(inputs.path(), "new");
    for (const bool previous : {false, true}) {
        for (const int error : {EIO, EINVAL}) {
            SCOPED_TRACE(::testing::Message() << (previous ? "the previous version: " : "the save: ")
                                              << std::strerror(error));
            tvn_test::TempDir dir;
            WriteSaves(dir / "user/doc", "old");
            const Snapshot before = TakeSnapshot(dir / "user/doc");
            const tvn_test::ChildOutcome killed = tvn_test::RunInChild([&](std::string& message) {
                tvn_test::KillWhen([](std::string_view step, const fs::path& path) {
                    return step == "rename" && path.filename().native().find(".tvn-done.") != std::string::npos;
                });
                return ImportSaveFiles({archive}, dir / "user", message);
            });
            ASSERT_FALSE(killed.exited);
            SetLookupErrorForTesting([&](const fs::path& path) {
                const std::string name = path.filename().native();
                return (previous ? name.rfind(".save3.dat.tvn-old.", 0) == 0 : name == "save3.dat") ? error : 0;
            });
            const size_t backups = Backups(dir / "user").size();
            std::string message;
            EXPECT_FALSE(ImportSaveFiles({archive}, dir / "user", message));
            SetLookupErrorForTesting({});
            const std::string doc = DocOf(dir.path());
            EXPECT_EQ(message, "An interrupted earlier change of the files in " + doc +
                                   " could not be finished or undone; nothing was written.\nCould not read " + doc +
                                   "/save3.dat (" + std::strerror(error) +
                                   "): it and its previous version are kept as they are until a later start.\n"
                                   "An interrupted change of the files in " +
                                   doc + " could not be undone yet; it is tried again at the next start.");
            EXPECT_EQ(Backups(dir / "user").size(), backups);
            // The save and its previous version stay as they were, and so does the record.
            const Snapshot kept = TakeSnapshot(dir / "user/doc");
            EXPECT_EQ(kept.at("save3.dat"), "file new 3");
            const std::vector<std::string> marked = MarkedNamesUnder(dir / "user/doc");
            const auto record_or_kept = [&kept](const std::string& name) {
                return name.find(".tvn-set.") != std::string::npos ||
                       (name.rfind(".save3.dat.tvn-old.", 0) == 0 && kept.at(name) == "file old 3");
            };
            EXPECT_EQ(std::count_if(marked.begin(), marked.end(), record_or_kept), 2)
                << ::testing::PrintToString(marked);
            Start(dir.path());
            EXPECT_EQ(TakeSnapshot(dir / "user/doc"), before);
            EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
        }
    }
}
