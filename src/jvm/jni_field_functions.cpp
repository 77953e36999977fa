// JNI functions reading and writing fields: Get, Set, GetStatic and SetStatic for the nine field
// types. Instance fields live in each object's own map, keyed by the identifier's name alone;
// static fields belong to the identifier's class.
#include <string>

#include "jvm/fake_jvm.h"
#include "jvm/jni_groups.h"
#include "jvm/jni_slots.h"

namespace {

constexpr int kFieldTypes = 9;  // "Object" to "Double"

// Class and field name of an identifier; both empty for one the VM never handed out.
const FieldIdInfo& FieldOf(FakeJvm& jvm, uint64_t field_id) {
    static const FieldIdInfo s_unknown;
    const FieldIdInfo* field = jvm.FindFieldId(field_id);
    return field ? *field : s_unknown;
}

// The value a Set function passes: D0 or S0 for the floating types, else X3 narrowed to the
// field's width like an argument of that type, since the bits above it are undefined.
JniVal ReadSetValue(CpuContext& ctx, char kind) {
    switch (kind) {
        case 'D': return JniVal::FromDouble(ctx.GetD(0));
        case 'F': return JniVal::FromFloat(ctx.GetS(0));
        default: return JniVal::FromInt(FakeJvm::NarrowInteger(kind, ctx.GetX(3)));
    }
}

// An object read from a field reaches the guest as a new local reference, which the guest may
// delete without taking the object from the field.
JniVal ForGuest(FakeJvm& jvm, JniVal value, char kind) {
    if (kind == 'L') jvm.NewFrameLocalRef(value.Handle());
    return value;
}

// (JNIEnv*, jobject X1, jfieldID X2)
void GetField(FakeJvm& jvm, CpuContext& ctx, char kind) {
    const std::string& name = FieldOf(jvm, ctx.GetX(2)).name;
    FakeJvm::WriteReturnValue(ctx, ForGuest(jvm, jvm.GetInstanceField(ctx.GetX(1), name), kind), kind);
}

// (JNIEnv*, jobject X1, jfieldID X2, value X3 / S0 / D0). An object field keeps its object alive.
void SetField(FakeJvm& jvm, CpuContext& ctx, char kind) {
    jvm.SetInstanceFieldOfKind(ctx.GetX(1), FieldOf(jvm, ctx.GetX(2)).name, ReadSetValue(ctx, kind), kind);
}

// (JNIEnv*, jclass X1 (unused), jfieldID X2): found on the identifier's class or above it.
void GetStaticField(FakeJvm& jvm, CpuContext& ctx, char kind) {
    const FieldIdInfo& field = FieldOf(jvm, ctx.GetX(2));
    FakeJvm::WriteReturnValue(ctx, ForGuest(jvm, jvm.GetStaticField(field.class_name, field.name), kind), kind);
}

// (JNIEnv*, jclass X1 (unused), jfieldID X2, value X3 / S0 / D0): stored on exactly the
// identifier's class.
void SetStaticField(FakeJvm& jvm, CpuContext& ctx, char kind) {
    const FieldIdInfo& field = FieldOf(jvm, ctx.GetX(2));
    jvm.SetStaticFieldOfKind(field.class_name, field.name, ReadSetValue(ctx, kind), kind);
}

struct FieldFamily {
    int first_slot;
    void (*body)(FakeJvm&, CpuContext&, char);
};

const FieldFamily kFieldFamilies[] = {
    {jni_slot::kGetObjectField, GetField},
    {jni_slot::kSetObjectField, SetField},
    {jni_slot::kGetStaticObjectField, GetStaticField},
    {jni_slot::kSetStaticObjectField, SetStaticField},
};

}  // namespace

void RegisterJniFieldFunctions(FakeJvm& jvm) {
    for (const FieldFamily& family : kFieldFamilies) {
        for (int k = 0; k < kFieldTypes; ++k) {
            const char kind = jni_slot::kJniKindLetters[k];
            jvm.SetJniSlot(family.first_slot + k,
                           [&jvm, body = family.body, kind](CpuContext& ctx) { body(jvm, ctx, kind); });
        }
    }
}
