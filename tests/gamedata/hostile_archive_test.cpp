// Hostile archives, made by Python's zipfile and then rewritten: shared data, sizes beyond the
// free space, streams longer than declared, more entries than 16 bits count, and an entry of
// a gigabyte that must not need a gigabyte of memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "gamedata/apk_extract.h"
#include "gamedata/letter_case.h"
#include "gamedata/leftover_files.h"
#include "gamedata/saves.h"
#include "gamedata/zip_reader.h"
#include "platform/file_replace.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using namespace gamedata_test;
using tvn_test::ReadFileText;
using tvn_test::WriteFileText;

namespace {

// The free space every extraction in this process sees while it lives.
class FreeSpaceAnswer {
public:
    explicit FreeSpaceAnswer(uint64_t bytes) {
        SetFreeSpaceProbeForTesting([bytes](const fs::path&) { return std::optional<uint64_t>(bytes); });
    }
    ~FreeSpaceAnswer() { SetFreeSpaceProbeForTesting(nullptr); }
};

// Three entries of 600,000 bytes (1.8 MB in 4 KiB blocks) and one more whose ZIP64 sizes
// bring the sum of all declared sizes round to 0: its data lies outside the archive.
const std::string kWrappingArchive = [] {
    const std::string wrap = std::to_string(0 - uint64_t{3 * 602112});
    return R"({"entries": [{"name": "a.dat", "random": 600000, "stream": 1},
        {"name": "b.dat", "random": 600000, "stream": 2}, {"name": "c.dat", "random": 600000, "stream": 3},
        {"name": "wrap.dat", "text": "w", "method": "stored"}],
        "declare": [{"name": "wrap.dat", "size": )" + wrap + R"(, "compressed": )" + wrap + "}]}";
}();

// A main save damaged beside a good file, data outside the archive, and directories that end
// before their count.
const struct DamagedArchive {
    const char* what;
    std::string json;
    std::string detail;  // the lines after the refusal's own words
} kDamagedSaveArchives[] = {
    {"a main save whose CRC-32 is wrong",
     R"({"entries": [{"name": "ok.dat", "text": "good"}, {"name": "character.2.dat", "repeat": "c", "count": 5000}],
         "declare": [{"name": "character.2.dat", "crc": 0}]})",
     "Damaged entries in saves.zip: character.2.dat"},
    {"a main save inflating past its declared size",
     R"({"entries": [{"name": "ok.dat", "text": "good"}, {"name": "character.2.dat", "repeat": "c", "count": 5000}],
         "declare": [{"name": "character.2.dat", "size": 10}]})",
     "Damaged entries in saves.zip: character.2.dat"},
    {"an entry whose ZIP64 sizes wrap the sum round", kWrappingArchive, "Damaged entries in saves.zip: wrap.dat"},
    {"a directory cut after its first entry",
     R"({"entries": [{"name": "ok.dat", "text": "good"}, {"name": "character.2.dat", "text": "new"},
         {"name": "x.dat", "text": "x"}], "break_header": 1})",
     "The directory ends after 1 of the 3 entries its end record counts."},
    {"a directory size 50 bytes short",
     R"({"entries": [{"name": "ok.dat", "text": "good"}, {"name": "character.2.dat", "text": "new"}],
         "directory_size_delta": -50})",
     "The directory ends after 1 of the 2 entries its end record counts."},
};

std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        names.push_back(e.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The whole archive is refused before its first file is written, and before the backup.
TEST(HostileArchives, SharedDataAndSizesBeyondTheFreeSpaceAreRefusedWhole) {
    struct Case {
        const char* what;
        std::string json;
        uint64_t free_bytes;
        std::string words;  // after "Could not import hostile.zip: "
    };
    const Case cases[] = {
        {"two entries on one stream",
         R"({"entries": [{"name": "a.dat", "repeat": "a", "count": 5000}, {"name": "b.dat", "text": "b"}],
             "alias": [{"of": "a.dat", "name": "c.dat"}]})",
         UINT64_MAX, "entries share the same data (a.dat, c.dat)."},
        {"declared sizes beyond the free space",
         R"({"entries": [{"name": "a.dat", "random": 600000, "stream": 1}, {"name": "b.dat", "random": 600000,
             "stream": 2}, {"name": "c.dat", "random": 600000, "stream": 3}]})",
         1000000, "not enough free space in {doc} (1.8 MB needed, 1.0 MB free)."},
        // Wrapped round, the need would read 0 and the three files would be written.
        {"one more entry wrapping the sum of sizes round to 0", kWrappingArchive, 1000000,
         "not enough free space in {doc} (1.8 MB needed, 1.0 MB free)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvn_test::TempDir dir;
        WriteFileText(dir / "user/doc/character.2.dat", "previous");
        MakeZip(dir / "hostile.zip", c.json);
        const auto before = TakeSnapshot(dir / "user/doc");
        FreeSpaceAnswer free_space(c.free_bytes);
        std::string message;
        EXPECT_FALSE(ImportSaveFiles({dir / "hostile.zip"}, dir / "user", message));
        std::string words = c.words;
        if (const size_t at = words.find("{doc}"); at != std::string::npos) {
            words.replace(at, 5, (dir / "user/doc").string());
        }
        EXPECT_EQ(message, "Could not import hostile.zip: " + words);
        EXPECT_EQ(TakeSnapshot(dir / "user/doc"), before);
        EXPECT_TRUE(Backups(dir / "user").empty()) << "a refusal the archive alone tells comes before the backup";
    }
    // Room enough: the same archive is taken.
    tvn_test::TempDir dir;
    MakeZip(dir / "fits.zip", cases[1].json);
    FreeSpaceAnswer free_space(1900000);
    std::string message;
    EXPECT_TRUE(ImportSaveFiles({dir / "fits.zip"}, dir / "user", message)) << message;
}

// An archive, or a chosen save file, that fits in the free space but not beside the backup of
// the saves in doc is refused before anything is written, backup included (the free space it
// finds is left as it was), and the refusal says what the backup takes; with room for both it
// is taken.
TEST(HostileArchives, AnImportThatDoesNotFitBesideTheBackupIsRefusedBeforeIt) {
    const uint64_t kBoth = 2 * 3002368;  // 3,000,000 bytes in 4 KiB blocks, for the save and its backup
    const std::string kNoRoom = "not enough free space in {doc} (6.0 MB needed, 5.0 MB free).\n"
                                "Of that, the backup of the saves in doc takes 3.0 MB.";
    const struct Case {
        const char* chosen;
        std::string refusal;  // before kNoRoom
    } cases[] = {
        {"big.zip", "Could not import big.zip: "},
        {"character.2.dat", "Failed copying character.2.dat: No space left on device\n"},
    };
    for (const Case& c : cases) {
        for (const uint64_t free_bytes : {uint64_t{5000000}, kBoth}) {
            SCOPED_TRACE(::testing::Message() << c.chosen << ", " << free_bytes << " bytes free");
            tvn_test::TempDir dir;
            WriteFileText(dir / "user/doc/character.2.dat", std::string(3000000, 'o'));
            WriteFileText(dir / "in/character.2.dat", std::string(3000000, 'n'));
            MakeZip(dir / "in/big.zip", R"({"entries": [{"name": "character.2.dat", "repeat": "n", "count": 3000000}]})");
            const Snapshot before = TakeSnapshot(dir / "user");
            const FreeSpaceAnswer free_space(free_bytes);
            std::string message;
            const bool imported = ImportSaveFiles({dir / "in" / c.chosen}, dir / "user", message);
            if (free_bytes == kBoth) {
                EXPECT_TRUE(imported) << message;
                EXPECT_EQ(Backups(dir / "user").size(), 1u);
                continue;
            }
            EXPECT_FALSE(imported);
            std::string words = c.refusal + kNoRoom;
            words.replace(words.find("{doc}"), 5, (dir / "user/doc").string());
            EXPECT_EQ(message, words);
            EXPECT_TRUE(TakeSnapshot(dir / "user") == before) << "the saves changed, or a backup was made";
        }
    }
}

// A damaged save or a directory that ends before its count refuses the archive, whatever comes
// first in it: what was written before the damage is found (ok.dat) goes again.
TEST(HostileArchives, DamagedSaveArchivesAreRefusedWithoutTouchingTheSaves) {
    for (const DamagedArchive& c : kDamagedSaveArchives) {
        SCOPED_TRACE(c.what);
        tvn_test::TempDir dir;
        WriteFileText(dir / "user/doc/character.2.dat", "previous");
        WriteFileText(dir / "user/doc/ok.dat", "old");
        MakeZip(dir / "saves.zip", c.json);
        const auto before = TakeSnapshot(dir / "user/doc");
        std::string message;
        EXPECT_FALSE(ImportSaveFiles({dir / "saves.zip"}, dir / "user", message));
        EXPECT_EQ(message, "Corrupt zip directory.\n" + c.detail);
        EXPECT_EQ(TakeSnapshot(dir / "user/doc"), before);
        EXPECT_EQ(Backups(dir / "user").size(), 1u);
    }
}

// A resource unpack that cannot take every entry is no success, and its marker stays
// missing so that the next start tries again.
TEST(HostileArchives, AResourceUnpackMissingEntriesSaysSo) {
    const std::string entries = R"([{"name": "gui/a.png", "text": "a"}, {"name": "gui/b.png", "text": "b"},
        {"name": "gui/c.png", "text": "c"}, {"name": "gui/d.png", "text": "d"}, {"name": "gui/e.png", "text": "e"},
        {"name": "asset_list_base.txt", "text": "list"}])";
    struct Case {
        const char* what;
        std::string damage;  // JSON keys
        std::string message;
    };
    const Case cases[] = {
        {"a directory cut before the marker", R"("break_header": 5)",
         "Inner resource ZIP Central Directory out of bounds.\n"
         "The directory ends after 5 of the 6 entries its end record counts."},
        {"a damaged entry", R"("declare": [{"name": "gui/b.png", "crc": 0}])",
         "Unpacked 4 APK resource files from res/xR.zip into userdata/apk/res (2 entries skipped).\n"
         "Damaged entries passed over (the unpack is retried at the next start): gui/b.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvn_test::TempDir dir;
        MakeZip(dir / "inner.zip", R"({"entries": )" + entries + ", " + c.damage + "}");
        MakeZip(dir / "game.apk", R"({"entries": [{"name": "res/xR.zip", "file": ")" + (dir / "inner.zip").string() +
                                      R"(", "method": "stored"}]})");
        for (int start = 0; start < 2; ++start) {
            std::string message;
            EXPECT_FALSE(EnsureApkResExtracted(dir / "game.apk", dir / "data", dir / "user", message));
            EXPECT_EQ(message, c.message);
            EXPECT_FALSE(fs::exists(dir / "user/apk/res/asset_list_base.txt"));
        }
    }
}

// A central directory beyond the stated limit is refused before any of it is read (the
// archive is sparse: its directory takes no room on the disk).
TEST(HostileArchives, ADirectoryBeyondTheLimitIsRefused) {
    tvn_test::TempDir dir;
    const uint64_t size = kMaxZipDirectoryBytes + (uint64_t{6} << 20);
    HandZip end = MakeHandZip("x", "");
    std::vector<uint8_t> record(end.bytes.begin() + static_cast<long>(end.end), end.bytes.end());
    PutLe16(record, 8, 1);
    PutLe16(record, 10, 1);
    PutLe32(record, 12, static_cast<uint32_t>(size - record.size()));
    PutLe32(record, 16, 0);
    {
        std::ofstream out(dir / "huge.zip", std::ios::binary);
        out.seekp(static_cast<std::streamoff>(size - record.size()));
        out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    }
    std::string message;
    EXPECT_FALSE(ImportSaveFiles({dir / "huge.zip"}, dir / "user", message));
    EXPECT_EQ(message, "Corrupt zip directory.\nThe central directory takes 73.4 MB; at most 67.1 MB is read.");
}

// What stands in an entry's way is settled before the first file is written: something of
// the destination's refuses the archive and names the entry; an entry whose folder would be
// another entry's file is passed over.
TEST(HostileArchives, EntriesInTheWayAreSettledBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& out)> prepare;
        std::vector<std::string> entries;  // each holds its own name
        std::string failed_name;           // empty: the extraction succeeds
        std::string reason;
        uint64_t written, skipped;
        std::vector<std::string> after;  // what the destination holds afterwards
    };
    const Case cases[] = {
        {"a folder where a file goes", [](const fs::path& out) { WriteFileText(out / "garage/car_1.dat", "car"); },
         {"new.dat", "garage"}, "garage", "Is a directory", 0, 0, {"garage", "garage/car_1.dat"}},
        {"a file where a folder goes", [](const fs::path& out) { WriteFileText(out / "blocked", "file"); },
         {"new.dat", "blocked/sub/x.dat"}, "blocked/sub/x.dat", "Not a directory", 0, 0, {"blocked"}},
        {"a link to nothing where a folder goes",
         [](const fs::path& out) {
             fs::create_directories(out);
             fs::create_symlink(out / "missing", out / "dangling");
         },
         {"new.dat", "dangling/x.dat"}, "dangling/x.dat", "Not a directory", 0, 0, {"dangling"}},
        {"a file where another entry's folder goes", nullptr, {"a", "a/b", "c"}, "", "", 2, 1, {"a", "c"}},
        {"the same, the folder's entry first", nullptr, {"a/b", "a"}, "", "", 1, 1, {"a"}},
        {"a name that ends in a folder", nullptr, {"x/.", "y"}, "", "", 1, 1, {"y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvn_test::TempDir dir;
        const fs::path out = dir / "out";
        if (c.prepare) c.prepare(out);
        std::string json;
        for (const std::string& name : c.entries) {
            json += (json.empty() ? "" : ", ") + (R"({"name": ")" + name + R"(", "text": ")" + name + R"("})");
        }
        MakeZip(dir / "a.zip", R"({"entries": [)" + json + "]}");
        ZipArchive archive;
        std::string message;
        ASSERT_TRUE(archive.OpenFile(dir / "a.zip", {}, message)) << message;
        ZipExtractResult result;
        EXPECT_EQ(ExtractZipEntries(archive, out, {}, result), c.failed_name.empty());
        EXPECT_EQ(result.failed_name, c.failed_name);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.written, c.written);
        EXPECT_EQ(result.skipped, c.skipped);
        EXPECT_EQ(NamesIn(out), c.after);
    }
}

TEST(HostileArchives, AnEntryInflatingPastItsDeclaredSizeIsCutOffAndNamed) {
    tvn_test::TempDir dir;
    // The damaged entry is alone in its folder, which the extraction must not leave behind empty.
    MakeZip(dir / "long.zip", R"({"entries": [{"name": "sub/long.dat", "repeat": "l", "count": 100000},
        {"name": "ok.dat", "text": "ok"}], "declare": [{"name": "sub/long.dat", "size": 10}]})");
    ZipArchive archive;
    std::string message;
    ASSERT_TRUE(archive.OpenFile(dir / "long.zip", {}, message));
    size_t received = 0;
    EXPECT_EQ(archive.StreamEntry(archive.entries()[0],
                                  [&](const uint8_t*, size_t size) {
                                      received += size;
                                      return true;
                                  }),
              ZipEntryError::Corrupt);
    EXPECT_LE(received, 10u) << "bytes past the declared size reached the receiver";

    ZipExtractResult result;
    ASSERT_TRUE(ExtractZipEntries(archive, dir / "out", {}, result));
    EXPECT_EQ(result.written, 1u);
    EXPECT_EQ(result.damaged, std::vector<std::string_view>{"sub/long.dat"});
    EXPECT_EQ(NamesIn(dir / "out"), std::vector<std::string>{"ok.dat"});

    EXPECT_FALSE(ImportSaveFiles({dir / "long.zip"}, dir / "user", message));
    EXPECT_EQ(message, "Corrupt zip directory.\nDamaged entries in long.zip: sub/long.dat");
    EXPECT_EQ(NamesIn(dir / "user/doc"), std::vector<std::string>{}) << "nothing of the archive is taken";
}

TEST(HostileArchives, EntryCountsBeyondSixteenBitsAreNeverCutSilently) {
    tvn_test::TempDir dir;
    // 70,000 folder entries, then the marker: the 70,001st entry.
    const std::string many = R"({"folders": "d{}/", "count": 70000}, {"name": "asset_list_base.txt", "text": "list"})";
    MakeZip(dir / "zip64.zip", R"({"entries": [)" + many + "]}");
    MakeZip(dir / "game.apk", R"({"entries": [{"name": "res/xR.zip", "file": ")" + (dir / "zip64.zip").string() +
                                  R"(", "method": "stored"}]})");
    std::string message;
    ASSERT_TRUE(EnsureApkResExtracted(dir / "game.apk", dir / "data", dir / "user", message)) << message;
    EXPECT_EQ(message, "Unpacked 1 APK resource files from res/xR.zip into userdata/apk/res.");
    ASSERT_TRUE(EnsureApkResExtracted(dir / "game.apk", dir / "data", dir / "user", message));
    EXPECT_EQ(message, "APK res/ already unpacked in userdata/apk/res.");

    // Without ZIP64 records the 16-bit count wraps (70,001 reads as 4,465): all are still read.
    MakeZip(dir / "wrapped.zip", R"({"entries": [)" + many + R"(], "drop_zip64": true})");
    const std::vector<uint8_t> wrapped = ReadBytes(dir / "wrapped.zip");
    uint64_t count = 0, skipped = 0;
    ASSERT_TRUE(ExtractZipBufferToDir(wrapped.data(), wrapped.size(), dir / "wrapped", count, skipped, message))
        << message;
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ReadFileText(dir / "wrapped/res/asset_list_base.txt"), "list");

    // A count short of the directory for any other reason is refused loudly.
    MakeZip(dir / "short.zip", R"({"entries": [{"name": "a.dat", "text": "a"}, {"name": "b.dat", "text": "b"}]})");
    std::vector<uint8_t> bytes = ReadBytes(dir / "short.zip");
    PutLe16(bytes, bytes.size() - 22 + 8, 1);
    PutLe16(bytes, bytes.size() - 22 + 10, 1);
    WriteBytes(dir / "short.zip", bytes);
    EXPECT_FALSE(ImportSaveFiles({dir / "short.zip"}, dir / "saves", message));
    EXPECT_EQ(message, "Corrupt zip directory.\nThe directory holds 2 entries, its end record counts 1.");
}

// The address-space limit makes any allocation of the entry's size fail; sanitizers reserve
// far more address space than any such limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
TEST(HostileArchives, AGigabyteEntryIsExtractedInLittleMemory) { GTEST_SKIP() << "needs an address-space limit"; }
#else
TEST(HostileArchives, AGigabyteEntryIsExtractedInLittleMemory) {
    constexpr uint64_t kGigabyte = uint64_t{1} << 30;
    tvn_test::TempDir dir;
    MakeZip(dir / "big.zip", R"({"entries": [{"name": "big.dat", "zeros": )" + std::to_string(kGigabyte) + "}]}");
    const rlim_t limit = VirtualMemoryBytes() + (uint64_t{256} << 20);
    const ChildOutcome outcome = RunLimited(RLIMIT_AS, limit, [&](std::string& message) {
        return ImportSaveFiles({dir / "big.zip"}, dir / "user", message);
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.message, "Imported 1 save file(s).");
    std::error_code ec;
    EXPECT_EQ(fs::file_size(dir / "user/doc/big.dat", ec), kGigabyte);
}
#endif

// Nothing from an archive or a chosen file takes a name the program keeps for its own files,
// whatever component carries it: a planted record of made folders naming an empty folder of
// the user's outside the user data folder would have the next start remove that folder.
TEST(HostileArchives, NamesOfTheProgramsOwnFilesAreNeverTaken) {
    tvn_test::TempDir dir;
    const std::string ended = std::to_string(tvn_test::EndedProcessId());
    const fs::path music = dir / "outside/Music";
    fs::create_directories(music);
    struct stat status {};
    ASSERT_EQ(stat(music.c_str(), &status), 0);
    const std::string record =
        std::to_string(status.st_ino) + " " + std::to_string(music.native().size()) + ":" + music.native() + "\\n";
    const std::string marked[] = {".x.tvn-dirs." + ended + ".1", ".character.2.dat.tvn-set." + ended + ".2",
                                  ".y.tvn-tmp." + ended + ".3", ".d.tvn-tmp." + ended + ".4", ".e.tvn-dirs." + ended + ".5"};
    for (const std::string& name : marked) ASSERT_TRUE(HasReplacementMark(name)) << name;
    const std::string planted[] = {marked[0], "doc/" + marked[1], marked[2], "sub/" + marked[3] + "/z.dat",
                                   "files/doc/" + marked[4] + "/w.dat"};
    std::string json = R"({"name": "ok.dat", "text": "ok"})";
    for (const std::string& name : planted) json += R"(, {"name": ")" + name + R"(", "text": ")" + record + R"("})";
    MakeZip(dir / "in/saves.zip", R"({"entries": [)" + json + "]}");
    WriteFileText(dir / "in" / (".z.tvn-tmp." + ended + ".6"), "chosen");
    WriteFileText(dir / "user/doc/character.2.dat", "previous");

    ZipArchive archive;
    std::string message;
    ASSERT_TRUE(archive.OpenFile(dir / "in/saves.zip", {}, message)) << message;
    ZipExtractResult result;
    ASSERT_TRUE(ExtractZipEntries(archive, dir / "out", {}, result));
    EXPECT_EQ(result.written, 1u);
    EXPECT_EQ(result.skipped, 5u);

    ASSERT_TRUE(ImportSaveFiles({dir / "in/saves.zip", dir / "in" / (".z.tvn-tmp." + ended + ".6")}, dir / "user",
                                message));
    EXPECT_EQ(message.rfind("Imported 1 save file(s). Backup saved to doc_backup_", 0), 0u) << message;
    EXPECT_EQ(TakeSnapshot(dir / "user/doc"), (Snapshot{{"character.2.dat", "file previous"}, {"ok.dat", "file ok"}}));
    EXPECT_FALSE(ImportUserData(dir / "in" / (".z.tvn-tmp." + ended + ".6"), dir / "user", message));
    EXPECT_EQ(MarkedNamesUnder(dir / "user"), std::vector<std::string>{});
    PcConfig config;
    config.userdata_dir = (dir / "user").string();
    RemoveLeftoverTempFiles(dir / "tvn_pc.ini", config);
    EXPECT_TRUE(fs::is_directory(music));
}

namespace {

// The name as a file system that ignores letter case compares it: ASCII letters and "ü"
// upper-cased; the Kelvin sign taken for "K" only by a case-folding folder (exFAT keeps them
// apart).
std::string UpperCased(std::string name, bool kelvin_is_k) {
    const std::pair<std::string, std::string> folds[] = {{"\u00fc", "\u00dc"}, {"\u212a", kelvin_is_k ? "K" : "\u212a"}};
    for (const auto& [from, to] : folds) {
        for (size_t at = name.find(from); at != std::string::npos; at = name.find(from, at + to.size())) {
            name.replace(at, from.size(), to);
        }
    }
    for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return name;
}

// While it lives, the case checks look names up as on a file system that ignores letter case,
// over the test's own folders: a name finds the entry of its folder it equals once upper-cased,
// and each spelling has an inode number of its own, as on FUSE exFAT.
class CaseBlindLookups {
public:
    explicit CaseBlindLookups(bool kelvin_is_k) {
        SetNameLookupForTesting([kelvin_is_k](const char* path, struct stat* status) {
            const fs::path wanted(path);
            const std::string key = UpperCased(wanted.filename().native(), kelvin_is_k);
            std::error_code ec;
            for (const fs::directory_entry& entry : fs::directory_iterator(wanted.parent_path(), ec)) {
                if (UpperCased(entry.path().filename().native(), kelvin_is_k) != key) continue;
                if (lstat(entry.path().c_str(), status) != 0) return -1;
                status->st_ino = std::hash<std::string>()(wanted.filename().native());
                return 0;
            }
            errno = ENOENT;
            return -1;
        });
    }
    ~CaseBlindLookups() { SetNameLookupForTesting(nullptr); }
};

enum class FileSystem { CaseCounts, ExFat, CaseFolding };

std::unique_ptr<CaseBlindLookups> LookUpAs(FileSystem fs) {
    if (fs == FileSystem::CaseCounts) return nullptr;
    return std::make_unique<CaseBlindLookups>(fs == FileSystem::CaseFolding);
}

}  // namespace

// Where the file system takes two spellings for one name, they name one file: such a pair
// refuses the archive before anything is written, since neither can be said to be the one
// meant; elsewhere they are two files. Which spellings meet is the file system's to say.
TEST(HostileArchives, TwoSpellingsOfOneFileRefuseTheArchive) {
    struct Case {
        const char* what;
        std::vector<std::string> entries;  // each holds its own name
        FileSystem fs;
        std::string failed_name;  // empty: the extraction succeeds
        uint64_t written, skipped;
    };
    const Case cases[] = {
        {"two spellings of the main save on exFAT", {"CHARACTER.2.DAT", "character.2.dat"}, FileSystem::ExFat,
         "CHARACTER.2.DAT, character.2.dat", 0, 0},
        {"the same where case counts", {"CHARACTER.2.DAT", "character.2.dat"}, FileSystem::CaseCounts, "", 2, 0},
        {"the same in a case-folding folder", {"Save.dat", "x.dat", "save.dat"}, FileSystem::CaseFolding,
         "Save.dat, save.dat", 0, 0},
        {"letters beyond ASCII, folders too", {"sub/\u00dcber.dat", "SUB/\u00fcber.dat"}, FileSystem::ExFat,
         "sub/\u00dcber.dat, SUB/\u00fcber.dat", 0, 0},
        {"the Kelvin sign, which exFAT keeps apart from k", {"\u212a.dat", "k.dat", "K.dat"}, FileSystem::ExFat,
         "k.dat, K.dat", 0, 0},
        {"the Kelvin sign and k alone on exFAT", {"\u212a.dat", "k.dat"}, FileSystem::ExFat, "", 2, 0},
        {"the Kelvin sign, which a case-folding folder takes for k", {"\u212a.dat", "k.dat"}, FileSystem::CaseFolding,
         "\u212a.dat, k.dat", 0, 0},
        {"one file where a folder of another spelling goes", {"garage", "GARAGE/car.dat"}, FileSystem::ExFat, "", 1, 1},
        {"the same name twice: the later copy", {"a.dat", "x.dat", "a.dat"}, FileSystem::ExFat, "", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvn_test::TempDir dir;
        std::string json;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            json += (json.empty() ? "" : ", ") +
                    (R"({"name": ")" + c.entries[i] + R"(", "text": ")" + std::to_string(i) + R"("})");
        }
        MakeZip(dir / "a.zip", R"({"entries": [)" + json + "]}");
        ZipArchive archive;
        std::string message;
        ASSERT_TRUE(archive.OpenFile(dir / "a.zip", {}, message)) << message;
        const auto lookups = LookUpAs(c.fs);
        ZipExtractResult result;
        EXPECT_EQ(ExtractZipEntries(archive, dir / "out", {}, result), c.failed_name.empty());
        EXPECT_EQ(result.failed_name, c.failed_name);
        EXPECT_EQ(result.written, c.written);
        EXPECT_EQ(result.skipped, c.skipped);
        EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{}) << "a probe was left behind";
        if (c.entries.back() == "a.dat") {
            EXPECT_EQ(ReadFileText(dir / "out/a.dat"), "2");
        }
    }
}

// The import says so and changes nothing, the main save's name included, and makes no backup.
TEST(HostileArchives, AnImportOfTwoSpellingsOfTheMainSaveChangesNothing) {
    tvn_test::TempDir dir;
    MakeZip(dir / "clash.zip", R"({"entries": [{"name": "CHARACTER.2.DAT", "text": "upper"},
        {"name": "files/doc/character.2.dat", "text": "lower"}, {"name": "other.dat", "text": "o"}]})");
    WriteFileText(dir / "user/doc/character.2.dat", "previous");
    const Snapshot before = TakeSnapshot(dir / "user/doc");
    const CaseBlindLookups exfat(false);
    std::string message;
    EXPECT_FALSE(ImportSaveFiles({dir / "clash.zip"}, dir / "user", message));
    EXPECT_EQ(message, "Could not import clash.zip: entries name the same file where letter case makes no difference "
                       "(CHARACTER.2.DAT, files/doc/character.2.dat).");
    EXPECT_EQ(TakeSnapshot(dir / "user/doc"), before);
    EXPECT_TRUE(Backups(dir / "user").empty());
    EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
}

// The folder copies into a folder that ignores letter case refuse two spellings of one file
// in the same way, before anything is copied, the import's backup included.
TEST(HostileArchives, FolderCopiesRefuseTwoSpellingsOfOneFile) {
    tvn_test::TempDir dir;
    for (const char* name : {"in/Save.dat", "in/save.dat", "user/doc/Save.dat", "user/doc/save.dat"}) {
        WriteFileText(dir / name, name);
    }
    WriteFileText(dir / "user2/doc/character.2.dat", "previous");
    fs::create_directories(dir / "out");
    const CaseBlindLookups exfat(false);
    const std::string words = "files name the same file where letter case makes no difference (";
    const auto names_both = [&](const std::string& message, const std::string& failure) {
        return message == failure + words + "Save.dat, save.dat)" || message == failure + words + "save.dat, Save.dat)";
    };
    std::string message;
    EXPECT_FALSE(ImportUserData(dir / "in", dir / "user2", message));
    EXPECT_TRUE(names_both(message, "Import failed: ")) << message;
    EXPECT_EQ(TakeSnapshot(dir / "user2/doc"), (Snapshot{{"character.2.dat", "file previous"}}));
    EXPECT_TRUE(Backups(dir / "user2").empty());
    EXPECT_FALSE(ExportUserData(dir / "user", dir / "out", message));
    EXPECT_TRUE(names_both(message, "Export failed: ")) << message;
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    EXPECT_EQ(MarkedNamesUnder(dir.path()), std::vector<std::string>{});
}

// The file system is asked: the test's folders lie on one where case counts, and only the
// other spelling's being found tells otherwise.
TEST(HostileArchives, TheFileSystemTellsWhetherLetterCaseCounts) {
    tvn_test::TempDir dir;
    EXPECT_FALSE(FolderIgnoresCase(dir.path()));
    {
        const CaseBlindLookups exfat(false);
        EXPECT_TRUE(FolderIgnoresCase(dir.path()));
    }
    EXPECT_TRUE(fs::is_empty(dir.path())) << "the probe was left behind";
}
