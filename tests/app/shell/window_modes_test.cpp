// The window modes under a real window manager (openbox on a private Xvfb): where the game
// window lies after a switch, as the X server tells it, and what the log says of it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "demo_run.h"
#include "private_display.h"

// After the test framework: Xlib's macros (None, Bool, ...) would change its declarations.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Placement&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Placement& p) {
    return out << p.width << "x" << p.height << " at (" << p.x << "," << p.y << ")";
}

const Placement kWholeDisplay{0, 0, 1920, 1080};

// The game's window as a client of the window manager, seen over a connection of the test's own.
class GameWindow {
public:
    explicit GameWindow(const tvn_test::PrivateDisplay& display) : display_(XOpenDisplay(display.name().c_str())) {}
    ~GameWindow() {
        if (display_) XCloseDisplay(display_);
    }
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    // Waits until a managed window's title holds text (the frame loop writes the mode and the
    // frame rate there once a second).
    bool WaitForTitle(const std::string& text, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (FindByTitle(text)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Where the window's drawable area lies on the screen.
    Placement Where() {
        XWindowAttributes attrs{};
        Placement p;
        if (!XGetWindowAttributes(display_, window_, &attrs)) return p;
        Window child = 0;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &p.x, &p.y, &child);
        p.width = attrs.width;
        p.height = attrs.height;
        return p;
    }

    // Where the window lies once it has reached want, or after two seconds.
    Placement WhereOnceAt(const Placement& want) {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        Placement p = Where();
        while (!(p == want) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            p = Where();
        }
        return p;
    }

    // A key press and release sent to the window, as a keyboard would.
    void PressKey(KeySym key) {
        XKeyEvent e{};
        e.display = display_;
        e.window = window_;
        e.root = DefaultRootWindow(display_);
        e.same_screen = True;
        e.keycode = XKeysymToKeycode(display_, key);
        for (const int type : {KeyPress, KeyRelease}) {
            e.type = type;
            XSendEvent(display_, window_, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                       reinterpret_cast<XEvent*>(&e));
        }
        XFlush(display_);
    }

    // Asks the window to close, as its close button does.
    void Close() {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window_;
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window_, False, NoEventMask, &e);
        XFlush(display_);
    }

private:
    bool FindByTitle(const std::string& text) {
        const Atom clients = XInternAtom(display_, "_NET_CLIENT_LIST", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), clients, 0, 1024, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) != Success) {
            return false;
        }
        bool found = false;
        const auto* windows = reinterpret_cast<const Window*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(display_, windows[i], &name) && name) {
                found = std::string(name).find(text) != std::string::npos;
                if (found) window_ = windows[i];
                XFree(name);
            }
        }
        if (data) XFree(data);
        return found;
    }

    Display* display_;
    Window window_ = 0;
};

// The demo on a private display under openbox; a test acts on its window while it runs.
class WindowModes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display_.ready()) GTEST_SKIP() << "No X server could be started: " << display_.why_not();
        std::string why_not;
        ASSERT_TRUE(display_.StartWindowManager(why_not)) << why_not;
    }

    void Start(std::vector<std::string> args) {
        args.insert(args.end(), {"--play", "--no-vsync", "--max-seconds", "60"});
        run_ = std::async(std::launch::async, [this, args] {
            return tvn_test::RunDemo(setup_, args, {{"XAUTHORITY", display_.authority()}}, display_.name());
        });
        window_ = std::make_unique<GameWindow>(display_);
    }

    // Closes the window and returns what the program printed; it must have ended normally.
    std::string Finish() {
        window_->Close();
        const tvn_test::ProgramResult r = run_.get();
        EXPECT_EQ(r.exit_code, 0) << tvn_test::Describe(r);
        return r.output;
    }

    tvn_test::PrivateDisplay display_;
    tvn_test::DemoSetup setup_;
    std::future<tvn_test::ProgramResult> run_;
    std::unique_ptr<GameWindow> window_;
};

TEST_F(WindowModes, F10FromAWindowCoversTheDisplayAndCyclesBack) {
    Start({"--windowed"});
    ASSERT_TRUE(window_->WaitForTitle("[windowed]", std::chrono::seconds(60)));
    const Placement windowed = window_->Where();
    EXPECT_EQ(windowed.width, 1280);
    EXPECT_EQ(windowed.height, 720);

    window_->PressKey(XK_F10);
    ASSERT_TRUE(window_->WaitForTitle("[borderless]", std::chrono::seconds(10)));
    EXPECT_EQ(window_->WhereOnceAt(kWholeDisplay), kWholeDisplay);

    window_->PressKey(XK_F10);
    ASSERT_TRUE(window_->WaitForTitle("[fullscreen]", std::chrono::seconds(10)));
    EXPECT_EQ(window_->WhereOnceAt(kWholeDisplay), kWholeDisplay);

    window_->PressKey(XK_F10);
    ASSERT_TRUE(window_->WaitForTitle("[windowed]", std::chrono::seconds(10)));
    EXPECT_EQ(window_->WhereOnceAt(windowed), windowed);

    const std::string out = Finish();
    EXPECT_EQ(tvn_test::LinesWith(out, "mode=borderless client=1920x1080 at (0,0)").size(), 1u) << out;
    EXPECT_TRUE(tvn_test::LinesWith(out, "window manager keeps").empty()) << out;
}

TEST_F(WindowModes, ATimedSwitchFromFullscreenCoversTheDisplay) {
    Start({"--fullscreen", "--switch-mode-at-sec", "2", "borderless"});
    ASSERT_TRUE(window_->WaitForTitle("[borderless]", std::chrono::seconds(60)));
    EXPECT_EQ(window_->WhereOnceAt(kWholeDisplay), kWholeDisplay);
    const std::string out = Finish();
    EXPECT_TRUE(tvn_test::LinesWith(out, "window manager keeps").empty()) << out;
}

}  // namespace
