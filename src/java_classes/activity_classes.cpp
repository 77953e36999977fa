// MainActivity and AppProxy: one Android 12 phone (API level 31) in landscape that always has
// focus, storage and every permission, never pauses and shows no window of its own. Dialogs are
// printed and answered on the next frame, permission requests granted on the next frame.
#include <cstdio>
#include <string>
#include <utility>

#include "java_classes/class_families.h"
#include "java_classes/class_helpers.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"
#include "platform/log_text.h"
#include "settings/config.h"
#include "settings/verbose.h"

namespace {

constexpr const char* kMainActivity = "com/varnholt/torvane/MainActivity";
constexpr const char* kAppProxy = "com/varnholt/torvane/AppProxy";
// The one level that getApiLevel answers and that every API test below compares against.
constexpr int32_t kApiLevel = 31;

// An API-level test of argument 1; false without an argument.
JniMethodFn ApiTest(bool (*test)(int32_t level)) {
    // The test gets argument 1's low 32 bits: IsAtLeastAPI(28) checks 28 <= 31 and answers true,
    // while IsBelowAPI(28) checks 28 > 31 and answers false.
    return [test](FakeJvm&, uint64_t, const JniArgs& args) {
        return BoolAnswer(!args.empty() && test(ArgInt(args, 0)));
    };
}

// A log method: argument 1 printed under `tag` while verbose logging is on.
JniMethodFn LogMethod(const char* tag, FILE* stream) {
    return [tag, stream](FakeJvm& jvm, uint64_t, const JniArgs& args) {
        // With verbose logging off or with no argument, nothing is printed, not even the tag; the
        // argument's control characters are escaped before printing.
        if (IsVerboseLogging() && !args.empty()) std::fprintf(stream, "%s %s\n", tag, LogArgText(jvm, args, 0).c_str());
        return JniVal{};
    };
}

JniMethodTable MainActivityStatics(VarnholtRuntime& runtime) {
    // Read once, when the table is built, so a later change to the configuration never reaches
    // getIsAndroidTv.
    const JniVal tv = BoolAnswer(runtime.config.android_tv_mode);  // fixed at registration
    return {
        {"ExactlyAPI", ApiTest([](int32_t n) { return n == kApiLevel; })},
        {"IsAtLeastAPI", ApiTest([](int32_t n) { return n <= kApiLevel; })},
        {"IsBelowAPI", ApiTest([](int32_t n) { return n > kApiLevel; })},
        {"getIsAmazon", ConstantMethod(BoolAnswer(false))},
        {"getIsAndroidTv", ConstantMethod(tv)},
        {"getGameState", ConstantMethod(IntAnswer(3))},
        {"setGameState", ConstantMethod(IntAnswer(1))},
        {"logi", LogMethod("[TVN Java INFO]", stdout)},
        {"logw", LogMethod("[TVN Java WARN]", stderr)},
        {"loge", LogMethod("[TVN Java ERR]", stderr)},
    };
}

JniMethodTable MainActivityMethods(VarnholtRuntime& runtime) {
    // Shared answers that many entries of the table reuse; each is a constant method that ignores
    // its arguments.
    const JniMethodFn nothing = ConstantMethod(JniVal{});
    const JniMethodFn yes = ConstantMethod(BoolAnswer(true));
    const JniMethodFn no = ConstantMethod(BoolAnswer(false));
    const JniMethodFn zero = ConstantMethod(IntAnswer(0));
    return {
        {"getApiLevel", ConstantMethod(IntAnswer(kApiLevel))},
        {"HasDisplayCutout", no},
        {"ShouldUseDefaultDisplayCutout", no},
        {"createControllerManager", nothing},
        {"GetCutoutLeft", zero},
        {"GetCutoutRight", zero},
        {"GetCutoutTop", zero},
        {"GetCutoutBottom", zero},
        {"getScreenOrientation", ConstantMethod(IntAnswer(2))},  // landscape
        {"getScreenRotation", zero},
        {"getPaused", no},
        {"hasWindowFocus", yes},
        {"checkStorage", yes},
        {"setSkipOnDestroyJNI", nothing},
        {"finishActivity", QuitRequestMethod(runtime)},
        {"showSplash", nothing},
        {"hideSplash", nothing},
        {"showLoadingSplash", nothing},
        {"hideLoadingSplash", nothing},
        {"showMessage", [&runtime](FakeJvm& jvm, uint64_t, const JniArgs& args) {
             // The callback is argument 6, and only the first three string arguments are printed.
             const uint64_t callback = DialogCallbackArg(args);
             std::printf("[TVN Dialog] '%s': %s [btn0='%s', cb0=0x%llx]\n", LogArgText(jvm, args, 0).c_str(),
                         LogArgText(jvm, args, 1).c_str(), LogArgText(jvm, args, 2).c_str(),
                         static_cast<unsigned long long>(callback));
             // A dialog whose callback is 0 is only printed; any other callback is queued for
             // kDialogAnswerNative as that native's argument.
             if (callback != 0) runtime.PostActivityNative(kDialogAnswerNative, callback);
             return JniVal{};
         }},
        {"dismissMessage", nothing},
        {"IsPermissionGranted", yes},
        {"RequestPermission", [&runtime](FakeJvm&, uint64_t, const JniArgs&) {
             // Every request is reported complete with the same argument, 1, whatever permission
             // it named.
             runtime.PostActivityNative("Java_com_varnholt_torvane_MainActivity_permissionRequestCompleted", 1);
             return JniVal{};
         }},
        {"OnLegalOptOutChanged", nothing},
        {"RunOnGlThread", nothing},
        {"runOnUiThread", nothing},
    };
}

}  // namespace

void RegisterActivityClasses(VarnholtRuntime& runtime) {
    FakeJvm& jvm = runtime.jvm;
    // The superclass is given by name only, and both tables are built now, which fixes the TV
    // answer.
    JniClassDef activity = MakeClassDef(kMainActivity, "com/brackenfold/cirraneapi/CQ_Activity",
                                        MainActivityStatics(runtime), MainActivityMethods(runtime));
    // The text-input methods have to join the definition here, because the next line moves it into
    // the VM.
    AddTextInputMethods(runtime, activity);
    jvm.RegisterJniClass(std::move(activity));

    // The object is made after its class is registered, then pinned and stored in the static field
    // instance, so that field and both AppProxy methods give this same handle.
    runtime.activity_object = jvm.NewObjectInstance(kMainActivity);
    jvm.PinHandle(runtime.activity_object);
    jvm.SetStaticField(kMainActivity, "instance", JniVal::FromHandle(runtime.activity_object));

    // Reads runtime.activity_object at every call rather than copying it, so the answer follows
    // the field.
    const JniMethodFn activity_handle = [&runtime](FakeJvm&, uint64_t, const JniArgs&) {
        return JniVal::FromHandle(runtime.activity_object);
    };
    // AppProxy gets only these two static methods and no instance methods; its empty superclass
    // name stands for java/lang/Object.
    jvm.RegisterJniClass(MakeClassDef(kAppProxy, {}, {{"GetContext", activity_handle}, {"GetActivity", activity_handle}},
                                      {}));
}
