// Write failures while saves, resources and libraries are written from archives: a small
// file-size limit in a child process makes a write fail part-way, as a full disk or a quota
// would. The previous file must stay whole (an import leaves "doc" byte for byte as it was, but
// for the chosen files before the failing one), and the failure be named with its cause.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "gamedata/apk_extract.h"
#include "gamedata/saves.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using namespace gamedata_test;
using tvn_test::ReadFileText;
using tvn_test::WriteFileText;

namespace {

// The soft file-size limit each child gets: 64 * 1024 = 65536 bytes, so a write that would carry a
// file past that size fails with "File too large" instead of completing.
constexpr rlim_t kFileSizeLimit = 64 * 1024;
// A MakeZip entry field asking for 300000 bytes of random content, more than four times the
// 65536-byte limit, so writing that entry out must fail part-way.
const std::string kBigEntry = R"("random": 300000)";  // far past the limit

// The expected messages name destinations in this resolved form; weakly_canonical also accepts a
// path whose last parts do not exist yet, as with a save that was never written.
fs::path Canonical(const fs::path& path) { return fs::weakly_canonical(path); }

// A MakeZip entry for lib/arm64-v8a/<name> whose other fields come from content: Lib("libx.so",
// R"("text": "t")") gives {"name": "lib/arm64-v8a/libx.so", "text": "t"}.
std::string Lib(const std::string& name, const std::string& content) {
    return R"({"name": "lib/arm64-v8a/)" + name + R"(", )" + content + "}";
}

// An APK whose res/xR.zip (stored) holds the given entries.
void MakeResourceApk(const fs::path& dir, const std::string& inner_entries) {
    // The inner archive is built first because the outer one takes its bytes through the "file"
    // field; inner.zip stays in dir beside game.apk.
    MakeZip(dir / "inner.zip", R"({"entries": [)" + inner_entries + "]}");
    MakeZip(dir / "game.apk", R"({"entries": [{"name": "res/xR.zip", "file": ")" + (dir / "inner.zip").string() +
                                  R"(", "method": "stored"}]})");
}


}  // namespace

// Each case makes exactly one write pass the limit in a child, then checks from the parent the
// message, the kept file, the absence of marked temporary names and, for imports, doc and its
// single backup.
TEST(WriteFailures, ThePreviousFileStaysAndTheFailureIsNamed) {
    // prepare lays out inputs after the kept file holds "previous", run is the operation done in
    // the limited child, and message gives the exact failure text expected for the case folder.
    struct Case {
        const char* what;
        std::function<void(const fs::path& dir)> prepare;
        std::function<bool(const fs::path& dir, std::string& message)> run;
        fs::path kept;  // relative to the case's folder: holds "previous" before and after
        std::function<std::string(const fs::path& dir)> message;
        bool import = false;  // leaves doc as it was, but for what earlier chosen files brought, and backs it up
        Snapshot imported = {};  // those files in doc
    };
    // Yields a run function importing the named files from dir/out into dir/user in the order
    // given, so a case can put a small file before the one that fails.
    const auto import_files = [](std::vector<std::string> names) {
        return [names](const fs::path& dir, std::string& message) {
            std::vector<fs::path> files;
            for (const std::string& name : names) files.push_back(dir / "out" / name);
            return ImportSaveFiles(files, dir / "user", message);
        };
    };
    // The failure text for an archive whose save cannot be written into doc; the canonical
    // destination path is part of it.
    const auto not_written = [](const std::string& archive) {
        return [archive](const fs::path& dir) {
            return "Could not import " + archive + ": could not write " +
                   Canonical(dir / "user/doc/character.2.dat").string() + " (File too large).";
        };
    };
    const Case cases[] = {
        {"single save",
         [](const fs::path& dir) { WriteFileText(dir / "out/character.2.dat", std::string(300000, 's')); },
         import_files({"character.2.dat"}), "user/doc/character.2.dat",
         [](const fs::path&) { return std::string("Failed copying character.2.dat: File too large"); }, true},
        {"single save after another",
         [](const fs::path& dir) {
             // small.sav is chosen before the oversize save, so it is imported before the failure
             // and is the one entry the case lists in imported.
             WriteFileText(dir / "out/small.sav", "small");
             WriteFileText(dir / "out/character.2.dat", std::string(300000, 's'));
         },
         import_files({"small.sav", "character.2.dat"}), "user/doc/character.2.dat",
         [](const fs::path&) { return std::string("Failed copying character.2.dat: File too large"); }, true,
         {{"small.sav", "file small"}}},
        {"archive with the save first",
         [&](const fs::path& dir) {
             // The oversize save is the archive's first entry, so the failure comes before
             // other.dat is reached.
             MakeZip(dir / "out/first.zip", R"({"entries": [{"name": "character.2.dat", )" + kBigEntry +
                                                R"(}, {"name": "other.dat", "text": "o"}]})");
         },
         import_files({"first.zip"}), "user/doc/character.2.dat", not_written("first.zip"), true},
        {"archive with the save last",
         [&](const fs::path& dir) {
             // Here doc/other.dat precedes the failing save; imported stays empty, so even this
             // earlier entry must not be left in doc after the failure.
             MakeZip(dir / "out/last.zip", R"({"entries": [{"name": "doc/other.dat", "text": "o"},
                 {"name": "files/doc/character.2.dat", )" + kBigEntry + "}]}");
         },
         import_files({"last.zip"}), "user/doc/character.2.dat", not_written("last.zip"), true},
        {"resource unpack",
         [&](const fs::path& dir) {
             // The old content at gui/x.png's destination must survive; asset_list_base.txt
             // follows the failing entry in the inner archive.
             WriteFileText(dir / "user/apk/res/gui/x.png", "previous");
             MakeResourceApk(dir, R"({"name": "gui/x.png", )" + kBigEntry +
                                      R"(}, {"name": "asset_list_base.txt", "text": "list"})");
         },
         [](const fs::path& dir, std::string& message) {
             // The expected paths show the unpack writing below user/apk/res, with no limit on the
             // reading of game.apk.
             return EnsureApkResExtracted(dir / "game.apk", dir / "data", dir / "user", message);
         },
         "user/apk/res/gui/x.png",
         [](const fs::path& dir) {
             // Unlike the import and library messages, this one adds the note that the unpack is
             // retried at the next start.
             return "Unpacking APK resources failed: could not write " +
                    Canonical(dir / "user/apk/res/gui/x.png").string() +
                    " (File too large). It will be retried at the next start.";
         }},
        {"library extraction",
         [&](const fs::path& dir) {
             // libTorvane.so sits between two small libraries; only its write crosses the limit,
             // and its old "previous" copy must remain.
             WriteFileText(dir / "bins/libTorvane.so", "previous");
             MakeZip(dir / "game.apk", R"({"entries": [)" + Lib("libc++_shared.so", R"("text": "cxx")") + ", " +
                                           Lib("libTorvane.so", kBigEntry) + ", " +
                                           Lib("libfmodex.so", R"("text": "fmod")") + "]}");
         },
         [](const fs::path& dir, std::string& message) {
             return ExtractArm64LibsFromApk(dir / "game.apk", dir / "bins", message);
         },
         "bins/libTorvane.so",
         [](const fs::path&) { return std::string("Disk write error while extracting libTorvane.so (File too large)"); }},
    };
    // Every case gets a fresh temporary folder, so no case sees files or backups left by another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvn_test::TempDir dir;
        // Written before prepare, so for the import cases the kept file is already part of
        // doc_before and of the backup compared later.
        WriteFileText(dir / c.kept, "previous");
        // A file one folder down gives doc a nested level, so the snapshot and backup comparisons
        // cover subfolders too.
        WriteFileText(dir / "user/doc/garage/car_1.dat", "a car from before");
        c.prepare(dir.path());
        const Snapshot doc_before = TakeSnapshot(dir / "user/doc");
        // Only the child's limit is lowered; the parent keeps its own and can read and compare
        // every file afterwards.
        const ChildOutcome outcome =
            RunLimited(RLIMIT_FSIZE, kFileSizeLimit, [&](std::string& message) { return c.run(dir.path(), message); });
        // ok and message are compared only when the child is reported as exited.
        ASSERT_TRUE(outcome.exited);
        EXPECT_FALSE(outcome.ok) << outcome.message;
        EXPECT_EQ(outcome.message, c.message(dir.path()));
        EXPECT_EQ(ReadFileText(dir / c.kept), "previous");
        // An empty list means no name carrying the program's temporary-file mark is left anywhere
        // under the case folder after the failure.
        EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
        if (c.import) {
            // map::insert keeps entries already present, so each name in imported must be a file
            // that doc did not hold before.
            Snapshot doc_after = doc_before;
            doc_after.insert(c.imported.begin(), c.imported.end());
            EXPECT_EQ(TakeSnapshot(dir / "user/doc"), doc_after);
            // An import that fails still leaves exactly one doc_backup_ folder, whose content must
            // be doc as it was before the import began.
            const std::vector<fs::path> backups = Backups(dir / "user");
            ASSERT_EQ(backups.size(), 1u);
            EXPECT_EQ(TakeSnapshot(backups[0]), doc_before);
        }
    }
}

// A failing unpack in a limited child, then the same call in this process without the limit, which
// must finish the whole unpack.
TEST(WriteFailures, AFailedResourceUnpackIsDoneAgainAtTheNextStart) {
    tvn_test::TempDir dir;
    // asset_list_base.txt comes before the oversize gui/big.png, so a write in archive order would
    // reach it before the failure.
    MakeResourceApk(dir.path(), R"({"name": "asset_list_base.txt", "text": "list"}, {"name": "gui/big.png", )" +
                                    kBigEntry + "}");
    const auto unpack = [&](std::string& message) {
        return EnsureApkResExtracted(dir / "game.apk", dir / "data", dir / "user", message);
    };
    const ChildOutcome failed = RunLimited(RLIMIT_FSIZE, kFileSizeLimit, unpack);
    ASSERT_TRUE(failed.exited);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(fs::exists(dir / "user/apk/res/asset_list_base.txt")) << "the marker of a failed unpack was written";

    std::string message;
    // This process runs without the lowered limit, so both entries can now be written.
    ASSERT_TRUE(unpack(message)) << message;
    // The count of 2 is asset_list_base.txt and gui/big.png.
    EXPECT_EQ(message, "Unpacked 2 APK resource files from res/xR.zip into userdata/apk/res.");
    EXPECT_EQ(ReadFileText(dir / "user/apk/res/asset_list_base.txt"), "list");
}

TEST(WriteFailures, TheCauseOfAnUnwritableDestinationIsNamed) {
    tvn_test::TempDir dir;
    MakeResourceApk(dir.path(), R"({"name": "asset_list_base.txt", "text": "list"})");
    // A regular file at user/apk/res makes every path below it unreachable, which surfaces as "Not
    // a directory".
    WriteFileText(dir / "user/apk/res", "a file where the folder belongs");
    std::string message;
    EXPECT_FALSE(EnsureApkResExtracted(dir / "game.apk", dir / "data", dir / "user", message));
    EXPECT_EQ(message, "Unpacking APK resources failed: could not write " +
                           Canonical(dir / "user/apk/res/asset_list_base.txt").string() +
                           " (Not a directory). It will be retried at the next start.");

    // The superuser bypasses permission bits, so the second half would not fail and is skipped.
    if (geteuid() == 0) return;  // permissions do not hold root back
    fs::remove(dir / "user/apk/res");
    // user/apk stays readable and searchable but not writable, so res cannot be created inside it.
    fs::permissions(dir / "user/apk", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(EnsureApkResExtracted(dir / "game.apk", dir / "data", dir / "user", message));
    EXPECT_NE(message.find("(Permission denied)"), std::string::npos) << message;
    // Write permission is given back so the folder and its contents can be removed afterwards.
    fs::permissions(dir / "user/apk", fs::perms::owner_all);
}

// One library that cannot be placed keeps all of them old; once the obstacle is gone, the whole
// set is replaced.
TEST(WriteFailures, LibrariesAreReplacedAsOneSet) {
    tvn_test::TempDir dir;
    WriteFileText(dir / "bins/libTorvane.so", "old game");
    WriteFileText(dir / "bins/libc++_shared.so", "old cxx");
    // The last library cannot take its place: a folder of that name is in the way.
    WriteFileText(dir / "bins/libfmodex.so/in_the_way", "x");
    MakeZip(dir / "game.apk", R"({"entries": [)" + Lib("libTorvane.so", R"("text": "new game")") + ", " +
                                  Lib("libc++_shared.so", R"("text": "new cxx")") + ", " +
                                  Lib("libfmodex.so", R"("text": "new fmod")") + "]}");
    std::string message;
    // libfmodex.so is the last library in the archive; its failure must leave the two libraries
    // listed before it untouched.
    EXPECT_FALSE(ExtractArm64LibsFromApk(dir / "game.apk", dir / "bins", message));
    // This message names the destination as given, not in canonical form.
    EXPECT_EQ(message, "Could not write " + (dir / "bins/libfmodex.so").string() + " (Is a directory)");
    EXPECT_EQ(ReadFileText(dir / "bins/libTorvane.so"), "old game");
    EXPECT_EQ(ReadFileText(dir / "bins/libc++_shared.so"), "old cxx");
    EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});

    // With the folder removed, the same archive must replace every library.
    fs::remove_all(dir / "bins/libfmodex.so");
    ASSERT_TRUE(ExtractArm64LibsFromApk(dir / "game.apk", dir / "bins", message)) << message;
    EXPECT_EQ(ReadFileText(dir / "bins/libTorvane.so"), "new game");
    EXPECT_EQ(ReadFileText(dir / "bins/libfmodex.so"), "new fmod");
}
