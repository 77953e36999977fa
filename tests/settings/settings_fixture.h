#pragma once
// A temporary installation for the settings tests: the executable's folder is two levels
// inside a fresh temporary folder, so that no search leaves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "settings/config.h"
#include "settings/default_paths.h"
#include "test_support.h"

class SettingsFixture : public ::testing::Test {
protected:
    SettingsFixture() { std::filesystem::create_directories(exe_dir); }

    PcConfig Load(const std::string& text) {
        tvn_test::WriteFileText(ini, text);
        return LoadConfig(ini, exe_dir);
    }

    // The defaults as every load completes them.
    PcConfig Defaults() const {
        PcConfig config;
        ApplyPortableDefaultPaths(config, exe_dir);
        return config;
    }

    tvn_test::TempDir tmp;
    std::filesystem::path exe_dir = tmp / "install/bin";
    std::filesystem::path ini = tmp / "tvn_pc.ini";
};
