/*
 * Checks that verbose logging starts off and then reports each value the switch sets.
 */
#include "settings/verbose.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingsVerbose, OffAtStartThenFollowsTheSwitch) {
    EXPECT_FALSE(IsVerboseLogging());
    SetVerboseLogging(true);
    EXPECT_TRUE(IsVerboseLogging());
    SetVerboseLogging(false);
    EXPECT_FALSE(IsVerboseLogging());
}

}  // namespace
