#pragma once
// What the shell hands to the launcher window.

#include <cstdint>
#include <string>

struct LauncherOptions {
    std::string config_path;
    int32_t initial_tab = 0;
    std::string screenshot_out;
    std::string update_popup_screenshot;
    std::string simulate_version;
    bool disable_update_check = false;
};
