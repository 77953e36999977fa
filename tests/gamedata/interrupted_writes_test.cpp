// Kills and failures at every step of the writes that replace sets of files: the library
// extraction and the save import. Whatever the step, after the next start the folder holds the
// whole previous set or the whole new one, and nothing of the program's own beside them.
#include <gtest/gtest.h>

#include "file_steps.h"
#include "gamedata/apk_extract.h"
#include "gamedata/leftover_files.h"
#include "gamedata/saves.h"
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

}  // namespace

TEST(InterruptedWrites, TheLibrarySetIsWholeAfterAKillOrAFailureAtAnyStep) {
    tvn_test::TempDir inputs;
    MakeZip(inputs / "game.apk", Apk({LibEntry("libTorvane.so", "new game"), LibEntry("libc++_shared.so", "new cxx"),
                                      LibEntry("libfmodex.so", "new fmod"), LibEntry("libPellin.so", "new pellin")}));
    const Job job{"library extraction",
                  [](const fs::path& dir) {
                      for (const char* lib : {"libTorvane.so", "libc++_shared.so", "libfmodex.so"}) {
                          WriteFileText(dir / "bins" / lib, std::string("old ") + lib);
                      }
                  },
                  [&](const fs::path& dir, std::string& message) {
                      return ExtractArm64LibsFromApk(inputs / "game.apk", dir / "bins", message);
                  },
                  "bins"};
    CheckEveryStep(job, {kKilled, {"killed without hard links", AtStep::Kill, "link"}, kFailed});
}

TEST(InterruptedWrites, ASaveArchiveIsImportedWholeOrNotAtAllAfterAKillOrAFailureAtAnyStep) {
    tvn_test::TempDir inputs;
    MakeZip(inputs / "saves.zip", R"({"entries": [{"name": "character.2.dat", "text": "new save"},
        {"name": "garage/car.dat", "text": "new car"}, {"name": "files/doc/sub/b.dat", "text": "new b"}]})");
    const Job job{"save import",
                  [](const fs::path& dir) {
                      WriteFileText(dir / "user/doc/character.2.dat", "old save");
                      WriteFileText(dir / "user/doc/sub/b.dat", "old b");
                  },
                  [&](const fs::path& dir, std::string& message) {
                      return ImportSaveFiles({inputs / "saves.zip"}, dir / "user", message);
                  },
                  "user/doc"};
    CheckEveryStep(job, {kKilled, kFailed});
}
