#pragma once
// The groups of JNINativeInterface functions, one source file each. Every group fills its own
// slots with FakeJvm::SetJniSlot or SetJniSlots; FakeJvm::InitTables runs them in this order,
// after every slot holds the unimplemented-slot stub.

class FakeJvm;

void RegisterJniVmFunctions(FakeJvm& jvm);         // jni_invocation.cpp: GetVersion, DefineClass, GetJavaVM
void RegisterJniIdFunctions(FakeJvm& jvm);         // jni_ids.cpp: method and field identifiers
void RegisterJniCallFunctions(FakeJvm& jvm);       // jni_calls.cpp: AllocObject, NewObject, the Call families
void RegisterJniClassFunctions(FakeJvm& jvm);      // jni_class_functions.cpp: FindClass, superclasses, membership
void RegisterJniExceptionFunctions(FakeJvm& jvm);  // jni_exception_functions.cpp: Throw to ExceptionCheck
void RegisterJniReferenceFunctions(FakeJvm& jvm);  // jni_reference_functions.cpp: frames and references
void RegisterJniFieldFunctions(FakeJvm& jvm);      // jni_field_functions.cpp: instance and static fields
void RegisterJniStringFunctions(FakeJvm& jvm);     // jni_string_functions.cpp: strings
void RegisterJniArrayFunctions(FakeJvm& jvm);      // jni_array_functions.cpp: object and primitive arrays
void RegisterJniBufferFunctions(FakeJvm& jvm);     // jni_buffer_functions.cpp: direct byte buffers
void RegisterJniNativeFunctions(FakeJvm& jvm);     // jni_native_functions.cpp: RegisterNatives
void RegisterJniMonitorFunctions(FakeJvm& jvm);    // jni_monitor_functions.cpp: MonitorEnter, MonitorExit

inline constexpr void (*kJniFunctionGroups[])(FakeJvm&) = {
    RegisterJniVmFunctions,
    RegisterJniIdFunctions,
    RegisterJniCallFunctions,
    RegisterJniClassFunctions,
    RegisterJniExceptionFunctions,
    RegisterJniReferenceFunctions,
    RegisterJniFieldFunctions,
    RegisterJniStringFunctions,
    RegisterJniArrayFunctions,
    RegisterJniBufferFunctions,
    RegisterJniNativeFunctions,
    RegisterJniMonitorFunctions,
};

// The JNIInvokeInterface table (jni_invocation.cpp).
void RegisterJniInvokeFunctions(FakeJvm& jvm);
