#pragma once
// A private X server (Xvfb, started by xvfb-run with a cookie of its own) that lives as long as
// the object, for tests that act on the display while the program runs on it, and a window
// manager on it. While it lives, this process's XAUTHORITY names its cookie.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "test_support.h"

namespace tvn_test {

class PrivateDisplay {
public:
    // A 1920x1080 screen; ready() tells whether the server came up, why_not() why it did not.
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool ready() const { return !name_.empty(); }
    const std::string& why_not() const { return why_not_; }
    const std::string& name() const { return name_; }               // as in DISPLAY
    std::string authority() const { return (dir_ / "Xauthority").string(); }  // as in XAUTHORITY

    // Starts openbox on the display, its files in the display's folder, and waits until it
    // manages windows; false, with the reason, when it does not within ten seconds.
    bool StartWindowManager(std::string& why_not);

private:
    void UseAuthority();

    TempDir dir_;
    pid_t server_ = -1;  // xvfb-run, leading a process group of its own
    pid_t window_manager_ = -1;
    std::string name_;
    std::string why_not_;
    std::optional<std::string> previous_authority_;  // XAUTHORITY before this display's
};

}  // namespace tvn_test
