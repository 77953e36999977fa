// Classes of the publisher's kit, the game's notification and ad helpers and the plug-ins: present
// so that lookups succeed, three of them with members that do nothing but name the device.
#include <array>
#include <cstring>

#include "java_classes/class_helpers.h"
#include "jvm/fake_jvm.h"
#include "online/online_families.h"

namespace {

// Each name is registered once, in this order, as its own class; only three of them get members
// below.
constexpr std::array<const char*, 16> kPluginClassNames = {
    "com/qz/pellin/bridge/PellinCppComponentRegistrar",
    "com/qz/pellin/IPellinLocalNotifications",
    "com/qz/pellin/PellinLocalNotifications",
    "com/qz/pellin/pingcast/IPushNotification",
    "com/qz/pellin/pingcast/PushNotification",
    "com/varnholt/torvane/GoogleNativeAdManager",
    "com/varnholt/torvane/LocalNotificationsCenter",
    "com/wex/plugins/wexanalytics/AnalyticsFactory",
    "com/wex/plugins/wexanalytics/GeoLocation",
    "com/wex/plugins/wexanalytics/PerfMeasure",
    "csdk/wexcentralservices/util/AndroidPlatform",
    "csdk/wexcentralservices/eventbus/ServerEventBus",
    "csdk/wexads/WexAdsNativeBridge",
    "csdk/wexads/Reward",
    "csdk/wexcustomersupport/NativeBridge",
    "csdk/wexcustomersupport/Consts",
};

// Exact, case-sensitive comparison of two terminated names.
bool Is(const char* name, const char* expected) { return std::strcmp(name, expected) == 0; }

}  // namespace

void RegisterPluginClasses(OnlineContext& context) {
    // One shared method that answers every call with an empty JniVal; it is given to each member
    // that must exist but do nothing.
    const JniMethodFn nothing = ConstantMethod(JniVal{});
    for (const char* name : kPluginClassNames) {
        JniMethodTable statics;
        JniMethodTable methods;
        // Names matching none of the three branches are registered with empty static and instance
        // tables, so only their class lookups succeed.
        if (Is(name, "com/qz/pellin/bridge/PellinCppComponentRegistrar")) {
            statics["register"] = nothing;
        } else if (Is(name, "com/varnholt/torvane/LocalNotificationsCenter")) {
            // The notification center's five statics all share the do-nothing method.
            for (const char* method : {"showNotification", "CancelAllNotifications", "CancelNotification",
                                       "SaveNotifications", "LoadNotifications"}) {
                statics[method] = nothing;  // nothing is scheduled, cancelled or stored
            }
        } else if (Is(name, "csdk/wexcentralservices/util/AndroidPlatform")) {
            // The two GPU queries return fixed text naming the host renderer; the request,
            // scheduling and download methods return the empty value.
            methods["getGpuDeviceVendor"] = StringMethod("PC");
            methods["getGpuDeviceName"] = StringMethod("Direct3D 11");
            methods["sendHTTPRequest"] = nothing;
            methods["scheduleEvent"] = nothing;
            methods["downloadFile"] = nothing;
        }
        // The tables are moved into the definition; they start empty again on the next pass
        // because they are declared inside the loop.
        context.jvm.RegisterJniClass(MakeClassDef(name, "", std::move(statics), std::move(methods)));
    }
}
