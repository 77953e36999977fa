#pragma once
// The groups of JNINativeInterface functions, one source file each. Every group fills its own
// slots with FakeJvm::SetJniSlot or SetJniSlots; FakeJvm::InitTables runs them in this order,
// after every slot holds the unimplemented-slot stub.

class FakeJvm;

void RegisterJniVmFunctions(FakeJvm& jvm);    // jni_invocation.cpp: GetVersion, DefineClass, GetJavaVM
void RegisterJniIdFunctions(FakeJvm& jvm);    // jni_ids.cpp: method and field identifiers
void RegisterJniCallFunctions(FakeJvm& jvm);  // jni_calls.cpp: AllocObject, NewObject, the Call families

inline constexpr void (*kJniFunctionGroups[])(FakeJvm&) = {
    RegisterJniVmFunctions,
    RegisterJniIdFunctions,
    RegisterJniCallFunctions,
};

// The JNIInvokeInterface table (jni_invocation.cpp).
void RegisterJniInvokeFunctions(FakeJvm& jvm);
