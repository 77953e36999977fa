// Start-up removal of what killed replacing writes left behind.
#include "gamedata/leftover_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using tvn_test::WriteFileText;

TEST(LeftoverFiles, OnlyTempFilesOfEndedProcessesGo) {
    tvn_test::TempDir dir;
    const std::string ended = std::to_string(gamedata_test::EndedProcessId());
    const std::string ours = std::to_string(getpid());
    PcConfig config;
    config.userdata_dir = (dir / "user").string();
    config.work_bins_dir = (dir / "bins").string();
    const fs::path settings = dir / "install/tvn_pc.ini";
    struct File {
        fs::path path;
        bool stays;
    };
    const File files[] = {
        {settings, true},
        {dir / ("install/tvn_pc.ini.tmp." + ended + ".0"), false},
        {dir / ("install/tvn_pc.ini.tmp." + ours + ".1"), true},  // a write of this process
        {dir / "install/tvn_pc.ini.tmp.1.2", true},                // process 1 runs
        {dir / ("install/notes.tmp." + ended), true},              // not a name the writes give
        {dir / ("install/.tmp." + ended + ".3"), true},
        {dir / ("bins/libTorvane.so.tmp." + ended + ".4"), false},
        {dir / "bins/libTorvane.so", true},
        {dir / ("user/doc/sub/character.2.dat.tmp." + ended + ".5"), false},
        {dir / "user/doc/sub/character.2.dat", true},
        {dir / ("user/other/x.tmp." + ended + ".6"), true},  // outside the folders of those writes
    };
    for (const File& f : files) WriteFileText(f.path, "x");
    RemoveLeftoverTempFiles(settings, config);
    for (const File& f : files) EXPECT_EQ(fs::exists(f.path), f.stays) << f.path;
}
