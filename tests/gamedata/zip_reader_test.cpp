// The ZIP reader through its users' words: archives from Python's zipfile, malformed ones
// assembled by hand, and the path rules that keep entries inside their destination.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include "gamedata/apk_extract.h"
#include "gamedata/zip_reader.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using namespace gamedata_test;

namespace {

// 27 characters, so sizeof(kLib) is 28 with the terminating null; the damaged-archive cases place
// the name at offset 30 of the local header.
constexpr char kLib[] = "lib/arm64-v8a/libTorvane.so";

// EXPECT_FALSE records a test failure if the extraction succeeds, and the message is returned for
// comparison either way.
std::string ExtractLibsMessage(const fs::path& apk, const fs::path& out) {
    std::string message;
    EXPECT_FALSE(ExtractArm64LibsFromApk(apk, out, message));
    return message;
}

// The entry's whole content through StreamEntry.
ZipEntryError StreamToString(const ZipArchive& archive, const ZipEntry& entry, std::string& out) {
    // Cleared first so a failed or earlier call leaves nothing mixed into the result; returning
    // true from the callback keeps the streaming going.
    out.clear();
    return archive.StreamEntry(entry, [&out](const uint8_t* data, size_t size) {
        out.append(reinterpret_cast<const char*>(data), size);
        return true;
    });
}

// ru_maxrss is the peak resident size, in kilobytes on Linux; as a high-water mark, a difference
// shows only growth past the earlier peak.
long MaxRssKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

TEST(ZipReader, FindsTheEndRecordBehindALongComment) {
    tvn_test::TempDir dir;
    // The 200-byte archive comment puts the end record's signature more than 200 bytes before the
    // end of the file, so it cannot be read from the last 22 bytes alone.
    MakeZip(dir / "a.zip", R"({"entries": [{"name": "x.txt", "text": "hello"}], "comment": ")" +
                               std::string(200, 'c') + "\"}");
    ZipArchive archive;
    std::string message;
    ASSERT_TRUE(archive.OpenFile(dir / "a.zip", {"open", "small", "eocd", "bounds", "read"}, message)) << message;
    ASSERT_EQ(archive.entries().size(), 1u);
    std::string data;
    ASSERT_EQ(StreamToString(archive, archive.entries()[0], data), ZipEntryError::None);
    EXPECT_EQ(data, "hello");
}

// Each malformed archive is refused with the library extraction's words, writes nothing
// and costs no allocation of the size it declares.
TEST(ZipReader, MalformedArchivesAreRefusedWithTheirWords) {
    struct Case {
        const char* what;
        void (*damage)(HandZip&);
        std::string words;
    };
    const Case cases[] = {
        {"comment length disagrees with the bytes that follow",
         [](HandZip& z) { z.bytes.insert(z.bytes.end(), {'x', 'y', 'z'}); },
         "Invalid APK: ZIP Central Directory header not found."},
        {"directory past the end", [](HandZip& z) { PutLe32(z.bytes, z.end + 16, static_cast<uint32_t>(z.end)); },
         "Invalid APK: Central Directory extends past EOF."},
        {"directory wrapping in 32 bits",
         [](HandZip& z) {
             // 0xFFFFFFF0 + 0x20 = 0x100000010, which wraps to 0x10 in 32-bit arithmetic; the sum
             // must still be taken as past the end.
             PutLe32(z.bytes, z.end + 16, 0xFFFFFFF0);
             PutLe32(z.bytes, z.end + 12, 0x20);
         },
         "Invalid APK: Central Directory extends past EOF."},
        {"local header past the end", [](HandZip& z) { PutLe32(z.bytes, z.central + 42, 0xFFFFFF00); },
         std::string("Corrupt ZIP local file header for ") + kLib},
        {"payload past the end", [](HandZip& z) { PutLe32(z.bytes, z.central + 20, 0x7FFFFFFF); },
         std::string("Corrupt ZIP payload bounds for ") + kLib},
        {"unknown method", [](HandZip& z) { PutLe16(z.bytes, z.central + 10, 12); },
         std::string("Unsupported ZIP compression method (12) for ") + kLib},
        {"4 GiB declared for a few deflated bytes",
         [](HandZip& z) {
             // The stored bytes are declared deflated with an uncompressed size of 0xFFFFFFFF; the
             // memory check below holds the reader to allocating no such amount.
             PutLe16(z.bytes, z.central + 10, 8);
             PutLe32(z.bytes, z.central + 24, 0xFFFFFFFF);
         },
         std::string("zlib inflate failed for ") + kLib},
        {"stored sizes that differ", [](HandZip& z) { PutLe32(z.bytes, z.central + 24, 5); },
         std::string("zlib inflate failed for ") + kLib},
        {"CRC-32 unlike the content", [](HandZip& z) { z.bytes[30 + sizeof(kLib) - 1] ^= 1; },
         std::string("zlib inflate failed for ") + kLib},
        {"shorter than an end record", [](HandZip& z) { z.bytes.resize(21); },
         "File is too small to be a valid APK/ZIP archive."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvn_test::TempDir dir;
        // Every case starts from the same undamaged archive: kLib holding 100 bytes of 'L'.
        HandZip zip = MakeHandZip(kLib, std::string(100, 'L'));
        c.damage(zip);
        WriteBytes(dir / "bad.apk", zip.bytes);
        const long rss_before = MaxRssKib();
        EXPECT_EQ(ExtractLibsMessage(dir / "bad.apk", dir / "out"), c.words);
        // Growth of the peak resident size must stay under 256 * 1024 KiB, that is 256 MiB.
        EXPECT_LT(MaxRssKib() - rss_before, 256 * 1024);
        // Passes when the destination was never made or was left empty.
        EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out"));
    }
}

// An offset from the caller is held to the archive's bounds as a located one is.
TEST(ZipReader, AnEntryLocatedOutsideTheArchiveIsRefused) {
    tvn_test::TempDir dir;
    // Name "a.dat" and 100 data bytes give a 208-byte archive whose central header starts at 135.
    WriteBytes(dir / "a.zip", MakeHandZip("a.dat", std::string(100, 'a')).bytes);
    ZipArchive archive;
    std::string message;
    ASSERT_TRUE(archive.OpenFile(dir / "a.zip", {}, message)) << message;
    const auto any = [](const uint8_t*, size_t) { return true; };
    // size() is the end of the file; size() - 99 leaves 99 bytes, fewer than the 30-byte header,
    // 5-byte name and 100-byte payload; UINT64_MAX wraps on any addition.
    for (const uint64_t offset : {archive.size(), archive.size() - 99, uint64_t{UINT64_MAX}}) {
        EXPECT_EQ(archive.StreamLocatedEntry(archive.entries()[0], offset, any), ZipEntryError::PayloadBounds) << offset;
    }
}

TEST(ZipReader, DeflatedEntriesRefuseShortLongAndImpossibleOutputs) {
    const std::string text(5000, 'z');
    // Deflate the text with zlib's raw mode to have real compressed bytes.
    std::vector<uint8_t> packed(6000);
    z_stream s{};
    // windowBits -15 gives raw deflate with no zlib header or checksum, the form a ZIP entry
    // holds.
    ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = packed.data();
    s.avail_out = static_cast<uInt>(packed.size());
    // Z_STREAM_END confirms that all 5000 bytes were compressed in one call within the 6000 bytes
    // of room.
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    packed.resize(s.total_out);
    deflateEnd(&s);

    // The packed bytes as a deflated entry declaring the sizes given.
    const auto inflate = [&](size_t packed_size, uint32_t expected_size, std::string& out) {
        HandZip zip = MakeHandZip("z.txt", std::string(packed.begin(), packed.end()));
        PutLe16(zip.bytes, zip.central + 10, 8);
        PutLe32(zip.bytes, zip.central + 16, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                                                         static_cast<uInt>(text.size()))));
        PutLe32(zip.bytes, zip.central + 20, static_cast<uint32_t>(packed_size));
        PutLe32(zip.bytes, zip.central + 24, expected_size);
        ZipArchive archive;
        std::string message;
        // Opening must succeed in every call; only the streaming is expected to fail for wrong
        // sizes.
        EXPECT_TRUE(archive.OpenBuffer(zip.bytes.data(), zip.bytes.size(), {}, message)) << message;
        return archive.entries().size() == 1 && StreamToString(archive, archive.entries()[0], out) == ZipEntryError::None;
    };
    const auto size = static_cast<uint32_t>(text.size());
    std::string out;
    EXPECT_TRUE(inflate(packed.size(), size, out));
    EXPECT_EQ(out, text);
    // Declaring one byte more than inflate produces must fail, as must one byte fewer on the next
    // line.
    EXPECT_FALSE(inflate(packed.size(), size + 1, out)) << "short output accepted";
    EXPECT_FALSE(inflate(packed.size(), size - 1, out)) << "long output accepted";
    // Dropping the last 3 compressed bytes cuts the stream short of its end.
    EXPECT_FALSE(inflate(packed.size() - 3, size, out)) << "truncated input accepted";
    // 0xFFFFFFFF bytes from a few compressed ones is refused as an impossible ratio.
    EXPECT_FALSE(inflate(packed.size(), 0xFFFFFFFF, out)) << "impossible ratio accepted";
}

TEST(ZipReader, PathIsInsideComparesWholeComponents) {
    tvn_test::TempDir dir;
    const fs::path u = dir.path();
    fs::create_directories(u / "doc");
    fs::create_directories(u / "doc_backup");
    EXPECT_TRUE(PathIsInside(u / "doc", u / "doc"));
    EXPECT_TRUE(PathIsInside(u / "doc" / "x", u / "doc"));
    // A trailing slash on the folder still counts as the same folder.
    EXPECT_TRUE(PathIsInside(u / "doc" / "x", u.string() + "/doc/"));
    // doc_backup starts with the characters of doc but is a different component, so it is not
    // inside.
    EXPECT_FALSE(PathIsInside(u / "doc_backup" / "x", u / "doc"));
    EXPECT_FALSE(PathIsInside(u, u / "doc"));
    fs::create_directory_symlink(u / "doc_backup", u / "doc" / "link");
    // doc/link leads to doc_backup, so a path through it is outside doc although its text starts
    // with doc.
    EXPECT_FALSE(PathIsInside(u / "doc" / "link" / "x", u / "doc")) << "a link leads out of the folder";
}

TEST(ZipReader, InnerArchiveEntriesFollowThePathRules) {
    tvn_test::TempDir dir;
    // The leading slash of /res/y.png is dropped, and names without res/ are placed under res, as
    // the checks below show.
    MakeZip(dir / "inner.zip", R"({"entries": [
        {"name": "gui/x.png", "text": "x"}, {"name": "/res/y.png", "text": "y"},
        {"name": "..\\evil.txt", "text": "e"}, {"name": "C:/z.txt", "text": "z"}, {"name": "res/dir/"},
        {"name": "res/ctl\u0001.txt", "text": "c"}, {"name": "res/a/../../up.txt", "text": "u"}]})");
    const std::vector<uint8_t> inner = ReadBytes(dir / "inner.zip");
    uint64_t count = 0, skipped = 0;
    std::string message;
    ASSERT_TRUE(ExtractZipBufferToDir(inner.data(), inner.size(), dir / "apk", count, skipped, message)) << message;
    // Only gui/x.png and /res/y.png are written.
    EXPECT_EQ(count, 2u);
    // Skipped are the backslash climb, the drive letter, the control character and the
    // res/a/../../up.txt climb.
    EXPECT_EQ(skipped, 4u);  // the folder entry is no file
    EXPECT_EQ(tvn_test::ReadFileText(dir / "apk/res/gui/x.png"), "x");
    EXPECT_EQ(tvn_test::ReadFileText(dir / "apk/res/y.png"), "y");
    size_t files = 0;
    // Counting regular files over the whole temporary folder shows that no skipped entry was
    // written anywhere else.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 3u);  // the two written and the archive itself
}

TEST(ZipReader, LinksPlantedInTheDestinationLetNothingOut) {
    tvn_test::TempDir dir;
    fs::create_directories(dir / "outside");
    tvn_test::WriteFileText(dir / "outside/victim.txt", "original");
    fs::create_directories(dir / "apk/res");
    // res/gui is a link to a folder outside apk and res/victim.txt a link to a file outside it;
    // both entries that would pass through them are skipped.
    fs::create_directory_symlink(dir / "outside", dir / "apk/res/gui");
    fs::create_symlink(dir / "outside/victim.txt", dir / "apk/res/victim.txt");
    MakeZip(dir / "inner.zip", R"({"entries": [{"name": "res/gui/x.png", "text": "x"},
        {"name": "res/victim.txt", "text": "overwritten"}, {"name": "res/ok.txt", "text": "ok"}]})");
    const std::vector<uint8_t> inner = ReadBytes(dir / "inner.zip");
    uint64_t count = 0, skipped = 0;
    std::string message;
    ASSERT_TRUE(ExtractZipBufferToDir(inner.data(), inner.size(), dir / "apk", count, skipped, message));
    // Only res/ok.txt, which goes through no link, is written.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(skipped, 2u);
    EXPECT_FALSE(fs::exists(dir / "outside/x.png"));
    EXPECT_EQ(tvn_test::ReadFileText(dir / "outside/victim.txt"), "original");

    // A destination that is a link to nowhere is refused, and the link stays: the folders an
    // extraction takes away are only those it made.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // The destination is a link whose target does not exist, and the extraction fails instead of
    // creating it.
    EXPECT_FALSE(ExtractZipBufferToDir(inner.data(), inner.size(), dir / "dangling", count, skipped, message));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
}

TEST(ZipReader, TheLastWrittenNameIsMissingWhenTheExtractionStopsEarlier) {
    tvn_test::TempDir dir;
    // The third file is past the file-size limit of the child that extracts: its write fails.
    MakeZip(dir / "a.zip", R"({"entries": [{"name": "marker.txt", "text": "m"},
        {"name": "first.txt", "text": "1"}, {"name": "blocked/file.txt", "random": 300000}]})");
    ZipArchive archive;
    std::string message;
    ASSERT_TRUE(archive.OpenFile(dir / "a.zip", {}, message));
    ZipExtractRules rules;
    // write_last holds marker.txt back until every other entry is written, so it appears only
    // after a complete extraction.
    rules.write_last = "marker.txt";
    ZipExtractResult result;
    // The result is filled in the child, so its fields come back to the parent only as the text
    // built in words.
    const ChildOutcome stopped = RunLimited(RLIMIT_FSIZE, 64 * 1024, [&](std::string& words) {
        const bool ok = ExtractZipEntries(archive, dir / "out", rules, result);
        words = (result.failure == ZipExtractFailure::WriteFailed ? "write failed: " : "") + result.failed_name +
                " (" + result.reason + "), written " + std::to_string(result.written);
        return ok;
    });
    ASSERT_TRUE(stopped.exited);
    EXPECT_FALSE(stopped.ok);
    // written 1 is first.txt; marker.txt was held back and blocked/file.txt is the write that
    // crossed the limit.
    EXPECT_EQ(stopped.message, "write failed: blocked/file.txt (File too large), written 1");
    EXPECT_FALSE(fs::exists(dir / "out/marker.txt"));

    // Without the limit all three entries are written, marker.txt last.
    ASSERT_TRUE(ExtractZipEntries(archive, dir / "out", rules, result));
    EXPECT_EQ(result.written, 3u);
    EXPECT_EQ(tvn_test::ReadFileText(dir / "out/marker.txt"), "m");
}
