// The standard classes every VM starts with.
#include "jvm/builtin_classes.h"

#include "jvm/fake_jvm.h"

uint64_t RegisterBuiltinClass(FakeJvm& jvm, const std::string& name, const std::string& super_name,
                              JniMethodTable methods, JniMethodTable static_methods, JniFactoryFn factory) {
    // Copies the arguments into a definition with no fields and answers whatever RegisterJniClass
    // answers for it.
    JniClassDef def;
    def.name = name;
    def.super_name = super_name;
    def.methods = std::move(methods);
    def.static_methods = std::move(static_methods);
    def.factory = std::move(factory);
    return jvm.RegisterJniClass(std::move(def));
}

JniVal NewStringValue(FakeJvm& jvm, const std::string& text) { return JniVal::FromHandle(jvm.NewStringUtf(text)); }

// Registers the packages in the order the header lists, java.lang first and android.os last.
void FakeJvm::InitBuiltinClasses() {
    RegisterJavaLangClasses(*this);
    RegisterJavaNioClasses(*this);
    RegisterJavaUtilClasses(*this);
    RegisterAndroidOsClasses(*this);
}
