#pragma once
// Runs the program on the demo game in a child process under a private X server, with audio
// captured to a file, and collects what it printed and how it ended.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace tvn_test {

struct ProgramResult {
    int exit_code = -1;    // -1 when it did not exit normally
    int term_signal = 0;   // the signal that ended it, or 0
    bool timed_out = false;
    std::string output;    // standard output and standard error, interleaved
};

// A settings file and folders for one run: the demo's APK, data and libraries (read only),
// and a fresh user data folder.
struct DemoSetup {
    TempDir tmp;
    std::filesystem::path ini;
    std::filesystem::path userdata;
    std::filesystem::path work_bins;
    std::filesystem::path audio_capture;

    // game_library names the demo build to use as libTorvane.so ("" for the normal one).
    explicit DemoSetup(const std::string& game_library = "");
    std::string IniText() const;
};

ProgramResult RunProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         bool with_display, int timeout_seconds = 120);

// The demo program with its settings file, audio to setup.audio_capture: on the X display named,
// or, without one, under a private Xvfb of its own.
ProgramResult RunDemo(const DemoSetup& setup, std::vector<std::string> args,
                      std::map<std::string, std::string> env = {}, const std::string& display = "");

// How a run ended and what it printed, for failure messages.
std::string Describe(const ProgramResult& r);

// The lines of text that contain needle, in order.
std::vector<std::string> LinesWith(const std::string& text, const std::string& needle);

}  // namespace tvn_test
