// java.lang: Object, Class, String, Throwable and the exceptions the VM raises, and the five
// boxes, which keep their value whole in the field "value".
#include <string>

#include "jvm/builtin_classes.h"
#include "jvm/fake_jvm.h"

namespace {

// ---- java/lang/Object ----

// The class name in slash form; "null" for a receiver that names no object.
JniVal ObjectToString(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    auto object = jvm.GetJniObject(self);
    return NewStringValue(jvm, object ? object->class_name : "null");
}

JniVal ObjectHashCode(FakeJvm&, uint64_t self, const JniArgs&) { return JniVal::FromInt(self & 0x7fffffff); }

// Identity of handles.
JniVal ObjectEquals(FakeJvm&, uint64_t self, const JniArgs& args) {
    return JniVal::FromInt(!args.empty() && args[0].Handle() == self ? 1 : 0);
}

// A class object is an instance of java/lang/Class, whose methods then give its name.
JniVal ObjectGetClass(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    auto object = jvm.GetJniObject(self);
    if (!object) return {};
    return JniVal::FromHandle(jvm.FindClassHandle(object->InstanceClassName()));
}

// ---- java/lang/Class (the receiver is a class object, whose name is its class's) ----

JniVal ClassGetName(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    auto type = jvm.GetJniObject(self);
    std::string name = type ? type->class_name : "";
    for (char& c : name) {
        if (c == '/') c = '.';
    }
    return NewStringValue(jvm, name);
}

JniVal ClassGetSimpleName(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    auto type = jvm.GetJniObject(self);
    const std::string name = type ? type->class_name : "";
    return NewStringValue(jvm, name.substr(name.rfind('/') + 1));
}

// ---- java/lang/String ----

JniVal StringLength(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    auto string = jvm.GetJniObject(self);
    return JniVal::FromInt(string ? static_cast<int32_t>(string->utf16.size()) : 0);
}

// The UTF-8 bytes whatever charset is named.
JniVal StringGetBytes(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    const std::string text = jvm.GetStringUtf(self);
    return JniVal::FromHandle(jvm.NewByteArray(text.data(), text.size()));
}

JniVal StringToString(FakeJvm&, uint64_t self, const JniArgs&) { return JniVal::FromHandle(self); }

// Equal texts; anything that is not a String (null included) is never equal.
JniVal StringEquals(FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    auto a = jvm.GetJniObject(self);
    auto b = jvm.GetJniObject(args[0].Handle());
    const bool equal =
        a && b && a->kind == JniObjectKind::String && b->kind == JniObjectKind::String && a->utf8 == b->utf8;
    return JniVal::FromInt(equal ? 1 : 0);
}

// ---- java/lang/Throwable ----

JniVal ThrowableGetMessage(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    const JniVal message = jvm.GetInstanceField(self, "message");
    return message.l != 0 ? message : NewStringValue(jvm, "exception");
}

// The message text alone, without the class name.
JniVal ThrowableToString(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    return NewStringValue(jvm, jvm.GetStringUtf(jvm.GetInstanceField(self, "message").Handle()));
}

// ---- Boxes ----

struct Box {
    const char* class_name;
    const char* constructor;  // name and signature
    const char* getter;
};

const Box kBoxes[] = {
    {"java/lang/Integer", "<init>:(I)V", "intValue"},   {"java/lang/Boolean", "<init>:(Z)V", "booleanValue"},
    {"java/lang/Long", "<init>:(J)V", "longValue"},     {"java/lang/Float", "<init>:(F)V", "floatValue"},
    {"java/lang/Double", "<init>:(D)V", "doubleValue"},
};

JniVal BoxInit(FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    if (!args.empty()) jvm.SetInstanceField(self, "value", args[0]);
    return {};
}

JniVal BoxValue(FakeJvm& jvm, uint64_t self, const JniArgs&) { return jvm.GetInstanceField(self, "value"); }

void RegisterBox(FakeJvm& jvm, const Box& box) {
    const std::string class_name = box.class_name;
    JniMethodFn value_of = [class_name](FakeJvm& jvm, uint64_t, const JniArgs& args) {
        const uint64_t boxed = jvm.NewObjectInstance(class_name);
        if (!args.empty()) jvm.SetInstanceField(boxed, "value", args[0]);
        return JniVal::FromHandle(boxed);
    };
    RegisterBuiltinClass(jvm, class_name, "", {{box.constructor, BoxInit}, {box.getter, BoxValue}},
                         {{"valueOf", std::move(value_of)}});
}

}  // namespace

void RegisterJavaLangClasses(FakeJvm& jvm) {
    RegisterBuiltinClass(jvm, "java/lang/Object", "",
                         {{"toString", ObjectToString},
                          {"hashCode", ObjectHashCode},
                          {"equals", ObjectEquals},
                          {"getClass", ObjectGetClass}});
    RegisterBuiltinClass(jvm, "java/lang/Class", "",
                         {{"getName", ClassGetName}, {"getSimpleName", ClassGetSimpleName}});
    RegisterBuiltinClass(jvm, "java/lang/String", "",
                         {{"length", StringLength},
                          {"getBytes", StringGetBytes},
                          {"toString", StringToString},
                          {"equals", StringEquals}});
    RegisterBuiltinClass(jvm, "java/lang/Throwable", "",
                         {{"getMessage", ThrowableGetMessage}, {"toString", ThrowableToString}});
    RegisterBuiltinClass(jvm, "java/lang/Exception", "java/lang/Throwable", {});
    RegisterBuiltinClass(jvm, "java/lang/RuntimeException", "java/lang/Exception", {});
    RegisterBuiltinClass(jvm, "java/lang/NoClassDefFoundError", "java/lang/Throwable", {});
    RegisterBuiltinClass(jvm, "java/lang/OutOfMemoryError", "java/lang/Throwable", {});
    for (const Box& box : kBoxes) RegisterBox(jvm, box);
}
