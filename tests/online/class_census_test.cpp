// The online class table: every class with its superclass, its static and instance methods, its
// static fields and its factory, in the counts the kits expect, and the two singletons.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "online_harness.h"

namespace {

using tvn_test::OnlineHarness;

// One expected row of the census: the class name, its expected superclass, and the exact keys
// expected in its static-method and instance-method tables. Keys are compared as whole strings, so
// a key that carries a signature after a colon, as the File constructor's does, must be written
// out in full here.
struct ClassCensus {
    std::string name;
    std::string super_name;
    // Only membership matters: the test turns both lists into sets, so order is free and a
    // repeated name would collapse into one.
    std::vector<std::string> statics;
    std::vector<std::string> methods;
};

// Builds the table once, on the first call, and hands back the same vector by reference, so every
// test and every loop pass reads one shared copy.
const std::vector<ClassCensus>& Census() {
    // Declared before the table because the table's initializer concatenates this prefix; both are
    // function-local statics, initialized in the order control reaches them.
    static const std::string cq = "com/brackenfold/cirraneapi/";
    static const std::vector<ClassCensus> census = {
        {"java/io/File",
         "java/lang/Object",
         {},
         {"<init>:(Ljava/lang/String;)V", "getAbsolutePath", "getPath", "exists"}},
        {"java/lang/ClassLoader", "java/lang/Object", {}, {"loadClass"}},
        {"java/util/Iterator", "java/lang/Object", {}, {"hasNext", "next"}},
        {"java/util/Set", "java/lang/Object", {}, {"iterator", "size"}},
        {"java/util/List", "java/lang/Object", {}, {"size", "get", "iterator"}},
        {"java/util/Map", "java/lang/Object", {}, {"keySet", "get", "size"}},
        {"android/net/Uri", "java/lang/Object", {"parse"}, {"toString"}},
        {"android/content/Intent", "java/lang/Object", {}, {"setData", "setAction", "getStringExtra"}},
        {"android/content/Context",
         "java/lang/Object",
         {},
         {"getPackageName", "getApplicationContext", "getFilesDir", "getExternalFilesDir", "getAssets",
          "getClassLoader"}},
        {"android/app/Activity", "android/content/Context", {}, {}},
        {"android/content/res/AssetManager", "java/lang/Object", {}, {}},
        {cq + "CQ_Activity", "android/app/Activity", {}, {}},
        {cq + "NetworkStatusMonitor", "java/lang/Object", {"getNetworkConnectivity"}, {}},
        {cq + "CQ_Component",
         "java/lang/Object",
         {"GetInstance", "GetActivity", "getNetworkConnectivity", "getIsUsingImmersiveMode", "setIsUsingImmersiveMode",
          "canCallSuspendResume", "startDownloadService", "stopDownloadService", "setServiceStarted", "openSettings",
          "staticStartActivity", "getStaticSystemService", "RequestMissingPermissions", "runOnGLThreadonCirane"},
         {}},
        {cq + "util/GetInfo",
         "java/lang/Object",
         {"Initialize", "IsInitialized", "GetApiLevel", "GetAdvertisingEnabled", "GetAdvertisingID", "GetImei",
          "GetIsTablet", "GetIsRunningOnTv", "GetDeviceCode", "GetDeviceName", "GetDeviceManufacturer",
          "GetDeviceModel", "GetDeviceBrand", "GetDeviceFirmwareVersion", "GetBuildVersion", "GetDeviceMacAddress",
          "GetPackageName", "GetIsAmazonDevice", "GetIsChinaBuild", "GetDeviceUID", "GetLocalIp", "GetDeviceCountry",
          "GetDeviceLanguage", "GetVolume", "DoesPackageExist", "IsPackageEnabled", "GetRequestedPermissions",
          "getAppInstallTime", "getExternalStorageDir", "getLegacyExternalStorageDirPath",
          "ShouldUseLegacyExternalFilesDir"},
         {}},
        {cq + "HttpRequest",
         "java/lang/Object",
         {},
         {"init", "addHeader", "post", "close", "shutdown", "isClosed", "getSSLCheck", "setClosedBySSLCheck",
          "getServerTime", "getTimeoutMilliseconds"}},
        {cq + "Logging", "java/lang/Object", {"CQ_INFO", "CQ_ERROR", "CQ_WARN", "CQ_TRACE"}, {}},
        {cq + "AndroidAccountManager",
         "java/lang/Object",
         {"getInstance"},
         {"isLoggedIn", "getAccountName", "getAccountType", "login", "logout", "onResume"}},
        {cq + "GooglePlayWorker",
         "java/lang/Object",
         {"isSignedIn", "isAvailable", "isGooglePlayServicesAvailable", "IsInitialPhaseComplete", "GetSessionChanged",
          "IsSignedIn", "SignIn", "SignOut", "signIn", "signOut", "onStart", "onStop"},
         {"Constructor", "IsInitialPhaseComplete", "GetSessionChanged", "GetSessionValid", "GetCurrentPlayer"}},
        {cq + "FacebookWorker", "java/lang/Object", {"isLoggedIn", "login", "logout"}, {}},
        {cq + "FacebookWorker$AvatarInfo", "java/lang/Object", {}, {}},
        {cq + "AndroidAssetManagerService", "java/lang/Object", {}, {}},
        {cq + "AppPromptManager", "java/lang/Object", {}, {}},
        {cq + "UserInterfaceManager", "java/lang/Object", {}, {"WebBrowserCreate", "WebBrowserOpenUrl"}},
        {"com/qz/pellin/bridge/PellinCppComponentRegistrar", "java/lang/Object", {"register"}, {}},
        {"com/qz/pellin/IPellinLocalNotifications", "java/lang/Object", {}, {}},
        {"com/qz/pellin/PellinLocalNotifications", "java/lang/Object", {}, {}},
        {"com/qz/pellin/pingcast/IPushNotification", "java/lang/Object", {}, {}},
        {"com/qz/pellin/pingcast/PushNotification", "java/lang/Object", {}, {}},
        {"com/varnholt/torvane/GoogleNativeAdManager", "java/lang/Object", {}, {}},
        {"com/varnholt/torvane/LocalNotificationsCenter",
         "java/lang/Object",
         {"showNotification", "CancelAllNotifications", "CancelNotification", "SaveNotifications", "LoadNotifications"},
         {}},
        {"com/wex/plugins/wexanalytics/AnalyticsFactory", "java/lang/Object", {}, {}},
        {"com/wex/plugins/wexanalytics/GeoLocation", "java/lang/Object", {}, {}},
        {"com/wex/plugins/wexanalytics/PerfMeasure", "java/lang/Object", {}, {}},
        {"csdk/wexcentralservices/util/AndroidPlatform",
         "java/lang/Object",
         {},
         {"getGpuDeviceVendor", "getGpuDeviceName", "sendHTTPRequest", "scheduleEvent", "downloadFile"}},
        {"csdk/wexcentralservices/eventbus/ServerEventBus", "java/lang/Object", {}, {}},
        {"csdk/wexads/WexAdsNativeBridge", "java/lang/Object", {}, {}},
        {"csdk/wexads/Reward", "java/lang/Object", {}, {}},
        {"csdk/wexcustomersupport/NativeBridge", "java/lang/Object", {}, {}},
        {"csdk/wexcustomersupport/Consts", "java/lang/Object", {}, {}},
    };
    return census;
}

// Keeps only the names of a method table and drops the functions. Putting them in an ordered set
// lets the comparison ignore hash order and makes a failure print both sides sorted.
std::set<std::string> Keys(const std::unordered_map<std::string, JniMethodFn>& table) {
    std::set<std::string> keys;
    for (const auto& entry : table) keys.insert(entry.first);
    return keys;
}

// Every census row must match the registered definition exactly: superclass, both method tables,
// no instance fields, a factory only on HttpRequest, and static fields only on
// NetworkStatusMonitor.
TEST(OnlineClassCensus, EveryClassWithItsMethodsInTheirTables) {
    OnlineHarness h;
    // Summed from the registered tables rather than from the census. A name present in both
    // tables, as IsInitialPhaseComplete is for GooglePlayWorker, is counted once in each.
    size_t methods = 0;
    for (const ClassCensus& c : Census()) {
        // Tags every failure inside this pass with the class name, so a mismatch points to its
        // row.
        SCOPED_TRACE(c.name);
        const auto def = h.jvm.FindClassDef(c.name);
        // An ASSERT leaves the whole test, so the first missing class stops the walk; the
        // dereferences below rely on it.
        ASSERT_TRUE(def.has_value());
        EXPECT_EQ(def->super_name, c.super_name);
        EXPECT_EQ(Keys(def->static_methods), std::set<std::string>(c.statics.begin(), c.statics.end()));
        EXPECT_EQ(Keys(def->methods), std::set<std::string>(c.methods.begin(), c.methods.end()));
        EXPECT_TRUE(def->instance_fields.empty());
        // The factory is tested only for being non-empty. HttpRequest is the one row expected to
        // have it, and every other class must have none.
        EXPECT_EQ(static_cast<bool>(def->factory), c.name == "com/brackenfold/cirraneapi/HttpRequest");
        // NetworkStatusMonitor is exempt here because it does own static fields; the next test
        // checks exactly what they are.
        if (c.name != "com/brackenfold/cirraneapi/NetworkStatusMonitor") {
            EXPECT_TRUE(def->static_fields.empty());
        }
        methods += def->static_methods.size() + def->methods.size();
    }
    // Pins the number of rows, so dropping a row from the census table is caught even though the
    // loop itself would still pass.
    EXPECT_EQ(Census().size(), 40u);
    EXPECT_EQ(methods, 126u);
}

// at() throws when a name is absent, and gtest reports that as a failure. The size check first
// rules out any extra field.
TEST(OnlineClassCensus, ConnectionTypesAreTheMonitorsStaticFields) {
    OnlineHarness h;
    const auto def = h.jvm.FindClassDef("com/brackenfold/cirraneapi/NetworkStatusMonitor");
    ASSERT_TRUE(def.has_value());
    ASSERT_EQ(def->static_fields.size(), 3u);
    EXPECT_EQ(def->static_fields.at("CONNECTION_TYPE_NONE").l, 1);
    EXPECT_EQ(def->static_fields.at("CONNECTION_TYPE_WIFI").l, 2);
    EXPECT_EQ(def->static_fields.at("CONNECTION_TYPE_ETHERNET").l, 6);
}

// Builds the runtime by hand instead of through the harness. That way the two registration steps
// run separately and the handles can be read between them.
TEST(OnlineClassCensus, CollectionsKeepTheBuiltInClassHandles) {
    tvn_test::GuestHarness guest;
    tvn_test::TempDir temp;
    LayeredVfs vfs;
    PcConfig config;
    config.userdata_dir = temp.str();
    FakeJvm jvm(guest.cpu);
    // The screen-size callback answers a default-constructed ScreenSize.
    VarnholtRuntime runtime(guest.cpu, guest.loader, [] { return ScreenSize{}; }, jvm, vfs, config);
    runtime.RegisterClasses();
    const uint64_t list = jvm.FindClassHandle("java/util/List");
    const uint64_t map = jvm.FindClassHandle("java/util/Map");
    // A zero handle means the class was not found, so both must exist before the offline stubs
    // run.
    ASSERT_NE(list, 0u);
    ASSERT_NE(map, 0u);
    // Runs after RegisterClasses on purpose. Both handles must stay the same, and Map must keep
    // its three census methods, so this later registration may not replace those definitions.
    RegisterOfflineStubs(guest.loader, jvm, runtime, config);
    EXPECT_EQ(jvm.FindClassHandle("java/util/List"), list);
    EXPECT_EQ(jvm.FindClassHandle("java/util/Map"), map);
    EXPECT_EQ(jvm.FindClassDef("java/util/Map")->methods.size(), 3u);
}

// Each getter must return a live object of its own class with the pinned flag set. A second
// GetInstance call must give the same handle, so the object is made once.
TEST(OnlineClassCensus, TheSingletonsArePinnedObjectsOfTheirClasses) {
    OnlineHarness h;
    const uint64_t component = h.CallStatic("com/brackenfold/cirraneapi/CQ_Component", "GetInstance").Handle();
    const uint64_t accounts =
        h.CallStatic("com/brackenfold/cirraneapi/AndroidAccountManager", "getInstance").Handle();
    for (const auto& [handle, name] : {std::pair{component, "com/brackenfold/cirraneapi/CQ_Component"},
                                       std::pair{accounts, "com/brackenfold/cirraneapi/AndroidAccountManager"}}) {
        auto object = h.jvm.GetJniObject(handle);
        // Because this ASSERT sits inside the loop, a null object ends the whole test; the
        // streamed name tells which of the two singletons it was.
        ASSERT_NE(object, nullptr) << name;
        EXPECT_EQ(object->class_name, name);
        EXPECT_TRUE(object->pinned);
    }
    EXPECT_EQ(h.CallStatic("com/brackenfold/cirraneapi/CQ_Component", "GetInstance").Handle(), component);
}

}  // namespace
