#pragma once
// One registration function per family of the online classes. RegisterOfflineStubs calls them in
// the order of the class table; each registers its classes in that order.

#include <cstdint>
#include <memory>
#include <string>

class FakeJvm;
class HttpExtraCertificates;
class VarnholtRuntime;

// What registration captures once for the whole run.
struct OnlineContext {
    FakeJvm& jvm;
    VarnholtRuntime& runtime;
    bool online = false;
    bool tv = false;
    std::string device_uid;
    // Trusted by the framework's requests besides the system's authorities; none by default.
    std::shared_ptr<const HttpExtraCertificates> extra_certificates;
    uint64_t component_object = 0;        // CQ_Component, pinned
    uint64_t account_manager_object = 0;  // AndroidAccountManager, pinned
};

// File, ClassLoader, Iterator, Set, List, Map, Uri, Intent, Context, Activity, AssetManager,
// CQ_Activity.
void RegisterJavaSubstitutes(OnlineContext& context);
// NetworkStatusMonitor (then the CQ_Component object), CQ_Component, GetInfo.
void RegisterDeviceFactClasses(OnlineContext& context);
// HttpRequest.
void RegisterHttpRequestClass(OnlineContext& context);
// Logging (then the AndroidAccountManager object).
void RegisterLoggingClass(OnlineContext& context);
// AndroidAccountManager, GooglePlayWorker, FacebookWorker, FacebookWorker$AvatarInfo,
// AndroidAssetManagerService, AppPromptManager, UserInterfaceManager.
void RegisterAccountClasses(OnlineContext& context);
// The publisher kit's and plug-ins' classes, three of them with members.
void RegisterPluginClasses(OnlineContext& context);
