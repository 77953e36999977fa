// Kills and failures at every step of the writes that replace sets of files: the library
// extraction and the save import. Whatever the step, after the next start the folder holds the
// whole previous set or the whole new one, and nothing of the program's own beside them; what
// a set left is settled before the next job writes there, and never undoes that job later.
#include <gtest/gtest.h>

#include "file_steps.h"
#include "gamedata/apk_extract.h"
#include "gamedata/leftover_files.h"
#include "gamedata/saves.h"
#include "platform/file_replace.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using namespace gamedata_test;
using tvn_test::AtStep;
using tvn_test::WriteFileText;

namespace {

struct Job {
    const char* what;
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
    return {"library extraction",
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
    return {"save import",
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

// Every rename after the first new file of the set in folder took its place fails, as on a
// stick that stops taking changes: the commit fails, and so does its undo.
void FailRenamesAfterTheFirstMoveInto(const fs::path& folder) {
    const std::string set = fs::weakly_canonical(folder).native() + "/";
    auto moved = std::make_shared<bool>(false);
    SetFileStepHookForTesting([set, moved](std::string_view step, const fs::path& path) {
        if (step != "rename") return true;
        if (*moved) return false;
        const fs::path target = fs::weakly_canonical(path);
        *moved = target.native().rfind(set, 0) == 0 && !HasReplacementMark(target.filename().native());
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
                EXPECT_NE(message.find("\nAn interrupted change of the files in "), std::string::npos) << message;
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
