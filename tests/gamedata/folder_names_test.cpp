// Names a folder cannot take: longer than its file system holds, or with a character it
// refuses. Whatever a player supplies (an archive, a folder, a chosen file, an APK), such a
// name refuses the job before anything moves, and no record of it can stop later jobs.
#include <gtest/gtest.h>

#include <cerrno>

#include "gamedata/apk_extract.h"
#include "gamedata/leftover_files.h"
#include "gamedata/saves.h"
#include "gamedata/update_staging.h"
#include "platform/file_replace.h"
#include "platform/name_room.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using namespace gamedata_test;
using tvn_test::ReadFileText;
using tvn_test::WriteFileText;

namespace {

// "あ" takes three bytes: 85 of them and one letter are 256 bytes.
std::string Japanese(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "\xE3\x81\x82";
    return text;
}

// A start of the program over the folders of dir.
void Start(const fs::path& dir) {
    PcConfig config;
    config.userdata_dir = (dir / "user").string();
    config.work_bins_dir = (dir / "bins").string();
    RemoveLeftoverTempFiles(dir / "tvn_pc.ini", config);
}

// An APK whose res/xR.zip (stored) holds the given entries.
void MakeResourceApk(const fs::path& dir, const std::string& inner_entries) {
    MakeZip(dir / "inner.zip", R"({"entries": [)" + inner_entries + "]}");
    MakeZip(dir / "game.apk", R"({"entries": [{"name": "res/xR.zip", "file": ")" + (dir / "inner.zip").string() +
                                  R"(", "method": "stored"}]})");
}

std::string Entry(const std::string& name, const std::string& text) {
    return R"({"name": ")" + name + R"(", "text": ")" + text + R"("})";
}

}  // namespace

// On the test's own file system, which counts a name's bytes up to 255: an archive whose
// entry is a byte too long, in ASCII or in multibyte characters, is refused whole, naming the
// entry, before anything moves: no file, no backup, no record; and the next job succeeds.
TEST(FolderNames, AnEntryTooLongForTheFolderRefusesTheArchiveBeforeAnythingMoves) {
    struct Name {
        const char* what;
        std::string name;
    };
    const Name names[] = {{"ASCII", std::string(256, 'n')}, {"multibyte", Japanese(85) + "n"},
                          {"a folder's name", "garage/" + std::string(256, 'n') + "/car.dat"}};
    struct Job {
        const char* what;
        fs::path folder;  // relative to the case's folder: left as it was
        std::function<bool(const fs::path& dir, const std::string& entry, std::string& message)> run;
        std::function<std::string(const std::string& entry)> message;
    };
    const Job jobs[] = {
        {"save import", "user",
         [](const fs::path& dir, const std::string& entry, std::string& message) {
             MakeZip(dir / "in/saves.zip", R"({"entries": [)" + Entry("a.dat", "new a") + ", " +
                                               Entry(entry, "long") + ", " + Entry("z.dat", "new z") + "]}");
             return ImportSaveFiles({dir / "in/saves.zip"}, dir / "user", message);
         },
         [](const std::string& entry) { return "Could not import saves.zip: " + entry + " is too long for this folder."; }},
        {"resource unpack", "user/apk",
         [](const fs::path& dir, const std::string& entry, std::string& message) {
             MakeResourceApk(dir / "in", Entry("gui/a.png", "new a") + ", " + Entry(entry, "long") + ", " +
                                             Entry("asset_list_base.txt", "list"));
             return EnsureApkResExtracted(dir / "in/game.apk", dir / "data", dir / "user", message);
         },
         [](const std::string& entry) {
             return "Unpacking APK resources failed: " + entry +
                    " is too long for this folder. It will be retried at the next start.";
         }},
    };
    for (const Job& job : jobs) {
        for (const Name& name : names) {
            SCOPED_TRACE(::testing::Message() << job.what << ", " << name.what);
            tvn_test::TempDir dir;
            WriteFileText(dir / "user/doc/a.dat", "old a");
            WriteFileText(dir / "user/apk/res/gui/a.png", "old a");
            const Snapshot before = TakeSnapshot(dir / "user");
            std::string message;
            EXPECT_FALSE(job.run(dir.path(), name.name, message));
            EXPECT_EQ(message, job.message(name.name));
            EXPECT_EQ(TakeSnapshot(dir / "user"), before);
            Start(dir.path());
            EXPECT_EQ(TakeSnapshot(dir / "user"), before);
            EXPECT_TRUE(job.run(dir.path(), std::string(255, 'n'), message)) << message;
            EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
        }
    }
}

// While it lives, the folders below dir answer as a file system would that takes names of
// limit bytes (reported as such), and refuses the characters FAT and exFAT refuse with the
// error refusal (0: takes them): EINVAL as the kernel's drivers, ENOENT as FUSE's exFAT, EPERM
// as FUSE's FAT. Plain names are taken.
class SmallFolders {
public:
    SmallFolders(const fs::path& dir, size_t limit, int refusal) {
        const auto below = [dir = dir.native()](const fs::path& folder) { return folder.native().rfind(dir, 0) == 0; };
        SetNameAnswersForTesting(
            {[=](const fs::path& folder) { return below(folder) ? std::optional<size_t>(limit) : std::nullopt; },
             [=](const fs::path& folder, std::string_view name) {
                 if (!below(folder)) return 0;
                 if (name.size() > limit) return ENAMETOOLONG;
                 return tvn_test::FatRefusesCharacterIn(name) ? refusal : 0;
             }});
    }
    ~SmallFolders() { SetNameAnswersForTesting({}); }
};

// Names a folder cannot take, from every kind of input, as another file system would refuse
// them (the test's own takes them all): a byte too long in ASCII or in multibyte characters,
// and a character FAT and exFAT refuse (a colon and control bytes among them), whether the
// driver answers EINVAL, ENOENT or EPERM. The job is refused before anything moves, naming the
// first such name: no file, no backup, no record; the same job where the names fit succeeds.
TEST(FolderNames, ANameTheFolderCannotTakeRefusesEveryKindOfJobBeforeAnythingMoves) {
    const std::string too_long = std::string(101, 'n');  // the folders take 100 bytes
    const std::string wide_too_long = Japanese(33) + "nn";
    const std::string words = "File name too long\n";
    struct Case {
        const char* what;
        std::string name;
        std::function<bool(const fs::path& dir, const std::string& name, std::string& message)> run;
        std::string message;
        size_t limit = 100;
        int refusal = 0;  // the error the folder refuses the characters FAT refuses with
    };
    const auto chosen_files = [](const fs::path& dir, const std::string& name, std::string& message) {
        WriteFileText(dir / "in/a.dat", "new a");
        WriteFileText(dir / "in" / name, "new");
        return ImportSaveFiles({dir / "in/a.dat", dir / "in" / name}, dir / "user", message);
    };
    const auto folder = [](const fs::path& dir, const std::string& name, std::string& message) {
        WriteFileText(dir / "in/saves/a.dat", "new a");
        WriteFileText(dir / "in/saves/sub" / name, "new");
        return ImportUserData(dir / "in/saves", dir / "user", message);
    };
    const auto single_file = [](const fs::path& dir, const std::string& name, std::string& message) {
        WriteFileText(dir / "in" / name, "new");
        return ImportUserData(dir / "in" / name, dir / "user", message);
    };
    const auto archive = [](const fs::path& dir, const std::string& name, std::string& message) {
        MakeZip(dir / "in/saves.zip", R"({"entries": [)" + Entry("a.dat", "new a") + ", " + Entry(name, "new") + "]}");
        return ImportSaveFiles({dir / "in/saves.zip"}, dir / "user", message);
    };
    const auto libraries = [](const fs::path& dir, const std::string&, std::string& message) {
        MakeZip(dir / "in/game.apk", Apk({LibEntry("libTorvane.so", "game"), LibEntry("libc++_shared.so", "cxx"),
                                          LibEntry("libfmodex.so", "fmod")}));
        return ExtractArm64LibsFromApk(dir / "in/game.apk", dir / "bins", message);
    };
    const auto update = [](const fs::path& dir, const std::string& name, std::string& message) {
        MakeZip(dir / "in/update.zip", R"({"entries": [{"name": "tvn_pc", "repeat": "P", "count": 2000}, )" +
                                           Entry(name, "new") + "]}");
        return ExtractUpdateZipToStaging(dir / "in/update.zip", dir / "staging", dir / "install", message);
    };
    const Case cases[] = {
        {"chosen files, ASCII", too_long, chosen_files,
         "Failed copying " + too_long + ": " + words + too_long + " is too long for this folder."},
        {"chosen files, multibyte", wide_too_long, chosen_files,
         "Failed copying " + wide_too_long + ": " + words + wide_too_long + " is too long for this folder."},
        {"a folder, ASCII", too_long, folder, "Import failed: " + words + "sub/" + too_long + " is too long for this folder."},
        {"a folder, multibyte", wide_too_long, folder,
         "Import failed: " + words + "sub/" + wide_too_long + " is too long for this folder."},
        {"a single file", wide_too_long, single_file,
         "Failed importing file: " + words + wide_too_long + " is too long for this folder."},
        {"an archive with a character exFAT refuses", "a?b.dat", archive,
         "Could not import saves.zip: a?b.dat holds a character this folder does not take (Invalid argument).", 255,
         EINVAL},
        {"an archive, exFAT through FUSE", "a?b.dat", archive,
         "Could not import saves.zip: a?b.dat holds a character this folder does not take (No such file or "
         "directory).",
         255, ENOENT},
        {"chosen files, exFAT through FUSE", "q?.dat", chosen_files,
         "Failed copying q?.dat: No such file or directory\nq?.dat holds a character this folder does not take (No "
         "such file or directory).",
         255, ENOENT},
        {"chosen files, a colon, FAT through FUSE", "a:b.dat", chosen_files,
         "Failed copying a:b.dat: Operation not permitted\na:b.dat holds a character this folder does not take "
         "(Operation not permitted).",
         255, EPERM},
        {"a folder, a control byte, exFAT through FUSE", "a\x01" "b.dat", folder,
         "Import failed: No such file or directory\nsub/a\x01" "b.dat holds a character this folder does not take (No "
         "such file or directory).",
         255, ENOENT},
        {"an update archive, FAT through FUSE", "q?.dat", update,
         "Update archive cannot be staged: q?.dat holds a character this folder does not take (Operation not "
         "permitted).",
         255, EPERM},
        {"a single file, a colon", "a:b.dat", single_file,
         "Failed importing file: Invalid argument\na:b.dat holds a character this folder does not take (Invalid "
         "argument).",
         255, EINVAL},
        {"libraries into a folder of 15 bytes", "", libraries,
         "Could not extract the libraries: libc++_shared.so is too long for this folder.", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvn_test::TempDir dir;
        WriteFileText(dir / "user/doc/a.dat", "old a");
        WriteFileText(dir / "bins/libTorvane.so", "old game");
        const Snapshot before = TakeSnapshot(dir.path());
        std::string message;
        {
            const SmallFolders small(dir.path(), c.limit, c.refusal);
            EXPECT_FALSE(c.run(dir.path(), c.name, message));
        }
        EXPECT_EQ(message, c.message);
        Snapshot now = TakeSnapshot(dir.path());
        std::erase_if(now, [](const auto& entry) { return entry.first.rfind("in", 0) == 0; });
        EXPECT_EQ(now, before);
        EXPECT_TRUE(c.run(dir.path(), c.name, message)) << message;
        EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
    }
}

// A folder export to a stick whose file system takes less than doc's: a name too long for it,
// or with a character it refuses (whatever error its driver gives), refuses the export before
// anything is written there, naming the file.
TEST(FolderNames, AFolderExportOfANameTheDestinationCannotTakeWritesNothing) {
    const std::string too_long = std::string(101, 'n');  // the stick takes 100 bytes
    const struct {
        std::string name;
        int refusal;  // the error the stick refuses the characters FAT refuses with
        std::string message;
    } cases[] = {
        {too_long, EINVAL, "Export failed: File name too long\nsub/" + too_long + " is too long for this folder."},
        {"a?b.dat", EINVAL,
         "Export failed: Invalid argument\na?b.dat holds a character this folder does not take (Invalid argument)."},
        {"q?.dat", ENOENT,
         "Export failed: No such file or directory\nq?.dat holds a character this folder does not take (No such file "
         "or directory)."},
        {"q?.dat", EPERM,
         "Export failed: Operation not permitted\nq?.dat holds a character this folder does not take (Operation not "
         "permitted)."},
        {"a:b.dat", ENOENT,
         "Export failed: No such file or directory\na:b.dat holds a character this folder does not take (No such file "
         "or directory)."},
        {"a\x1F" "b.dat", EINVAL,
         "Export failed: Invalid argument\na\x1F" "b.dat holds a character this folder does not take (Invalid "
         "argument)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        tvn_test::TempDir dir;
        WriteFileText(dir / "user/doc/a.dat", "a");
        WriteFileText(dir / "user/doc" / (c.name.size() > 100 ? "sub/" + c.name : c.name), "b");
        fs::create_directories(dir / "stick");
        std::string message;
        {
            const SmallFolders stick(dir / "stick", 100, c.refusal);
            EXPECT_FALSE(ExportUserData(dir / "user", dir / "stick/saves", message));
        }
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(fs::is_empty(dir / "stick"));
        EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
    }
}

// A record of a set whose target cannot exist in its folder, as a commit of such a name left
// it: the start takes the target for absent, and settles the record; the next import succeeds.
TEST(FolderNames, AStartSettlesARecordOfATargetTooLongForItsFolder) {
    tvn_test::TempDir dir;
    WriteFileText(dir / "user/doc/character.2.dat", "old save");
    const std::string pid = std::to_string(tvn_test::EndedProcessId());
    const std::string target(256, 'n');
    const std::string tail = ".tvn-tmp." + pid + ".7.1";
    const size_t kept = 255 - 1 - tail.size();
    WriteFileText(dir / "user/doc" / ("." + target.substr(0, kept) + tail), "new");
    WriteFileText(dir / "user/doc" / (".replacing.tvn-set." + pid + ".7.2"),
                  "tvn set 2 " + pid + "\n- 7 1 " + std::to_string(kept) + " 3 0000000000000000 256:" + target +
                      "\nend\n");
    Start(dir.path());
    EXPECT_EQ(TakeSnapshot(dir / "user/doc"), (Snapshot{{"character.2.dat", "file old save"}}));
    MakeZip(dir / "in/saves.zip", R"({"entries": [)" + Entry("character.2.dat", "new save") + "]}");
    std::string message;
    ASSERT_TRUE(ImportSaveFiles({dir / "in/saves.zip"}, dir / "user", message)) << message;
    EXPECT_EQ(ReadFileText(dir / "user/doc/character.2.dat"), "new save");
    EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
}

// A commit that fails, and whose undo fails too, says that the saves (or libraries) it
// replaced are put back at the next start only when it replaced some that are not back yet.
TEST(FolderNames, AFailedCommitSaysWhatIsPutBackOnlyWhenItReplacedSomething) {
    const std::string kSaves = "The saves it replaced are put back at the next start.";
    const std::string kLibraries = "The previous libraries are put back at the next start.";
    struct Case {
        const char* what;
        std::string existing;  // relative to the case's folder: "old" ("" none)
        // Targets by their folder's name and their own: one whose new file cannot take its
        // place, one whose new file the undo cannot remove, one whose previous file it cannot
        // put back.
        std::string failing_rename, failing_unlink, not_put_back;
        std::string said;            // the line about putting back, or ""
    };
    const Case cases[] = {
        {"new saves only, one not removed", "", "doc/c.dat", "doc/a.dat", "", ""},
        {"a save replaced, not put back", "user/doc/a.dat", "doc/c.dat", "", "doc/a.dat", kSaves},
        {"a save replaced and put back, a new one not removed", "user/doc/a.dat", "doc/c.dat", "doc/b.dat", "", ""},
        {"new libraries only, one not removed", "", "bins/libfmodex.so", "bins/libTorvane.so", "", ""},
        {"a library replaced, not put back", "bins/libTorvane.so", "bins/libfmodex.so", "", "bins/libTorvane.so",
         kLibraries},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvn_test::TempDir dir;
        fs::create_directories(dir / "user/doc");
        fs::create_directories(dir / "bins");
        if (!c.existing.empty()) WriteFileText(dir / c.existing, "old");
        MakeZip(dir / "in/saves.zip", R"({"entries": [)" + Entry("a.dat", "new a") + ", " + Entry("b.dat", "new b") +
                                          ", " + Entry("c.dat", "new c") + "]}");
        MakeZip(dir / "in/game.apk", Apk({LibEntry("libTorvane.so", "game"), LibEntry("libc++_shared.so", "cxx"),
                                          LibEntry("libfmodex.so", "fmod")}));
        const Snapshot before = TakeSnapshot(dir.path());
        auto renames_to_kept = std::make_shared<int>(0);
        SetFileStepHookForTesting([&c, renames_to_kept](std::string_view step, const fs::path& path) {
            const std::string name = (path.parent_path().filename() / path.filename()).native();
            if (step == "unlink") return name != c.failing_unlink;
            if (step != "rename") return true;
            // The first rename to it puts the new file in place, the second the previous one back.
            if (name == c.not_put_back) return ++*renames_to_kept == 1;
            return name != c.failing_rename;
        });
        const bool libraries = c.failing_rename == "bins/libfmodex.so";
        std::string message;
        const bool ok = libraries ? ExtractArm64LibsFromApk(dir / "in/game.apk", dir / "bins", message)
                                  : ImportSaveFiles({dir / "in/saves.zip"}, dir / "user", message);
        SetFileStepHookForTesting({});
        EXPECT_FALSE(ok);
        const size_t line = message.find('\n');
        EXPECT_EQ(line == std::string::npos ? "" : message.substr(line + 1), c.said) << message;
        Start(dir.path());
        Snapshot now = TakeSnapshot(dir.path());
        std::erase_if(now, [](const auto& entry) { return entry.first.rfind("user/doc_backup_", 0) == 0; });
        EXPECT_EQ(now, before);
    }
}
