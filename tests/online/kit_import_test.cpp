// The publisher kit's two functions as the game library imports them: a guest library loaded
// after the registration binds its imports to the host and, from its initialiser, finds classes
// and calls their methods through the JNI tables.
#include <gtest/gtest.h>

#include <string>

#include "online_harness.h"

namespace {

using tvn_test::OnlineHarness;

// The fixture's record of what its initialiser found.
struct KitResults {
    uint64_t env;
    uint64_t info_class;
    uint64_t info_class_dotted;
    uint64_t stub_class;
    uint64_t stub_class_again;
    uint64_t null_name_class;
    uint64_t empty_name_class;
    int32_t api_level;
    int32_t running_on_tv;
    int64_t install_time;
    int32_t permissions_length;
    int32_t legacy_dir;
    int32_t stub_answer;
    int32_t initialised;
    char device_uid[64];
};

TEST(KitImports, TheGameLibrarysInitialiserReachesTheClassesThroughTheKit) {
    tvn_test::VerboseScope verbose(true);
    testing::internal::CaptureStderr();
    OnlineHarness h(false, {"online_natives"}, /*tv=*/true);
    const std::string err = testing::internal::GetCapturedStderr();
    const auto& r = *reinterpret_cast<const KitResults*>(h.Sym("kit_results"));
    ASSERT_EQ(r.initialised, 1);
    EXPECT_EQ(r.env, h.jvm.env);
    EXPECT_EQ(r.info_class, h.jvm.FindClassHandle("com/brackenfold/cirraneapi/util/GetInfo"));
    EXPECT_EQ(r.info_class_dotted, r.info_class);
    EXPECT_EQ(r.null_name_class, 0u);
    EXPECT_EQ(r.empty_name_class, 0u);
    EXPECT_EQ(r.api_level, 31);
    EXPECT_EQ(r.running_on_tv, 1);
    EXPECT_EQ(r.install_time, 1700000000000);
    EXPECT_EQ(r.permissions_length, 0);
    EXPECT_EQ(r.legacy_dir, 0x100);
    EXPECT_STREQ(r.device_uid, "vehaw-ljuxytj-9144");
    // A name nobody defined becomes an empty class, announced once; its methods answer zero.
    EXPECT_NE(r.stub_class, 0u);
    EXPECT_EQ(r.stub_class_again, r.stub_class);
    EXPECT_EQ(h.jvm.FindClassHandle("com/qz/pellin/NobodyDefinedThis"), r.stub_class);
    EXPECT_EQ(r.stub_answer, 7);
    const std::string line = "[OFFLINE] Auto-stubbing Pellin class: com/qz/pellin/NobodyDefinedThis\n";
    const size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "announced once: " << err;
}

}  // namespace
