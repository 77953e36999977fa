// The class table: every class, method and field default the game looks up, and the objects and
// static field that registration makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "classes_harness.h"

namespace {

using tvn_test::ClassesHarness;

// One expected class: its slash-separated name, its superclass, and the bare names of its static
// methods, instance methods and instance fields. Signatures are left out because the lookups
// tested below key on the bare name.
struct ClassCensus {
    std::string name;
    std::string super_name;
    std::vector<std::string> statics;
    std::vector<std::string> methods;
    std::vector<std::string> fields;
};

// Built once on first call as a function-local static and handed out by reference, so every test
// walks the same list. Order inside each list does not matter because the tests compare sets.
// Input names the same four methods as both static and instance, which is allowed because the two
// kinds sit in separate maps.
const std::vector<ClassCensus>& Census() {
    static const std::vector<ClassCensus> census = {
        {"com/varnholt/torvane/MainActivity",
         "com/brackenfold/cirraneapi/CQ_Activity",
         {"ExactlyAPI", "IsAtLeastAPI", "IsBelowAPI", "getIsAmazon", "getIsAndroidTv", "getGameState", "setGameState",
          "logi", "logw", "loge"},
         {"getApiLevel", "HasDisplayCutout", "ShouldUseDefaultDisplayCutout", "createControllerManager",
          "GetCutoutLeft", "GetCutoutRight", "GetCutoutTop", "GetCutoutBottom", "getScreenOrientation",
          "getScreenRotation", "getPaused", "hasWindowFocus", "checkStorage", "setSkipOnDestroyJNI", "finishActivity",
          "showSplash", "hideSplash", "showLoadingSplash", "hideLoadingSplash", "showMessage", "dismissMessage",
          "IsPermissionGranted", "RequestPermission", "OnLegalOptOutChanged", "showKeyboardInput",
          "hideKeyboardInput", "isKeyboardInputShown", "showCheatInput", "createTextField", "removeTextField",
          "RunOnGlThread", "runOnUiThread"},
         {}},
        {"com/varnholt/torvane/AppProxy", "java/lang/Object", {"GetContext", "GetActivity"}, {}, {}},
        {"com/varnholt/torvane/TextureInfo", "java/lang/Object", {}, {}, {"texId", "width", "height", "texWidth", "texHeight"}},
        {"com/varnholt/torvane/Platform",
         "java/lang/Object",
         {"getApiLevel",
          "IsInForeground",
          "getModelID",
          "getModelName",
          "getBuildDevice",
          "getBuildManufacturer",
          "getCpuName",
          "getCpuCount",
          "getCpuSpeed",
          "getTotalMemory",
          "getScreenWidth",
          "getScreenHeight",
          "getScreenDPI",
          "getScreenDensityName",
          "getScreenSize",
          "getScreenSizeName",
          "getScreenRotation",
          "getSupportedAbis",
          "getPackageName",
          "getAppName",
          "getAppVersion",
          "getAppInstallTime",
          "getAppPath",
          "getOsVersion",
          "GetDeviceHardware",
          "getDeviceUID",
          "getExternalStorageState",
          "getExternalStorageDir",
          "getLegacyExternalStorageDirPath",
          "ShouldUseLegacyExternalFilesDir",
          "getAssetManager",
          "getLocale",
          "getCountry",
          "isNetworkAvailable",
          "isMobileDataAvailable",
          "getMobileDataType",
          "GetWifiSSID",
          "getCarrier",
          "getCarrierName",
          "getCirraneEnvironment",
          "getDawnreachEnvironment",
          "getSystemMediaVolume",
          "GetAudioSampleRate",
          "GetAudioFramesPerBuffer",
          "getAppMemoryUsage",
          "getAppMemoryFree",
          "getStringExtra",
          "toggleIdleMode",
          "memoryProbe",
          "exitApp",
          "openURL",
          "openNetworkSettings",
          "isNetworkSettingsShown",
          "hasCameraPermission",
          "isNotificationPermissionGranted",
          "requestCameraPermission",
          "requestPostNotificationsPermission",
          "requestExactNotifications",
          "extractRes",
          "deleteDirectory",
          "SetClipboardText",
          "showMessage",
          "dismissMessage",
          "GetFloatValueFromRemoteConfig",
          "GetStringValueFromRemoteConfig",
          "GetBooleanValueFromRemoteConfig",
          "setCrashlyticsInt",
          "setCrashlyticsFloat",
          "setCrashlyticsString",
          "addCrashlyticsLogEvent",
          "addAnalyticsLogEvent",
          "addLevelAnalyticsLogEvent",
          "OnLegalOptOutChanged",
          "InitialiseSingular",
          "SetSingularCustomUserId",
          "UnsetSingularCustomUserId",
          "SingularEvent",
          "SingularRevenue",
          "SingularRevenueWithProductDetails",
          "SingularRevenueWithPurchaseReceipt",
          "SingularLimitDataSharing",
          "saveToImageGallery",
          "getAmazonAdvertisingId",
          "testCrashlyticsCrash",
          "RedirectToPlayStore",
          "loadTextureFromMemory"},
         {},
         {}},
        {"com/varnholt/torvane/Font",
         "java/lang/Object",
         {},
         {"init", "loadGlyph", "loadBitmap", "loadBitmapDynamic", "getSize", "getWidthScale"},
         {"ascent", "descent", "height", "top", "bottom", "leading", "glyphOffX", "glyphOffY", "glyphWidth",
          "glyphHeight", "glyphAdvance", "bmpLeft", "bmpTop", "bmpWidth", "bmpHeight", "bmpPitch", "bmpData"}},
        {"com/varnholt/torvane/GlyphVector",
         "java/lang/Object",
         {},
         {"init", "initWithParagraph", "createTexture", "renderToTexture"},
         {"offsetX", "offsetY", "boundsW", "boundsH", "pixelBoundsW", "pixelBoundsH", "pixelTopOffset", "numLines",
          "texId", "texWidth", "texHeight"}},
        {"com/varnholt/torvane/DazIvivorIvede", "java/lang/Object", {"compressTextureToETC1"}, {}, {}},
        {"com/varnholt/torvane/ControllerManager", "java/lang/Object", {"isControllerConnected"}, {}, {}},
        {"com/varnholt/torvane/AudioStreamManager",
         "java/lang/Object",
         {"staticIsUserMusicPlaying", "staticRequestMusicFocus"},
         {"isUserMusicPlaying", "requestAudioFocus", "abandonAudioFocus"},
         {}},
        {"com/varnholt/torvane/Input",
         "java/lang/Object",
         {"isAccelerometerAvailable", "isGyroscopeAvailable", "enableAccelerometer", "enableGyroscope"},
         {"isAccelerometerAvailable", "isGyroscopeAvailable", "enableAccelerometer", "enableGyroscope"},
         {}},
        {"com/varnholt/torvane/MoviePlayer", "java/lang/Object", {"pause", "resume"}, {"play", "stop"}, {}},
        {"com/varnholt/torvane/TextField",
         "java/lang/Object",
         {},
         {"show", "hide", "setText", "setHint", "setVisible", "setEnabled", "setTextColor", "setBackgroundColor",
          "setBounds"},
         {}},
    };
    return census;
}

// Collects the keys of any map of key/value pairs into an ordered set. Comparing sets ignores the
// map's own order and type.
template <typename Map>
std::set<std::string> Keys(const Map& map) {
    std::set<std::string> keys;
    for (const auto& [key, value] : map) keys.insert(key);
    return keys;
}

// Duplicates in the expected list collapse here, so a name listed twice would still match. The
// statics count check in the test catches that case for static methods.
std::set<std::string> AsSet(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

// Each census class must be registered with exactly the listed names. Comparing sets fails on a
// missing name and equally on an extra registered one.
TEST(ClassTable, EveryClassHasExactlyItsMembersKeyedByBareName) {
    ClassesHarness h;
    h.runtime.RegisterClasses();
    size_t members = 0;
    for (const ClassCensus& c : Census()) {
        SCOPED_TRACE(c.name);
        // ASSERT_TRUE returns from the whole test, not just this iteration, so a missing class
        // stops the checks of every class after it.
        const auto def = h.jvm.FindClassDef(c.name);
        ASSERT_TRUE(def);
        EXPECT_EQ(def->super_name, c.super_name);
        // Static and instance methods are checked against separate maps. A name registered in the
        // wrong map fails both of these comparisons.
        EXPECT_EQ(Keys(def->static_methods), AsSet(c.statics));
        EXPECT_EQ(Keys(def->methods), AsSet(c.methods));
        EXPECT_EQ(Keys(def->instance_fields), AsSet(c.fields));
        // The one static field is MainActivity's "instance", set after registration.
        EXPECT_EQ(Keys(def->static_fields).size(), c.name == "com/varnholt/torvane/MainActivity" ? 1u : 0u);
        // Only the static lists get this duplicate check. A repeated method or field name would
        // pass the set comparisons but still raise the member total below.
        EXPECT_EQ(c.statics.size(), AsSet(c.statics).size()) << "a name listed twice";
        // Counts list entries rather than set sizes, so the total pins the exact census contents.
        members += c.statics.size() + c.methods.size() + c.fields.size();
    }
    // Both totals must change together with the census. Adding or removing a class or name without
    // updating 12 or 201 fails here.
    EXPECT_EQ(Census().size(), 12u);
    // 201 is the sum of the static, method and field list lengths over all 12 entries.
    EXPECT_EQ(members, 201u);
}

// Method ids are resolved by name whatever signature string is given. Each of three unrelated
// signatures reaches the same handler and gets its fixed answer; Invoke also fails the test if the
// id comes back 0.
TEST(ClassTable, AMethodIsReachedWhateverSignatureTheGameUses) {
    ClassesHarness h;
    h.runtime.RegisterClasses();
    const std::string activity = "com/varnholt/torvane/MainActivity";
    for (const char* signature : {"()I", "(I)J", "(Ljava/lang/String;)Z"}) {
        // The instance call needs the registered activity as its receiver. The static call goes
        // through the class handle that CallStatic looks up.
        EXPECT_EQ(h.CallInstance(h.runtime.activity_object, activity, "getApiLevel", {}, signature).l, 31) << signature;
        EXPECT_EQ(h.CallStatic("com/varnholt/torvane/Platform", "getCpuCount", {}, signature).l, 8) << signature;
    }
}

// RegisterClasses is what creates the activity and asset manager objects. Before it runs the
// handle is 0, which stands for no object.
TEST(ClassTable, RegistrationMakesThePinnedActivityAndAssetManager) {
    ClassesHarness h;
    EXPECT_EQ(h.runtime.activity_object, 0u);
    h.runtime.RegisterClasses();
    const uint64_t activity = h.runtime.activity_object;
    ASSERT_NE(activity, 0u);
    ASSERT_NE(h.runtime.asset_manager_object, 0u);
    // Each handle must resolve to a live object of the right class, not just a nonzero number.
    EXPECT_EQ(h.jvm.GetJniObject(activity)->class_name, "com/varnholt/torvane/MainActivity");
    EXPECT_EQ(h.jvm.GetJniObject(h.runtime.asset_manager_object)->class_name, "android/content/res/AssetManager");
    // Both objects are marked pinned.
    EXPECT_TRUE(h.jvm.GetJniObject(activity)->pinned);
    EXPECT_TRUE(h.jvm.GetJniObject(h.runtime.asset_manager_object)->pinned);
    // The MainActivity "instance" static field, and AppProxy's GetActivity and GetContext, all
    // hand back the very same activity handle. Platform.getAssetManager hands back the registered
    // asset manager.
    EXPECT_EQ(h.jvm.GetStaticField("com/varnholt/torvane/MainActivity", "instance").Handle(), activity);
    EXPECT_EQ(h.CallStatic("com/varnholt/torvane/AppProxy", "GetActivity").Handle(), activity);
    EXPECT_EQ(h.CallStatic("com/varnholt/torvane/AppProxy", "GetContext").Handle(), activity);
    EXPECT_EQ(h.CallStatic("com/varnholt/torvane/Platform", "getAssetManager").Handle(),
              h.runtime.asset_manager_object);
}

// A fresh object starts with every instance field zero, except GlyphVector's texId, which starts
// at -1.
TEST(ClassTable, NewInstancesStartWithTheFieldDefaults) {
    ClassesHarness h;
    h.runtime.RegisterClasses();
    const uint64_t glyphs = h.jvm.NewObjectInstance("com/varnholt/torvane/GlyphVector");
    EXPECT_EQ(h.jvm.GetInstanceField(glyphs, "texId").l, -1);
    for (const ClassCensus& c : Census()) {
        // Instances are also made for classes with no fields, including a second MainActivity; for
        // those the inner loop checks nothing.
        const uint64_t object = h.jvm.NewObjectInstance(c.name);
        for (const std::string& field : c.fields) {
            // texId of GlyphVector is skipped here because its -1 default was checked above.
            if (field == "texId" && c.name == "com/varnholt/torvane/GlyphVector") continue;
            const JniVal value = h.jvm.GetInstanceField(object, field);
            EXPECT_EQ(value.l, 0) << c.name << "." << field;
            // Both the integer and the double view are compared, so a default stored in either
            // representation would be caught.
            EXPECT_EQ(value.d, 0.0) << c.name << "." << field;
        }
    }
}

// Each pass builds a fresh harness so the two modes cannot leak into each other.
TEST(ClassTable, TheAndroidTvAnswerIsFixedWhenTheClassesAreRegistered) {
    for (bool tv : {false, true}) {
        ClassesHarness h;
        h.config.android_tv_mode = tv;
        h.runtime.RegisterClasses();
        // The config is flipped after registration. The answer must still follow the value
        // android_tv_mode had when RegisterClasses ran, so it is captured then and not read again
        // on each call.
        h.config.android_tv_mode = !tv;
        EXPECT_EQ(h.CallStatic("com/varnholt/torvane/MainActivity", "getIsAndroidTv").l, tv ? 1 : 0);
    }
}

}  // namespace
