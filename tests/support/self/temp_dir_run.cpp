// A test run whose death tests' children make temporary folders and die with them in place, in
// both styles of death test: forked, and the program started anew. temp_dir_test runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void DieInATempDir() {
    tvn_test::TempDir made;
    tvn_test::WriteFileText(made / "file", "x");
    std::fprintf(stderr, "made %s\n", made.str().c_str());
    std::abort();
}

// The folder the child made, which its death left in place.
void ExpectTheChildsFolderLeft() {
    std::string stderr_text;
    EXPECT_DEATH(DieInATempDir(), testing::Truly([&stderr_text](const std::string& text) {
                     stderr_text = text;
                     return true;
                 }));
    const size_t at = stderr_text.find("made ");
    ASSERT_NE(at, std::string::npos) << stderr_text;
    const std::string made = stderr_text.substr(at + 5, stderr_text.find('\n', at) - at - 5);
    EXPECT_TRUE(fs::is_regular_file(fs::path(made) / "file")) << made;
}

TEST(DeathTestChild, Forked) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ExpectTheChildsFolderLeft();
}

TEST(DeathTestChild, StartedAnew) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ExpectTheChildsFolderLeft();
}

}  // namespace
