// The framework's answers through the VM's dispatch: device facts, connectivity by mode, the
// signed-out accounts, the plug-ins, the download advisory, the Logging lines and the links
// opened in the browser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online_harness.h"
#include "platform/log_text.h"

namespace {

using tvn_test::OnlineHarness;
using tvn_test::VerboseScope;

const std::string kCq = "com/brackenfold/cirraneapi/";
const std::string kInfo = kCq + "util/GetInfo";

// The exact text expected on stderr for each offline download request, trailing newline included;
// the test compares it byte for byte.
constexpr const char* kAdvisory =
    "[OFFLINE] TVN requested asset download (suppressed in offline mode). If stuck on 'Downloading assets', check "
    "that your dar.iz.oruvo.re_ziv/.depot matches your APK build, or enable Online mode for private servers.\n";

// Numeric answers arrive in the integer slot l while the double slot d stays 0.0. Text answers
// must be fresh string objects on every call.
TEST(FrameworkAnswers, DeviceFactsInTheirKinds) {
    OnlineHarness h;
    const struct {
        const char* method;
        int64_t answer;
    } numbers[] = {
        {"Initialize", 0},       {"IsInitialized", 1},      {"GetApiLevel", 31},         {"GetAdvertisingEnabled", 0},
        {"GetIsTablet", 1},      {"GetIsRunningOnTv", 0},   {"GetIsAmazonDevice", 0},    {"GetIsChinaBuild", 0},
        {"GetVolume", 15},       {"DoesPackageExist", 0},   {"IsPackageEnabled", 0},
        {"getAppInstallTime", 1700000000000},
    };
    for (const auto& n : numbers) {
        // The same one-string argument goes to every numeric method. The table gives the answer
        // expected with that argument, including 0 from both package queries.
        const JniVal v = h.CallStatic(kInfo, n.method, {h.Str("com.example")});
        EXPECT_EQ(v.l, n.answer) << n.method;
        EXPECT_EQ(v.d, 0.0) << n.method;
    }
    const struct {
        const char* method;
        const char* text;
    } texts[] = {
        {"GetAdvertisingID", ""},           {"GetImei", ""},
        {"GetDeviceCode", "dm3q"},          {"GetDeviceName", "samsung SM-S918B"},
        {"GetDeviceManufacturer", "samsung"}, {"GetDeviceModel", "SM-S918B"},
        {"GetDeviceBrand", "samsung"},      {"GetDeviceFirmwareVersion", "12"},
        {"GetBuildVersion", "14.0.1"},      {"GetDeviceMacAddress", "00:00:00:00:00:00"},
        {"GetPackageName", "dar.iz.oruvo.re_ziv"}, {"GetDeviceUID", "vehaw-ljuxytj-9144"},
        {"GetLocalIp", "127.0.0.1"},        {"GetDeviceCountry", "USA"},
        {"GetDeviceLanguage", "en"},        {"getExternalStorageDir", "/storage/tvn"},
        {"getLegacyExternalStorageDirPath", "/storage/tvn"},
    };
    for (const auto& t : texts) {
        const JniVal first = h.CallStatic(kInfo, t.method);
        EXPECT_EQ(h.Text(first), t.text) << t.method;
        // Two calls must give different handles, even for the empty answers, so callers may
        // release what they get without affecting a later answer.
        EXPECT_NE(h.CallStatic(kInfo, t.method).Handle(), first.Handle()) << t.method << ": a new string each call";
    }
    // The permission list is an empty String array object, not a null handle.
    const uint64_t permissions = h.CallStatic(kInfo, "GetRequestedPermissions").Handle();
    auto array = h.jvm.GetJniObject(permissions);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->kind, JniObjectKind::ObjectArray);
    EXPECT_EQ(array->ArrayLength(), 0u);
    EXPECT_EQ(array->element_class, "java/lang/String");
    // Answered as a boxed java/lang/Boolean whose value field is 0, and a new box on each call.
    const uint64_t legacy = h.CallStatic(kInfo, "ShouldUseLegacyExternalFilesDir").Handle();
    EXPECT_EQ(h.jvm.GetJniObject(legacy)->class_name, "java/lang/Boolean");
    EXPECT_EQ(h.jvm.GetInstanceField(legacy, "value").l, 0);
    EXPECT_NE(h.CallStatic(kInfo, "ShouldUseLegacyExternalFilesDir").Handle(), legacy);
}

// Changes made to the config after the harness is built must not change the TV flag, the
// identifier or the connectivity answer. In either mode they keep whatever held at registration.
TEST(FrameworkAnswers, ModeTvAndIdentifierAreTakenAtRegistration) {
    for (const bool online : {false, true}) {
        OnlineHarness h(online);
        h.config.android_tv_mode = true;  // set after registration: not seen
        EXPECT_EQ(h.CallStatic(kInfo, "GetIsRunningOnTv").l, 0);
        const std::string uid = h.Text(h.CallStatic(kInfo, "GetDeviceUID"));
        if (online) {
            // rfind with start 0 can only match at position 0, so this is a starts-with check on
            // the generated online identifier.
            EXPECT_EQ(uid.rfind("tvnpc-", 0), 0u) << uid;
            // Rewriting the stored identifier after the first read must not change the next
            // answer, which must still equal the value read before.
            tvn_test::WriteFileText(h.temp / "user" / "device_uid.txt", "changed-identifier\n");
        } else {
            EXPECT_EQ(uid, "vehaw-ljuxytj-9144");
        }
        h.config.online_mode = !online;
        EXPECT_EQ(h.Text(h.CallStatic(kInfo, "GetDeviceUID")), uid);
        for (const std::string& cls : {kCq + "NetworkStatusMonitor", kCq + "CQ_Component"}) {
            // Online answers 2 and offline 1, the values of CONNECTION_TYPE_WIFI and
            // CONNECTION_TYPE_NONE in the monitor's static fields, and both classes must agree.
            EXPECT_EQ(h.CallStatic(cls, "getNetworkConnectivity").l, online ? 2 : 1) << cls;
        }
    }
    // The third harness argument sets TV mode before registration, so clearing the config flag
    // afterwards still leaves the answer at 1.
    OnlineHarness tv(false, {}, /*tv=*/true);
    tv.config.android_tv_mode = false;
    EXPECT_EQ(tv.CallStatic(kInfo, "GetIsRunningOnTv").l, 1);
}

TEST(FrameworkAnswers, ComponentAnswers) {
    OnlineHarness h;
    const std::string component = kCq + "CQ_Component";
    // GetActivity hands out the runtime's own activity object rather than a new one.
    EXPECT_EQ(h.CallStatic(component, "GetActivity").Handle(), h.runtime.activity_object);
    EXPECT_EQ(h.CallStatic(component, "getIsUsingImmersiveMode").l, 1);
    EXPECT_EQ(h.CallStatic(component, "canCallSuspendResume").l, 0);
    EXPECT_EQ(h.CallStatic(component, "getStaticSystemService", {h.Str("connectivity")}).l, 0);
    const uint64_t runnable = h.jvm.NewObjectInstance("java/lang/Runnable");
    for (const char* method : {"setIsUsingImmersiveMode", "stopDownloadService", "setServiceStarted", "openSettings",
                               "RequestMissingPermissions", "runOnGLThreadonCirane"}) {
        // Each of these methods is given the Runnable and answers 0. The check on gl_queue below
        // shows runOnGLThreadonCirane queues nothing.
        EXPECT_EQ(h.CallStatic(component, method, {JniVal::FromHandle(runnable)}).l, 0) << method;
    }
    EXPECT_TRUE(h.runtime.gl_queue.empty()) << "the Runnable is never run";
}

// Four runs cross mode with verbosity. Offline, each call writes the advisory to stderr whatever
// the verbosity, and nothing goes to stdout. Online, stderr stays empty and stdout gets one line
// per call only when verbose.
TEST(FrameworkAnswers, TheDownloadAdvisoryIsPrintedOfflineAtEveryCall) {
    for (const bool online : {false, true}) {
        for (const bool verbose : {false, true}) {
            OnlineHarness h(online);
            VerboseScope scope(verbose);
            // Capture must begin before the calls; the GetCaptured calls below end it and return
            // everything written in between.
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            h.CallStatic(kCq + "CQ_Component", "startDownloadService");
            h.CallStatic(kCq + "CQ_Component", "startDownloadService");
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            if (online) {
                EXPECT_EQ(err, "");
                EXPECT_EQ(out, verbose ? "[ONLINE] CQ_Component.startDownloadService() active\n"
                                         "[ONLINE] CQ_Component.startDownloadService() active\n"
                                       : "");
            } else {
                // Guards the constant itself, so an edit to its wording fails here instead of
                // silently changing what the comparison below expects.
                EXPECT_EQ(std::string(kAdvisory).size(), 213u);
                EXPECT_EQ(err, std::string(kAdvisory) + kAdvisory);
                EXPECT_EQ(out, "");
            }
        }
    }
}

// The account singleton and both worker classes report no signed-in user. Every call answers 0 or
// an empty string, except IsInitialPhaseComplete, which answers 1 as a static method and as an
// instance method.
TEST(FrameworkAnswers, EveryoneIsSignedOut) {
    OnlineHarness h;
    const uint64_t accounts = h.CallStatic(kCq + "AndroidAccountManager", "getInstance").Handle();
    const std::string manager = kCq + "AndroidAccountManager";
    EXPECT_EQ(h.CallInstance(accounts, manager, "isLoggedIn").l, 0);
    EXPECT_EQ(h.Text(h.CallInstance(accounts, manager, "getAccountName")), "");
    EXPECT_EQ(h.Text(h.CallInstance(accounts, manager, "getAccountType")), "");
    for (const char* method : {"login", "logout", "onResume"}) {
        EXPECT_EQ(h.CallInstance(accounts, manager, method).l, 0);
    }

    const std::string play = kCq + "GooglePlayWorker";
    const struct {
        const char* method;
        int64_t answer;
    } statics[] = {{"isSignedIn", 0}, {"IsSignedIn", 0},  {"isAvailable", 0}, {"isGooglePlayServicesAvailable", 0},
                   {"IsInitialPhaseComplete", 1},         {"GetSessionChanged", 0}, {"SignIn", 0}, {"SignOut", 0},
                   {"signIn", 0},     {"signOut", 0},     {"onStart", 0},     {"onStop", 0}};
    for (const auto& s : statics) EXPECT_EQ(h.CallStatic(play, s.method).l, s.answer) << s.method;
    const uint64_t worker = h.jvm.NewObjectInstance(play);
    const struct {
        const char* method;
        int64_t answer;
    } instance[] = {{"Constructor", 0}, {"IsInitialPhaseComplete", 1}, {"GetSessionChanged", 0},
                    {"GetSessionValid", 0}, {"GetCurrentPlayer", 0}};
    for (const auto& i : instance) EXPECT_EQ(h.CallInstance(worker, play, i.method).l, i.answer) << i.method;
    for (const char* method : {"isLoggedIn", "login", "logout"}) {
        EXPECT_EQ(h.CallStatic(kCq + "FacebookWorker", method).l, 0);
    }
    // None of the sign-in calls above may schedule work on the GL queue.
    EXPECT_TRUE(h.runtime.gl_queue.empty());
}

// The platform plug-in gives fixed vendor and device names. Its request, scheduling and download
// methods answer 0 for a web address, and opened stays empty, so none of them reaches the browser.
TEST(FrameworkAnswers, PluginsNameThePcAndDoNothingElse) {
    OnlineHarness h;
    const std::string platform = "csdk/wexcentralservices/util/AndroidPlatform";
    const uint64_t object = h.jvm.NewObjectInstance(platform);
    EXPECT_EQ(h.Text(h.CallInstance(object, platform, "getGpuDeviceVendor")), "PC");
    EXPECT_EQ(h.Text(h.CallInstance(object, platform, "getGpuDeviceName")), "Direct3D 11");
    for (const char* method : {"sendHTTPRequest", "scheduleEvent", "downloadFile"}) {
        EXPECT_EQ(h.CallInstance(object, platform, method, {h.Str("https://example.org/")}).l, 0) << method;
    }
    for (const char* method : {"showNotification", "CancelAllNotifications", "CancelNotification", "SaveNotifications",
                               "LoadNotifications"}) {
        EXPECT_EQ(h.CallStatic("com/varnholt/torvane/LocalNotificationsCenter", method).l, 0) << method;
    }
    EXPECT_EQ(h.CallStatic("com/qz/pellin/bridge/PellinCppComponentRegistrar", "register").l, 0);
    // A class without members answers the VM's default.
    EXPECT_EQ(h.CallStatic("csdk/wexads/Reward", "amount").l, 0);
    EXPECT_TRUE(h.opened.empty());
}

// While verbose, each call prints one "[tag] category: message" line. The error tag is shortened
// to CQ_ERR, and CQ_TRACE prints nothing at all. With no arguments the category becomes "CQ",
// while a null first argument leaves it empty. Control characters are escaped as uppercase \xNN,
// so an embedded newline cannot start a forged line; '%' passes through unchanged.
TEST(FrameworkAnswers, LoggingPrintsEscapedLinesOnlyWhenVerbose) {
    OnlineHarness h;
    const std::string logging = kCq + "Logging";
    {
        VerboseScope verbose(true);
        testing::internal::CaptureStdout();
        h.CallStatic(logging, "CQ_WARN", {h.Str("Net"), h.Str("slow 100%")});
        h.CallStatic(logging, "CQ_INFO", {h.Str("Net")});
        h.CallStatic(logging, "CQ_ERROR", {});
        h.CallStatic(logging, "CQ_ERROR", {JniVal{}, h.Str("x")});
        h.CallStatic(logging, "CQ_INFO", {h.Str("T"), h.Str("line\nforged\x1b[2J")});
        h.CallStatic(logging, "CQ_TRACE", {h.Str("T"), h.Str("never")});
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "[CQ_WARN] Net: slow 100%\n[CQ_INFO] Net: \n[CQ_ERR] CQ: \n[CQ_ERR] : x\n"
                  "[CQ_INFO] T: line\\x0Aforged\\x1B[2J\n");
    }
    // The verbose scope has ended, so the same warning call now prints nothing.
    testing::internal::CaptureStdout();
    h.CallStatic(logging, "CQ_WARN", {h.Str("Net"), h.Str("quiet")});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Hands the address to CQ_Component.staticStartActivity as an Intent carrying a parsed Uri.
void StartActivity(OnlineHarness& h, const std::string& address) {
    const uint64_t uri = h.CallStatic("android/net/Uri", "parse", {h.Str(address)}).Handle();
    const uint64_t intent = h.jvm.NewObjectInstance("android/content/Intent");
    h.CallInstance(intent, "android/content/Intent", "setData", {JniVal::FromHandle(uri)});
    // staticStartActivity takes the Intent as its only argument and reads the address back out of
    // the Uri set as its data.
    h.CallStatic(kCq + "CQ_Component", "staticStartActivity", {JniVal::FromHandle(intent)});
}

// Only http and https addresses with a host open, with the scheme matched in any case, and only in
// online mode. Control characters, spaces, DEL, an empty host and an over-long address are
// refused. An accepted address reaches the opener unchanged, while the log line shows its redacted
// form.
TEST(FrameworkAnswers, OnlyWebAddressesOpenAndOnlyOnline) {
    const std::string long_path = "https://example.org/" + std::string(8200, 'a');
    const struct {
        std::string address;
        bool opens;
    } cases[] = {
        {"HTTPS://Example.org/X", true},
        {"http://example.org/a?b=1", true},
        {"https://h/a;$(touch${IFS}F)`id`'\"", true},  // one argument for the opener, never a shell command
        {"ftp://example.org/file", false},
        {"example.org/path", false},
        {"", false},
        {"https://example.org/a\nb", false},
        {"https://example.org/a b", false},
        {"https://example.org/\x7f", false},
        {"https:///path", false},
        {"https://", false},
        {long_path, false},
    };
    for (const auto& c : cases) {
        for (const bool online : {false, true}) {
            OnlineHarness h(online);
            VerboseScope verbose(true);
            testing::internal::CaptureStdout();
            StartActivity(h, c.address);
            const std::string out = testing::internal::GetCapturedStdout();
            if (online && c.opens) {
                EXPECT_EQ(h.opened, std::vector<std::string>{c.address});
                EXPECT_EQ(out, "[ONLINE] Opening URL in browser: " + RedactAddressForLog(c.address) + "\n");
            } else {
                EXPECT_TRUE(h.opened.empty()) << c.address;
                EXPECT_EQ(out, "") << c.address;
            }
        }
    }
}

// Query values become "***". A query item with no '=' is replaced entirely, and the fragment is
// kept. The line is printed verbose or not, while the opener still receives the full address.
TEST(FrameworkAnswers, TheOpeningLineHidesQueryValuesVerboseOrNot) {
    for (const bool verbose : {false, true}) {
        OnlineHarness h(true);
        VerboseScope scope(verbose);
        testing::internal::CaptureStdout();
        StartActivity(h, "https://example.org/p?token=secret&plain#top");
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "[ONLINE] Opening URL in browser: https://example.org/p?token=***&***#top\n");
        EXPECT_EQ(h.opened, std::vector<std::string>{"https://example.org/p?token=secret&plain#top"});
    }
}

// Four calls open nothing and each answers 0: no argument, a null argument, an Intent never given
// data, and an Intent whose Uri was parsed with no argument.
TEST(FrameworkAnswers, AnIntentWithoutAnAddressOpensNothing) {
    OnlineHarness h(true);
    const std::string component = kCq + "CQ_Component";
    const uint64_t bare_intent = h.jvm.NewObjectInstance("android/content/Intent");
    const uint64_t empty_uri = h.CallStatic("android/net/Uri", "parse").Handle();
    const uint64_t empty_intent = h.jvm.NewObjectInstance("android/content/Intent");
    h.CallInstance(empty_intent, "android/content/Intent", "setData", {JniVal::FromHandle(empty_uri)});
    for (const JniArgs& args : {JniArgs{}, JniArgs{JniVal{}}, JniArgs{JniVal::FromHandle(bare_intent)},
                                JniArgs{JniVal::FromHandle(empty_intent)}}) {
        EXPECT_EQ(h.CallStatic(component, "staticStartActivity", args).l, 0);
    }
    EXPECT_TRUE(h.opened.empty());
}

// WebBrowserCreate returns a plain java/lang/Object as the view. Only the call that also gives a
// path opens anything, the base and path joined into one address, and only online.
TEST(FrameworkAnswers, TheWebViewOpensAddressAndPathJoined) {
    for (const bool online : {false, true}) {
        OnlineHarness h(online);
        const std::string manager = kCq + "UserInterfaceManager";
        const uint64_t ui = h.jvm.NewObjectInstance(manager);
        const uint64_t view = h.CallInstance(ui, manager, "WebBrowserCreate").Handle();
        EXPECT_EQ(h.jvm.GetJniObject(view)->class_name, "java/lang/Object");
        testing::internal::CaptureStdout();
        h.CallInstance(ui, manager, "WebBrowserOpenUrl", {JniVal::FromHandle(view), h.Str("https://example.org")});
        h.CallInstance(ui, manager, "WebBrowserOpenUrl",
                       {JniVal::FromHandle(view), h.Str("https://example.org"), h.Str("/news")});
        // The captured output is thrown away so that any line these calls print stays out of the
        // test log; only the opened list is checked.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(h.opened, online ? std::vector<std::string>{"https://example.org/news"} : std::vector<std::string>{});
    }
}

}  // namespace
