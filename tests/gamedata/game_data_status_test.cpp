// Readiness, the five summaries, build identification with injected build values, file counts
// and the data-folder choice.
#include <gtest/gtest.h>

#include "gamedata/game_data_status.h"
#include "gamedata/supported_build.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using namespace gamedata_test;

namespace {

// The segment maps the file from offset 0, so a virtual address V sits at file offset V -
// kSegmentVaddr; kProbeVaddr therefore lands at offset 0x200.
constexpr uint64_t kSegmentVaddr = 0x10000;
constexpr uint64_t kProbeVaddr = 0x10200;
constexpr uint32_t kProbeWord = 0xD503201F;

// A little-endian ELF64 file with phdr_count program headers, the first a PT_LOAD that maps
// the whole file at kSegmentVaddr, and kProbeWord at kProbeVaddr.
std::vector<uint8_t> MakeElf(uint8_t elf_class = 2, uint16_t phdr_count = 1, size_t size = 0x400) {
    std::vector<uint8_t> b(size, 0);
    // Under the ELF standard, byte 4 picks the class (2 for 64-bit, 1 for 32-bit) and byte 5 = 1
    // marks little-endian, which the "32-bit ELF" case relies on.
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = elf_class, b[5] = 1;
    PutLe32(b, 32, 64);  // program-header table offset (64-bit, high half 0)
    // 56 is the ELF64 program-header entry size; the table starts right after the 64-byte header,
    // so a table of n headers ends at 64 + 56 n.
    PutLe16(b, 54, 56);
    PutLe16(b, 56, phdr_count);
    PutLe32(b, 64, 1);  // PT_LOAD
    // The first header's p_vaddr (offset 16) and p_filesz (offset 32) get only their low halves;
    // p_offset stays 0, so the segment covers the file from its first byte.
    PutLe32(b, 64 + 16, static_cast<uint32_t>(kSegmentVaddr));
    PutLe32(b, 64 + 32, static_cast<uint32_t>(size));
    PutLe32(b, kProbeVaddr - kSegmentVaddr, kProbeWord);
    return b;
}

// The build needs two probe words to match, the first at the segment's start, and a file of at
// least min_size bytes; the default 0x100 lies below MakeElf's 0x400 so size never decides unless
// a case asks.
SupportedBuild ProbeBuild(uint64_t vaddr = kProbeVaddr, uint32_t word = kProbeWord, uint64_t min_size = 0x100) {
    SupportedBuild build;
    build.probe_min_size = min_size;
    build.probe = {{kSegmentVaddr, 0x464C457F}, {vaddr, word}};  // the ELF magic is a word too
    return build;
}

// TearDown clears the injected build so that no test's SupportedBuild reaches a later test.
class WithBuild : public ::testing::Test {
protected:
    void TearDown() override { ResetSupportedBuildConfig(); }
};

}  // namespace

using BuildIdentification = WithBuild;

// With no build injected, neither the probe nor the digest check accepts a well-formed ELF, and an
// empty digest is not taken as stock.
TEST_F(BuildIdentification, ShippedRecordRecognisesNothing) {
    tvn_test::TempDir dir;
    WriteBytes(dir / "lib.so", MakeElf());
    EXPECT_FALSE(IsCompatibleTvn_14_0_1So(dir / "lib.so"));
    EXPECT_FALSE(IsStockDigest(ComputeFileSha256Hex(dir / "lib.so")));
    EXPECT_FALSE(IsStockDigest(""));
}

TEST_F(BuildIdentification, ProbeNegatives) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        SupportedBuild build;
    };
    // Forty bytes cannot hold the 64-byte ELF64 header; min_size 0 keeps the size rule out, so
    // only the short header can refuse it.
    std::vector<uint8_t> forty_bytes = MakeElf();
    forty_bytes.resize(40);
    std::vector<uint8_t> wrong_word = MakeElf();
    PutLe32(wrong_word, kProbeVaddr - kSegmentVaddr, 0x12345678);
    // Worked bounds: 65 headers need 64 + 65 * 56 = 3704 bytes, so the file is grown to 0x1000 to
    // keep the table inside it; kSegmentVaddr + 0x400 is one past the segment's last byte; a word
    // at offset 0x3FE ends at 0x402, past the 0x400-byte segment; 0x401 is one byte more than the
    // file.
    const Case cases[] = {
        {"40 bytes", forty_bytes, ProbeBuild(kProbeVaddr, kProbeWord, 0)},
        {"32-bit ELF", MakeElf(1), ProbeBuild()},
        {"65 program headers", MakeElf(2, 65, 0x1000), ProbeBuild()},
        {"no program header", MakeElf(2, 0), ProbeBuild()},
        {"word differs", wrong_word, ProbeBuild()},
        {"address outside every segment", MakeElf(), ProbeBuild(kSegmentVaddr + 0x400)},
        {"word straddles the segment end", MakeElf(), ProbeBuild(kSegmentVaddr + 0x3FE)},
        {"below the minimum size", MakeElf(), ProbeBuild(kProbeVaddr, kProbeWord, 0x401)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvn_test::TempDir dir;
        WriteBytes(dir / "lib.so", c.file);
        SetSupportedBuildConfig(c.build);
        EXPECT_FALSE(IsCompatibleTvn_14_0_1So(dir / "lib.so"));
    }
    // The same file and build accepted here show that each negative above fails for its own
    // reason, not for the fixture.
    tvn_test::TempDir dir;
    WriteBytes(dir / "lib.so", MakeElf());
    SetSupportedBuildConfig(ProbeBuild());
    EXPECT_TRUE(IsCompatibleTvn_14_0_1So(dir / "lib.so"));
    EXPECT_FALSE(IsCompatibleTvn_14_0_1So(dir / "missing.so"));
}

// These are the standard SHA-256 digests of "" and "abc", as lowercase hex; a file that cannot be
// read gives an empty string.
TEST(FileSha256, KnownDigestsAndMissingFile) {
    tvn_test::TempDir dir;
    tvn_test::WriteFileText(dir / "empty", "");
    tvn_test::WriteFileText(dir / "abc", "abc");
    EXPECT_EQ(ComputeFileSha256Hex(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ComputeFileSha256Hex(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(ComputeFileSha256Hex(dir / "missing"), "");
}

using GameDataStatusTest = WithBuild;

// Seven cases cover five summaries; a differing digest still counts as ready when the depot
// exists, while a missing depot or missing libraries does not.
TEST_F(GameDataStatusTest, FiveSummaries) {
    enum Lib { None, Stock, Compatible, Other };
    struct Case {
        Lib lib;
        bool depot;
        std::string summary;
        bool ready;
    };
    const Case cases[] = {
        {Stock, true, "Ready to play (TVN v14.0.1 \xC2\xB7 Mali (ETC1) \xC2\xB7 UI 960x640)", true},
        {Compatible, true, "Ready to play (TVN v14.0.1 modded \xC2\xB7 Mali (ETC1) \xC2\xB7 UI 960x640)", true},
        {Stock, false, "Libraries OK, but .depot folder was not found in Game Data path.", false},
        {Other, true, "Warning: libTorvane.so SHA-256 differs from v14.0.1 (@...).", true},
        {Compatible, false, "Warning: libTorvane.so SHA-256 differs from v14.0.1 (@...). Also missing .depot game data folder.", false},
        {None, true, "Missing ARM64 libraries: browse for Torvane APK and click Extract.", false},
        {None, false, "Setup required: select your Torvane APK to extract libraries and select dar.iz.oruvo.re_ziv data folder.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        tvn_test::TempDir root;
        PcConfig config;
        config.work_bins_dir = (root / "bins").string();
        config.readonly_files_dir = (root / "files").string();
        config.userdata_dir = (root / "user").string();
        if (c.lib != None) {
            fs::create_directories(root / "bins");
            WriteBytes(root / "bins/libTorvane.so", MakeElf(2, 1, c.lib == Other ? 0x500 : 0x400));
            tvn_test::WriteFileText(root / "bins/libc++_shared.so", "c");
            tvn_test::WriteFileText(root / "bins/libfmodex.so", "f");
        }
        if (c.depot) {
            tvn_test::WriteFileText(root / "files/.depot/vehicles/car.etc.dds", "");
            tvn_test::WriteFileText(root / "files/.depot/gui_assets/960x640/a.png", "");
        }
        SupportedBuild build = ProbeBuild();
        // Stock is told apart from Compatible only by the injected digest: both pass the probe,
        // but only Stock's digest equals stock_sha256.
        if (c.lib == Stock) build.stock_sha256 = ComputeFileSha256Hex(root / "bins/libTorvane.so");
        if (c.lib == Other) build.probe_min_size = 0x600;
        SetSupportedBuildConfig(build);
        GameDataStatus s = CheckGameDataStatus(config);
        std::string expected = c.summary;
        // The digest depends on the generated file, so '@' is replaced by its first 12 hex
        // characters taken from the result.
        if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, s.lib_sha256.substr(0, 12));
        EXPECT_EQ(s.summary, expected);
        EXPECT_EQ(s.Ready(), c.ready);
        EXPECT_EQ(s.lib_is_stock, c.lib == Stock);
        EXPECT_EQ(s.lib_is_compatible_patch, c.lib == Compatible);
        EXPECT_EQ(s.lib_sha256.size(), c.lib == None ? 0u : 64u);
        // With the .etc.dds file present the format is Etc1; without a depot the expectations show
        // the profile falling back to Atc.
        EXPECT_EQ(s.profile.gpu_format, c.depot ? DepotGpuFormat::Etc1 : DepotGpuFormat::Atc);
    }
}

// Only the required libraries are written here; the first check fails for want of libfmodex.so,
// the second passes once it exists.
TEST_F(GameDataStatusTest, OptionalLibraryAndMissingRequiredOne) {
    tvn_test::TempDir root;
    PcConfig config;
    config.work_bins_dir = root.str();
    tvn_test::WriteFileText(root / "libTorvane.so", "t");
    tvn_test::WriteFileText(root / "libc++_shared.so", "c");
    EXPECT_FALSE(CheckGameDataStatus(config).libs_ok);
    tvn_test::WriteFileText(root / "libfmodex.so", "f");
    EXPECT_TRUE(CheckGameDataStatus(config).libs_ok);  // libPellin.so is not needed
}

TEST(CountFiles, CountsSavesAndSkipsWhatCannotBeRead) {
    tvn_test::TempDir user;
    tvn_test::WriteFileText(user / "doc/profile/a.dat", "12345");
    tvn_test::WriteFileText(user / "doc/b.dat", "678");
    // Starting the totals at 9 shows they are replaced, not added to: 5 + 3 bytes give 8.
    uint64_t files = 9, bytes = 9;
    bool complete = false;
    EXPECT_TRUE(CountFilesInDir(user / "doc", files, bytes, &complete));
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(bytes, 8u);
    EXPECT_TRUE(complete);

    // A dangling link cannot be counted; the call still succeeds but reports the count as
    // incomplete, leaving files at 2.
    fs::create_symlink(user / "gone", user / "doc/0_dangling");
    EXPECT_TRUE(CountFilesInDir(user / "doc", files, bytes, &complete));
    EXPECT_EQ(files, 2u);
    EXPECT_FALSE(complete);

    tvn_test::WriteFileText(user / "file_doc", "x");
    // A path that is a file and not a folder fails and still resets the count to 0; the
    // completeness pointer is optional.
    EXPECT_FALSE(CountFilesInDir(user / "file_doc", files, bytes));
    EXPECT_EQ(files, 0u);
}

TEST(CountFiles, AnIncompleteCountMeansSavesMayExist) {
    tvn_test::TempDir user;
    fs::create_directories(user / "doc");
    fs::create_symlink(user / "gone", user / "doc/dangling");
    PcConfig config;
    config.userdata_dir = user.str();
    GameDataStatus s = CheckGameDataStatus(config);
    // No file was counted, yet has_saves is true because the count was incomplete.
    EXPECT_EQ(s.save_file_count, 0u);
    EXPECT_TRUE(s.has_saves);
}

TEST(NormalizeGameDataDir, AcceptsThreeFormsWithOrWithoutTrailingSeparators) {
    tvn_test::TempDir root;
    fs::create_directories(root / "pkg/files/.depot");
    fs::create_directories(root / "empty");
    const fs::path files = root / "pkg/files";
    struct Case {
        std::string chosen;
        bool ok;
        std::string message_start;
    };
    const Case cases[] = {
        {(root / "pkg").string(), true, "Valid TVN game data folder (normalized to files/)."},
        {(root / "pkg").string() + "//", true, "Valid TVN game data folder (normalized to files/)."},
        {files.string(), true, "Valid TVN game data folder (.depot found)."},
        {files.string() + "/", true, "Valid TVN game data folder (.depot found)."},
        {(files / ".depot").string(), true, "Valid TVN game data folder (normalized from .depot)."},
        {(files / ".depot").string() + "/", true, "Valid TVN game data folder (normalized from .depot)."},
        {(root / "empty").string(), false, "Selected folder does not contain a .depot subfolder."},
        {(root / "nowhere").string(), false, "Selected folder does not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // The output path starts as "untouched" so the failing cases can show it is left alone.
        fs::path normalised = "untouched";
        std::string message;
        EXPECT_EQ(NormalizeGameDataDir(c.chosen, normalised, message), c.ok);
        // rfind(prefix, 0) == 0 checks only that the message starts with the expected words.
        EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
        EXPECT_EQ(normalised, c.ok ? files : fs::path("untouched"));
    }
}
