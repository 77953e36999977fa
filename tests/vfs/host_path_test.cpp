/*
 * Table-driven tests of the host path helpers: folding dot segments out of a relative path, a
 * purely textual check that one canonical path lies under a root, the same check on real files
 * with links followed, and weak canonicalisation. Each table row pairs an input with its expected
 * result, and every loop prints the input on a failed expectation so the row can be found.
 */
#include "vfs/host_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// One row: the input, whether folding should succeed, and the folded text, which is compared only
// when folding succeeds.
struct FoldCase {
    std::string relative;
    bool ok;
    std::string folded;
};

TEST(HostPath, FoldRelativePathTable) {
    const std::vector<FoldCase> cases = {
        {"", true, ""},
        {"a", true, "a"},
        {"a/b/c.bin", true, "a/b/c.bin"},
        {"doc/../b", true, "b"},
        {"./a/./b", true, "a/b"},
        {"a//b", true, "a/b"},
        {"a/b/", true, "a/b/"},
        {"a/b/.", true, "a/b/"},
        {"a/b/..", true, "a/"},
        {"a/..", true, ""},
        {"cache/", true, "cache/"},
        {"a/../..", false, ""},
        {"..", false, ""},
        {"../etc/passwd", false, ""},
        {"a/../../a/x", false, ""},  // leaving and re-entering still climbs out
        {"...", true, "..."},
        {"..a/b", true, "..a/b"},
    };
    for (const auto& c : cases) {
        // Starting from "stale" proves the function overwrites out, above all on rows whose folded
        // result is empty; rows expected to fail leave out unchecked.
        std::string out = "stale";
        EXPECT_EQ(FoldRelativePath(c.relative, out), c.ok) << c.relative;
        if (c.ok) {
            EXPECT_EQ(out, c.folded) << c.relative;
        }
    }
}

struct InsideCase {
    std::string path;
    std::string root;
    bool inside;
};

// Matching is by whole segments, byte for byte: "userdata2", "userdat" and "userdata\x80" share
// the root's leading text yet lie outside, a case difference lies outside, a relative path or
// relative root is never inside, and the root "/" holds every absolute path.
TEST(HostPath, CanonicalPathLiesInsideComparesExactSegments) {
    const std::vector<InsideCase> cases = {
        {"/home/u/userdata", "/home/u/userdata", true},
        {"/home/u/userdata/", "/home/u/userdata", true},
        {"/home/u/userdata/x/y", "/home/u/userdata", true},
        {"/home/u/userdata/x", "/home/u/userdata/", true},
        {"/home/u/UserData/x", "/home/u/userdata", false},
        {"/home/u/userdata2/x", "/home/u/userdata", false},
        {"/home/u/userdata\x80/evil", "/home/u/userdata", false},
        {"/home/u", "/home/u/userdata", false},
        {"/home/u/userdat", "/home/u/userdata", false},
        {"home/u/userdata/x", "/home/u/userdata", false},
        {"/home/u/userdata/x", "home/u/userdata", false},
        {"", "/home/u/userdata", false},
        {"/anything", "/", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CanonicalPathLiesInside(c.path, c.root), c.inside) << c.path << " in " << c.root;
    }
}

// escape is a link inside the root that points outside it, so only a check that follows links
// refuses escape/file; sub/new/file shows that a tail which does not exist yet still counts as
// inside.
TEST(HostPath, HostPathLiesInsideResolvesDotsAndLinks) {
    tvn_test::TempDir temp;
    fs::path root = temp / "userdata";
    fs::create_directories(root / "sub");
    fs::create_directories(temp / "outside");
    fs::create_symlink(temp / "outside", root / "escape");

    EXPECT_TRUE(HostPathLiesInside(root / "sub/new/file", root));
    EXPECT_TRUE(HostPathLiesInside(root / "sub/../file", root));
    EXPECT_FALSE(HostPathLiesInside(root / "sub/../../outside/file", root));
    // missing does not exist, yet the ".." after it must still be counted against the real tree.
    EXPECT_FALSE(HostPathLiesInside(root / "missing/../../outside", root));
    EXPECT_FALSE(HostPathLiesInside(root / "escape/file", root));
    EXPECT_FALSE(HostPathLiesInside(temp / "userdata\x80" / "evil", root));
    EXPECT_FALSE(HostPathLiesInside(temp / "UserData/x", root));
    EXPECT_FALSE(HostPathLiesInside("", root));
}

// temp may itself sit under a link, so the expected value is canonicalised too; the trailing slash
// is dropped, while "/" stays "/".
TEST(HostPath, WeaklyCanonicalPathDropsTrailingSeparator) {
    tvn_test::TempDir temp;
    fs::path out;
    ASSERT_TRUE(WeaklyCanonicalPath(temp / "a/./b/../c/", out));
    EXPECT_EQ(out, fs::canonical(temp.path()) / "a/c");
    ASSERT_TRUE(WeaklyCanonicalPath("/", out));
    EXPECT_EQ(out, fs::path("/"));
}

}  // namespace
