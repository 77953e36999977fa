#include "private_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tvn_test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The name of a "NAME=value" entry, with its "=".
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=') + 1); }

// Starts argv with this process's environment, extra's entries in place of those of the same
// names, in a process group of its own.
pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const auto replaced = [&](const std::string& x) { return NameOf(x) == NameOf(*e); };
        if (std::none_of(extra.begin(), extra.end(), replaced)) env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> argv_c, env_c;
    for (auto& a : argv) argv_c.push_back(a.data());
    argv_c.push_back(nullptr);
    for (auto& e : env) env_c.push_back(e.data());
    env_c.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv_c[0], nullptr, &attr, argv_c.data(), env_c.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Ends a process group politely (Xvfb removes its lock and socket on SIGTERM) and reaps its
// leader.
void EndGroup(pid_t leader) {
    if (leader <= 0) return;
    kill(-leader, SIGTERM);
    int status = 0;
    waitpid(leader, &status, 0);
}

bool Exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// Whether a window manager that follows the desktop conventions runs on the display.
bool WindowManagerRuns(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int got = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                       &format, &count, &after, &data);
    const bool runs = got == Success && type == XA_WINDOW && count == 1;
    if (data) XFree(data);
    return runs;
}

}  // namespace

PrivateDisplay::PrivateDisplay() {
    const fs::path display_file = dir_ / "display";
    // xvfb-run picks a free display, writes its cookie into our file and ends the server when
    // the command ends; the command tells the display's name and waits to be ended.
    server_ = Spawn({"xvfb-run", "-a", "-f", authority(), "-s", "-screen 0 1920x1080x24 -nolisten tcp", "/bin/sh",
                     "-c", "echo \"$DISPLAY\" > \"$1\" && exec sleep 600", "sh", display_file.string()},
                    {});
    if (server_ < 0) {
        why_not_ = "xvfb-run could not be started";
        return;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        const std::string text = ReadFileText(display_file);
        if (!text.empty() && text.back() == '\n') {
            name_ = text.substr(0, text.size() - 1);
            UseAuthority();
            return;
        }
        if (Exited(server_)) {
            server_ = -1;
            why_not_ = "xvfb-run ended without starting an X server";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why_not_ = "no X server came up within 30 seconds";
}

PrivateDisplay::~PrivateDisplay() {
    if (previous_authority_) {
        setenv("XAUTHORITY", previous_authority_->c_str(), 1);
    } else if (ready()) {
        unsetenv("XAUTHORITY");
    }
    EndGroup(window_manager_);
    EndGroup(server_);
}

// The test's own connections (Xlib reads the cookie's file from XAUTHORITY) reach this display
// while it lives; a later display of the same test program gets its own.
void PrivateDisplay::UseAuthority() {
    if (const char* previous = getenv("XAUTHORITY")) previous_authority_ = previous;
    setenv("XAUTHORITY", authority().c_str(), 1);
}

bool PrivateDisplay::StartWindowManager(std::string& why_not) {
    const std::string home = (dir_ / "home").string();
    fs::create_directories(home);
    window_manager_ = Spawn({"openbox", "--sm-disable"},
                            {"DISPLAY=" + name_, "XAUTHORITY=" + authority(), "HOME=" + home,
                             "XDG_CONFIG_HOME=" + home + "/config", "XDG_CACHE_HOME=" + home + "/cache",
                             "XDG_DATA_HOME=" + home + "/data"});
    if (window_manager_ < 0) {
        why_not = "openbox could not be started (scripts/install-deps.sh installs it)";
        return false;
    }
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) {
        why_not = "could not connect to " + name_;
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool runs = false;
    while (!(runs = WindowManagerRuns(display)) && Clock::now() < deadline) {
        if (Exited(window_manager_)) {
            window_manager_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(display);
    if (!runs) why_not = "openbox did not start managing windows on " + name_;
    return runs;
}

}  // namespace tvn_test
