// The framework's Logging class: its lines appear only with verbose logging, escaped, since the
// tag and the message are the game's text.
#include <cstdio>
#include <string>

#include "java_classes/class_helpers.h"
#include "jvm/fake_jvm.h"
#include "online/online_families.h"
#include "online/online_text.h"
#include "settings/verbose.h"

namespace {

JniMethodFn LogMethod(const char* level) {
    return [level](FakeJvm& jvm, uint64_t, const JniArgs& args) {
        if (!IsVerboseLogging()) return JniVal{};
        const std::string tag = args.empty() ? "CQ" : ArgText(jvm, args, 0);
        const std::string message = args.size() >= 2 ? ArgText(jvm, args, 1) : "";
        std::printf("[CQ_%s] %s: %s\n", level, EscapeLogText(tag).c_str(), EscapeLogText(message).c_str());
        return JniVal{};
    };
}

}  // namespace

void RegisterLoggingClass(OnlineContext& context) {
    FakeJvm& jvm = context.jvm;
    jvm.RegisterJniClass(MakeClassDef("com/brackenfold/cirraneapi/Logging", "",
                                      {{"CQ_INFO", LogMethod("INFO")},
                                       {"CQ_ERROR", LogMethod("ERR")},
                                       {"CQ_WARN", LogMethod("WARN")},
                                       {"CQ_TRACE", ConstantMethod(JniVal{})}},
                                      {}));
    // Made before its class exists, as the framework's singleton.
    context.account_manager_object = jvm.NewObjectInstance("com/brackenfold/cirraneapi/AndroidAccountManager");
    jvm.PinHandle(context.account_manager_object);
}
