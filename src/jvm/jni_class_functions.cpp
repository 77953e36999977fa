// JNI functions about classes: finding them, their superclasses, and membership, compared by
// name along the superclass chains of the registered definitions.
#include <cstdio>
#include <string>

#include "guest/guest_ptr.h"
#include "jvm/fake_jvm.h"
#include "jvm/jni_groups.h"
#include "jvm/jni_slots.h"
#include "settings/verbose.h"

namespace {

// (JNIEnv*, const char* name X1). A missing class leaves NoClassDefFoundError pending.
void FindClass(FakeJvm& jvm, CpuContext& ctx) {
    const std::string name = NormalizeClassName(GuestString(ctx.GetX(1)));
    const uint64_t handle = jvm.FindClassHandle(name);
    if (handle == 0) {
        if (IsVerboseLogging()) {
            std::fprintf(stderr, "[JNI WARN] FindClass('%s') NOT FOUND (caller=0x%llx)\n", name.c_str(),
                         static_cast<unsigned long long>(ctx.GetLR()));
        }
        jvm.ThrowException("java/lang/NoClassDefFoundError", name);
    }
    ctx.SetX(0, handle);
}

// (JNIEnv*, jclass X1): null for java/lang/Object and for unregistered superclasses.
void GetSuperclass(FakeJvm& jvm, CpuContext& ctx) {
    auto type = jvm.GetJniObject(ctx.GetX(1));
    const std::string super_name = type ? jvm.FindSuperName(type->class_name).value_or(std::string()) : "";
    ctx.SetX(0, super_name.empty() ? 0 : jvm.FindClassHandle(super_name));
}

// IsInstanceOf (JNIEnv*, jobject X1, jclass X2) and IsAssignableFrom (JNIEnv*, jclass X1, jclass X2)
// share this body: a class object as X1 stands for its own class.
void IsInstanceOf(FakeJvm& jvm, CpuContext& ctx) {
    auto a = jvm.GetJniObject(ctx.GetX(1));
    auto b = jvm.GetJniObject(ctx.GetX(2));
    ctx.SetW(0, a && b && jvm.IsSameOrSubclass(a->class_name, b->class_name) ? 1 : 0);
}

// (JNIEnv*, jobject X1). A class object is an instance of java/lang/Class, so that its name can
// be asked through Class methods. A class that exists only as a name (arrays, unregistered
// classes) is registered empty on first use.
void GetObjectClass(FakeJvm& jvm, CpuContext& ctx) {
    auto object = jvm.GetJniObject(ctx.GetX(1));
    if (!object) {
        ctx.SetX(0, 0);
        return;
    }
    const std::string& name = object->InstanceClassName();
    uint64_t handle = jvm.FindClassHandle(name);
    if (handle == 0) {
        JniClassDef def;
        def.name = name;
        handle = jvm.RegisterJniClass(std::move(def));
    }
    ctx.SetX(0, handle);
}

const JniSlotBody kClassFunctions[] = {
    {jni_slot::kFindClass, FindClass},           {jni_slot::kGetSuperclass, GetSuperclass},
    {jni_slot::kIsAssignableFrom, IsInstanceOf}, {jni_slot::kGetObjectClass, GetObjectClass},
    {jni_slot::kIsInstanceOf, IsInstanceOf},
};

}  // namespace

void RegisterJniClassFunctions(FakeJvm& jvm) { jvm.SetJniSlots(kClassFunctions); }
