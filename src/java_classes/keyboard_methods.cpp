// MainActivity's on-screen keyboard and text-field methods. There is no on-screen keyboard on the
// desktop: they set the runtime's text-input state and switch the window system's text input on
// and off; the runtime then edits and reports the text (text_input.cpp).
#include <cstdio>
#include <string>

#include "java_classes/class_families.h"
#include "java_classes/class_helpers.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"
#include "platform/log_text.h"
#include "settings/verbose.h"

namespace {

// The cheat input's byte limit.
constexpr int32_t kCheatMaxLength = 256;

bool ArgFlag(const JniArgs& args, size_t i) { return args[i].l != 0; }

// Arguments are optional from the right; a missing one reads as zero or empty text.
JniVal ShowKeyboardInput(VarnholtRuntime& r, FakeJvm& jvm, const JniArgs& args) {
    r.keyboard_callback = args[0].Handle();
    r.keyboard_max_length = ArgInt(args, 1);
    r.keyboard_uppercase = ArgFlag(args, 2);
    r.keyboard_alnum_only = ArgFlag(args, 3);
    r.keyboard_alnum_space_only = ArgFlag(args, 4);
    r.keyboard_text = ArgText(jvm, args, 5);
    r.keyboard_shown = true;
    r.cheat_input = false;
    r.replace_on_input = false;
    r.StartTextInput();
    if (IsVerboseLogging()) {
        std::printf("[INPUT] showKeyboardInput(max=%d, upper=%d, alnum=%d, init='%s')\n", r.keyboard_max_length,
                    r.keyboard_uppercase ? 1 : 0, r.keyboard_alnum_only ? 1 : 0,
                    EscapeLogText(r.keyboard_text).c_str());
    }
    return {};
}

JniVal ShowCheatInput(VarnholtRuntime& r, FakeJvm& jvm, const JniArgs& args) {
    r.keyboard_callback = args[0].Handle();
    r.keyboard_text = ArgText(jvm, args, 1);
    r.keyboard_max_length = kCheatMaxLength;
    r.keyboard_uppercase = r.keyboard_alnum_only = r.keyboard_alnum_space_only = false;
    r.keyboard_shown = true;
    r.cheat_input = true;
    r.StartTextInput();
    return {};
}

// A new TextField that takes the typed text at once, held while the runtime records it; an
// earlier one is replaced and let go.
JniVal CreateTextField(VarnholtRuntime& r, FakeJvm& jvm, const JniArgs& args) {
    const uint64_t field = jvm.NewObjectInstance(kTextFieldClass);
    // Typed as a long: a callback value that happens to equal a handle must not hold that object.
    jvm.SetInstanceFieldOfKind(field, "callbackptr", JniVal::FromInt(args[0].l), 'J');
    const std::string text = ArgText(jvm, args, 1);
    jvm.SetInstanceObjectField(field, "text", jvm.NewStringUtf(text));
    r.RecordTextField(field);
    r.text_field_callback = args[0].Handle();
    r.text_field_text = text;
    r.text_field_active = true;
    r.StartTextInput();
    return JniVal::FromHandle(field);
}

JniVal RemoveTextField(VarnholtRuntime& r, const JniArgs& args) {
    const uint64_t field = args[0].Handle();
    if (field == 0 || field != r.text_field_object) return {};
    r.text_field_active = false;
    r.RecordTextField(0);
    r.text_field_callback = 0;
    r.StopTextInputUnless(r.keyboard_shown);
    return {};
}

}  // namespace

void AddTextInputMethods(VarnholtRuntime& runtime, JniClassDef& main_activity) {
    VarnholtRuntime& r = runtime;
    JniMethodTable methods = {
        {"showKeyboardInput",
         [&r](FakeJvm& jvm, uint64_t, const JniArgs& args) { return ShowKeyboardInput(r, jvm, args); }},
        {"hideKeyboardInput",
         [&r](FakeJvm&, uint64_t, const JniArgs&) {
             r.keyboard_shown = false;
             r.StopTextInputUnless(r.text_field_active);
             return JniVal{};
         }},
        {"isKeyboardInputShown", [&r](FakeJvm&, uint64_t, const JniArgs&) { return BoolAnswer(r.keyboard_shown); }},
        {"showCheatInput", [&r](FakeJvm& jvm, uint64_t, const JniArgs& args) { return ShowCheatInput(r, jvm, args); }},
        {"createTextField",
         [&r](FakeJvm& jvm, uint64_t, const JniArgs& args) { return CreateTextField(r, jvm, args); }},
        {"removeTextField", [&r](FakeJvm&, uint64_t, const JniArgs& args) { return RemoveTextField(r, args); }},
    };
    main_activity.methods.merge(methods);
}
