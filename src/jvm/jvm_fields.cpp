// Instance fields, static fields and object-array elements. A place that holds an object keeps
// it alive; overwriting the place releases what it held.
#include "jvm/fake_jvm.h"

namespace {

// Sets (or, for 0, clears) the handle a slot keeps; returns the handle it kept before.
uint64_t SwapSlot(std::unordered_map<std::string, uint64_t>& refs, const std::string& slot, uint64_t target) {
    uint64_t before = 0;
    auto it = refs.find(slot);
    if (it != refs.end()) {
        before = it->second;
        refs.erase(it);
    }
    if (target != 0) refs.emplace(slot, target);
    return before;
}

// A value names an object when `l` carries a handle and `d` and `f` are zero, as every object
// value of the host API does; whether the handle names a live object is checked when it is held.
// A number that happens to equal a live handle keeps that object until the field is overwritten.
uint64_t ObjectNamedBy(JniVal value) { return value.d == 0.0 && value.f == 0.0f ? value.Handle() : 0; }

}  // namespace

void FakeJvm::StoreInstanceField(JniObject& holder, const std::string& name, JniVal value, uint64_t object) {
    const bool held = HoldReference(holder, object);
    uint64_t released;
    {
        std::lock_guard<std::mutex> lock(holder.state_mutex);
        holder.fields[name] = value;
        released = SwapSlot(holder.field_refs, name, held ? object : 0);
    }
    if (released != 0) DropReference(holder, released);
}

void FakeJvm::StoreStaticField(const std::string& class_name, const std::string& name, JniVal value,
                               uint64_t object) {
    const std::string normalized = NormalizeClassName(class_name);
    std::shared_ptr<JniObject> class_object;
    {
        std::lock_guard lock(vm_mutex);
        auto handle = class_handles.find(normalized);
        if (!classes.count(normalized) || handle == class_handles.end()) return;
        class_object = objects.at(handle->second);
    }
    const bool held = HoldReference(*class_object, object);
    {
        std::lock_guard lock(vm_mutex);
        classes.at(normalized).static_fields[name] = value;
    }
    uint64_t released;
    {
        std::lock_guard<std::mutex> lock(class_object->state_mutex);
        released = SwapSlot(class_object->static_refs, name, held ? object : 0);
    }
    if (released != 0) DropReference(*class_object, released);
}

JniVal FakeJvm::GetInstanceField(uint64_t handle, const std::string& name) {
    auto object = GetJniObject(handle);
    return object ? object->GetField(name) : JniVal{};
}

void FakeJvm::SetInstanceField(uint64_t handle, const std::string& name, JniVal value) {
    if (auto object = GetJniObject(handle)) StoreInstanceField(*object, name, value, ObjectNamedBy(value));
}

void FakeJvm::SetInstanceFieldOfKind(uint64_t handle, const std::string& name, JniVal value, char kind) {
    if (auto object = GetJniObject(handle)) StoreInstanceField(*object, name, value, kind == 'L' ? value.Handle() : 0);
}

void FakeJvm::SetInstanceObjectField(uint64_t handle, const std::string& name, uint64_t object) {
    SetInstanceFieldOfKind(handle, name, JniVal::FromHandle(object), 'L');
}

// Walks up the superclass chain; the zero value when no class on it has the field.
JniVal FakeJvm::GetStaticField(const std::string& class_name, const std::string& name) {
    std::lock_guard lock(vm_mutex);
    std::string current = NormalizeClassName(class_name);
    for (size_t steps = 0; !current.empty() && steps <= classes.size(); ++steps) {
        auto def = classes.find(current);
        if (def == classes.end()) break;
        auto field = def->second.static_fields.find(name);
        if (field != def->second.static_fields.end()) return field->second;
        current = def->second.super_name;
    }
    return JniVal{};
}

void FakeJvm::SetStaticField(const std::string& class_name, const std::string& name, JniVal value) {
    StoreStaticField(class_name, name, value, ObjectNamedBy(value));
}

void FakeJvm::SetStaticFieldOfKind(const std::string& class_name, const std::string& name, JniVal value,
                                   char kind) {
    StoreStaticField(class_name, name, value, kind == 'L' ? value.Handle() : 0);
}

void FakeJvm::SetStaticObjectField(const std::string& class_name, const std::string& name, uint64_t object) {
    SetStaticFieldOfKind(class_name, name, JniVal::FromHandle(object), 'L');
}

uint64_t FakeJvm::GetArrayElement(uint64_t array, size_t index) {
    auto object = GetJniObject(array);
    if (!object) return 0;
    std::lock_guard<std::mutex> lock(object->state_mutex);
    return index < object->elements.size() ? object->elements[index] : 0;
}

bool FakeJvm::SetArrayElement(uint64_t array, size_t index, uint64_t value) {
    auto object = GetJniObject(array);
    if (!object) return false;
    const bool held = HoldReference(*object, value);
    uint64_t before = 0;
    bool stored = false;
    {
        std::lock_guard<std::mutex> lock(object->state_mutex);
        if (index < object->elements.size()) {
            before = object->elements[index];
            object->elements[index] = value;
            stored = true;
        }
    }
    if (!stored) {
        if (held) DropReference(*object, value);
        return false;
    }
    if (before != 0) DropReference(*object, before);
    return true;
}
