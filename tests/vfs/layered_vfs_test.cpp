/*
 * Tests of LayeredVfs path resolution: a fixture builds a read-only layer at a package-style path
 * and a user layer with overlapping files, then checks how guest paths are stripped to
 * layer-relative form, which layer a read resolves to, how writes are kept in the user layer, how
 * directory listings combine the layers, how the APK and GUI tier fallbacks pick files, and what
 * an uninitialised object does. Table rows name a layer and a relative path, and Expected() turns
 * them into host strings, so no row spells out the temporary root.
 */
#include "vfs/layered_vfs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "vfs/host_path.h"

namespace {

namespace fs = std::filesystem;
using tvn_test::WriteFileText;
using namespace std::string_literals;

// The read-only layer sits where a user's copy of the package folder would, so that the
// APK fallback beside the package folder can be tested.
class LayeredVfsTest : public ::testing::Test {
public:
    // both.txt is in both layers with different text, only_ro and only_ud are in one layer each,
    // Case.txt tests case, lib/b and .depot/a.pak are read-only only, and outside.txt lies beside
    // both roots as a target escapes must not reach.
    void SetUp() override {
        base = fs::canonical(temp.path());
        fs::path ro = base / "ext/dar.iz.oruvo.re_ziv/files";
        fs::path ud = base / "userdata";
        WriteFileText(ro / "both.txt", "ro");
        WriteFileText(ro / "only_ro.txt", "ro");
        WriteFileText(ro / "Case.txt", "ro");
        WriteFileText(ro / "lib/b", "ro");
        WriteFileText(ro / ".depot/a.pak", "ro");
        WriteFileText(ud / "both.txt", "ud");
        WriteFileText(ud / "only_ud.txt", "ud");
        WriteFileText(ud / "cache/img/x.png", "ud");
        WriteFileText(base / "outside.txt", "outside");
        std::string message;
        ASSERT_TRUE(vfs.Initialize(ro, ud, message)) << message;
        // The roots are already canonical, so Initialize keeps them as given, which lets Join
        // build expected strings by plain concatenation.
        ASSERT_EQ(vfs.readonly_root, ro);
        ASSERT_EQ(vfs.userdata_root, ud);
    }

    std::string User(const std::string& relative) const { return Join(vfs.userdata_root, relative); }
    std::string ReadOnly(const std::string& relative) const { return Join(vfs.readonly_root, relative); }
    std::string Base(const std::string& relative) const { return Join(base, relative); }

    // Joins with a literal slash and no normalisation, so "lib/" keeps its trailing slash and ""
    // gives the root itself, as the resolver returns them.
    static std::string Join(const fs::path& root, const std::string& relative) {
        return relative.empty() ? root.native() : root.native() + "/" + relative;
    }

    tvn_test::TempDir temp;
    fs::path base;
    LayeredVfs vfs;
};

// Unchanged means the guest string is returned as it came; Refused means an empty result.
enum class Layer { User, ReadOnly, Unchanged, Refused };

struct ResolveCase {
    std::string guest;
    Layer layer;
    std::string relative;  // below the layer root
};

// Declared here because the tests use it before its definition at the end, which needs the fixture
// class.
std::string Expected(const LayeredVfsTest& t, const ResolveCase& c);

// Virtual paths are those under /storage/tvn, /storage/tvn_cache (mapped to cache/) or the
// package's folders under the Android-style prefixes, plus every relative path; backslashes and
// doubled separators are normalised but ".." is kept for later folding, prefixes match
// case-sensitively and only at a segment end, and text after an embedded NUL is ignored. On
// non-virtual paths relative must stay "untouched", and IsVirtualPath must agree with
// StripToRelative on each row.
TEST(LayeredVfsStrip, StripToRelativeTable) {
    struct Case {
        std::string guest;
        bool is_guest;
        std::string relative;
    };
    const std::vector<Case> cases = {
        {"\\storage\\tvn\\\\save//a.dat", true, "save/a.dat"},
        {"/storage/tvn", true, ""},
        {"/storage/tvn/", true, ""},
        {"/storage/tvnx", false, ""},
        {"/storage/tvn_cachex", false, ""},
        {"/storage/tvn_cache", true, "cache/"},
        {"/storage/tvn_cache/", true, "cache/"},
        {"/storage/tvn_cache/img/x.png", true, "cache/img/x.png"},
        {"/sdcard/Android/data/dar.iz.oruvo.re_ziv/files/a", true, "a"},
        {"/storage/emulated/0/Android/data/dar.iz.oruvo.re_ziv/files/a", true, "a"},
        {"/data/data/dar.iz.oruvo.re_ziv/files/a", true, "a"},
        {"/data/data/dar.iz.oruvo.re_ziv/lib/b", true, "lib/b"},
        {"/data/user/0/dar.iz.oruvo.re_ziv/files/a", true, "a"},
        {"/data/user/0/dar.iz.oruvo.re_ziv/shared_prefs/p.xml", true, "shared_prefs/p.xml"},
        {"/Data/data/dar.iz.oruvo.re_ziv/files/a", false, ""},
        {"/data/data/dar.iz.oruvo.re_ziv", false, ""},
        {"C:/x", false, ""},
        {"x:", false, ""},
        {"/etc/hosts", false, ""},
        {"", false, ""},
        {"a", true, "a"},
        {"doc/../b", true, "doc/../b"},
        {"/storage/tvn/a\0/../../x"s, true, "a"},
    };
    LayeredVfs vfs;
    for (const auto& c : cases) {
        std::string relative = "untouched";
        EXPECT_EQ(vfs.StripToRelative(c.guest, relative), c.is_guest) << c.guest;
        EXPECT_EQ(relative, c.is_guest ? c.relative : "untouched") << c.guest;
        EXPECT_EQ(vfs.IsVirtualPath(c.guest), c.is_guest) << c.guest;
    }
}

// Reads prefer the user layer, fall back to the read-only layer only when it alone has the path,
// and default to the user path when neither has it; case matters, so case.txt does not find
// Case.txt. Dots are folded before any check, so a climb above the layer root is refused and
// /etc/../proc is caught; /proc and /sys are refused except the two synthetic files, which map
// into _proc/, and other host paths pass unchanged.
TEST_F(LayeredVfsTest, ResolveReadTable) {
    const std::vector<ResolveCase> cases = {
        {"/storage/tvn/both.txt", Layer::User, "both.txt"},
        {"\\storage\\tvn\\\\only_ro.txt", Layer::ReadOnly, "only_ro.txt"},
        {"/storage/tvn//only_ud.txt", Layer::User, "only_ud.txt"},
        {"/storage/tvn/missing.txt", Layer::User, "missing.txt"},
        {"/storage/tvn", Layer::User, ""},
        {"/storage/tvn/", Layer::User, ""},
        {"/storage/tvn/lib/", Layer::ReadOnly, "lib/"},
        {"/storage/tvnx/both.txt", Layer::Unchanged, ""},
        {"/storage/tvn_cachex", Layer::Unchanged, ""},
        {"/storage/tvn_cache", Layer::User, "cache/"},
        {"/storage/tvn_cache/img/x.png", Layer::User, "cache/img/x.png"},
        {"/Storage/tvn/both.txt", Layer::Unchanged, ""},
        {"/storage/tvn/case.txt", Layer::User, "case.txt"},
        {"/storage/tvn/.depot/a.pak", Layer::ReadOnly, ".depot/a.pak"},
        {"/data/data/dar.iz.oruvo.re_ziv/files/both.txt", Layer::User, "both.txt"},
        {"/data/user/0/dar.iz.oruvo.re_ziv/lib/b", Layer::ReadOnly, "lib/b"},
        {"/sdcard/Android/data/dar.iz.oruvo.re_ziv/files/only_ro.txt", Layer::ReadOnly, "only_ro.txt"},
        {"/storage/emulated/0/Android/data/dar.iz.oruvo.re_ziv/files/only_ro.txt", Layer::ReadOnly, "only_ro.txt"},
        {"/Data/data/dar.iz.oruvo.re_ziv/files/a", Layer::Unchanged, ""},
        {"both.txt", Layer::User, "both.txt"},
        {"doc/../only_ro.txt", Layer::ReadOnly, "only_ro.txt"},
        {"./lib/./b", Layer::ReadOnly, "lib/b"},
        {"/storage/tvn/lib/../only_ro.txt", Layer::ReadOnly, "only_ro.txt"},
        {"/storage/tvn_cache/../only_ro.txt", Layer::ReadOnly, "only_ro.txt"},
        {"/storage/tvn/../../../etc/passwd", Layer::Refused, ""},
        {"/storage/tvn/lib/../../outside.txt", Layer::Refused, ""},
        {"/storage/tvn_cache/../../outside.txt", Layer::Refused, ""},
        {"/data/data/dar.iz.oruvo.re_ziv/files/../../../../etc/passwd", Layer::Refused, ""},
        {"../outside.txt", Layer::Refused, ""},
        {"/etc/hosts", Layer::Unchanged, ""},
        {"/proc/self/maps", Layer::Refused, ""},
        {"/proc", Layer::Refused, ""},
        {"/sys/devices/system/cpu/possible", Layer::Refused, ""},
        {"//sys//class", Layer::Refused, ""},
        {"/etc/../proc/self/status", Layer::Refused, ""},
        {"/proc/./cpuinfo", Layer::Refused, ""},
        {"/system/lib", Layer::Unchanged, ""},
        {"/procfs", Layer::Unchanged, ""},
        {"//etc\\hosts", Layer::Unchanged, ""},
        {"C:/x", Layer::Unchanged, ""},
        {"/proc/cpuinfo", Layer::User, "_proc/cpuinfo"},
        {"//proc//meminfo", Layer::User, "_proc/meminfo"},
        {"", Layer::Refused, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vfs.ResolveRead(c.guest), Expected(*this, c)) << c.guest;
    }
}

TEST_F(LayeredVfsTest, ResolveReadTakesOnlyUpToNul) {
    // The NUL ends the guest path, so the ".." segments after it never count: the read falls back
    // to the read-only copy while the write targets the user layer.
    const std::string guest = "/storage/tvn/only_ro.txt\0/../../../etc/passwd"s;
    EXPECT_EQ(vfs.ResolveRead(guest), ReadOnly("only_ro.txt"));
    EXPECT_EQ(vfs.ResolveWrite(guest), User("only_ro.txt"));
    EXPECT_EQ(vfs.ResolveRead("/etc/hosts\0x"s), std::string("/etc/hosts"));
}

// Without a user copy or a configured path, base.apk resolves to the user layer; once the file
// beside the package folder's parent exists it is returned; SetApkPath to a missing file leaves
// that in place, an existing one wins, and "Base.apk" is not matched.
TEST_F(LayeredVfsTest, ResolveReadOfTheApk) {
    const std::string guest = "/storage/tvn/base.apk";
    EXPECT_EQ(vfs.ResolveRead(guest), User("base.apk"));

    WriteFileText(Base("ext/TVN 14.0.1.apk"), "fallback");
    EXPECT_EQ(vfs.ResolveRead(guest), Base("ext/TVN 14.0.1.apk"));
    EXPECT_EQ(vfs.ResolveRead("\\storage\\tvn\\base.apk"), Base("ext/TVN 14.0.1.apk"));

    vfs.SetApkPath(base / "missing.apk");
    EXPECT_EQ(vfs.ResolveRead(guest), Base("ext/TVN 14.0.1.apk"));

    WriteFileText(base / "chosen.apk", "chosen");
    vfs.SetApkPath(base / "chosen.apk");
    EXPECT_EQ(vfs.ResolveRead(guest), Base("chosen.apk"));
    EXPECT_EQ(vfs.ResolveRead("/storage/tvn/Base.apk"), User("Base.apk"));
}

// With gui_tier 960x640, a file missing under a .depot/gui_assets or apk/res/gui_assets tier
// folder at the layer top is served from a tier that has it, in either layer, after dots and
// doubled slashes are folded; a tier folder itself, a file no tier has, a 1024x768 request or a
// gui_assets folder deeper down resolve normally.
TEST_F(LayeredVfsTest, GuiTierFallback) {
    WriteFileText(ReadOnly(".depot/gui_assets/480x320/a.png"), "480");
    WriteFileText(User("apk/res/gui_assets/2048x1536/b.png"), "2048");
    vfs.gui_tier = "960x640";
    const std::vector<ResolveCase> cases = {
        {".depot/gui_assets/2048x1536/a.png", Layer::ReadOnly, ".depot/gui_assets/480x320/a.png"},
        {"/storage/tvn/.depot/gui_assets/960x640/a.png", Layer::ReadOnly, ".depot/gui_assets/480x320/a.png"},
        {".depot/gui_assets/480x320/a.png", Layer::ReadOnly, ".depot/gui_assets/480x320/a.png"},
        {".depot/gui_assets/1024x768/a.png", Layer::User, ".depot/gui_assets/1024x768/a.png"},
        {".depot/gui_assets/960x640/", Layer::User, ".depot/gui_assets/960x640/"},
        {".depot/gui_assets/960x640/missing.png", Layer::User, ".depot/gui_assets/960x640/missing.png"},
        {"apk/res/gui_assets/480x320/b.png", Layer::User, "apk/res/gui_assets/2048x1536/b.png"},
        {"apk/res/gui_assets/960x640/../480x320/b.png", Layer::User, "apk/res/gui_assets/2048x1536/b.png"},
        {"apk/res/gui_assets//960x640/b.png", Layer::User, "apk/res/gui_assets/2048x1536/b.png"},
        {"x/.depot/gui_assets/960x640/a.png", Layer::User, "x/.depot/gui_assets/960x640/a.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vfs.ResolveRead(c.guest), Expected(*this, c)) << c.guest;
    }
}

// With no tier chosen the 2048x1536 copy wins over 480x320; choosing 480x320 makes that copy win
// instead.
TEST_F(LayeredVfsTest, GuiTierFallbackPrefersTheChosenTier) {
    WriteFileText(ReadOnly(".depot/gui_assets/2048x1536/a.png"), "2048");
    WriteFileText(ReadOnly(".depot/gui_assets/480x320/a.png"), "480");
    const std::string guest = ".depot/gui_assets/960x640/a.png";
    EXPECT_EQ(vfs.ResolveRead(guest), ReadOnly(".depot/gui_assets/2048x1536/a.png"));
    vfs.gui_tier = "480x320";
    EXPECT_EQ(vfs.ResolveRead(guest), ReadOnly(".depot/gui_assets/480x320/a.png"));
    // The user layer's copy of a tier wins over the read-only layer's copy of that tier.
    WriteFileText(User(".depot/gui_assets/480x320/a.png"), "user");
    EXPECT_EQ(vfs.ResolveRead(guest), User(".depot/gui_assets/480x320/a.png"));
}

// Writes land only in the user layer: virtual paths and read-only-root paths map into it, host
// paths already in the user root pass unchanged, and everything else, case variants and siblings
// of the user root and ".." escapes included, is refused. Each non-empty result is checked to lie
// inside the user root, and the closing checks show refused rows created no folders.
TEST_F(LayeredVfsTest, ResolveWriteTable) {
    fs::path ud = vfs.userdata_root;
    fs::path ro = vfs.readonly_root;
    std::string upper_ud = ud.native();
    // Replaces the last 8 bytes, "userdata", with "UserData", giving a root that differs only by
    // case.
    upper_ud.replace(upper_ud.size() - 8, 8, "UserData");
    const std::vector<ResolveCase> cases = {
        {"/storage/tvn/a/b/c.bin", Layer::User, "a/b/c.bin"},
        {"/storage/tvn/only_ro.txt", Layer::User, "only_ro.txt"},
        {"\\storage\\tvn\\\\save//x.dat", Layer::User, "save/x.dat"},
        {"/storage/tvn_cache/img/y.png", Layer::User, "cache/img/y.png"},
        {"/data/data/dar.iz.oruvo.re_ziv/shared_prefs/p.xml", Layer::User, "shared_prefs/p.xml"},
        {"/data/user/0/dar.iz.oruvo.re_ziv/files/f", Layer::User, "f"},
        {"rel/f", Layer::User, "rel/f"},
        {"/storage/tvn/a/./b/../c", Layer::User, "a/c"},
        {"/storage/tvn/newdir/", Layer::User, "newdir/"},
        {"/storage/tvn", Layer::User, ""},
        {"/storage/tvn/../../x", Layer::Refused, ""},
        {"/storage/tvn/a/../../x", Layer::Refused, ""},
        {"/storage/tvn_cache/../../x", Layer::Refused, ""},
        {"../x", Layer::Refused, ""},
        {"/storage/tvnx/f", Layer::Refused, ""},
        {"/Storage/tvn/f", Layer::Refused, ""},
        {"/etc/passwd", Layer::Refused, ""},
        {"C:/x", Layer::Refused, ""},
        {"", Layer::Refused, ""},
        {ud.native() + "/h/file", Layer::Unchanged, ""},
        {ud.native() + "//h2/file", Layer::Unchanged, ""},
        {ro.native() + "/only_ro.txt", Layer::User, "only_ro.txt"},
        {ro.native() + "/sub/new.txt", Layer::User, "sub/new.txt"},
        {ro.native() + "/sub/../lib/c", Layer::User, "lib/c"},
        {upper_ud + "/x", Layer::Refused, ""},
        {ud.native() + "2/x", Layer::Refused, ""},
        {ud.native() + "\x80/evil", Layer::Refused, ""},
        {ud.native() + "/../outside.txt", Layer::Refused, ""},
        {ud.native() + "/x/../../outside.txt", Layer::Refused, ""},
        {ro.native() + "/../../../outside.txt", Layer::Refused, ""},
        {(base / "outside.txt").native(), Layer::Refused, ""},
    };
    for (const auto& c : cases) {
        std::string resolved = vfs.ResolveWrite(c.guest);
        EXPECT_EQ(resolved, Expected(*this, c)) << c.guest;
        if (!resolved.empty()) {
            EXPECT_TRUE(HostPathLiesInside(resolved, vfs.userdata_root)) << c.guest;
        }
    }
    EXPECT_FALSE(fs::exists(ro / "sub"));
    EXPECT_FALSE(fs::exists(base / "UserData"));
    EXPECT_FALSE(fs::exists(base / "userdata2"));
}

TEST_F(LayeredVfsTest, ResolveWriteCreatesParentFolders) {
    // ResolveWrite creates the target's parent folders but not the target itself, whether the path
    // is virtual, under the read-only root or already in the user root.
    EXPECT_EQ(vfs.ResolveWrite("/storage/tvn/a/b/c.bin"), User("a/b/c.bin"));
    EXPECT_TRUE(fs::is_directory(User("a/b")));
    EXPECT_FALSE(fs::exists(User("a/b/c.bin")));

    EXPECT_EQ(vfs.ResolveWrite(vfs.readonly_root.native() + "/deep/er/f"), User("deep/er/f"));
    EXPECT_TRUE(fs::is_directory(User("deep/er")));

    EXPECT_EQ(vfs.ResolveWrite(vfs.userdata_root.native() + "/host/made/f"), User("host/made/f"));
    EXPECT_TRUE(fs::is_directory(User("host/made")));

    // A folder named with a trailing slash is the target itself, not a parent.
    EXPECT_EQ(vfs.ResolveWrite("/storage/tvn/newdir/"), User("newdir/"));
    EXPECT_FALSE(fs::exists(User("newdir")));

    // Refused paths create nothing.
    EXPECT_TRUE(vfs.ResolveWrite("/storage/tvn/z/../../escaped/f").empty());
    EXPECT_FALSE(fs::exists(base / "escaped"));
}

// A link inside the user layer pointing elsewhere makes writes through it refused, by virtual and
// by host path alike, and nothing appears at the link's target.
TEST_F(LayeredVfsTest, ResolveWriteRefusesLinksOutOfTheUserLayer) {
    fs::create_directories(base / "elsewhere");
    fs::create_symlink(base / "elsewhere", User("link"));
    EXPECT_TRUE(vfs.ResolveWrite("/storage/tvn/link/f").empty());
    EXPECT_TRUE(vfs.ResolveWrite(User("link/g")).empty());
    EXPECT_FALSE(fs::exists(base / "elsewhere/f"));
}

// "new" does not exist yet: the ".." after it must not hide the link behind it, which the
// host would follow once "new" had been made.
TEST_F(LayeredVfsTest, HostWriteCannotClimbPastAFolderItWouldMake) {
    // escape links to base, above the user root; either refusal or a result truly inside the user
    // root passes, provided nothing reached base/planted, while ".." over a missing folder with no
    // link behind it is still accepted.
    fs::create_directory_symlink(base, User("escape"));
    std::string resolved = vfs.ResolveWrite(User("new/../escape/planted/f"));
    EXPECT_TRUE(resolved.empty() || HostPathLiesInside(resolved, vfs.userdata_root)) << resolved;
    EXPECT_FALSE(fs::exists(base / "planted"));
    EXPECT_EQ(vfs.ResolveWrite(User("new/../kept/f")), User("kept/f"));
}

TEST_F(LayeredVfsTest, ResolveReadDirs) {
    using Dirs = std::vector<std::string>;
    // Listing gives the user folder then the read-only folder, only where each is a directory; a
    // file, a missing path, an escape, a non-virtual miss or /proc and /sys give none, and a host
    // directory outside passes through.
    EXPECT_EQ(vfs.ResolveReadDirs("/storage/tvn"), (Dirs{User(""), ReadOnly("")}));
    EXPECT_EQ(vfs.ResolveReadDirs("/storage/tvn/lib"), (Dirs{ReadOnly("lib")}));
    EXPECT_EQ(vfs.ResolveReadDirs("/storage/tvn_cache/img/"), (Dirs{User("cache/img/")}));
    EXPECT_EQ(vfs.ResolveReadDirs("doc"), (Dirs{User("doc")}));
    EXPECT_EQ(vfs.ResolveReadDirs("/storage/tvn/nothing"), Dirs{});
    EXPECT_EQ(vfs.ResolveReadDirs("/storage/tvn/both.txt"), Dirs{});
    EXPECT_EQ(vfs.ResolveReadDirs("/storage/tvn/../.."), Dirs{});
    EXPECT_EQ(vfs.ResolveReadDirs(base.native()), (Dirs{base.native()}));
    EXPECT_EQ(vfs.ResolveReadDirs("/storage/tvnx"), Dirs{});
    EXPECT_EQ(vfs.ResolveReadDirs(""), Dirs{});
    EXPECT_EQ(vfs.ResolveReadDirs("/proc"), Dirs{});  // the host's own, hidden
    EXPECT_EQ(vfs.ResolveReadDirs("/sys/devices/system/cpu"), Dirs{});

    fs::create_directories(User("lib"));
    // Once the user layer gains lib too, it is listed before the read-only copy.
    EXPECT_EQ(vfs.ResolveReadDirs("/storage/tvn/lib"), (Dirs{User("lib"), ReadOnly("lib")}));
}

// With both roots the same folder, the root is listed once instead of twice.
TEST(LayeredVfsSameFolder, ResolveReadDirsListsOneFolderOnce) {
    tvn_test::TempDir temp;
    LayeredVfs vfs;
    std::string message;
    ASSERT_TRUE(vfs.Initialize(temp.path(), temp.path(), message)) << message;
    EXPECT_EQ(vfs.ResolveReadDirs("/storage/tvn").size(), 1u);
}

// Before Initialize every write is refused, virtual or host, and quality and gui_tier hold their
// defaults of 3 and empty.
TEST(LayeredVfsUninitialised, RefusesEveryWrite) {
    LayeredVfs vfs;
    EXPECT_TRUE(vfs.ResolveWrite("/storage/tvn/a").empty());
    EXPECT_TRUE(vfs.ResolveWrite("/tmp/a").empty());
    EXPECT_EQ(vfs.quality, 3);
    EXPECT_TRUE(vfs.gui_tier.empty());
}

// Turns a row's layer and relative path into the exact string ResolveRead or ResolveWrite should
// return.
std::string Expected(const LayeredVfsTest& t, const ResolveCase& c) {
    switch (c.layer) {
        case Layer::User: return LayeredVfsTest::Join(t.vfs.userdata_root, c.relative);
        case Layer::ReadOnly: return LayeredVfsTest::Join(t.vfs.readonly_root, c.relative);
        case Layer::Unchanged: return c.guest;
        case Layer::Refused: return {};
    }
    // Reached only for a value outside the enum; it keeps the function from ending without a
    // return.
    return {};
}

}  // namespace
