// Accounts and social services, all signed out, and the framework's web view, which opens its
// pages in the desktop's browser when online.
#include <string>

#include "java_classes/class_helpers.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"
#include "online/browser_opener.h"
#include "online/online_families.h"

namespace {

// Framework classes share this prefix, in the slash form class names take here.
constexpr const char* kPackage = "com/brackenfold/cirraneapi/";

// Example: FrameworkClass("Logging") gives kPackage followed by "Logging".
std::string FrameworkClass(const char* name) { return std::string(kPackage) + name; }

// (view, address, path): the address immediately followed by the path; online only.
JniMethodFn WebBrowserOpenUrl(const OnlineContext& context) {
    // online is copied and runtime is captured by reference, so the runtime must outlive the
    // registered method. Address "X" and path "/y" give "X/y"; offline or with fewer than three
    // arguments nothing happens.
    return [online = context.online, &runtime = context.runtime](FakeJvm& jvm, uint64_t, const JniArgs& args) {
        if (online && args.size() >= 3) {
            OpenBrowserUrlIfHttp(ArgText(jvm, args, 1) + ArgText(jvm, args, 2), runtime.open_link);
        }
        return JniVal{};
    };
}

}  // namespace

// Every account question answers signed out: sign-in checks give false, names are empty strings
// and actions return nothing.
void RegisterAccountClasses(OnlineContext& context) {
    FakeJvm& jvm = context.jvm;
    // Shared answers, built once and copied into each method table.
    const JniMethodFn nothing = ConstantMethod(JniVal{});
    const JniMethodFn no = ConstantMethod(BoolAnswer(false));
    const JniMethodFn yes = ConstantMethod(BoolAnswer(true));
    const JniMethodFn empty_text = StringMethod("");

    // The handle is captured when this runs, so the account manager object must already exist;
    // RegisterLoggingClass creates it.
    jvm.RegisterJniClass(MakeClassDef(
        FrameworkClass("AndroidAccountManager"), "",
        {{"getInstance", ConstantMethod(JniVal::FromHandle(context.account_manager_object))}},
        {{"isLoggedIn", no}, {"getAccountName", empty_text}, {"getAccountType", empty_text}, {"login", nothing},
         {"logout", nothing}, {"onResume", nothing}}));
    // Initialisation reports complete while every sign-in and session check answers false.
    jvm.RegisterJniClass(MakeClassDef(FrameworkClass("GooglePlayWorker"), "",
                                      {{"isSignedIn", no},
                                       {"isAvailable", no},
                                       {"isGooglePlayServicesAvailable", no},
                                       {"IsInitialPhaseComplete", yes},
                                       {"GetSessionChanged", no},
                                       {"IsSignedIn", no},
                                       {"SignIn", nothing},
                                       {"SignOut", nothing},
                                       {"signIn", nothing},
                                       {"signOut", nothing},
                                       {"onStart", nothing},
                                       {"onStop", nothing}},
                                      {{"Constructor", nothing},
                                       {"IsInitialPhaseComplete", yes},
                                       {"GetSessionChanged", no},
                                       {"GetSessionValid", no},
                                       {"GetCurrentPlayer", nothing}}));
    jvm.RegisterJniClass(MakeClassDef(FrameworkClass("FacebookWorker"), "",
                                      {{"isLoggedIn", no}, {"login", nothing}, {"logout", nothing}}, {}));
    // These classes get no methods, so that a lookup of the class name still succeeds.
    for (const char* name : {"FacebookWorker$AvatarInfo", "AndroidAssetManagerService", "AppPromptManager"}) {
        jvm.RegisterJniClass(MakeClassDef(FrameworkClass(name), "", {}, {}));
    }
    jvm.RegisterJniClass(MakeClassDef(FrameworkClass("UserInterfaceManager"), "", {},
                                      {{"WebBrowserCreate",
                                        [](FakeJvm& jvm, uint64_t, const JniArgs&) {
                                            // Each call makes a new plain Object as the view's
                                            // handle; it is listed in the caller's open local
                                            // frame, if any.
                                            return JniVal::FromHandle(jvm.NewObjectInstance("java/lang/Object"));
                                        }},
                                       {"WebBrowserOpenUrl", WebBrowserOpenUrl(context)}}));
}
