// Save export and import: archives checked by unzip and Python's zipfile, backups, and the
// folder copies.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

#include "gamedata/saves.h"
#include "gamedata/zip_writer.h"
#include "platform/file_lookup.h"
#include "platform/file_replace.h"
#include "platform/job_locks.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using namespace gamedata_test;

namespace {

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::string RandomBytes(size_t n, unsigned stream) {
    std::mt19937 rng(stream);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

class Saves : public ::testing::Test {
protected:
    void SetUp() override {
        tvn_test::WriteFileText(user / "doc/a.dat", std::string(1000, '\0'));
        tvn_test::WriteFileText(user / "doc/sub/b.bin", RandomBytes(10, 1));
    }
    tvn_test::TempDir user, out;
};

}  // namespace

TEST_F(Saves, ExportedArchiveIsSoundForOtherReaders) {
    std::string message;
    ASSERT_TRUE(ExportSaveFile(user.path(), out / "saves.ZIP", message)) << message;
    const std::vector<uint8_t> zip = ReadBytes(out / "saves.ZIP");
    EXPECT_EQ(message.rfind("Exported 2 save file(s) (", 0), 0u) << message;

    const size_t end = zip.size() - 22;
    ASSERT_EQ(Le32(zip, end), 0x06054B50u);
    EXPECT_EQ(Le16(zip, end + 10), 2u);
    // The directory follows both local headers, names and data.
    size_t local_end = 0;
    for (int i = 0; i < 2; ++i) local_end += 30 + Le16(zip, local_end + 26) + Le32(zip, local_end + 18);
    EXPECT_EQ(Le32(zip, end + 16), local_end);
    std::string listing;
    ASSERT_EQ(RunCommand("'" TVN_PYTHON3 "' -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                         "assert z.testzip() is None; print(sorted((i.filename, i.compress_type) for i in z.infolist()))\" '" +
                             (out / "saves.ZIP").string() + "'",
                         &listing),
              0);
    EXPECT_EQ(listing, "[('a.dat', 8), ('sub/b.bin', 0)]\n");
    EXPECT_EQ(RunCommand("unzip -tq '" + (out / "saves.ZIP").string() + "' > /dev/null"), 0);
}

TEST_F(Saves, RoundTripAndSingleFileExport) {
    std::string message;
    ASSERT_TRUE(ExportSaveFile(user.path(), out / "saves.zip", message));
    tvn_test::TempDir other;
    ASSERT_TRUE(ImportSaveFiles({out / "saves.zip"}, other.path(), message)) << message;
    EXPECT_EQ(message, "Imported 2 save file(s).");
    EXPECT_EQ(tvn_test::ReadFileText(other / "doc/a.dat"), std::string(1000, '\0'));
    EXPECT_EQ(tvn_test::ReadFileText(other / "doc/sub/b.bin"), RandomBytes(10, 1));

    EXPECT_FALSE(ExportSaveFile(user.path(), out / "save.dat", message));
    EXPECT_EQ(message, "No character.2.dat save file found yet.");
    tvn_test::WriteFileText(user / "doc/character.2.dat", "car");
    ASSERT_TRUE(ExportSaveFile(user.path(), out / "deep/save.dat", message));
    EXPECT_EQ(message, "Exported character.2.dat (0.0 KB) to " + (out / "deep/save.dat").string());
    EXPECT_EQ(tvn_test::ReadFileText(out / "deep/save.dat"), "car");
}

TEST_F(Saves, FailedExportLeavesTheEarlierFileIntact) {
    tvn_test::WriteFileText(out / "saves.zip", "earlier good export");
    tvn_test::WriteFileText(user / "doc/big.bin", RandomBytes(200000, 2));
    // The file-size limit makes the write fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit low = old;
    low.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    std::string message;
    const bool ok = ExportSaveFile(user.path(), out / "saves.zip", message);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "Disk error writing backup zip.");
    EXPECT_EQ(tvn_test::ReadFileText(out / "saves.zip"), "earlier good export");
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(out.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "a temporary file was left behind";

    tvn_test::TempDir empty_user;
    fs::create_directories(empty_user / "doc");
    EXPECT_FALSE(ExportSaveFile(empty_user.path(), out / "saves.zip", message));
    EXPECT_EQ(message, "No save files found to export.");
    EXPECT_EQ(tvn_test::ReadFileText(out / "saves.zip"), "earlier good export");
}

TEST_F(Saves, AnExportInsideDocNeverPacksItself) {
    std::string message;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(ExportSaveFile(user.path(), user / "doc/saves.zip", message)) << message;
        EXPECT_EQ(message.rfind("Exported 2 save file(s) (", 0), 0u) << message;
    }
    std::string listing;
    ASSERT_EQ(RunCommand("'" TVN_PYTHON3 "' -c \"import zipfile,sys; print(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))\" '" +
                             (user / "doc/saves.zip").string() + "'",
                         &listing),
              0);
    EXPECT_EQ(listing, "['a.dat', 'sub/b.bin']\n");
}

TEST(ZipWriterLimits, RefusesWhatTheFormatCannotDescribe) {
    ZipWriter writer;
    std::string message;
    for (int i = 0; i < 0xFFFF; ++i) ASSERT_TRUE(writer.AddFile("f" + std::to_string(i), nullptr, 0, message));
    EXPECT_FALSE(writer.AddFile("one-too-many", nullptr, 0, message));
    EXPECT_EQ(message, "Too many save files for one zip archive (the format holds at most 65535).");
    const std::vector<uint8_t> archive = writer.Finish();
    EXPECT_EQ(Le16(archive, archive.size() - 12), 0xFFFFu);

    const uint8_t byte = 0;  // the declared size is refused before any byte is read
    EXPECT_FALSE(writer.AddFile("huge", &byte, size_t{5} << 30, message));
    EXPECT_EQ(message, "Save file too large for a zip archive: huge");
    EXPECT_TRUE(writer.entries().empty());
}

TEST_F(Saves, ImportTakesArchivesFromOtherToolsWithTheirPrefixes) {
    MakeZip(out / "other.zip", R"({"entries": [{"name": "files/doc/character.2.dat", "text": "c2"},
        {"name": "doc/x.dat", "text": "x"}, {"name": "/etc/x", "text": "etc"}, {"name": "../escape.dat", "text": "e"},
        {"name": "C:x.dat", "text": "c"}, {"name": "doc/", "text": ""}]})");
    tvn_test::WriteFileText(out / "plain.sav", "plain");
    fs::create_directories(out / "a_folder");
    std::string message;
    ASSERT_TRUE(ImportSaveFiles({out / "a_folder", out / "other.zip", out / "plain.sav"}, user.path(), message));
    EXPECT_EQ(message.rfind("Imported 4 save file(s). Backup saved to doc_backup_", 0), 0u) << message;
    EXPECT_EQ(tvn_test::ReadFileText(user / "doc/character.2.dat"), "c2");
    EXPECT_EQ(tvn_test::ReadFileText(user / "doc/x.dat"), "x");
    EXPECT_EQ(tvn_test::ReadFileText(user / "doc/etc/x"), "etc");
    EXPECT_EQ(tvn_test::ReadFileText(user / "doc/plain.sav"), "plain");
    EXPECT_FALSE(fs::exists(user / "escape.dat"));

    // The doc's own file through its own path counts and copies nothing.
    ASSERT_TRUE(ImportSaveFiles({user / "doc/plain.sav"}, user.path(), message));
    EXPECT_EQ(message.rfind("Imported 1 save file(s).", 0), 0u);
    EXPECT_FALSE(ImportSaveFiles({out / "a_folder"}, user.path(), message));
    EXPECT_EQ(message, "No valid save files were imported.");
    EXPECT_FALSE(ImportSaveFiles({}, user.path(), message));
    EXPECT_EQ(message, "No save files selected.");
}

TEST_F(Saves, ACorruptArchiveStopsTheImportAfterWhatCameBefore) {
    tvn_test::WriteFileText(out / "first.sav", "first");
    tvn_test::WriteFileText(out / "broken.zip", "not a zip archive at all, long enough");
    Snapshot expected = TakeSnapshot(user / "doc");
    std::string message;
    EXPECT_FALSE(ImportSaveFiles({out / "first.sav", out / "broken.zip"}, user.path(), message));
    EXPECT_EQ(message, "Invalid zip archive (missing EOCD).");
    expected["first.sav"] = "file first";
    EXPECT_EQ(TakeSnapshot(user / "doc"), expected);
    EXPECT_EQ(Backups(user.path()).size(), 1u);
}

// Each chosen path goes in whole or not at all, in list order: a failure ends the import with
// its own words, keeping what came before it and the backup.
TEST_F(Saves, AFailureAtAnyChosenPositionKeepsWhatCameBefore) {
    tvn_test::WriteFileText(out / "good.sav", "good");
    MakeZip(out / "good.zip", R"({"entries": [{"name": "doc/one.dat", "text": "1"}, {"name": "sub/two.dat", "text": "2"}]})");
    tvn_test::WriteFileText(out / "broken.zip", "not a zip archive at all, long enough");
    // A file whose every read fails, whoever reads it (permissions do not hold root back).
    fs::create_symlink("/proc/self/mem", out / "unreadable.sav");
    const Snapshot kGoodSav{{"good.sav", "file good"}};
    const Snapshot kGoodZip{{"one.dat", "file 1"}, {"sub/two.dat", "file 2"}};
    const std::string kBroken = "Invalid zip archive (missing EOCD).";
    const std::string kUnreadable = "Failed copying unreadable.sav: Input/output error";
    struct Case {
        std::vector<std::string> chosen;
        std::string message;  // empty: the import succeeds
        std::vector<Snapshot> imported;
    };
    const Case cases[] = {
        {{"broken.zip", "good.sav", "good.zip"}, kBroken, {}},
        {{"good.sav", "broken.zip", "good.zip"}, kBroken, {kGoodSav}},
        {{"good.sav", "good.zip", "broken.zip"}, kBroken, {kGoodSav, kGoodZip}},
        {{"unreadable.sav", "good.zip", "good.sav"}, kUnreadable, {}},
        {{"good.zip", "unreadable.sav", "good.sav"}, kUnreadable, {kGoodZip}},
        {{"good.zip", "good.sav", "unreadable.sav"}, kUnreadable, {kGoodZip, kGoodSav}},
        {{"good.zip", "good.sav"}, "", {kGoodZip, kGoodSav}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.chosen));
        tvn_test::TempDir dir;
        tvn_test::WriteFileText(dir / "doc/sub/two.dat", "before");
        Snapshot expected = TakeSnapshot(dir / "doc");
        std::vector<fs::path> chosen;
        for (const std::string& name : c.chosen) chosen.push_back(out / name);
        std::string message;
        EXPECT_EQ(ImportSaveFiles(chosen, dir.path(), message), c.message.empty());
        if (c.message.empty()) {
            EXPECT_EQ(message.rfind("Imported 3 save file(s). Backup saved to doc_backup_", 0), 0u) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
        for (const Snapshot& files : c.imported) {
            for (const auto& [name, what] : files) expected[name] = what;
        }
        EXPECT_EQ(TakeSnapshot(dir / "doc"), expected);
        const std::vector<fs::path> backups = Backups(dir.path());
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(tvn_test::ReadFileText(backups[0] / "sub/two.dat"), "before");
    }
}

// A copy that is written but cannot take its place fails in the words of a failed copy.
TEST_F(Saves, ACopyThatCannotTakeItsPlaceFailsInTheWordsOfACopy) {
    tvn_test::WriteFileText(out / "x.sav", "x");
    tvn_test::WriteFileText(out / "folder/x.sav", "x");
    SetFileStepHookForTesting(
        [](std::string_view step, const fs::path& path) { return step != "rename" || path.filename() != "x.sav"; });
    std::string message;
    EXPECT_FALSE(ImportSaveFiles({out / "x.sav"}, user.path(), message));
    EXPECT_EQ(message, "Failed copying x.sav: Input/output error");
    // The file that failed, on a line of its own.
    const std::string failed = "\ncannot replace " + (user / "doc/x.sav").string() + ": Input/output error";
    EXPECT_FALSE(ImportUserData(out / "x.sav", user.path(), message));
    EXPECT_EQ(message, "Failed importing file: Input/output error" + failed);
    EXPECT_FALSE(ImportUserData(out / "folder", user.path(), message));
    EXPECT_EQ(message, "Import failed: Input/output error" + failed);
    SetFileStepHookForTesting({});
    EXPECT_FALSE(fs::exists(user / "doc/x.sav"));
    EXPECT_EQ(MarkedNamesUnder(user.path()), std::vector<std::string>{});
}

TEST_F(Saves, NamesAsLongAsTheFileSystemTakesImportAndReplace) {
    const std::string name(252, 'n');
    std::string message;
    for (const char* text : {"first", "second"}) {
        MakeZip(out / "long.zip", R"({"entries": [{"name": "doc/)" + name + R"(", "text": ")" + text + R"("}]})");
        ASSERT_TRUE(ImportSaveFiles({out / "long.zip"}, user.path(), message)) << message;
        EXPECT_EQ(tvn_test::ReadFileText(user / "doc" / name), text);
    }
    // The backup of the second import holds the first import's file under its whole name.
    bool backed_up = false;
    for (const fs::path& backup : Backups(user.path())) backed_up |= tvn_test::ReadFileText(backup / name) == "first";
    EXPECT_TRUE(backed_up);
    EXPECT_EQ(MarkedNamesUnder(user.path()), std::vector<std::string>{});
}

TEST_F(Saves, EveryImportGetsItsOwnBackupEvenWithinOneSecond) {
    tvn_test::WriteFileText(out / "one.sav", "1");
    std::string message;
    ASSERT_TRUE(ImportSaveFiles({out / "one.sav"}, user.path(), message));
    tvn_test::WriteFileText(user / "doc/a.dat", "changed by the first import");
    ASSERT_TRUE(ImportSaveFiles({out / "one.sav"}, user.path(), message));
    std::vector<fs::path> backups = Backups(user.path());
    ASSERT_EQ(backups.size(), 2u);
    std::sort(backups.begin(), backups.end(), [](const fs::path& a, const fs::path& b) {
        return a.string().size() != b.string().size() ? a.string().size() < b.string().size() : a < b;
    });
    EXPECT_EQ(tvn_test::ReadFileText(backups[0] / "a.dat"), std::string(1000, '\0')) << "the original saves were overwritten";
    EXPECT_EQ(tvn_test::ReadFileText(backups[1] / "a.dat"), "changed by the first import");
}

// A backup that cannot be made goes at once, and with it the lock that kept it from the
// clean-up: nothing of the program's own stays beside the saves.
TEST_F(Saves, AFailedBackupLeavesNothingOfItsOwnBehind) {
    tvn_test::WriteFileText(out / "one.sav", "1");
    SetFileStepHookForTesting([](std::string_view step, const fs::path& path) {
        return step != "create" || path.parent_path().filename().native().find(".tvn-tmp.") == std::string::npos;
    });
    std::string message;
    const bool imported = ImportSaveFiles({out / "one.sav"}, user.path(), message);
    SetFileStepHookForTesting({});
    EXPECT_FALSE(imported);
    EXPECT_EQ(message, "Aborted import: could not create backup (Input/output error).");
    EXPECT_EQ(MarkedNamesUnder(user.path()), std::vector<std::string>{});
    EXPECT_EQ(tvn_test::ReadFileText(user / "doc/sub/b.bin"), RandomBytes(10, 1));
}

// While a job runs in doc, its lock and its temporary files lie there, and a folder copied in
// may hold such names too: no export, copy or backup takes them, nor counts them as saves.
TEST_F(Saves, TheProgramsOwnNamesAreNeitherPackedNorCopied) {
    JobHold job;
    ASSERT_TRUE(HoldJob(user / "doc", job));
    FileReplacement pending;
    ASSERT_TRUE(pending.Open(user / "doc/sub/c.dat", Durability::None) && pending.Write("c", 1));
    const std::vector<std::string> own = MarkedNamesUnder(user / "doc");
    ASSERT_EQ(own.size(), 2u);
    std::string message, listing;
    ASSERT_TRUE(ExportSaveFile(user.path(), out / "saves.zip", message)) << message;
    EXPECT_EQ(message.rfind("Exported 2 save file(s) (", 0), 0u) << message;
    ASSERT_EQ(RunCommand("'" TVN_PYTHON3 "' -c \"import zipfile,sys; print(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))\" '" +
                             (out / "saves.zip").string() + "'",
                         &listing),
              0);
    EXPECT_EQ(listing, "['a.dat', 'sub/b.bin']\n");

    ASSERT_TRUE(ExportUserData(user.path(), out / "copy", message)) << message;
    EXPECT_EQ(message.rfind("Exported 2 save file(s) (1.0 KB) to ", 0), 0u) << message;
    EXPECT_EQ(MarkedNamesUnder(out / "copy"), std::vector<std::string>{});

    JobHold other_job;
    ASSERT_TRUE(HoldJob(out / "copy/sub", other_job));
    ASSERT_TRUE(ImportUserData(out / "copy", user.path(), message)) << message;
    EXPECT_EQ(message.rfind("Imported 2 save file(s) into userdata/doc. Auto-backup saved to doc_backup_", 0), 0u)
        << message;
    EXPECT_EQ(MarkedNamesUnder(user / "doc"), own);
    ASSERT_EQ(Backups(user.path()).size(), 1u);
    EXPECT_EQ(MarkedNamesUnder(Backups(user.path())[0]), std::vector<std::string>{});
}

TEST(SaveBackup, ADanglingLinkStillLeadsToABackupAndNoneWithoutSaves) {
    tvn_test::TempDir user, out;
    tvn_test::WriteFileText(out / "x.sav", "x");
    fs::create_directories(user / "doc");
    fs::create_symlink(user / "gone", user / "doc/0_dangling");
    std::string message;
    ASSERT_TRUE(ImportSaveFiles({out / "x.sav"}, user.path(), message)) << message;
    EXPECT_EQ(Backups(user.path()).size(), 1u);

    tvn_test::TempDir fresh;
    ASSERT_TRUE(ImportSaveFiles({out / "x.sav"}, fresh.path(), message));
    EXPECT_EQ(message, "Imported 1 save file(s).");
    EXPECT_TRUE(Backups(fresh.path()).empty());
}

TEST_F(Saves, FolderCopiesRefuseFoldersInsideOneAnother) {
    std::string message;
    EXPECT_FALSE(ExportUserData(user.path(), user / "doc/inner", message));
    EXPECT_FALSE(fs::exists(user / "doc/inner"));
    EXPECT_FALSE(ExportUserData(user.path(), user.path(), message));
    ASSERT_TRUE(ExportUserData(user.path(), out / "copy", message)) << message;
    EXPECT_EQ(message.rfind("Exported 2 save file(s) (1.0 KB) to ", 0), 0u) << message;
    EXPECT_EQ(tvn_test::ReadFileText(out / "copy/sub/b.bin"), RandomBytes(10, 1));

    EXPECT_FALSE(ImportUserData(user / "doc", user.path(), message));
    EXPECT_EQ(message, "Source folder is already the active userdata/doc folder.");
    tvn_test::WriteFileText(user / "doc/nested/n.dat", "n");
    EXPECT_FALSE(ImportUserData(user / "doc/nested", user.path(), message));
    EXPECT_TRUE(Backups(user.path()).empty());

    ASSERT_TRUE(ImportUserData(out / "copy", user.path(), message)) << message;
    EXPECT_EQ(message.rfind("Imported 2 save file(s) into userdata/doc. Auto-backup saved to doc_backup_", 0), 0u);
    EXPECT_FALSE(ImportUserData(out / "nowhere", user.path(), message));
    EXPECT_EQ(message, "Import source not found: " + (out / "nowhere").string());
}

// A folder copy clears what a killed copy left in the folders it writes into, and only there:
// the rest of the user's folder is not its to walk.
TEST_F(Saves, AFolderCopyClearsOnlyWhereItWrites) {
    const std::string ended = std::to_string(tvn_test::EndedProcessId());
    const std::string left_by_kill = ".b.bin.tvn-tmp." + ended + ".3";
    const std::string look_alike = "b.bin.tmp." + ended + ".4";
    for (const char* folder : {"copy", "copy/sub", "copy/other"}) {
        tvn_test::WriteFileText(out / folder / left_by_kill, "left");
        tvn_test::WriteFileText(out / folder / look_alike, "the user's");
    }
    std::string message;
    ASSERT_TRUE(ExportUserData(user.path(), out / "copy", message)) << message;
    for (const char* folder : {"copy", "copy/sub"}) {
        EXPECT_FALSE(fs::exists(out / folder / left_by_kill)) << folder;
        EXPECT_TRUE(fs::exists(out / folder / look_alike)) << folder;
    }
    EXPECT_TRUE(fs::exists(out / "copy/other" / left_by_kill)) << "a folder the copy does not write into";
    EXPECT_TRUE(fs::exists(out / "copy/other" / look_alike));
}

// A save whose look-up fails, with an I/O error or with EINVAL as a driver may answer for a
// file it holds, is never taken for absent by an import. At the backup's look-up the import is
// aborted, naming it. At the commit's (the backup made) the set fails before anything moves,
// though a later file of it would fail too, where the set would have replaced the save as one
// that had none and its undo removed it. No save is lost and nothing of the program's own
// stays; a dangling link and a link loop are still passed over by the backup.
TEST(SaveImport, ASaveWhoseLookUpFailsIsNeverTakenForAbsent) {
    tvn_test::TempDir in;
    MakeZip(in / "saves.zip",
            R"({"entries": [{"name": "a.dat", "text": "new a"}, {"name": "c.dat", "text": "new c"}]})");
    tvn_test::WriteFileText(in / "folder/a.dat", "new a");
    tvn_test::WriteFileText(in / "folder/c.dat", "new c");
    const auto in_doc = [](const fs::path& path, const char* name) {
        return path.filename() == name && path.parent_path().filename() == "doc";
    };
    for (const bool folder : {false, true}) {
        for (const bool at_backup : {true, false}) {
            for (const int error : {EIO, EINVAL}) {
                SCOPED_TRACE(::testing::Message() << (folder ? "folder import" : "archive import") << ", at the "
                                                  << (at_backup ? "backup" : "commit") << ": " << std::strerror(error));
                tvn_test::TempDir dir;
                tvn_test::WriteFileText(dir / "doc/a.dat", "old a");
                tvn_test::WriteFileText(dir / "doc/sub/b.dat", "old b");
                fs::create_symlink(dir / "gone", dir / "doc/dangling");
                fs::create_symlink("loop", dir / "doc/loop");
                const Snapshot before = TakeSnapshot(dir / "doc");
                SetLookupErrorForTesting([&](const fs::path& path) {
                    return in_doc(path, "a.dat") && (at_backup || !Backups(dir.path()).empty()) ? error : 0;
                });
                SetFileStepHookForTesting([&](std::string_view step, const fs::path& path) {
                    return step != "rename" || !in_doc(path, "c.dat");
                });
                std::string message;
                const bool imported = folder ? ImportUserData(in / "folder", dir.path(), message)
                                             : ImportSaveFiles({in / "saves.zip"}, dir.path(), message);
                SetFileStepHookForTesting({});
                SetLookupErrorForTesting({});
                EXPECT_FALSE(imported);
                const std::string save = (dir / "doc/a.dat").string(), words = std::strerror(error);
                if (at_backup) {
                    EXPECT_EQ(message, std::string(folder ? "Aborted import: failed to create safety backup ("
                                                          : "Aborted import: could not create backup (") +
                                           save + ": " + words + ").");
                    EXPECT_TRUE(Backups(dir.path()).empty());
                } else {
                    EXPECT_EQ(message, folder ? "Import failed: " + words + "\ncannot look up " + save + ": " + words
                                              : "Could not import saves.zip: could not write " + save + " (" + words +
                                                    ").");
                    ASSERT_EQ(Backups(dir.path()).size(), 1u);
                    EXPECT_EQ(TakeSnapshot(Backups(dir.path())[0]),
                              (Snapshot{{"a.dat", "file old a"}, {"sub", "folder"}, {"sub/b.dat", "file old b"}}));
                }
                EXPECT_EQ(TakeSnapshot(dir / "doc"), before);
                EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
            }
        }
    }
}

// doc itself, or a folder in it, that cannot be read may hold saves: the backup fails, naming
// it, and the import is aborted.
TEST(SaveImport, ABackupThatCannotReadDocOrAFolderInItAbortsTheImport) {
    tvn_test::TempDir in;
    tvn_test::WriteFileText(in / "x.sav", "new x");
    {
        tvn_test::TempDir dir;
        tvn_test::WriteFileText(dir / "doc/a.dat", "old a");
        SetLookupErrorForTesting([&](const fs::path& path) { return path == dir / "doc" ? EIO : 0; });
        std::string message;
        EXPECT_FALSE(ImportSaveFiles({in / "x.sav"}, dir.path(), message));
        SetLookupErrorForTesting({});
        EXPECT_EQ(message,
                  "Aborted import: could not create backup (" + (dir / "doc").string() + ": Input/output error).");
        EXPECT_EQ(TakeSnapshot(dir.path()), (Snapshot{{"doc", "folder"}, {"doc/a.dat", "file old a"}}));
    }
    tvn_test::TempDir dir;
    tvn_test::WriteFileText(dir / "doc/a.dat", "old a");
    tvn_test::WriteFileText(dir / "doc/locked/b.dat", "old b");
    const Snapshot before = TakeSnapshot(dir.path());
    const tvn_test::ChildOutcome outcome = tvn_test::RunInChild([&](std::string& message) {
        if (!tvn_test::HonourFilePermissions()) {
            message = "file permissions cannot be made to hold";
            return false;
        }
        fs::permissions(dir / "doc/locked", fs::perms::owner_write | fs::perms::owner_exec);
        const bool imported = ImportSaveFiles({in / "x.sav"}, dir.path(), message);
        fs::permissions(dir / "doc/locked", fs::perms::owner_all);
        return imported;
    });
    if (outcome.message == "file permissions cannot be made to hold") GTEST_SKIP() << outcome.message;
    EXPECT_TRUE(outcome.exited && !outcome.ok);
    EXPECT_EQ(outcome.message,
              "Aborted import: could not create backup (" + (dir / "doc/locked").string() + ": Permission denied).");
    EXPECT_EQ(TakeSnapshot(dir.path()), before);
}

// An export never leaves out a save it cannot read, nor takes it for missing: it refuses,
// naming it, and writes nothing. The zip export reads each save whole, and one whose reads
// fail (as every read of /proc/self/mem does, root's included) refuses it too.
TEST_F(Saves, AnExportRefusesASaveItCannotRead) {
    const fs::path save = user / "doc/sub/b.bin";
    for (const int error : {EIO, EINVAL}) {
        SCOPED_TRACE(std::strerror(error));
        SetLookupErrorForTesting([&](const fs::path& path) { return path == save ? error : 0; });
        std::string zipped, copied;
        EXPECT_FALSE(ExportSaveFile(user.path(), out / "saves.zip", zipped));
        EXPECT_FALSE(ExportUserData(user.path(), out / "copy", copied));
        SetLookupErrorForTesting({});
        const std::string words = save.string() + ": " + std::strerror(error);
        EXPECT_EQ(zipped, "Could not read " + words + ".");
        EXPECT_EQ(copied, "Export failed: " + words);
        EXPECT_TRUE(fs::is_empty(out.path()));

        // Nor is the main save taken for missing.
        const fs::path main = user / "doc/character.2.dat";
        tvn_test::WriteFileText(main, "car");
        SetLookupErrorForTesting([&](const fs::path& path) { return path == main ? error : 0; });
        EXPECT_FALSE(ExportSaveFile(user.path(), out / "save.dat", copied));
        SetLookupErrorForTesting({});
        fs::remove(main);
        EXPECT_EQ(copied, std::string("Failed exporting save: ") + std::strerror(error) + "\nCould not read " +
                              main.string() + ": " + std::strerror(error) + ".");
        EXPECT_TRUE(fs::is_empty(out.path()));
    }
    fs::create_symlink("/proc/self/mem", user / "doc/mem.dat");
    std::string message;
    EXPECT_FALSE(ExportSaveFile(user.path(), out / "saves.zip", message));
    EXPECT_EQ(message, "Could not read " + (user / "doc/mem.dat").string() + ": Input/output error.");
    EXPECT_TRUE(fs::is_empty(out.path()));
}

// A save whose content cannot be read (every read of /proc/self/mem fails, root's included) is
// named as one that cannot be looked up is: by the backup, which aborts the import, by the
// folder export, and by the folder import that reads it; the export of the main save names
// it on a line of its own.
TEST_F(Saves, ASaveWhoseContentCannotBeReadIsNamed) {
    const fs::path save = user / "doc/mem.dat";
    fs::create_symlink("/proc/self/mem", save);
    tvn_test::WriteFileText(out / "x.sav", "x");
    const Snapshot before = TakeSnapshot(user.path());
    const std::string named = save.string() + ": Input/output error";
    std::string message;
    EXPECT_FALSE(ImportSaveFiles({out / "x.sav"}, user.path(), message));
    EXPECT_EQ(message, "Aborted import: could not create backup (" + named + ").");
    EXPECT_FALSE(ImportUserData(out / "x.sav", user.path(), message));
    EXPECT_EQ(message, "Aborted import: failed to create safety backup (" + named + ").");
    EXPECT_EQ(TakeSnapshot(user.path()), before);
    EXPECT_FALSE(ExportUserData(user.path(), out / "copy", message));
    EXPECT_EQ(message, "Export failed: " + named);
    tvn_test::TempDir other;
    EXPECT_FALSE(ImportUserData(user / "doc", other.path(), message));
    EXPECT_EQ(message, "Import failed: " + named);
    EXPECT_EQ(TakeSnapshot(other.path()), Snapshot{});

    fs::remove(save);
    fs::create_symlink("/proc/self/mem", user / "doc/character.2.dat");
    EXPECT_FALSE(ExportSaveFile(user.path(), out / "save.dat", message));
    EXPECT_EQ(message, "Failed exporting save: Input/output error\nCould not read " +
                           (user / "doc/character.2.dat").string() + ": Input/output error.");
    EXPECT_FALSE(fs::exists(out / "save.dat"));
}

// A chosen file in a folder that may be listed but not searched cannot be looked up: it may be
// a save, so the import is refused before anything is written, naming it, in the words its
// kind's failure takes; it is never passed over as no file while the rest is imported.
TEST(SaveImport, AChosenFileThatCannotBeLookedUpRefusesTheImport) {
    tvn_test::TempDir in, dir;
    tvn_test::WriteFileText(in / "good.sav", "good");
    tvn_test::WriteFileText(in / "locked/a.sav", "a");
    MakeZip(in / "locked/saves.zip", R"({"entries": [{"name": "b.dat", "text": "b"}]})");
    tvn_test::WriteFileText(dir / "doc/a.dat", "old a");
    const Snapshot before = TakeSnapshot(dir.path());
    const std::string words = "Permission denied";
    const struct Case {
        const char* chosen;
        std::string message;
    } cases[] = {
        {"a.sav", "Failed copying a.sav: " + words + "\nCould not read " + (in / "locked/a.sav").string() + ": " +
                      words + "."},
        {"saves.zip",
         "Could not open backup zip.\nCould not read " + (in / "locked/saves.zip").string() + ": " + words + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        const tvn_test::ChildOutcome outcome = tvn_test::RunInChild([&](std::string& message) {
            if (!tvn_test::HonourFilePermissions()) {
                message = "file permissions cannot be made to hold";
                return false;
            }
            fs::permissions(in / "locked", fs::perms::owner_read);
            const bool imported = ImportSaveFiles({in / "good.sav", in / "locked" / c.chosen}, dir.path(), message);
            fs::permissions(in / "locked", fs::perms::owner_all);
            return imported;
        });
        if (outcome.message == "file permissions cannot be made to hold") GTEST_SKIP() << outcome.message;
        EXPECT_TRUE(outcome.exited && !outcome.ok);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(TakeSnapshot(dir.path()), before);
    }
}

// "doc" is made before anything is imported, and stays whatever the import then finds.
TEST(SaveImport, MakesDocBeforeAnythingIsImported) {
    tvn_test::TempDir dir;
    fs::create_directories(dir / "a_folder");
    std::string message;
    EXPECT_FALSE(ImportSaveFiles({dir / "a_folder"}, dir / "user", message));
    EXPECT_EQ(message, "No valid save files were imported.");
    EXPECT_TRUE(fs::is_directory(dir / "user/doc"));
}
