// android.os: the emulated device's identity in Build and Build$VERSION. The fingerprint names
// Android 13 while the version says 12, as the device reports them. The strings are pinned, so
// no release by guest code frees them.
#include <string>

#include "jvm/builtin_classes.h"
#include "jvm/fake_jvm.h"

namespace {

struct BuildField {
    const char* name;
    const char* value;
};

const BuildField kBuildFields[] = {
    {"MODEL", "SM-S918B"},
    {"DEVICE", "dm3q"},
    {"MANUFACTURER", "samsung"},
    {"BRAND", "samsung"},
    {"PRODUCT", "dm3qxxx"},
    {"HARDWARE", "qcom"},
    {"BOARD", "kalama"},
    {"FINGERPRINT", "samsung/dm3qxxx/dm3q:13/TP1A.220624.014/S918BXXU1AWC8:user/release-keys"},
};

constexpr int kSdkInt = 31;
constexpr const char* kRelease = "12";

JniVal PinnedString(FakeJvm& jvm, const std::string& text) {
    const uint64_t string = jvm.NewStringUtf(text);
    jvm.PinHandle(string);
    return JniVal::FromHandle(string);
}

}  // namespace

void RegisterAndroidOsClasses(FakeJvm& jvm) {
    JniClassDef build;
    build.name = "android/os/Build";
    for (const BuildField& field : kBuildFields) build.static_fields[field.name] = PinnedString(jvm, field.value);
    jvm.RegisterJniClass(std::move(build));

    JniClassDef version;
    version.name = "android/os/Build$VERSION";
    version.static_fields["SDK_INT"] = JniVal::FromInt(kSdkInt);
    version.static_fields["RELEASE"] = PinnedString(jvm, kRelease);
    jvm.RegisterJniClass(std::move(version));
}
