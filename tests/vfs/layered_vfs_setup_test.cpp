/*
 * Tests of LayeredVfs::Initialize on a temporary tree: a read-only root "files" and a user root
 * that does not exist beforehand. They check the folders and synthetic /proc files a start
 * creates, that those files are rewritten on each start while doc/ is copied from the read-only
 * layer only on the first, that a copy error prints a warning without failing the start, that both
 * roots are made weakly canonical, and that bad roots yield false with a message instead of an
 * exception.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_support.h"
#include "vfs/layered_vfs.h"

namespace {

namespace fs = std::filesystem;
using tvn_test::ReadFileText;
using tvn_test::WriteFileText;

// Expected synthetic cpuinfo text, compared byte for byte against the file Initialize writes.
constexpr const char* kCpuInfo =
    "Processor\t: AArch64 Processor rev 0 (aarch64)\n"
    "processor\t: 0\n"
    "Features\t: fp asimd evtstrm aes pmull sha1 sha2 crc32\n"
    "Hardware\t: Qualcomm Technologies, Inc SM8550\n";

constexpr const char* kMemInfo =
    "MemTotal:        8388608 kB\n"
    "MemFree:         6291456 kB\n"
    "MemAvailable:    7340032 kB\n";

class LayeredVfsSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // base is canonicalised because Initialize stores canonical roots and the tests compare
        // paths exactly; ud is left uncreated so Initialize has to make it.
        base = fs::canonical(temp.path());
        ro = base / "files";
        ud = base / "home/user/userdata";
        fs::create_directories(ro);
    }

    // Initialises a fresh object the way every start does; returns the warnings printed.
    std::string Start(LayeredVfs& vfs) {
        std::string message;
        // Initialize prints its warnings to stderr; capturing them lets a test require that a
        // clean start prints nothing.
        testing::internal::CaptureStderr();
        bool ok = vfs.Initialize(ro, ud, message);
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ok) << message;
        return printed;
    }

    tvn_test::TempDir temp;
    fs::path base;
    fs::path ro;
    fs::path ud;
};

TEST_F(LayeredVfsSetupTest, CreatesTheUserLayerAndSyntheticFiles) {
    LayeredVfs vfs;
    EXPECT_EQ(Start(vfs), "");
    EXPECT_EQ(vfs.userdata_root, ud);
    EXPECT_EQ(vfs.proc_dir, ud / "_proc");
    for (const char* folder : {"cache", "_proc", "doc"}) EXPECT_TRUE(fs::is_directory(ud / folder)) << folder;
    EXPECT_EQ(ReadFileText(ud / "_proc/cpuinfo"), kCpuInfo);
    EXPECT_EQ(ReadFileText(ud / "_proc/meminfo"), kMemInfo);
    // 159 and 84 are the byte lengths of kCpuInfo and kMemInfo, so these checks show nothing
    // trails the expected text.
    EXPECT_EQ(fs::file_size(ud / "_proc/cpuinfo"), 159u);
    EXPECT_EQ(fs::file_size(ud / "_proc/meminfo"), 84u);
    EXPECT_EQ(vfs.ResolveRead("/proc/cpuinfo"), (ud / "_proc/cpuinfo").native());
    EXPECT_EQ(vfs.ResolveRead("/proc/meminfo"), (ud / "_proc/meminfo").native());
}

TEST_F(LayeredVfsSetupTest, RewritesSyntheticFilesAtEveryStart) {
    {
        LayeredVfs first;
        Start(first);
    }
    // A longer file in place of cpuinfo and a missing meminfo show that the second start truncates
    // the one and recreates the other.
    WriteFileText(ud / "_proc/cpuinfo", std::string(500, 'x'));
    fs::remove(ud / "_proc/meminfo");
    LayeredVfs second;
    Start(second);
    EXPECT_EQ(ReadFileText(ud / "_proc/cpuinfo"), kCpuInfo);
    EXPECT_EQ(ReadFileText(ud / "_proc/meminfo"), kMemInfo);
}

TEST_F(LayeredVfsSetupTest, SeedsDocOnlyOnce) {
    WriteFileText(ro / "doc/character.2.dat", "stock save");
    WriteFileText(ro / "doc/sub/extra.dat", "extra");
    {
        LayeredVfs first;
        EXPECT_EQ(Start(first), "");
    }
    EXPECT_EQ(ReadFileText(ud / "doc/character.2.dat"), "stock save");
    EXPECT_EQ(ReadFileText(ud / "doc/sub/extra.dat"), "extra");
    EXPECT_EQ(ReadFileText(ro / "doc/character.2.dat"), "stock save");

    // After the first seed, an edited save is kept, a deleted file stays deleted and a file newly
    // added to the read-only doc/ is not copied: the second start copies nothing into doc/.
    WriteFileText(ud / "doc/character.2.dat", "player progress");
    fs::remove(ud / "doc/sub/extra.dat");
    WriteFileText(ro / "doc/new.dat", "new");
    LayeredVfs second;
    EXPECT_EQ(Start(second), "");
    EXPECT_EQ(ReadFileText(ud / "doc/character.2.dat"), "player progress");
    EXPECT_FALSE(fs::exists(ud / "doc/sub/extra.dat"));
    EXPECT_FALSE(fs::exists(ud / "doc/new.dat"));
}

TEST_F(LayeredVfsSetupTest, SeedingFailureOnlyWarns) {
    fs::create_directories(ro / "doc");
    // A named pipe in doc/ makes the copy fail; the start still succeeds, prints a single line
    // beginning with the warning prefix, and leaves the doc/ folder in place.
    ASSERT_EQ(mkfifo((ro / "doc/pipe").c_str(), 0600), 0);
    LayeredVfs vfs;
    std::string printed = Start(vfs);
    EXPECT_EQ(printed.rfind("[VFS] Warning seeding doc/: ", 0), 0u) << printed;
    EXPECT_TRUE(printed.ends_with("\n"));
    EXPECT_TRUE(fs::is_directory(ud / "doc"));
}

TEST_F(LayeredVfsSetupTest, RootsAreWeaklyCanonical) {
    fs::create_directories(base / "real");
    fs::create_symlink(base / "real", base / "alias");
    LayeredVfs vfs;
    std::string message;
    // Both roots pass through a link, dot segments and a trailing slash; the stored roots are
    // under the link's target with those removed, and the user root is created there.
    ASSERT_TRUE(vfs.Initialize(base / "alias/./x/../files/", base / "alias/new/../ud/", message)) << message;
    EXPECT_EQ(vfs.readonly_root, base / "real/files");
    EXPECT_EQ(vfs.userdata_root, base / "real/ud");
    EXPECT_TRUE(fs::is_directory(base / "real/ud/_proc"));
    EXPECT_EQ(vfs.ResolveWrite("/storage/tvn/f"), (base / "real/ud/f").native());
}

TEST_F(LayeredVfsSetupTest, FailuresAreReportedNotThrown) {
    WriteFileText(base / "plain_file", "x");
    LayeredVfs vfs;
    std::string message;
    // A regular file in the user root's parent chain makes creating it fail, and the message names
    // that file.
    EXPECT_FALSE(vfs.Initialize(ro, base / "plain_file/userdata", message));
    EXPECT_NE(message.find("plain_file"), std::string::npos) << message;

    // A file where the doc/ folder belongs makes the folder step fail on a second call to the same
    // object.
    WriteFileText(ud / "doc", "a file where the saves folder belongs");
    message.clear();
    EXPECT_FALSE(vfs.Initialize(ro, ud, message));
    EXPECT_NE(message.find("doc"), std::string::npos) << message;

    message.clear();
    // An empty user root is refused with some message.
    EXPECT_FALSE(vfs.Initialize(ro, "", message));
    EXPECT_FALSE(message.empty());
}

}  // namespace
