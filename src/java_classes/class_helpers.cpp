/*
 * Builds the small method objects and class definitions the class families share: each method is a
 * lambda with the VM's native signature that captures its answer, its text or the runtime.
 */
#include "java_classes/class_helpers.h"

#include <utility>

#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"
#include "platform/log_text.h"

JniMethodFn ConstantMethod(JniVal value) {
    return [value](FakeJvm&, uint64_t, const JniArgs&) { return value; };
}

JniMethodFn StringMethod(std::string text) {
    // The text is moved into the lambda once, and each call makes a new String object from it, so
    // two calls never hand back one object.
    return [text = std::move(text)](FakeJvm& jvm, uint64_t, const JniArgs&) {
        return JniVal::FromHandle(jvm.NewStringUtf(text));
    };
}

// Reads the argument's slot as a handle and asks the VM for its text.
std::string ArgText(FakeJvm& jvm, const JniArgs& args, size_t i) { return jvm.GetStringUtf(args[i].Handle()); }

std::string LogArgText(FakeJvm& jvm, const JniArgs& args, size_t i) { return EscapeLogText(ArgText(jvm, args, i)); }

JniClassDef MakeClassDef(const std::string& name, const std::string& super_name, JniMethodTable static_methods,
                         JniMethodTable methods) {
    JniClassDef def;
    def.name = name;
    def.super_name = super_name;
    def.static_methods = std::move(static_methods);
    def.methods = std::move(methods);
    return def;
}

JniMethodFn QuitRequestMethod(VarnholtRuntime& runtime) {
    return [&runtime](FakeJvm&, uint64_t, const JniArgs&) {
        // Only raises the flag and answers nothing; the quit happens wherever quit_requested is
        // polled.
        runtime.quit_requested = true;
        return JniVal{};
    };
}
