/*
 * Checks that the shipped supported-build record has an empty hash, probe and patch list, and that
 * SetSupportedBuildConfig replaces what SupportedBuildConfig returns until
 * ResetSupportedBuildConfig.
 */
#include "gamedata/supported_build.h"

#include <gtest/gtest.h>

TEST(SupportedBuild, ShipsEmptySoThatNoBuildIsRecognised) {
    const SupportedBuild& shipped = SupportedBuildConfig();
    EXPECT_TRUE(shipped.stock_sha256.empty());
    EXPECT_TRUE(shipped.probe.empty());
    EXPECT_TRUE(shipped.patches.empty());
}

TEST(SupportedBuild, OverrideReplacesTheRecordUntilReset) {
    SupportedBuild build;
    build.stock_sha256 = std::string(64, 'a');
    build.probe = {{0x1000, 0xd503201f}};
    SetSupportedBuildConfig(build);
    EXPECT_EQ(SupportedBuildConfig().stock_sha256, build.stock_sha256);
    ASSERT_EQ(SupportedBuildConfig().probe.size(), 1u);
    EXPECT_EQ(SupportedBuildConfig().probe[0].word, 0xd503201fu);
    // Reset brings back the shipped record with its empty hash.
    ResetSupportedBuildConfig();
    EXPECT_TRUE(SupportedBuildConfig().stock_sha256.empty());
}
