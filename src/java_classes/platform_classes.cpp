// Platform, the game's view of one emulated device (a Samsung "SM-S918B" on Android 12, API level
// 31), the app and the network; and TextureInfo, the record its texture loader answers. Only the
// screen size, the network's availability and the device identifier change during a run.
#include <cstdio>
#include <string>
#include <utility>

#include "java_classes/class_families.h"
#include "java_classes/class_helpers.h"
#include "java_classes/device_uid.h"
#include "java_classes/texture_loader.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"
#include "platform/log_text.h"
#include "platform/win_base.h"
#include "settings/config.h"
#include "settings/verbose.h"

namespace {

constexpr const char* kPlatform = "com/varnholt/torvane/Platform";
constexpr const char* kStorageRoot = "/storage/tvn";

JniMethodFn OpenUrlMethod(VarnholtRuntime& runtime) {
    return [&runtime](FakeJvm& jvm, uint64_t, const JniArgs& args) {
        if (args.empty()) return JniVal{};
        const std::string address = ArgText(jvm, args, 0);
        if (runtime.config.online_mode && IsOpenableWebAddress(address)) {
            std::printf("[ONLINE] Platform.openURL -> %s\n", RedactAddressForLog(address).c_str());
            runtime.open_link(address);
        } else if (IsVerboseLogging()) {
            std::printf("[OFFLINE] Platform.openURL suppressed: %s\n", RedactAddressForLog(address).c_str());
        }
        return JniVal{};
    };
}

JniMethodFn ClipboardMethod(VarnholtRuntime& runtime) {
    return [&runtime](FakeJvm& jvm, uint64_t, const JniArgs& args) {
        if (!args.empty()) runtime.SetClipboardText(ArgText(jvm, args, 0));
        return JniVal{};
    };
}

JniMethodFn DialogMethod(VarnholtRuntime& runtime) {
    return [&runtime](FakeJvm& jvm, uint64_t, const JniArgs& args) {
        const uint64_t callback = DialogCallbackArg(args);
        std::printf("[TVN Platform Dialog] '%s': %s\n", LogArgText(jvm, args, 0).c_str(),
                    LogArgText(jvm, args, 1).c_str());
        if (callback != 0) runtime.PostActivityNative(kDialogAnswerNative, callback);
        return JniVal{};
    };
}

JniMethodTable PlatformStatics(VarnholtRuntime& runtime) {
    const JniMethodFn nothing = ConstantMethod(JniVal{});
    const JniMethodFn yes = ConstantMethod(BoolAnswer(true));
    const JniMethodFn no = ConstantMethod(BoolAnswer(false));
    const JniMethodFn empty_text = StringMethod("");
    JniMethodTable t;
    t["getApiLevel"] = ConstantMethod(IntAnswer(31));
    t["IsInForeground"] = yes;
    t["getModelID"] = StringMethod("SM-S918B");
    t["getModelName"] = StringMethod("dm3qxxx");
    t["getBuildDevice"] = StringMethod("dm3q");
    t["getBuildManufacturer"] = StringMethod("samsung");
    t["getCpuName"] = StringMethod("Snapdragon 8 Gen 2");
    t["getCpuCount"] = ConstantMethod(IntAnswer(8));
    t["getCpuSpeed"] = ConstantMethod(IntAnswer(3200000));
    t["getTotalMemory"] = ConstantMethod(IntAnswer(8192));
    t["getScreenWidth"] = [&runtime](FakeJvm&, uint64_t, const JniArgs&) {
        return IntAnswer(runtime.render_size().width);
    };
    t["getScreenHeight"] = [&runtime](FakeJvm&, uint64_t, const JniArgs&) {
        return IntAnswer(runtime.render_size().height);
    };
    t["getScreenDPI"] = ConstantMethod(IntAnswer(320));
    t["getScreenDensityName"] = StringMethod("xhigh");
    t["getScreenSize"] = ConstantMethod(IntAnswer(3));
    t["getScreenSizeName"] = StringMethod("large");
    t["getScreenRotation"] = ConstantMethod(IntAnswer(0));
    t["getSupportedAbis"] = StringMethod("arm64-v8a");
    t["getPackageName"] = StringMethod("dar.iz.oruvo.re_ziv");
    t["getAppName"] = StringMethod("Torvane PC Port");
    t["getAppVersion"] = StringMethod("14.0.1");
    t["getAppInstallTime"] = ConstantMethod(IntAnswer(1700000000000));
    t["getAppPath"] = StringMethod("/storage/tvn/base.apk");
    t["getOsVersion"] = StringMethod("12");
    t["GetDeviceHardware"] = StringMethod("qcom");
    t["getDeviceUID"] = [&runtime](FakeJvm& jvm, uint64_t, const JniArgs&) {
        return JniVal::FromHandle(jvm.NewStringUtf(GetOrCreateDeviceUid(runtime.config)));
    };
    t["getExternalStorageState"] = ConstantMethod(IntAnswer(2));
    t["getExternalStorageDir"] = StringMethod(kStorageRoot);
    t["getLegacyExternalStorageDirPath"] = t["getExternalStorageDir"];
    t["ShouldUseLegacyExternalFilesDir"] = [](FakeJvm& jvm, uint64_t, const JniArgs&) {
        const uint64_t answer = jvm.NewObjectInstance("java/lang/Boolean");
        jvm.SetInstanceField(answer, "value", BoolAnswer(false));
        return JniVal::FromHandle(answer);
    };
    t["getAssetManager"] = [&runtime](FakeJvm&, uint64_t, const JniArgs&) {
        return JniVal::FromHandle(runtime.asset_manager_object);
    };
    t["getLocale"] = StringMethod("en_US");
    t["getCountry"] = StringMethod("US");
    t["isNetworkAvailable"] = [&runtime](FakeJvm&, uint64_t, const JniArgs&) {
        return BoolAnswer(runtime.config.online_mode);
    };
    t["isMobileDataAvailable"] = no;
    t["getMobileDataType"] = empty_text;
    t["GetWifiSSID"] = empty_text;
    t["getCarrier"] = empty_text;
    t["getCarrierName"] = empty_text;
    t["getCirraneEnvironment"] = StringMethod("live");
    t["getDawnreachEnvironment"] = StringMethod("live");
    t["getSystemMediaVolume"] = ConstantMethod(JniVal::FromDouble(1.0));
    t["GetAudioSampleRate"] = ConstantMethod(IntAnswer(48000));
    t["GetAudioFramesPerBuffer"] = ConstantMethod(IntAnswer(256));
    t["getAppMemoryUsage"] = ConstantMethod(IntAnswer(268435456));
    t["getAppMemoryFree"] = ConstantMethod(IntAnswer(4294967296));
    t["getStringExtra"] = nothing;
    t["exitApp"] = QuitRequestMethod(runtime);
    t["openURL"] = OpenUrlMethod(runtime);
    t["isNetworkSettingsShown"] = no;
    t["hasCameraPermission"] = no;
    t["isNotificationPermissionGranted"] = no;
    t["extractRes"] = yes;
    t["deleteDirectory"] = yes;
    t["SetClipboardText"] = ClipboardMethod(runtime);
    t["showMessage"] = DialogMethod(runtime);
    t["GetFloatValueFromRemoteConfig"] = nothing;
    t["GetBooleanValueFromRemoteConfig"] = nothing;
    t["GetStringValueFromRemoteConfig"] = empty_text;
    t["getAmazonAdvertisingId"] = empty_text;
    t["loadTextureFromMemory"] = [](FakeJvm& jvm, uint64_t, const JniArgs& args) {
        return JniVal::FromHandle(LoadTextureFromMemory(jvm, args));
    };
    for (const char* name :
         {"toggleIdleMode", "memoryProbe", "openNetworkSettings", "requestCameraPermission",
          "requestPostNotificationsPermission", "requestExactNotifications", "dismissMessage", "setCrashlyticsInt",
          "setCrashlyticsFloat", "setCrashlyticsString", "addCrashlyticsLogEvent", "addAnalyticsLogEvent",
          "addLevelAnalyticsLogEvent", "OnLegalOptOutChanged", "InitialiseSingular", "SetSingularCustomUserId",
          "UnsetSingularCustomUserId", "SingularEvent", "SingularRevenue", "SingularRevenueWithProductDetails",
          "SingularRevenueWithPurchaseReceipt", "SingularLimitDataSharing", "saveToImageGallery",
          "testCrashlyticsCrash", "RedirectToPlayStore"}) {
        t[name] = nothing;
    }
    return t;
}

}  // namespace

void RegisterPlatformClasses(VarnholtRuntime& runtime) {
    JniClassDef info = MakeClassDef(kTextureInfoClass, {}, {}, {});
    for (const char* field : {"texId", "width", "height", "texWidth", "texHeight"}) info.instance_fields[field] = {};
    runtime.jvm.RegisterJniClass(std::move(info));
    runtime.jvm.RegisterJniClass(MakeClassDef(kPlatform, {}, PlatformStatics(runtime), {}));
}
