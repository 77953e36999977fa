#pragma once
// Small pieces shared by the game's class families: answers of each kind, argument readers and
// the table of a class definition.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "jvm/jni_value.h"

class FakeJvm;
class VarnholtRuntime;

using JniMethodTable = std::unordered_map<std::string, JniMethodFn>;

// Integers, booleans and handles in `l`; floating values in both `d` and `f`.
inline JniVal IntAnswer(int64_t value) { return JniVal::FromInt(value); }
inline JniVal BoolAnswer(bool value) { return JniVal::FromInt(value ? 1 : 0); }

// A method answering a fixed value whatever its arguments.
JniMethodFn ConstantMethod(JniVal value);
// A method answering a new String object of the text at every call.
JniMethodFn StringMethod(std::string text);
// Text of string argument i; empty for a missing, null or non-string argument.
std::string ArgText(FakeJvm& jvm, const JniArgs& args, size_t i);
// The same text as a log line may show it: control characters escaped.
std::string LogArgText(FakeJvm& jvm, const JniArgs& args, size_t i);
// Integer argument i as the 32-bit signed value in the low half of `l`; 0 when missing.
inline int32_t ArgInt(const JniArgs& args, size_t i) { return static_cast<int32_t>(args[i].l); }

// The callback value of a dialog: argument 6, 0 when the call has fewer arguments.
inline uint64_t DialogCallbackArg(const JniArgs& args) { return args.size() >= 6 ? args[5].Handle() : 0; }
// A void method raising the runtime's quit request.
JniMethodFn QuitRequestMethod(VarnholtRuntime& runtime);

// A fresh definition with its name, superclass (empty: java/lang/Object) and tables.
JniClassDef MakeClassDef(const std::string& name, const std::string& super_name, JniMethodTable static_methods,
                         JniMethodTable methods);

// The game's answer to a dialog, called with (env, activity object, callback value).
inline constexpr const char* kDialogAnswerNative = "Java_com_varnholt_torvane_MainActivity_alertMessageExecuteCallback";
// The game's editable text field, made by MainActivity and driven by its own methods.
inline constexpr const char* kTextFieldClass = "com/varnholt/torvane/TextField";
