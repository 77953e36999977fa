// TextField, the game's editable text field. Each object carries "callbackptr" and "text"; the
// runtime edits the text of the one it shows (text_input.cpp). Looks are not drawn by the host.
#include <string>

#include "java_classes/class_families.h"
#include "java_classes/class_helpers.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"

namespace {

// setVisible and setEnabled: only the shown field takes text; false without an argument.
JniMethodFn ActiveSwitch(VarnholtRuntime& r) {
    return [&r](FakeJvm&, uint64_t field, const JniArgs& args) {
        if (field != r.text_field_object) return JniVal{};
        r.text_field_active = args[0].l != 0;
        if (r.text_field_active) {
            r.StartTextInput();
        } else {
            r.StopTextInputUnless(r.keyboard_shown);
        }
        return JniVal{};
    };
}

JniMethodTable TextFieldMethods(VarnholtRuntime& r) {
    const JniMethodFn nothing = ConstantMethod(JniVal{});
    return {
        {"show",
         [&r](FakeJvm&, uint64_t field, const JniArgs&) {
             r.RecordTextField(field);
             r.text_field_active = true;
             r.StartTextInput();
             return JniVal{};
         }},
        {"hide",
         [&r](FakeJvm&, uint64_t, const JniArgs&) {
             r.text_field_active = false;
             r.StopTextInputUnless(r.keyboard_shown);
             return JniVal{};
         }},
        {"setText",
         [&r](FakeJvm& jvm, uint64_t field, const JniArgs& args) {
             if (args.empty()) return JniVal{};
             jvm.SetInstanceObjectField(field, "text", args[0].Handle());
             if (field == r.text_field_object) r.text_field_text = ArgText(jvm, args, 0);
             return JniVal{};
         }},
        {"setHint", nothing},
        {"setVisible", ActiveSwitch(r)},
        {"setEnabled", ActiveSwitch(r)},
        {"setTextColor", nothing},
        {"setBackgroundColor", nothing},
        {"setBounds", nothing},
    };
}

}  // namespace

void RegisterTextFieldClass(VarnholtRuntime& runtime) {
    runtime.jvm.RegisterJniClass(MakeClassDef(kTextFieldClass, {}, {}, TextFieldMethods(runtime)));
}
