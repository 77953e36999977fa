// Hostile archives, made by Python's zipfile and then rewritten: shared data, sizes beyond the
// free space, streams longer than declared, more entries than 16 bits count, and an entry of
// a gigabyte that must not need a gigabyte of memory.
#include <gtest/gtest.h>

#include <functional>

#include "gamedata/apk_extract.h"
#include "gamedata/saves.h"
#include "gamedata/zip_reader.h"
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

std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        names.push_back(e.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The whole archive is refused before its first file is written.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvn_test::TempDir dir;
        WriteFileText(dir / "user/doc/character.2.dat", "previous");
        MakeZip(dir / "hostile.zip", c.json);
        FreeSpaceAnswer free_space(c.free_bytes);
        std::string message;
        EXPECT_FALSE(ImportSaveFiles({dir / "hostile.zip"}, dir / "user", message));
        std::string words = c.words;
        if (const size_t at = words.find("{doc}"); at != std::string::npos) {
            words.replace(at, 5, (dir / "user/doc").string());
        }
        EXPECT_EQ(message, "Could not import hostile.zip: " + words);
        EXPECT_EQ(NamesIn(dir / "user/doc"), std::vector<std::string>{"character.2.dat"});
    }
    // Room enough: the same archive is taken.
    tvn_test::TempDir dir;
    MakeZip(dir / "fits.zip", cases[1].json);
    FreeSpaceAnswer free_space(1900000);
    std::string message;
    EXPECT_TRUE(ImportSaveFiles({dir / "fits.zip"}, dir / "user", message)) << message;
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

TEST(HostileArchives, AnEntryInflatingPastItsDeclaredSizeIsCutOffAndPassedOver) {
    tvn_test::TempDir dir;
    // The damaged entry is alone in its folder, which the import must not leave behind empty.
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

    ASSERT_TRUE(ImportSaveFiles({dir / "long.zip"}, dir / "user", message)) << message;
    EXPECT_EQ(message, "Imported 1 save file(s).");
    EXPECT_EQ(NamesIn(dir / "user/doc"), std::vector<std::string>{"ok.dat"});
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
    EXPECT_EQ(message, "Corrupt zip directory. The directory holds 2 entries, its end record counts 1.");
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
