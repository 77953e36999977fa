// The standard classes every VM starts with.
#include "jvm/fake_jvm.h"

void FakeJvm::InitBuiltinClasses() {
    JniClassDef object;
    object.name = "java/lang/Object";
    RegisterJniClass(std::move(object));
}
