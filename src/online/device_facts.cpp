// The framework's questions about the network, the app's component and the device:
// NetworkStatusMonitor, CQ_Component and GetInfo. One emulated device (a Samsung "SM-S918B" on
// Android 12), offline unless online mode was on at registration.
#include <cstdio>
#include <string>

#include "java_classes/class_helpers.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"
#include "online/browser_opener.h"
#include "online/online_families.h"
#include "settings/verbose.h"

namespace {

// Returned by getNetworkConnectivity and also set as static fields of NetworkStatusMonitor, so the
// game can compare the two.
constexpr int64_t kConnectionNone = 1;
constexpr int64_t kConnectionWifi = 2;
constexpr int64_t kConnectionEthernet = 6;

// Printed to stderr on each offline request to start downloading.
constexpr const char* kDownloadAdvisory =
    "[OFFLINE] TVN requested asset download (suppressed in offline mode). If stuck on 'Downloading assets', check "
    "that your dar.iz.oruvo.re_ziv/.depot matches your APK build, or enable Online mode for private servers.\n";

// Online reports wifi, offline reports none; the answer is fixed at registration.
JniMethodFn Connectivity(bool online) { return ConstantMethod(IntAnswer(online ? kConnectionWifi : kConnectionNone)); }

JniMethodFn StartDownloadService(bool online) {
    // Offline prints the advisory; online prints a line only with verbose logging.
    return [online](FakeJvm&, uint64_t, const JniArgs&) {
        if (!online) {
            std::fputs(kDownloadAdvisory, stderr);
        } else if (IsVerboseLogging()) {
            std::printf("[ONLINE] CQ_Component.startDownloadService() active\n");
        }
        return JniVal{};
    };
}

// Opens the web address an Intent carries (Intent.setData of a Uri made by Uri.parse); online only.
JniMethodFn StaticStartActivity(const OnlineContext& context) {
    // The Intent's data_uri field holds a Uri object whose uri field holds the string; a missing
    // link at either step ends the call quietly. Offline or without arguments nothing is opened.
    return [online = context.online, &runtime = context.runtime](FakeJvm& jvm, uint64_t, const JniArgs& args) {
        if (!online || args.empty()) return JniVal{};
        const uint64_t uri = jvm.GetInstanceField(args[0].Handle(), "data_uri").Handle();
        if (uri == 0) return JniVal{};
        const uint64_t text = jvm.GetInstanceField(uri, "uri").Handle();
        if (text != 0) OpenBrowserUrlIfHttp(jvm.GetStringUtf(text), runtime.open_link);
        return JniVal{};
    };
}

JniMethodTable ComponentMethods(const OnlineContext& context) {
    const JniMethodFn nothing = ConstantMethod(JniVal{});
    JniMethodTable t;
    // The handle is captured now, so component_object must be created before this table is built.
    t["GetInstance"] = ConstantMethod(JniVal::FromHandle(context.component_object));
    // activity_object is read when called, through the runtime reference, so it may be set after
    // registration.
    t["GetActivity"] = [&runtime = context.runtime](FakeJvm&, uint64_t, const JniArgs&) {
        return JniVal::FromHandle(runtime.activity_object);
    };
    t["getNetworkConnectivity"] = Connectivity(context.online);
    t["getIsUsingImmersiveMode"] = ConstantMethod(BoolAnswer(true));
    t["setIsUsingImmersiveMode"] = nothing;
    t["canCallSuspendResume"] = ConstantMethod(BoolAnswer(false));
    t["startDownloadService"] = StartDownloadService(context.online);
    t["stopDownloadService"] = nothing;
    t["setServiceStarted"] = nothing;
    t["openSettings"] = nothing;
    t["staticStartActivity"] = StaticStartActivity(context);
    t["getStaticSystemService"] = nothing;
    t["RequestMissingPermissions"] = nothing;
    t["runOnGLThreadonCirane"] = nothing;  // the Runnable is never run
    return t;
}

// Fixed answers for one emulated device; only GetIsRunningOnTv and GetDeviceUID depend on the
// context.
JniMethodTable GetInfoMethods(const OnlineContext& context) {
    const JniMethodFn no = ConstantMethod(BoolAnswer(false));
    const JniMethodFn empty_text = StringMethod("");
    JniMethodTable t;
    t["Initialize"] = ConstantMethod(JniVal{});
    t["IsInitialized"] = ConstantMethod(BoolAnswer(true));
    t["GetApiLevel"] = ConstantMethod(IntAnswer(31));
    t["GetAdvertisingEnabled"] = no;
    t["GetAdvertisingID"] = empty_text;
    t["GetImei"] = empty_text;
    t["GetIsTablet"] = ConstantMethod(BoolAnswer(true));
    t["GetIsRunningOnTv"] = ConstantMethod(BoolAnswer(context.tv));
    t["GetDeviceCode"] = StringMethod("dm3q");
    t["GetDeviceName"] = StringMethod("samsung SM-S918B");
    t["GetDeviceManufacturer"] = StringMethod("samsung");
    t["GetDeviceModel"] = StringMethod("SM-S918B");
    t["GetDeviceBrand"] = StringMethod("samsung");
    t["GetDeviceFirmwareVersion"] = StringMethod("12");
    t["GetBuildVersion"] = StringMethod("14.0.1");
    t["GetDeviceMacAddress"] = StringMethod("00:00:00:00:00:00");
    t["GetPackageName"] = StringMethod("dar.iz.oruvo.re_ziv");
    t["GetIsAmazonDevice"] = no;
    t["GetIsChinaBuild"] = no;
    t["GetDeviceUID"] = StringMethod(context.device_uid);
    t["GetLocalIp"] = StringMethod("127.0.0.1");
    t["GetDeviceCountry"] = StringMethod("USA");
    t["GetDeviceLanguage"] = StringMethod("en");
    t["GetVolume"] = ConstantMethod(IntAnswer(15));
    t["DoesPackageExist"] = no;
    t["IsPackageEnabled"] = no;
    // Each call makes a new String array of length 0.
    t["GetRequestedPermissions"] = [](FakeJvm& jvm, uint64_t, const JniArgs&) {
        return JniVal::FromHandle(jvm.NewObjectArray(0, "java/lang/String", 0));
    };
    t["getAppInstallTime"] = ConstantMethod(IntAnswer(1700000000000));  // milliseconds: all 64 bits
    t["getExternalStorageDir"] = StringMethod("/storage/tvn");
    // The same function is copied, so both methods return the same path.
    t["getLegacyExternalStorageDirPath"] = t["getExternalStorageDir"];
    // Answers with a boxed Boolean object whose value field is false, not with a plain boolean.
    t["ShouldUseLegacyExternalFilesDir"] = [](FakeJvm& jvm, uint64_t, const JniArgs&) {
        const uint64_t answer = jvm.NewObjectInstance("java/lang/Boolean");
        jvm.SetInstanceField(answer, "value", BoolAnswer(false));
        return JniVal::FromHandle(answer);
    };
    return t;
}

}  // namespace

// Order matters: the component object is created before CQ_Component is registered, so
// NewObjectInstance finds no class and copies no fields or factory, and ComponentMethods captures
// the handle that exists by then.
void RegisterDeviceFactClasses(OnlineContext& context) {
    FakeJvm& jvm = context.jvm;
    JniClassDef monitor = MakeClassDef("com/brackenfold/cirraneapi/NetworkStatusMonitor", "",
                                       {{"getNetworkConnectivity", Connectivity(context.online)}}, {});
    monitor.static_fields = {{"CONNECTION_TYPE_NONE", IntAnswer(kConnectionNone)},
                             {"CONNECTION_TYPE_WIFI", IntAnswer(kConnectionWifi)},
                             {"CONNECTION_TYPE_ETHERNET", IntAnswer(kConnectionEthernet)}};
    jvm.RegisterJniClass(std::move(monitor));
    // Made before its class exists, as the kit's singleton.
    context.component_object = jvm.NewObjectInstance("com/brackenfold/cirraneapi/CQ_Component");
    // Pinned, the singleton never leaves the handle table, though no reference count keeps it.
    jvm.PinHandle(context.component_object);
    jvm.RegisterJniClass(MakeClassDef("com/brackenfold/cirraneapi/CQ_Component", "", ComponentMethods(context), {}));
    jvm.RegisterJniClass(MakeClassDef("com/brackenfold/cirraneapi/util/GetInfo", "", GetInfoMethods(context), {}));
}
