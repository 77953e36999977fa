// Registration of the online classes in their order, and the publisher kit's two functions that
// the game library imports.
#include "online/online_services.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "guest/cpu_dynarmic.h"
#include "guest/elf_loader.h"
#include "java_classes/class_helpers.h"
#include "java_classes/device_uid.h"
#include "jvm/fake_jvm.h"
#include "online/online_families.h"
#include "online/online_text.h"
#include "platform/winhttp_shim.h"
#include "settings/config.h"
#include "settings/verbose.h"

namespace {

// The Itanium-mangled names of QZ::Pellin::getEnv() and QZ::Pellin::findClass(char const*).
constexpr const char* kGetEnvSymbol = "_ZN2QZ6Pellin6getEnvEv";
constexpr const char* kFindClassSymbol = "_ZN2QZ6Pellin9findClassEPKc";

// Class names are short; a longer run of bytes without a terminator is not one.
constexpr size_t kMaxClassNameBytes = 4096;

// A class found by name, or a new empty one for a name nobody defined (logged when verbose).
uint64_t FindOrStubClass(FakeJvm& jvm, const std::string& name) {
    if (const uint64_t found = jvm.FindClassHandle(name)) return found;
    if (IsVerboseLogging()) {
        std::fprintf(stderr, "[OFFLINE] Auto-stubbing Pellin class: %s\n", EscapeLogText(name).c_str());
    }
    return jvm.RegisterJniClass(MakeClassDef(name, "", {}, {}));
}

// The certificates of the settings' online_ca_file; none when it is empty or unusable, which is
// said once here (verification then uses the system's authorities alone).
std::shared_ptr<const HttpExtraCertificates> LoadOnlineCertificates(const std::string& path) {
    if (path.empty()) return nullptr;
    std::string error;
    auto certificates = LoadHttpExtraCertificates(path, error);
    if (!certificates) {
        std::fprintf(stderr, "[ONLINE] online_ca_file %s is not used: %s\n", EscapeLogText(path).c_str(),
                     error.c_str());
    }
    return certificates;
}

void RegisterKitFunctions(ElfLoader& loader, FakeJvm& jvm) {
    loader.RegisterHostFunction(kGetEnvSymbol, [&jvm](CpuContext& ctx) { ctx.SetX(0, jvm.env); });
    loader.RegisterHostFunction(kFindClassSymbol, [&jvm](CpuContext& ctx) {
        const auto* name = reinterpret_cast<const char*>(ctx.GetX(0));
        const size_t length = name ? strnlen(name, kMaxClassNameBytes) : 0;
        const bool usable = length > 0 && length < kMaxClassNameBytes;
        ctx.SetX(0, usable ? FindOrStubClass(jvm, std::string(name, length)) : 0);
    });
}

}  // namespace

void RegisterOfflineStubs(ElfLoader& loader, FakeJvm& jvm, VarnholtRuntime& runtime, const PcConfig& config) {
    OnlineContext context{jvm, runtime, config.online_mode, config.android_tv_mode, GetOrCreateDeviceUid(config),
                          LoadOnlineCertificates(config.online_ca_file)};
    RegisterKitFunctions(loader, jvm);
    RegisterJavaSubstitutes(context);
    RegisterDeviceFactClasses(context);
    RegisterHttpRequestClass(context);
    RegisterLoggingClass(context);
    RegisterAccountClasses(context);
    RegisterPluginClasses(context);
}
