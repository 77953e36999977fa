// Temporary folders: what a test run makes is gone once it ends, what its death tests' children
// left included.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(TempDir, ARunLeavesNothingWhereItsDeathTestsChildrenDied) {
    tvn_test::TempDir tmp;
    fs::create_directory(tmp / "temp");
    // A run of its own, with a temporary folder of ours rather than in this run's folder.
    const std::string command = "env -u TVN_TEST_RUN_DIR TMPDIR='" + (tmp / "temp").string() + "' '" TVN_TEMP_DIR_RUN
                                "' >'" + (tmp / "out").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << tvn_test::ReadFileText(tmp / "out");
    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(tmp / "temp")) left.push_back(e.path());
    EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
