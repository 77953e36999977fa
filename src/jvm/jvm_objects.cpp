// The VM object itself, the handle table and the operations that create objects.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "guest/guest_ptr.h"
#include "jvm/fake_jvm.h"
#include "platform/win_base.h"
#include "settings/verbose.h"

namespace {

// Each FakeJvm takes the next value in its constructor, so serials start at 1 and no two VMs in
// one process share one; the atomic keeps this true when VMs are built on several threads at once.
std::atomic<uint64_t> g_next_vm_serial{1};
// The JniVmMutex the current thread holds, if any, so that lock() can catch a second lock by the
// same thread instead of blocking forever on the non-recursive mutex.
thread_local const JniVmMutex* tls_held_vm_lock = nullptr;

// One primitive array kind: the size of an element in bytes and the type descriptor used as the
// array object's class name.
struct ArrayKindInfo {
    JniObjectKind kind;
    size_t element_size;
    const char* class_name;
};

// The eight primitive array kinds; any kind missing from this table (object arrays, strings,
// instances) is not a primitive array.
constexpr ArrayKindInfo kArrayKinds[] = {
    {JniObjectKind::BooleanArray, 1, "[Z"}, {JniObjectKind::ByteArray, 1, "[B"},
    {JniObjectKind::CharArray, 2, "[C"},    {JniObjectKind::ShortArray, 2, "[S"},
    {JniObjectKind::IntArray, 4, "[I"},     {JniObjectKind::LongArray, 8, "[J"},
    {JniObjectKind::FloatArray, 4, "[F"},   {JniObjectKind::DoubleArray, 8, "[D"},
};

// Linear search over the table; nullptr for any kind not listed, which callers read as "not a
// primitive array".
const ArrayKindInfo* FindArrayKind(JniObjectKind kind) {
    for (const auto& info : kArrayKinds) {
        if (info.kind == kind) return &info;
    }
    return nullptr;
}

// Only the kind and the class name are set here; the handle is given later by AllocHandle.
std::shared_ptr<JniObject> MakeObject(JniObjectKind kind, std::string class_name) {
    auto object = std::make_shared<JniObject>();
    object->kind = kind;
    object->class_name = std::move(class_name);
    return object;
}

// Fills a vector with `size` copies of `value`; false when the host cannot provide them.
template <typename T>
bool Fill(std::vector<T>& items, size_t size, T value) {
    // assign throws bad_alloc when memory runs out and length_error when size exceeds max_size;
    // both become false, so the caller can raise a Java OutOfMemoryError instead of ending the
    // host.
    try {
        items.assign(size, value);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// count * element size, saturated instead of wrapped.
uint64_t ByteSize(uint64_t count, size_t element_size) {
    // Example: a count of 2^62 with 8-byte elements would wrap to 0; here it gives UINT64_MAX,
    // which then exceeds kMaxArrayBytes and is refused. element_size must not be zero; callers
    // pass table sizes or sizeof(uint64_t).
    return count > UINT64_MAX / element_size ? UINT64_MAX : count * element_size;
}

// Leaves a pending Java exception on the VM; callers then return handle 0.
void ThrowOutOfMemory(FakeJvm& jvm, uint64_t size) {
    jvm.ThrowException("java/lang/OutOfMemoryError",
                       "Failed to allocate a " + std::to_string(size) + " byte allocation");
}

}  // namespace

void JniVmMutex::lock() {
    // The check comes before mutex.lock() and reads only this thread's own slot, so it costs no
    // locking.
    if (tls_held_vm_lock == this) {
        std::fprintf(stderr,
                     "[JNI FATAL] The VM lock was taken again by the thread holding it "
                     "(a native-data factory must not call the VM)\n");
        std::abort();
    }
    mutex.lock();
    // Set only once the mutex is held, so a thread still waiting above is not yet marked as the
    // holder.
    tls_held_vm_lock = this;
}

void JniVmMutex::unlock() {
    // Cleared before the mutex is released; the next thread to acquire sets its own slot.
    tls_held_vm_lock = nullptr;
    mutex.unlock();
}

// True exactly for the eight kinds in kArrayKinds.
bool IsPrimitiveArrayKind(JniObjectKind kind) { return FindArrayKind(kind) != nullptr; }

size_t JniArrayElementSize(JniObjectKind kind) {
    const ArrayKindInfo* info = FindArrayKind(kind);
    // 0 for every non-primitive kind, which ArrayLength turns into a length of 0.
    return info ? info->element_size : 0;
}

// Returns a copy taken under the object's lock; an unknown field name gives a default JniVal
// rather than an error.
JniVal JniObject::GetField(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state_mutex);
    auto it = fields.find(name);
    return it == fields.end() ? JniVal{} : it->second;
}

// The copy lets callers walk the fields without holding state_mutex while other threads change the
// object.
std::unordered_map<std::string, JniVal> JniObject::FieldsCopy() const {
    std::lock_guard<std::mutex> lock(state_mutex);
    return fields;
}

std::vector<uint64_t> JniObject::ElementsCopy() const {
    std::lock_guard<std::mutex> lock(state_mutex);
    return elements;
}

// Object arrays count their handle slots; primitive arrays divide their byte count by the element
// size, e.g. an IntArray of 12 bytes has length 3. Every other kind answers 0.
size_t JniObject::ArrayLength() const {
    if (kind == JniObjectKind::ObjectArray) {
        std::lock_guard<std::mutex> lock(state_mutex);
        return elements.size();
    }
    const size_t element_size = JniArrayElementSize(kind);
    if (element_size == 0) return 0;
    std::lock_guard<std::mutex> lock(state_mutex);
    return data.size() / element_size;
}

bool JniObject::HasNativeData() const {
    std::lock_guard<std::mutex> lock(state_mutex);
    return native_data.has_value();
}

uint8_t* JniObject::ReserveStorage() {
    std::lock_guard<std::mutex> lock(state_mutex);
    // An empty vector may have no buffer; reserving 8 bytes gives data() a real address even for a
    // zero-length array. The pointer is valid only until the storage is resized.
    if (data.empty() && data.capacity() < 8) data.reserve(8);
    return data.data();
}

const std::string& JniObject::InstanceClassName() const {
    static const std::string s_class_class = "java/lang/Class";
    // A Class object reports java/lang/Class as its own class, while class_name keeps the name of
    // the class it stands for.
    return kind == JniObjectKind::Class ? s_class_class : class_name;
}

void JniObject::SetNativeData(std::any value) {
    std::lock_guard<std::mutex> lock(state_mutex);
    native_data = std::move(value);
}

// Builds the guest-visible JNI structures in one committed page: the env and vm records each start
// with a pointer to their function table, the layout JNI expects of JNIEnv and JavaVM. Natives
// cannot run without this page, so failing to get it aborts.
FakeJvm::FakeJvm(CpuRuntime& runtime) : runtime(runtime), serial(g_next_vm_serial++) {
    void* page = VirtualAlloc(nullptr, kPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!page) {
        std::fprintf(stderr, "[JNI FATAL] Cannot allocate the JNI table page\n");
        std::abort();
    }
    jni_page = GuestAddress(page);
    invoke_table = jni_page + kInvokeTableOffset;
    env_record = jni_page + kEnvRecordOffset;
    vm_record = jni_page + kVmRecordOffset;
    env = env_record;
    vm = vm_record;
    // The env record's first word is jni_page itself, so the JNI function table begins at offset 0
    // of the page; the vm record's first word points to the invoke table.
    StoreGuestValue<uint64_t>(env_record, jni_page);
    StoreGuestValue<uint64_t>(vm_record, invoke_table);
    InitTables();
    InitBuiltinClasses();
}

// The maps then go in reverse order of their declaration: the caches first, the handle table last.
FakeJvm::~FakeJvm() { VirtualFree(GuestPtr(jni_page), 0, MEM_RELEASE); }

// Handles come from a counter under vm_mutex, so each is unique for the VM's life and none is
// reused. If the calling thread has an open local frame, the handle is listed in it so
// PopLocalFrame can release it.
uint64_t FakeJvm::AllocHandle(std::shared_ptr<JniObject> object) {
    uint64_t handle;
    {
        std::lock_guard lock(vm_mutex);
        handle = next_handle++;
        object->handle = handle;
        objects.emplace(handle, std::move(object));
    }
    // The frame list is per thread and needs no VM lock, so it is touched after vm_mutex is
    // released.
    JniThreadState& thread = ThreadState();
    if (!thread.local_frames.empty()) thread.local_frames.back().push_back(handle);
    return handle;
}

// Handle 0 is the null reference and is answered without locking. The shared_ptr keeps the object
// alive for the caller even if it leaves the table meanwhile.
std::shared_ptr<JniObject> FakeJvm::GetJniObject(uint64_t handle) {
    if (handle == 0) return nullptr;
    std::lock_guard lock(vm_mutex);
    auto it = objects.find(handle);
    return it == objects.end() ? nullptr : it->second;
}

// A pinned object never leaves the table, whatever its counts; unknown handles are ignored.
void FakeJvm::PinHandle(uint64_t handle) {
    std::lock_guard lock(vm_mutex);
    auto it = objects.find(handle);
    if (it != objects.end()) it->second->pinned = true;
}

size_t FakeJvm::LiveHandleCount() {
    std::lock_guard lock(vm_mutex);
    return objects.size();
}

// Prints the current count and its change since the previous print, e.g. 120 live after 100 prints
// "(+20)"; the baseline is swapped under the lock so concurrent callers each see a consistent
// change.
void FakeJvm::LogLiveHandles(const char* label) {
    if (!IsVerboseLogging()) return;
    size_t live;
    size_t before;
    {
        std::lock_guard lock(vm_mutex);
        live = objects.size();
        before = logged_live_handles;
        logged_live_handles = live;
    }
    std::fprintf(stderr, "[JNI INFO] %s: %zu live handles (%+" PRId64 ")\n", label, live,
                 static_cast<int64_t>(live) - static_cast<int64_t>(before));
}

// The instance starts with a copy of its class's default instance fields. With no native data
// passed and a class factory present, the factory builds it; this runs with vm_mutex held, which
// is why JniVmMutex::lock aborts when a factory calls into the VM. An unregistered class gives no
// fields and keeps the data passed.
uint64_t FakeJvm::NewObjectInstance(const std::string& class_name, std::any native_data) {
    auto object = MakeObject(JniObjectKind::Instance, NormalizeClassName(class_name));
    {
        std::lock_guard lock(vm_mutex);
        auto it = classes.find(object->class_name);
        if (it != classes.end()) {
            object->fields = it->second.instance_fields;
            if (!native_data.has_value() && it->second.factory) native_data = it->second.factory();
        }
    }
    // The object is not yet in the table, so no other thread can see it and no state_mutex is
    // needed.
    object->native_data = std::move(native_data);
    return AllocHandle(std::move(object));
}

uint64_t FakeJvm::NewStringUtf(const std::string& text) {
    auto object = MakeObject(JniObjectKind::String, "java/lang/String");
    // Both encodings are kept from creation on, so later reads in either form need no conversion.
    object->utf8 = text;
    object->utf16 = JniUtf8ToUtf16(text);
    return AllocHandle(std::move(object));
}

std::string FakeJvm::GetStringUtf(uint64_t handle) {
    auto object = GetJniObject(handle);
    // A null, unknown or non-string handle gives an empty string, the same answer as an empty Java
    // string.
    if (!object || object->kind != JniObjectKind::String) return {};
    return object->utf8;
}

bool FakeJvm::AllocateStorage(std::vector<uint8_t>& bytes, uint64_t size) {
    // Sizes above kMaxArrayBytes are refused before any allocation is tried; either refusal leaves
    // a pending OutOfMemoryError and returns false. The bytes start zeroed, as Java arrays do.
    if (size <= kMaxArrayBytes && Fill<uint8_t>(bytes, static_cast<size_t>(size), 0)) return true;
    ThrowOutOfMemory(*this, size);
    return false;
}

// An unknown kind returns 0 without an exception. The byte size is count times element size, e.g.
// 1000 ints need 4000 bytes; with a null source the array stays zeroed.
uint64_t FakeJvm::NewPrimitiveArray(JniObjectKind kind, const void* source, size_t count) {
    const ArrayKindInfo* info = FindArrayKind(kind);
    if (!info) return 0;
    auto object = MakeObject(kind, info->class_name);
    const uint64_t size = ByteSize(count, info->element_size);
    if (!AllocateStorage(object->data, size)) return 0;
    if (source && size != 0) std::memcpy(object->data.data(), source, size);
    return AllocHandle(std::move(object));
}

uint64_t FakeJvm::NewByteArray(const void* source, size_t length) {
    return NewPrimitiveArray(JniObjectKind::ByteArray, source, length);
}

uint64_t FakeJvm::NewIntArray(const int32_t* source, size_t count) {
    return NewPrimitiveArray(JniObjectKind::IntArray, source, count);
}

uint64_t FakeJvm::NewFloatArray(const float* source, size_t count) {
    return NewPrimitiveArray(JniObjectKind::FloatArray, source, count);
}

uint64_t FakeJvm::NewObjectArray(size_t length, const std::string& element_class, uint64_t initial) {
    // The class name takes descriptor form: element_class "java/lang/String" gives
    // "[Ljava/lang/String;". The memory limit counts 8 bytes per slot.
    auto object = MakeObject(JniObjectKind::ObjectArray, "[L" + element_class + ";");
    object->element_class = element_class;
    const uint64_t size = ByteSize(length, sizeof(uint64_t));
    if (size > kMaxArrayBytes || !Fill<uint64_t>(object->elements, length, initial)) {
        ThrowOutOfMemory(*this, size);
        return 0;
    }
    // One hold per slot: a length of 3 with a non-null initial adds 3 to the initial object's
    // held_refs, so it stays while any slot may still point to it.
    if (initial != 0 && length != 0) HoldReference(*object, initial, length);
    return AllocHandle(std::move(object));
}

// Without copy, the buffer refers to the caller's memory at address, which must outlive the buffer
// object; with copy, the bytes are duplicated into owned storage under the same size limit as
// arrays.
uint64_t FakeJvm::NewDirectByteBuffer(void* address, uint64_t capacity, bool copy) {
    auto object = MakeObject(JniObjectKind::DirectByteBuffer, "java/nio/DirectByteBuffer");
    object->capacity = capacity;
    if (!copy) {
        object->external_address = address;
    } else {
        if (!AllocateStorage(object->data, capacity)) return 0;
        if (address && capacity != 0) std::memcpy(object->data.data(), address, static_cast<size_t>(capacity));
    }
    return AllocHandle(std::move(object));
}

// Takes the bytes by move with no size check, since that memory already exists; capacity is the
// vector's size.
uint64_t FakeJvm::NewDirectByteBufferOwned(std::vector<uint8_t> bytes) {
    auto object = MakeObject(JniObjectKind::DirectByteBuffer, "java/nio/DirectByteBuffer");
    object->capacity = bytes.size();
    object->data = std::move(bytes);
    return AllocHandle(std::move(object));
}
