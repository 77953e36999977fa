#pragma once
// The emulated Java VM: the JNI tables in guest memory, the handle table of Java objects with
// their reference counts, local frames and pending exceptions per thread, the class registry,
// method and field identifiers, and the dispatch of guest Java calls to host implementations.
//
// Locking: `vm_mutex` guards the handle table, the class registry, the identifier maps, the
// counters and every reference count. It is held only for map operations and while a class's
// native-data factory runs; never while a Java method implementation runs and never across a
// call into guest code, so implementations may call back into the VM and into guest code. A
// factory must not call any FakeJvm operation (the lock would be taken twice: see JniVmMutex);
// it only builds the host-side record. An object's own mutable state is guarded by its own lock
// (see JniObject); the VM never takes an object's lock while holding `vm_mutex`.

#include <any>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "guest/cpu_dynarmic.h"
#include "jvm/jni_object.h"
#include "jvm/jni_slots.h"
#include "jvm/jni_text.h"
#include "jvm/jni_value.h"

// The JNI state of one host thread: its pending exception (0 = none) and its open local frames,
// the innermost last.
struct JniThreadState {
    uint64_t pending_exception = 0;
    std::vector<std::vector<uint64_t>> local_frames;
    uint64_t last_local_ref = 0;  // the handle NewFrameLocalRef last gave a reference
};

// What a method identifier stands for. Kind letters: Z B C S I J F D, L for objects and arrays,
// V for void results.
struct MethodIdInfo {
    std::string class_name;  // the class the identifier was resolved on
    std::string name;
    std::string signature;
    bool is_static = false;
    std::string param_types;  // one kind letter per parameter
    char return_type = 'V';
    JniMethodFn impl;  // bound at resolution
};

struct FieldIdInfo {
    std::string class_name;
    std::string name;
    std::string signature;
    bool is_static = false;
};

// How a call picks its implementation. Virtual: a plain Call on an instance, where the receiver's
// class and its superclasses below the identifier's class are looked up first, whatever the
// identifier's class is (an interface such as java/util/List included). Direct: nonvirtual and
// static calls and constructors, which run the identifier's own implementation.
enum class JniCallMode { Virtual, Direct };

// Where a guest call's arguments are: in the registers and stack from a given register on, or in
// the va_list or the jvalue array that register points to. The order of a call family's slots.
enum class JniArgForm { Variadic = 0, VaList = 1, Array = 2 };

// What one call runs: its identifier (null for an unknown one) and a copy of the implementation
// selected for the receiver (empty for an unknown identifier). Identifiers never change once
// made, so `method` stays valid for the VM's life.
struct JniCallTarget {
    const MethodIdInfo* method = nullptr;
    JniMethodFn impl;
    uint64_t first_new_handle = 0;  // objects made during the call have this handle or a later one
};

enum class JniRefType : int32_t { Invalid = 0, Local = 1, Global = 2 };

// The VM lock. It is not recursive, and taking it again on the thread that holds it (a native-data
// factory calling the VM) would deadlock: that is reported ("[JNI FATAL]") and the process stops.
class JniVmMutex {
public:
    void lock();
    void unlock();

private:
    std::mutex mutex;
};

// A JNINativeInterface slot body that needs nothing but the VM and the guest registers.
using JniSlotFn = void (*)(FakeJvm& jvm, CpuContext& ctx);
struct JniSlotBody {
    int slot;
    JniSlotFn fn;
};

class FakeJvm {
public:
    static constexpr uint64_t kFirstHandle = 0x10000001;
    static constexpr uint64_t kFirstMethodId = 0x20000001;
    static constexpr uint64_t kFirstFieldId = 0x30000001;
    static constexpr size_t kPageSize = 4096;
    static constexpr size_t kInvokeTableOffset = 2048;
    static constexpr size_t kEnvRecordOffset = 2240;
    static constexpr size_t kVmRecordOffset = 2256;
    static constexpr int kNativeSlotCount = jni_slot::kNativeSlotCount;
    static constexpr int kInvokeSlotCount = 8;

    explicit FakeJvm(CpuRuntime& runtime);
    ~FakeJvm();
    FakeJvm(const FakeJvm&) = delete;
    FakeJvm& operator=(const FakeJvm&) = delete;

    // ---- Function tables (jni_tables.cpp) ----
    void InitTables();
    void InitBuiltinClasses();
    // Puts a stub named "JNI::<function name>" running `body` into JNINativeInterface slot
    // `slot`. Only while the tables are being filled, before guest code runs.
    void SetJniSlot(int slot, HostFunction body);
    void SetJniSlots(std::span<const JniSlotBody> bodies);
    uint64_t JniSlotAddress(int slot) const;
    uint64_t InvokeSlotAddress(int slot) const;

    // ---- Handles and objects (jvm_objects.cpp) ----
    // Enters the object into the handle table and the calling thread's innermost open frame.
    uint64_t AllocHandle(std::shared_ptr<JniObject> object);
    // A shared owner of the object behind the handle; null for 0 or a handle that names none.
    std::shared_ptr<JniObject> GetJniObject(uint64_t handle);
    void PinHandle(uint64_t handle);
    size_t LiveHandleCount();
    // With verbose logging: one line with the live handle count and its change since the last line.
    void LogLiveHandles(const char* label);

    uint64_t NewObjectInstance(const std::string& class_name, std::any native_data = {});
    uint64_t NewStringUtf(const std::string& text);
    std::string GetStringUtf(uint64_t handle);
    uint64_t NewByteArray(const void* source, size_t length);
    uint64_t NewIntArray(const int32_t* source, size_t count);
    uint64_t NewFloatArray(const float* source, size_t count);
    // Arrays and buffers the VM fills are capped at this many bytes, far above what games ask
    // for: a larger request (a negative Java length read as unsigned asks for gigabytes) answers
    // null with java/lang/OutOfMemoryError pending, as does one the host cannot satisfy.
    static constexpr size_t kMaxArrayBytes = size_t{256} << 20;

    // Any of the eight primitive kinds, zero-filled then copied from `source` when not null;
    // 0 for another kind or when the storage cannot be had (see kMaxArrayBytes).
    uint64_t NewPrimitiveArray(JniObjectKind kind, const void* source, size_t count);
    // Every element starts as `initial`, which each element keeps alive. Capped like the
    // primitive arrays, at 8 bytes per element.
    uint64_t NewObjectArray(size_t length, const std::string& element_class, uint64_t initial);
    // With `copy`, the buffer owns a copy, capped like the arrays; without, it borrows the memory.
    uint64_t NewDirectByteBuffer(void* address, uint64_t capacity, bool copy);
    uint64_t NewDirectByteBufferOwned(std::vector<uint8_t> bytes);

    // ---- Fields and elements (jvm_fields.cpp) ----
    // One rule for every store into a field: the field keeps the object its value names alive
    // until it is overwritten, and then releases it. An untyped value names an object when `l`
    // is a live handle and `d` and `f` are zero (how every object value is written); a typed
    // store (the JNI Set...Field functions) names one only for the kind letter 'L'. A field never
    // holds its own object. Stores into a handle or class that names nothing are ignored.
    JniVal GetInstanceField(uint64_t handle, const std::string& name);
    void SetInstanceField(uint64_t handle, const std::string& name, JniVal value);
    void SetInstanceFieldOfKind(uint64_t handle, const std::string& name, JniVal value, char kind);
    void SetInstanceObjectField(uint64_t handle, const std::string& name, uint64_t object);
    JniVal GetStaticField(const std::string& class_name, const std::string& name);
    // On exactly the named, registered class (no superclass walk).
    void SetStaticField(const std::string& class_name, const std::string& name, JniVal value);
    void SetStaticFieldOfKind(const std::string& class_name, const std::string& name, JniVal value, char kind);
    void SetStaticObjectField(const std::string& class_name, const std::string& name, uint64_t object);
    // 0 for an index out of range or an object that is not an object array.
    uint64_t GetArrayElement(uint64_t array, size_t index);
    // The element keeps `value` alive and releases what it held; false when out of range.
    bool SetArrayElement(uint64_t array, size_t index, uint64_t value);

    // ---- References (jvm_references.cpp) ----
    // `holder` keeps `target` alive (`count` times) until the matching DropReference or until
    // the holder leaves the handle table. False, changing nothing, when target names no object
    // or is the holder itself.
    bool HoldReference(JniObject& holder, uint64_t target, uint64_t count = 1);
    void DropReference(JniObject& holder, uint64_t target, uint64_t count = 1);
    // A hold of the VM itself (a guest pointer into the object's storage, a pending exception)
    // keeps the object until the matching drop. Null, changing nothing, for a handle that names
    // no object; a drop without a hold changes nothing.
    std::shared_ptr<JniObject> AddVmHold(uint64_t handle);
    void DropVmHold(uint64_t handle);
    // A new local reference to an existing object for guest code, recorded in the innermost open
    // frame like a new object's, so that the guest's DeleteLocalRef or the frame's end releases
    // this reference and not the holder's. Returns the handle.
    uint64_t NewFrameLocalRef(uint64_t handle);

    uint64_t NewGlobalRef(uint64_t handle);
    uint64_t NewWeakGlobalRef(uint64_t handle);
    uint64_t NewLocalRef(uint64_t handle);
    void DeleteGlobalRef(uint64_t handle);
    void DeleteWeakGlobalRef(uint64_t handle);
    void DeleteLocalRef(uint64_t handle);
    JniRefType GetObjectRefType(uint64_t handle);
    void PushLocalFrame();
    uint64_t PopLocalFrame(uint64_t result);

    // ---- Calling the game's natives from the host (jvm_native_calls.cpp) ----
    // Calls the guest function at `address` with `env` in X0, then `args` from X1 and `floats`
    // from S0, inside a local frame popped when it returns, as a VM does around every native
    // call: the objects made for the call and those the native made and did not keep are
    // released. `read_result`, when set, sees the native's X0 while the frame still holds an
    // object answer. An exception the native leaves pending is reported ("[JNI EXCEPTION]") and
    // cleared, as the Java caller would receive it. Address 0 (a native the game does not
    // export) runs nothing and answers 0. Any thread; no VM lock is held while the guest runs.
    uint64_t CallGameNative(uint64_t address, std::initializer_list<uint64_t> args,
                            std::initializer_list<float> floats = {},
                            const std::function<void(uint64_t result)>& read_result = {});
    // Counts a finished frame of the game; with verbose logging, the live-handle count is logged
    // once every kLiveHandleLogFrames frames.
    void CountFrame();
    static constexpr uint64_t kLiveHandleLogFrames = 600;

    // ---- Exceptions of the calling thread (jvm_exceptions.cpp) ----
    JniThreadState& ThreadState();
    void ThrowException(const std::string& class_name, const std::string& message);
    void SetPendingException(uint64_t handle);
    uint64_t PendingException();
    bool HasException();
    void ClearException();
    // "[JNI EXCEPTION] <class>: <message>" on standard error when one is pending.
    void DescribeException();

    // ---- Classes and identifiers (jvm_classes.cpp) ----
    uint64_t RegisterJniClass(JniClassDef def);
    // A copy of the registered definition, taken under the lock; none when unregistered.
    std::optional<JniClassDef> FindClassDef(const std::string& name);
    // The superclass name of a registered class, copied under the lock; none when unregistered.
    std::optional<std::string> FindSuperName(const std::string& name);
    uint64_t FindClassHandle(const std::string& name);
    // Whether `name` is `ancestor` or lies below it on the registered superclass chains; every
    // class lies below java/lang/Object.
    bool IsSameOrSubclass(const std::string& name, const std::string& ancestor);
    // Null name or signature: 0.
    uint64_t ResolveMethodId(uint64_t class_handle, const char* name, const char* signature, bool is_static,
                             uint64_t caller);
    uint64_t ResolveFieldId(uint64_t class_handle, const char* name, const char* signature, bool is_static,
                            uint64_t caller);
    // Valid for the VM's life, as identifiers never change once made; null for an identifier the
    // VM never handed out.
    const FieldIdInfo* FindFieldId(uint64_t field_id);
    uint64_t FindRegisteredNative(const std::string& class_name, const std::string& name,
                                  const std::string& signature);
    void RecordRegisteredNative(const std::string& class_name, const std::string& name,
                                const std::string& signature, uint64_t address);

    // ---- Arguments and dispatch (jvm_dispatch.cpp) ----
    static std::string ParseParamTypes(const std::string& signature);
    static char ParseReturnType(const std::string& signature);
    static JniArgs ExtractArgsVariadic(CpuContext& ctx, const std::string& kinds, int first_register);
    static JniArgs ExtractArgsVaList(const std::string& kinds, uint64_t va_list);
    static JniArgs ExtractArgsArray(const std::string& kinds, uint64_t array);
    static void WriteReturnValue(CpuContext& ctx, JniVal value, char kind);
    // An integer-class register value narrowed by its kind letter, as the argument readers read it.
    static int64_t NarrowInteger(char kind, uint64_t raw);
    // The identifier and the implementation a call selects, looked up together under one lock.
    JniCallTarget SelectCallTarget(uint64_t receiver, uint64_t method_id, JniCallMode mode);
    // Runs the implementation the call selects; the zero value for an unknown identifier.
    JniVal InvokeMethod(uint64_t receiver, uint64_t method_id, const JniArgs& args, JniCallMode mode);
    // A guest call: selects the implementation, reads the arguments of `form` from X`reg` by the
    // method's parameter kinds, runs it and writes the result by `kind`.
    void DispatchMethodCall(CpuContext& ctx, uint64_t receiver, uint64_t method_id, JniArgForm form, int reg,
                            char kind, JniCallMode mode);

    CpuRuntime& runtime;
    uint64_t jni_page = 0;
    uint64_t invoke_table = 0;
    uint64_t env_record = 0;
    uint64_t vm_record = 0;
    uint64_t env = 0;  // the JNIEnv handed to every guest native, the same for every thread
    uint64_t vm = 0;   // the JavaVM
    JniVmMutex vm_mutex;
    uint64_t next_handle = kFirstHandle;
    uint64_t next_method_id = kFirstMethodId;
    uint64_t next_field_id = kFirstFieldId;
    std::unordered_map<uint64_t, std::shared_ptr<JniObject>> objects;
    std::unordered_map<std::string, JniClassDef> classes;
    std::unordered_map<std::string, uint64_t> class_handles;
    std::unordered_map<uint64_t, MethodIdInfo> method_ids;
    std::unordered_map<std::string, uint64_t> method_id_cache;
    std::unordered_map<uint64_t, FieldIdInfo> field_ids;
    std::unordered_map<std::string, uint64_t> field_id_cache;
    std::unordered_map<std::string, uint64_t> registered_natives;
    // method id -> receiver class -> the override a virtual call runs; empty: the id's own.
    std::unordered_map<uint64_t, std::unordered_map<std::string, JniMethodFn>> override_cache;
    const uint64_t serial;  // tells this VM's per-thread state from an earlier VM's
    size_t logged_live_handles = 0;
    std::atomic<uint64_t> frames_counted{0};

private:
    using Removed = std::vector<std::shared_ptr<JniObject>>;
    // Zero bytes for a new array or buffer; false, with OutOfMemoryError pending, above
    // kMaxArrayBytes or when the host cannot give them.
    bool AllocateStorage(std::vector<uint8_t>& bytes, uint64_t size);
    // Takes the object out of the handle table when nothing keeps it any more. vm_mutex held.
    void TakeOutIfUnreferencedLocked(JniObject& object, Removed& removed);
    void TakeOutLocked(JniObject& object, Removed& removed);
    // Releases what removed objects held, which may remove more. vm_mutex not held.
    void FinishRemovals(Removed removed);
    // Drops one of the object's reference counts (none below 0), then takes it out when nothing
    // keeps it any more.
    void DropCount(uint64_t handle, int32_t JniObject::*count);
    // Writes a field; `object` (0: none) is kept alive by it, and what it kept before is released.
    void StoreInstanceField(JniObject& holder, const std::string& name, JniVal value, uint64_t object);
    void StoreStaticField(const std::string& class_name, const std::string& name, JniVal value, uint64_t object);
    // The first implementation of `name` (with the signature, then plain) on the superclass chain
    // from `start`, ending before the class `stop` (when not empty). Null when none.
    const JniMethodFn* FindMethodLocked(const std::string& start, const std::string& name,
                                        const std::string& signature, bool is_static, const std::string& stop);
    // Whether `ancestor` lies on the superclass chain above `name`.
    bool IsBelowLocked(const std::string& name, const std::string& ancestor);
    // The override a virtual call on `receiver` runs instead of the identifier's own
    // implementation; empty when there is none. vm_mutex held.
    JniMethodFn FindOverrideLocked(uint64_t receiver, uint64_t method_id, const MethodIdInfo& info);
};
