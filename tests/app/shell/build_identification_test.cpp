/*
 * Checks how IdentifyGameBuild classifies the demo game library and checks GameBuildLabel's text
 * for each kind. With the shipped empty record the build is unknown. It is stock when the
 * configured digest equals the loaded library's sha256, and compatible when the digest differs but
 * every probe word sits at its address. Once one probe word is wrong, it is unknown again.
 */
#include <gtest/gtest.h>

#include "adjustments/demo_game_harness.h"

namespace {

using tvn_test::DemoGame;
using namespace tvn_test::demo_words;

TEST(BuildAdjustments, VerdictsFromDigestAndProbe) {
    DemoGame g;
    g.Load();
    const std::filesystem::path path = tvn_test::GuestLibPath("Torvane");
    EXPECT_EQ(IdentifyGameBuild(*g.game, path), GameBuildKind::Unknown);  // the shipped record is empty
    EXPECT_STREQ(GameBuildLabel(GameBuildKind::Unknown), "unknown");

    SupportedBuild stock;
    stock.stock_sha256 = g.game->sha256;
    SetSupportedBuildConfig(stock);
    EXPECT_EQ(IdentifyGameBuild(*g.game, path), GameBuildKind::Stock);
    EXPECT_STREQ(GameBuildLabel(GameBuildKind::Stock), "stock-14.0.1");

    // A different digest, but the probe's words sit at their addresses: a compatible build.
    SupportedBuild probe;
    // Sixty-four '0' characters do not match the library's digest, so only the probe can make the
    // build count.
    probe.stock_sha256 = std::string(64, '0');
    probe.probe_min_size = 1024;
    // Probe addresses are relative to the library, so the load bias is subtracted from the
    // symbol's runtime address.
    const uint64_t site = g.Address("DemoQualitySiteA") - g.game->bias;
    probe.probe = {{site, kMoveRegister}, {g.Address("DemoCompareSite") - g.game->bias, kCompare30}};
    SetSupportedBuildConfig(probe);
    EXPECT_EQ(IdentifyGameBuild(*g.game, path), GameBuildKind::Compatible);
    EXPECT_STREQ(GameBuildLabel(GameBuildKind::Compatible), "patched-14.0.1");

    // The address stays the same but the expected word changes, so this one mismatch is enough to
    // give Unknown.
    probe.probe[1].word = kCompare60;
    SetSupportedBuildConfig(probe);
    EXPECT_EQ(IdentifyGameBuild(*g.game, path), GameBuildKind::Unknown);
}

}  // namespace
