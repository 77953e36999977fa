// The install script as a newcomer may first run it: as a user, on a machine without sudo.
#include <gtest/gtest.h>

#include "demo_run.h"

namespace fs = std::filesystem;

TEST(InstallScript, AsAUserWithoutSudoItSaysHowToRunItAndStops) {
    tvn_test::TempDir tmp;
    // The search path holds only an `id` that answers a user's number: no sudo, no apt-get.
    const fs::path id = tmp / "id";
    tvn_test::WriteFileText(id, "#!/bin/sh\necho 1000\n");
    fs::permissions(id, fs::perms::owner_all);
    const tvn_test::ProgramResult r = tvn_test::RunProgram(
        {"/bin/bash", TVN_SOURCE_DIR "/scripts/install-deps.sh"}, {{"PATH", tmp.str()}}, false, 60);
    EXPECT_NE(r.exit_code, 0) << tvn_test::Describe(r);
    EXPECT_EQ(r.output, "install-deps.sh installs system packages: run it as root, or install sudo first\n");
}
