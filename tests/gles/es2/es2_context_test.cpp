// Every context of this program is a strict OpenGL ES 2.0 one, as Mesa gives when asked before
// the first context of the process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gles_harness.h"

namespace {

class Es2Environment : public testing::Environment {
public:
    void SetUp() override { setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1); }
};

const auto* const g_environment = testing::AddGlobalTestEnvironment(new Es2Environment);

// The other tests of this program take the context's version as they find it: without this
// one they would pass on ES 3 unnoticed.
TEST(Es2Context, TheBridgeRunsOnOpenGlEs20) {
    tvn_test::HeadlessBridge h;
    ASSERT_TRUE(h.Init(64, 64));
    EXPECT_EQ(h.bridge.gl_caps.major, 2);
    EXPECT_EQ(h.bridge.gl_version.rfind("OpenGL ES 2.0 ", 0), 0u) << h.bridge.gl_version;
}

}  // namespace
