// MainActivity's and Platform's answers as host code sees them: API-level tests, dialogs and
// permission requests answered on the next frame, log lines, the quit request, links, the
// clipboard and the render size.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "classes_harness.h"
#include "guest/cpu_dynarmic.h"
#include "settings/verbose.h"

namespace {

using tvn_test::ClassesHarness;

// JNI class names the runtime answers for.
constexpr const char* kActivity = "com/varnholt/torvane/MainActivity";
constexpr const char* kPlatform = "com/varnholt/torvane/Platform";

// The first three argument registers of a recorded native call: the JNI env, the receiving object
// and the value passed.
struct NativeCall {
    uint64_t env, object, value;
    // Defaulted equality lets whole vectors of calls be compared in one expectation.
    bool operator==(const NativeCall&) const = default;
};

// The game's dialog and permission natives, recording what they are called with.
struct AnsweringHarness : ClassesHarness {
    // Filled by the dialog-callback native, in call order.
    std::vector<NativeCall> dialogs;
    // Filled by the permission-result native, in call order.
    std::vector<NativeCall> permissions;

    // With export_natives false the two natives are never registered, which tests that dialogs and
    // permissions still work without them. RegisterClasses runs after registration either way.
    AnsweringHarness(bool export_natives = true) {
        if (export_natives) {
            loader.RegisterHostFunction("Java_com_varnholt_torvane_MainActivity_alertMessageExecuteCallback",
                                        Recorder(dialogs));
            loader.RegisterHostFunction("Java_com_varnholt_torvane_MainActivity_permissionRequestCompleted",
                                        Recorder(permissions));
        }
        runtime.RegisterClasses();
    }
    static HostFunction Recorder(std::vector<NativeCall>& calls) {
        // The lambda holds a reference to the harness's vector, so recordings stay valid only
        // while the harness lives.
        return [&calls](CpuContext& ctx) { calls.push_back({ctx.GetX(0), ctx.GetX(1), ctx.GetX(2)}); };
    }
    // Builds showMessage arguments: title, message and three button labels, trimmed or extended to
    // `count`. At 6 the sixth slot holds the callback as an integer, so `Dialog(5, x)` carries no
    // callback at all.
    JniArgs Dialog(int count, uint64_t callback) {
        JniArgs args = {Str("Title"), Str("Message"), Str("OK"), Str("Cancel"), Str("Other")};
        args.resize(count);
        if (count >= 6) args.at(5) = JniVal::FromInt(static_cast<int64_t>(callback));
        return args;
    }
};

// Scoped verbose switch; the destructor always turns verbose logging off, whatever it was before.
struct VerboseScope {
    explicit VerboseScope(bool on) { SetVerboseLogging(on); }
    ~VerboseScope() { SetVerboseLogging(false); }
};

// The answers imply a reported API level of 31. A missing argument makes every test false, and
// IsAtLeastAPI(-1) is true.
TEST(ActivityAnswers, ApiLevelTests) {
    AnsweringHarness h;
    const struct {
        const char* method;
        std::vector<int> levels;  // empty: no argument
        bool answer;
    } cases[] = {
        {"ExactlyAPI", {30}, false},   {"ExactlyAPI", {31}, true},    {"ExactlyAPI", {32}, false},
        {"ExactlyAPI", {}, false},     {"IsAtLeastAPI", {31}, true},  {"IsAtLeastAPI", {32}, false},
        {"IsAtLeastAPI", {-1}, true},  {"IsAtLeastAPI", {}, false},   {"IsBelowAPI", {31}, false},
        {"IsBelowAPI", {32}, true},    {"IsBelowAPI", {}, false},
    };
    for (const auto& c : cases) {
        JniArgs args;
        for (int level : c.levels) args.push_back(JniVal::FromInt(level));
        EXPECT_EQ(h.CallStatic(kActivity, c.method, args, "(I)Z").l, c.answer ? 1 : 0)
            << c.method << (c.levels.empty() ? " without argument" : " " + std::to_string(c.levels[0]));
    }
    // The integer is the low half of the argument, as the game's int is.
    EXPECT_EQ(h.CallStatic(kActivity, "ExactlyAPI", {JniVal::FromInt(0x100000000LL + 31)}, "(I)Z").l, 1);
}

// showMessage prints at once with the callback in hex. Each callback reaches the native on a later
// pump, exactly once and in call order, with the env and the activity object. The second pump
// finds nothing left to answer.
TEST(ActivityAnswers, ADialogIsPrintedAndAnsweredOnceAtTheNextPump) {
    AnsweringHarness h;
    testing::internal::CaptureStdout();
    h.CallInstance(h.runtime.activity_object, kActivity, "showMessage", h.Dialog(6, 0x1234));
    h.CallInstance(h.runtime.activity_object, kActivity, "showMessage", h.Dialog(6, 0x99));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[TVN Dialog] 'Title': Message [btn0='OK', cb0=0x1234]\n"
              "[TVN Dialog] 'Title': Message [btn0='OK', cb0=0x99]\n");
    EXPECT_TRUE(h.dialogs.empty()) << "nothing runs inside showMessage";
    h.runtime.PumpGlCallbacks();
    h.runtime.PumpGlCallbacks();
    const uint64_t activity = h.runtime.activity_object;
    EXPECT_EQ(h.dialogs, (std::vector<NativeCall>{{h.jvm.env, activity, 0x1234}, {h.jvm.env, activity, 0x99}}));
}

// A dialog with callback 0, or one with no arguments, prints with empty or zero fields. Without
// the export even a real callback queues nothing, so the GL queue stays empty in both runs.
TEST(ActivityAnswers, ADialogWithoutCallbackOrExportOnlyPrints) {
    for (bool exported : {true, false}) {
        AnsweringHarness h(exported);
        testing::internal::CaptureStdout();
        h.CallInstance(h.runtime.activity_object, kActivity, "showMessage", h.Dialog(5, 0));
        h.CallInstance(h.runtime.activity_object, kActivity, "showMessage", {});
        if (!exported) h.CallInstance(h.runtime.activity_object, kActivity, "showMessage", h.Dialog(6, 7));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[TVN Dialog] 'Title': Message [btn0='OK', cb0=0x0]\n"), std::string::npos) << out;
        EXPECT_NE(out.find("[TVN Dialog] '':  [btn0='', cb0=0x0]\n"), std::string::npos) << out;
        EXPECT_TRUE(h.runtime.gl_queue.empty());
    }
}

// Platform's variant prints only the title and message, takes the callback from the sixth
// argument, and answers through the activity object. With five arguments nothing is queued.
TEST(ActivityAnswers, PlatformDialogReadsTitleMessageAndArgumentSix) {
    AnsweringHarness h;
    testing::internal::CaptureStdout();
    h.CallStatic(kPlatform, "showMessage", h.Dialog(6, 0x55));
    h.CallStatic(kPlatform, "showMessage", h.Dialog(5, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[TVN Platform Dialog] 'Title': Message\n[TVN Platform Dialog] 'Title': Message\n");
    h.runtime.PumpGlCallbacks();
    EXPECT_EQ(h.dialogs, (std::vector<NativeCall>{{h.jvm.env, h.runtime.activity_object, 0x55}}));
}

// Every request is answered with 1 at the next pump, ten requests giving ten calls.
// IsPermissionGranted already answers 1 before any pump.
TEST(ActivityAnswers, EachPermissionRequestIsGrantedOnceAtTheNextPump) {
    AnsweringHarness h;
    for (int i = 0; i < 10; ++i) h.CallInstance(h.runtime.activity_object, kActivity, "RequestPermission");
    EXPECT_TRUE(h.permissions.empty());
    EXPECT_EQ(h.CallInstance(h.runtime.activity_object, kActivity, "IsPermissionGranted").l, 1);
    h.runtime.PumpGlCallbacks();
    ASSERT_EQ(h.permissions.size(), 10u);
    for (const NativeCall& call : h.permissions) {
        EXPECT_EQ(call, (NativeCall{h.jvm.env, h.runtime.activity_object, 1}));
    }
}

// Info goes to stdout, warnings and errors to stderr, and only while verbose. A call without an
// argument prints nothing, and the percent sign comes through unchanged.
TEST(ActivityAnswers, LogMethodsPrintOnlyWhenVerbose) {
    AnsweringHarness h;
    for (bool verbose : {false, true}) {
        VerboseScope scope(verbose);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        h.CallStatic(kActivity, "logi", {h.Str("info")});
        h.CallStatic(kActivity, "logw", {h.Str("x")});
        h.CallStatic(kActivity, "loge", {h.Str("error 100%")});
        h.CallStatic(kActivity, "logw", {});
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, verbose ? "[TVN Java INFO] info\n" : "");
        EXPECT_EQ(err, verbose ? "[TVN Java WARN] x\n[TVN Java ERR] error 100%\n" : "");
    }
}

// Control bytes in game text appear as \xHH in uppercase hex and a backslash is doubled, so a
// newline in the text cannot split a log line.
TEST(ActivityAnswers, GameTextInLogLinesIsEscaped) {
    AnsweringHarness h;
    VerboseScope verbose(true);
    const JniArgs dialog = {h.Str("T\x1b]0;owned\x07"), h.Str("line\nforged"), h.Str("O\\K")};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    h.CallInstance(h.runtime.activity_object, kActivity, "showMessage", dialog);
    h.CallStatic(kPlatform, "showMessage", dialog);
    h.CallStatic(kActivity, "logi", {h.Str("a\rb")});
    h.CallStatic(kActivity, "loge", {h.Str("\x1b[31mred")});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[TVN Dialog] 'T\\x1B]0;owned\\x07': line\\x0Aforged [btn0='O\\\\K', cb0=0x0]\n"
              "[TVN Platform Dialog] 'T\\x1B]0;owned\\x07': line\\x0Aforged\n"
              "[TVN Java INFO] a\\x0Db\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[TVN Java ERR] \\x1B[31mred\n");
}

// Both calls return 0 and set quit_requested; a second call leaves it set.
TEST(ActivityAnswers, FinishActivityAndExitAppRaiseTheQuitRequest) {
    for (const bool through_platform : {false, true}) {
        AnsweringHarness h;
        EXPECT_FALSE(h.runtime.quit_requested);
        for (int i = 0; i < 2; ++i) {
            const JniVal v = through_platform
                                 ? h.CallStatic(kPlatform, "exitApp")
                                 : h.CallInstance(h.runtime.activity_object, kActivity, "finishActivity");
            EXPECT_EQ(v.l, 0);
            EXPECT_TRUE(h.runtime.quit_requested);
        }
    }
}

// Only http and https addresses with a host and no spaces or control bytes open, and the scheme
// matches regardless of case. Logged addresses keep query keys and fragments but show every query
// value as ***.
TEST(PlatformAnswers, LinksOpenOnlyOnlineAndOnlyForWebAddresses) {
    const struct {
        bool online;
        const char* address;
        bool opened;
        const char* shown = nullptr;  // in the log line; null: the address itself
    } cases[] = {
        {true, "HTTPS://Example.com/Path", true},
        {true, "http://example.org/?q=1&token=abc#top", true, "http://example.org/?q=***&token=***#top"},
        {true, "ftp://example.org/file", false},
        {true, "file:///etc/passwd", false},
        {true, "javascript:alert(1)", false},
        {true, "mailto:someone@example.org", false},
        {true, "https://example.org/a b", false},
        {true, "https:///nohost", false},
        {true, "https://example.org/\x1b[2J\n?id=7", false, "https://example.org/\\x1B[2J\\x0A?id=***"},
        {false, "https://example.org/?session=1", false, "https://example.org/?session=***"},
    };
    for (const auto& c : cases) {
        AnsweringHarness h;
        h.config.online_mode = c.online;
        VerboseScope verbose(true);
        testing::internal::CaptureStdout();
        h.CallStatic(kPlatform, "openURL", {h.Str(c.address)});
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string shown = c.shown ? c.shown : c.address;
        if (c.opened) {
            EXPECT_EQ(h.opened, std::vector<std::string>{c.address});
            EXPECT_EQ(out, "[ONLINE] Platform.openURL -> " + shown + "\n");
        } else {
            EXPECT_TRUE(h.opened.empty()) << c.address;
            EXPECT_EQ(out, "[OFFLINE] Platform.openURL suppressed: " + shown + "\n");
        }
    }
    // Refused links, and calls without an argument, print nothing when verbose logging is off.
    AnsweringHarness quiet;  // verbose off: a refused link prints nothing
    quiet.config.online_mode = true;
    testing::internal::CaptureStdout();
    quiet.CallStatic(kPlatform, "openURL", {quiet.Str("ftp://example.org/")});
    quiet.CallStatic(kPlatform, "openURL", {});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Screen size and network availability track h.size and config.online_mode on every call: 1280×720
// by default, then 1918×1080.
TEST(PlatformAnswers, ScreenSizeAndNetworkAreReadAtEachCall) {
    AnsweringHarness h;
    EXPECT_EQ(h.CallStatic(kPlatform, "getScreenWidth").l, 1280);
    EXPECT_EQ(h.CallStatic(kPlatform, "getScreenHeight").l, 720);
    h.size = {1918, 1080};
    EXPECT_EQ(h.CallStatic(kPlatform, "getScreenWidth").l, 1918);
    EXPECT_EQ(h.CallStatic(kPlatform, "getScreenHeight").l, 1080);
    EXPECT_EQ(h.CallStatic(kPlatform, "isNetworkAvailable").l, 0);
    h.config.online_mode = true;
    EXPECT_EQ(h.CallStatic(kPlatform, "isNetworkAvailable").l, 1);
}

// Each call returns a new string handle, even when the text is the same.
TEST(PlatformAnswers, StringsAreNewObjectsEveryCall) {
    AnsweringHarness h;
    const JniVal a = h.CallStatic(kPlatform, "getExternalStorageDir");
    const JniVal b = h.CallStatic(kPlatform, "getLegacyExternalStorageDirPath");
    const JniVal c = h.CallStatic(kPlatform, "getExternalStorageDir");
    EXPECT_EQ(h.Text(a), "/storage/tvn");
    EXPECT_EQ(h.Text(b), "/storage/tvn");
    EXPECT_NE(a.l, b.l);
    EXPECT_NE(a.l, c.l);
    EXPECT_EQ(h.Text(h.CallStatic(kPlatform, "getDeviceUID")), "vehaw-ljuxytj-9144");
}

// The dummy video driver gives SDL a clipboard without a real display.
TEST(PlatformAnswers, ClipboardTextReachesTheDesktopFromAnyThread) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        AnsweringHarness h;
        // Text set from the calling thread reaches the clipboard at once, and a call without an
        // argument leaves it unchanged.
        h.CallStatic(kPlatform, "SetClipboardText", {h.Str("line1\r\nline2 é")});
        char* text = SDL_GetClipboardText();
        EXPECT_STREQ(text, "line1\r\nline2 é");
        SDL_free(text);
        h.CallStatic(kPlatform, "SetClipboardText", {});  // nothing to put
        // Text set from another thread waits in the GL queue and reaches the clipboard only at the
        // next PumpGlCallbacks.
        std::thread([&h] { h.CallStatic(kPlatform, "SetClipboardText", {h.Str("from a guest thread")}); }).join();
        text = SDL_GetClipboardText();
        EXPECT_STREQ(text, "line1\r\nline2 é") << "set on the window's thread, at the next frame";
        SDL_free(text);
        h.runtime.PumpGlCallbacks();
        text = SDL_GetClipboardText();
        EXPECT_STREQ(text, "from a guest thread");
        SDL_free(text);
    }
    // The inner block destroys the harness before SDL shuts down.
    SDL_Quit();
}

}  // namespace
