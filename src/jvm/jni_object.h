#pragma once
// One object of emulated Java, of any kind, as the VM's handle table holds it.

#include <any>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jvm/jni_value.h"

enum class JniObjectKind : uint32_t {
    Class = 0,
    Instance = 1,
    String = 2,
    BooleanArray = 3,
    ByteArray = 4,
    CharArray = 5,
    ShortArray = 6,
    IntArray = 7,
    LongArray = 8,
    FloatArray = 9,
    DoubleArray = 10,
    ObjectArray = 11,
    DirectByteBuffer = 12,
};

bool IsPrimitiveArrayKind(JniObjectKind kind);
// Bytes per element of a primitive array kind; 0 for every other kind.
size_t JniArrayElementSize(JniObjectKind kind);

class FakeJvm;

// Reference counts, `pinned` and the two hold counts change only under the VM's lock
// (FakeJvm::vm_mutex). `fields`, `native_data`, `elements` and the reference records are the
// object's mutable state, guarded by its own lock and reached only through the accessors below,
// which take it; none of them calls the VM. The other payloads never change after creation
// (guest code writes array bytes in place).
class JniObject {
public:
    uint64_t handle = 0;
    JniObjectKind kind = JniObjectKind::Instance;
    std::string class_name;
    int32_t local_refs = 1;
    int32_t global_refs = 0;
    bool pinned = false;
    std::string utf8;     // String text, byte for byte
    std::u16string utf16;  // the same text as UTF-16 units
    std::vector<uint8_t> data;  // primitive array bytes, or an owned direct buffer
    std::string element_class;
    void* external_address = nullptr;  // direct buffer memory the object does not own
    uint64_t capacity = 0;

    // Places inside the VM that hold this object (object fields, object-array elements,
    // collection entries) and holds of the VM itself (guest pointers into its storage not yet
    // released, a pending exception). Either keeps the object in the handle table.
    int64_t held_refs = 0;
    int32_t vm_holds = 0;

    // The field's value; the zero value when the object has no such field.
    JniVal GetField(const std::string& name) const;
    std::unordered_map<std::string, JniVal> FieldsCopy() const;
    // A copy of an object array's elements (empty for every other kind).
    std::vector<uint64_t> ElementsCopy() const;
    // Elements of an array of either kind; 0 for every other kind.
    size_t ArrayLength() const;

    // The class this object is an instance of: java/lang/Class for a class object (whose
    // class_name is the class it stands for), class_name for every other object.
    const std::string& InstanceClassName() const;

    bool HasNativeData() const;

    // A copy of the native data when it holds a T (a shared record's pointer, typically), else T{}.
    template <typename T>
    T NativeDataCopy() const {
        std::lock_guard<std::mutex> lock(state_mutex);
        const T* value = std::any_cast<T>(&native_data);
        return value ? *value : T{};
    }

    // Runs fn(T&) under the state lock when the native data holds a T; false otherwise. With
    // `create`, empty native data first becomes a T{}. fn must not call the VM.
    template <typename T, typename Fn>
    bool WithNativeData(Fn&& fn, bool create = false) {
        std::lock_guard<std::mutex> lock(state_mutex);
        if (create && !native_data.has_value()) native_data = T{};
        T* value = std::any_cast<T>(&native_data);
        if (!value) return false;
        std::forward<Fn>(fn)(*value);
        return true;
    }

    void SetNativeData(std::any value);

    // The address of the first byte of `data`. Empty storage gets room for 8 bytes first, so
    // that the address is never null; the size stays 0.
    uint8_t* ReserveStorage();
    // Runs fn(data) under the state lock, for copies that must not race ReserveStorage.
    template <typename Fn>
    auto WithData(Fn&& fn) {
        std::lock_guard<std::mutex> lock(state_mutex);
        return std::forward<Fn>(fn)(data);
    }

private:
    friend class FakeJvm;

    mutable std::mutex state_mutex;
    std::unordered_map<std::string, JniVal> fields;
    std::any native_data;
    std::vector<uint64_t> elements;
    // Handles this object keeps alive, with how often; released when the object leaves the table.
    std::unordered_map<uint64_t, uint64_t> held;
    // Which handle each object-holding instance field and static field (of a class object) keeps.
    std::unordered_map<std::string, uint64_t> field_refs;
    std::unordered_map<std::string, uint64_t> static_refs;
};
