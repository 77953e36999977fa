// The font factory, font files read into memory and their recognition, and face creation.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "dwrite_test_fonts.h"
#include "test_support.h"

using namespace dwrite_test;

namespace {

// Sentinel pointers that are compared against but never dereferenced: a failing call must leave
// its output holding exactly this value.
IDWriteFontFile* const kUntouchedFile = reinterpret_cast<IDWriteFontFile*>(0x1234);
IDWriteFontFace* const kUntouchedFace = reinterpret_cast<IDWriteFontFace*>(0x5678);

// The UTF-8 path is converted to wide text, and no last-write time is passed, so every call below
// differs only in the path.
HRESULT CreateFile(const std::string& utf8_path, IDWriteFontFile** out) {
    return Factory()->CreateFontFileReference(Utf8ToWideLocal(utf8_path.c_str()).c_str(), nullptr, out);
}

// Returns a string of size bytes, zero apart from head copied to the front; callers keep head no
// longer than size. For example, Bytes({'O','T','T','O'}, 12) is those four letters followed by
// eight zero bytes.
std::string Bytes(std::initializer_list<unsigned char> head, size_t size) {
    std::string bytes(size, '\0');
    std::copy(head.begin(), head.end(), bytes.begin());
    return bytes;
}

// An implementation of the file interface that the factory did not make.
class ForeignFile : public IDWriteFontFile {
public:
    // The object lives on the stack, so Release reports zero and destroys nothing.
    ULONG Release() override { return 0; }
    // Analyze reports success and writes nothing, so when CreateFontFace refuses this object the
    // refusal cannot come from a failing Analyze.
    HRESULT Analyze(BOOL*, DWRITE_FONT_FILE_TYPE*, DWRITE_FONT_FACE_TYPE*, UINT32*) override { return S_OK; }
};

TEST(DWriteFactory, OneProcessWideFactoryThatReleaseKeeps) {
    EXPECT_EQ(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, nullptr, nullptr), E_FAIL);
    IDWriteFactory* first = nullptr;
    IDWriteFactory* second = nullptr;
    ASSERT_EQ(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, nullptr, &first), S_OK);
    EXPECT_EQ(first->Release(), 0u);
    // The second call passes a different type value and a non-null second argument, yet it returns
    // the same object. The Release above, which returned 0, therefore did not destroy the factory.
    ASSERT_EQ(DWriteCreateFactory(1, &first, &second), S_OK);
    EXPECT_EQ(first, second);
    // The factory still creates files and faces after that Release.
    EXPECT_NE(OpenFace(TestFontPath()), nullptr);
}

TEST(DWriteFontFile, UnreadableFilesFailAndLeaveTheOutputAlone) {
    tvn_test::TempDir dir;
    tvn_test::WriteFileText(dir / "empty.ttf", "");
    IDWriteFontFile* file = kUntouchedFile;
    EXPECT_EQ(Factory()->CreateFontFileReference(nullptr, nullptr, &file), E_FAIL);
    EXPECT_EQ(Factory()->CreateFontFileReference(L"x.ttf", nullptr, nullptr), E_FAIL);
    // A missing file, an empty file and a folder each fail, and none of them writes to file.
    for (const std::string& path : {(dir / "missing.ttf").string(), (dir / "empty.ttf").string(), dir.str()}) {
        EXPECT_EQ(CreateFile(path, &file), E_FAIL) << path;
    }
    EXPECT_EQ(file, kUntouchedFile);
}

TEST(DWriteFontFile, ReadsAPathGivenAsWideText) {
    tvn_test::TempDir dir;
    std::filesystem::path copy = dir / "r\xC3\xA9glage \xE5\xAD\x97.ttf";
    std::filesystem::copy_file(TestFontPath(), copy);
    Owned<IDWriteFontFile> file = OpenFile(copy);
    ASSERT_NE(file, nullptr);
    std::filesystem::remove(copy);  // the bytes are already in memory
    IDWriteFontFile* files[] = {file.get()};
    IDWriteFontFace* face = nullptr;
    // The face is built after the file on disk was removed, so the reference must already hold the
    // whole file.
    ASSERT_EQ(Factory()->CreateFontFace(0, 1, files, 0, 0, &face), S_OK);
    face->Release();
}

TEST(DWriteFontFile, AnalyzeRecognisesTheFirstFourBytes) {
    struct Case {
        std::string bytes;
        BOOL supported;
        DWRITE_FONT_FILE_TYPE type;
    };
    // Each file is at least twelve bytes so that Analyze gets past its length check. Only the
    // first four bytes differ between cases, and even the unsupported ones still report the
    // TrueType type and one face.
    const Case cases[] = {
        {Bytes({0x00, 0x01, 0x00, 0x00}, 12), TRUE, DWRITE_FONT_FILE_TYPE_TRUETYPE},
        {Bytes({'t', 'r', 'u', 'e'}, 12), TRUE, DWRITE_FONT_FILE_TYPE_TRUETYPE},
        {Bytes({'O', 'T', 'T', 'O'}, 12), TRUE, DWRITE_FONT_FILE_TYPE_CFF},
        {Bytes({'t', 't', 'c', 'f'}, 40), TRUE, DWRITE_FONT_FILE_TYPE_TRUETYPE_COLLECTION},
        {Bytes({'w', 'O', 'F', 'F'}, 12), FALSE, DWRITE_FONT_FILE_TYPE_TRUETYPE},
        {Bytes({0x00, 0x01, 0x00, 0x01}, 12), FALSE, DWRITE_FONT_FILE_TYPE_TRUETYPE},
    };
    tvn_test::TempDir dir;
    for (const Case& c : cases) {
        tvn_test::WriteFileText(dir / "font.bin", c.bytes);
        Owned<IDWriteFontFile> file = OpenFile(dir / "font.bin");
        ASSERT_NE(file, nullptr);
        // Out-of-range starting values show that Analyze writes every output it is given.
        BOOL supported = 7;
        DWRITE_FONT_FILE_TYPE file_type = 99;
        DWRITE_FONT_FACE_TYPE face_type = 99;
        UINT32 faces = 99;
        ASSERT_EQ(file->Analyze(&supported, &file_type, &face_type, &faces), S_OK) << c.bytes.substr(0, 4);
        EXPECT_EQ(supported, c.supported) << c.bytes.substr(0, 4);
        EXPECT_EQ(file_type, c.type) << c.bytes.substr(0, 4);
        // The face type is expected to equal the file type in every case, the unsupported ones
        // included.
        EXPECT_EQ(face_type, c.type);
        EXPECT_EQ(faces, 1u);
        // Analyze accepts null for every output.
        EXPECT_EQ(file->Analyze(nullptr, nullptr, nullptr, nullptr), S_OK);
    }
}

TEST(DWriteFontFile, AnalyzeFailsBelowTwelveBytes) {
    tvn_test::TempDir dir;
    // This is one byte short of the twelve the cases above use.
    tvn_test::WriteFileText(dir / "short.otf", Bytes({'O', 'T', 'T', 'O'}, 11));
    Owned<IDWriteFontFile> file = OpenFile(dir / "short.otf");
    ASSERT_NE(file, nullptr);
    BOOL supported = 7;
    EXPECT_EQ(file->Analyze(&supported, nullptr, nullptr, nullptr), E_FAIL);
    // On failure supported keeps its sentinel value 7.
    EXPECT_EQ(supported, 7);
}

TEST(DWriteFontFile, TheTestFontIsTrueType) {
    Owned<IDWriteFontFile> file = OpenFile(TestFontPath());
    ASSERT_NE(file, nullptr);
    BOOL supported = FALSE;
    DWRITE_FONT_FILE_TYPE type = 0;
    ASSERT_EQ(file->Analyze(&supported, &type, nullptr, nullptr), S_OK);
    EXPECT_EQ(supported, TRUE);
    EXPECT_EQ(type, DWRITE_FONT_FILE_TYPE_TRUETYPE);
}

// The committed font must be what the script writes today.
TEST(DWriteFontFile, TheCommittedTestFontMatchesItsScript) {
    tvn_test::TempDir dir;
    // The font lives in tests/platform/data, so going up three folders reaches the source root,
    // which holds scripts/.
    std::filesystem::path script = TestFontPath().parent_path() / "../../../scripts/make-test-font.py";
    // The single quotes keep paths with spaces whole, and 2>&1 sends the script's errors to the
    // same stream as its output.
    std::string command = "python3 '" + script.string() + "' '" + (dir / "font.ttf").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    // A shell exit status of 127 means the command was not found, so the test is skipped instead
    // of failed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(tvn_test::ReadFileText(dir / "font.ttf"), tvn_test::ReadFileText(TestFontPath()));
}

TEST(DWriteFontFace, CreationRefusesMissingArgumentsAndNonFonts) {
    Owned<IDWriteFontFile> font = OpenFile(TestFontPath());
    tvn_test::TempDir dir;
    // Analyze accepts this file by its first four bytes, but nothing after them is a font, so
    // CreateFontFace must look past the tag.
    tvn_test::WriteFileText(dir / "fake.otf", Bytes({'O', 'T', 'T', 'O'}, 64));
    Owned<IDWriteFontFile> fake = OpenFile(dir / "fake.otf");
    ASSERT_NE(fake, nullptr);
    ForeignFile foreign;
    IDWriteFontFile* good[] = {font.get()};
    IDWriteFontFile* null_first[] = {nullptr, font.get()};
    IDWriteFontFile* not_a_font[] = {fake.get()};
    IDWriteFontFile* not_ours[] = {&foreign};

    IDWriteFontFace* face = kUntouchedFace;
    // The file count is zero even though the array holds a font.
    EXPECT_EQ(Factory()->CreateFontFace(0, 0, good, 0, 0, &face), E_FAIL);
    EXPECT_EQ(Factory()->CreateFontFace(0, 1, nullptr, 0, 0, &face), E_FAIL);
    // The count is two, and the first entry is null.
    EXPECT_EQ(Factory()->CreateFontFace(0, 2, null_first, 0, 0, &face), E_FAIL);
    EXPECT_EQ(Factory()->CreateFontFace(0, 1, good, 0, 0, nullptr), E_FAIL);
    EXPECT_EQ(Factory()->CreateFontFace(0, 1, not_a_font, 0, 0, &face), E_FAIL);
    EXPECT_EQ(Factory()->CreateFontFace(0, 1, not_ours, 0, 0, &face), E_FAIL);
    // No failed call wrote to face.
    EXPECT_EQ(face, kUntouchedFace);
}

TEST(DWriteFontFace, OpensTheFirstFaceOfACollection) {
    // A collection of one: DejaVu Sans behind a "ttcf" header.
    std::string font = tvn_test::ReadFileText(DejaVuSansPath());
    std::string ttc = "ttcf";
    // The tag plus these twelve bytes make a 16-byte header, which is why every table offset below
    // moves by 16.
    ttc += std::string("\x00\x01\x00\x00\x00\x00\x00\x01\x00\x00\x00\x10", 12);
    std::string shifted = font;
    // Table offsets in the directory are from the start of the whole file: move them by 16.
    const auto table_count = (static_cast<unsigned char>(font[4]) << 8) | static_cast<unsigned char>(font[5]);
    for (int i = 0; i < table_count; ++i) {
        // Table records start after the 12-byte offset table and are 16 bytes each, with the
        // offset field 8 bytes in: table 0 is read at byte 20, table 1 at byte 36.
        size_t at = 12 + 16 * i + 8;
        uint32_t offset = 0;
        for (int b = 0; b < 4; ++b) offset = (offset << 8) | static_cast<unsigned char>(font[at + b]);
        offset += 16;
        // Writes the offset back big-endian, lowest byte last: an offset of 0x1AC becomes 0x1BC,
        // stored as 00 00 01 BC.
        for (int b = 3; b >= 0; --b, offset >>= 8) shifted[at + b] = static_cast<char>(offset & 0xFF);
    }
    tvn_test::TempDir dir;
    tvn_test::WriteFileText(dir / "one.ttc", ttc + shifted);
    Owned<IDWriteFontFile> file = OpenFile(dir / "one.ttc");
    ASSERT_NE(file, nullptr);
    DWRITE_FONT_FILE_TYPE type = 0;
    ASSERT_EQ(file->Analyze(nullptr, &type, nullptr, nullptr), S_OK);
    EXPECT_EQ(type, DWRITE_FONT_FILE_TYPE_TRUETYPE_COLLECTION);
    // OpenFace asks for a plain TrueType face at index 0, and gets the first face of the
    // collection.
    Owned<IDWriteFontFace> face = OpenFace(dir / "one.ttc");
    ASSERT_NE(face, nullptr);
    DWRITE_FONT_METRICS metrics{};
    ASSERT_EQ(face->GetMetrics(&metrics), S_OK);
    // DejaVu Sans uses 2048 units per em, so this value proves that the real font behind the
    // header was read.
    EXPECT_EQ(metrics.designUnitsPerEm, 2048);
}

}  // namespace
