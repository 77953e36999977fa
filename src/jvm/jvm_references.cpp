// Reference counts, local frames and the references the VM itself holds. An object leaves the
// handle table when nothing keeps it: no local or global count, no place inside the VM that
// holds it, no guest pointer into its storage, and no pin. What a leaving object held is
// released in turn.
#include <algorithm>

#include "jvm/fake_jvm.h"

namespace {

// An object stays while any of five things keeps it: a pin, a local or global count, holds from
// other objects, or holds by the VM. The counts are tested with <= 0, so a count gone negative
// also counts as released.
bool IsUnreferenced(const JniObject& object) {
    return !object.pinned && object.local_refs <= 0 && object.global_refs <= 0 && object.held_refs <= 0 &&
           object.vm_holds <= 0;
}

}  // namespace

// Call with vm_mutex held. The table entry must still point to this very object, so a stale
// reference cannot remove another entry. Ownership moves into removed, so destruction and the
// release of held targets happen later, outside the lock.
void FakeJvm::TakeOutLocked(JniObject& object, Removed& removed) {
    auto it = objects.find(object.handle);
    if (it == objects.end() || it->second.get() != &object) return;
    removed.push_back(std::move(it->second));
    objects.erase(it);
}

void FakeJvm::TakeOutIfUnreferencedLocked(JniObject& object, Removed& removed) {
    if (IsUnreferenced(object)) TakeOutLocked(object, removed);
}

// Works through removed as a list: releasing one object's holds may take out more objects, which
// go onto the same list, so chains are released without recursion. Example: A holds B, B holds C;
// A leaving drops B's last hold, B leaves, then C's hold from B drops.
void FakeJvm::FinishRemovals(Removed removed) {
    while (!removed.empty()) {
        std::shared_ptr<JniObject> object = std::move(removed.back());
        removed.pop_back();
        std::unordered_map<uint64_t, uint64_t> held;
        {
            // The object's own lock is released before vm_mutex is taken, so the two are never
            // held together here.
            std::lock_guard<std::mutex> lock(object->state_mutex);
            held.swap(object->held);
            object->field_refs.clear();
            object->static_refs.clear();
        }
        if (held.empty()) continue;
        std::lock_guard lock(vm_mutex);
        for (const auto& [target, count] : held) {
            auto it = objects.find(target);
            if (it == objects.end()) continue;
            JniObject& released = *it->second;
            // Clamped at 0, so releasing more than was counted cannot leave a negative count.
            released.held_refs = std::max<int64_t>(0, released.held_refs - static_cast<int64_t>(count));
            TakeOutIfUnreferencedLocked(released, removed);
        }
    }
}

// An object holding itself could never leave the table.
bool FakeJvm::HoldReference(JniObject& holder, uint64_t target, uint64_t count) {
    // Returns false for a null target, a zero count, the holder itself or a handle missing from
    // the table. The target's count rises under vm_mutex, then the holder records it under its own
    // lock; the two locks are never held together.
    if (target == 0 || count == 0 || target == holder.handle) return false;
    {
        std::lock_guard lock(vm_mutex);
        auto it = objects.find(target);
        if (it == objects.end()) return false;
        it->second->held_refs += static_cast<int64_t>(count);
    }
    std::lock_guard<std::mutex> lock(holder.state_mutex);
    holder.held[target] += count;
    return true;
}

// Drops at most what the holder recorded: with 2 recorded, dropping 5 removes 2. A target the
// holder never held returns at once.
void FakeJvm::DropReference(JniObject& holder, uint64_t target, uint64_t count) {
    uint64_t dropped;
    {
        std::lock_guard<std::mutex> lock(holder.state_mutex);
        auto it = holder.held.find(target);
        if (it == holder.held.end()) return;
        dropped = std::min(count, it->second);
        it->second -= dropped;
        if (it->second == 0) holder.held.erase(it);
    }
    Removed removed;
    {
        std::lock_guard lock(vm_mutex);
        auto it = objects.find(target);
        if (it != objects.end()) {
            JniObject& object = *it->second;
            object.held_refs = std::max<int64_t>(0, object.held_refs - static_cast<int64_t>(dropped));
            TakeOutIfUnreferencedLocked(object, removed);
        }
    }
    FinishRemovals(std::move(removed));
}

// Returns the object so the caller may keep using it; each call needs one matching DropVmHold
// before the object can leave.
std::shared_ptr<JniObject> FakeJvm::AddVmHold(uint64_t handle) {
    std::lock_guard lock(vm_mutex);
    auto it = objects.find(handle);
    if (it == objects.end()) return nullptr;
    it->second->vm_holds += 1;
    return it->second;
}

void FakeJvm::DropVmHold(uint64_t handle) {
    Removed removed;
    {
        std::lock_guard lock(vm_mutex);
        auto it = objects.find(handle);
        // A handle without VM holds is ignored, so an extra drop does nothing.
        if (it == objects.end() || it->second->vm_holds <= 0) return;
        it->second->vm_holds -= 1;
        TakeOutIfUnreferencedLocked(*it->second, removed);
    }
    FinishRemovals(std::move(removed));
}

// An unknown handle is returned unchanged without any count; global and local references use the
// same handle value.
uint64_t FakeJvm::NewGlobalRef(uint64_t handle) {
    std::lock_guard lock(vm_mutex);
    auto it = objects.find(handle);
    if (it != objects.end()) it->second->global_refs += 1;
    return handle;
}

// Pinned objects (classes, constants) never leave, so they are not counted.
uint64_t FakeJvm::NewFrameLocalRef(uint64_t handle) {
    {
        // Counts the local reference and lists it in the open frame so PopLocalFrame releases it;
        // it also becomes the thread's last local reference. Unknown and pinned handles are
        // returned without being recorded.
        std::lock_guard lock(vm_mutex);
        auto it = objects.find(handle);
        if (it == objects.end() || it->second->pinned) return handle;
        it->second->local_refs += 1;
    }
    JniThreadState& thread = ThreadState();
    if (!thread.local_frames.empty()) thread.local_frames.back().push_back(handle);
    thread.last_local_ref = handle;
    return handle;
}

// Weak references are ordinary global counts.
uint64_t FakeJvm::NewWeakGlobalRef(uint64_t handle) { return NewGlobalRef(handle); }

// Adds a count but lists it in no frame, so only DeleteLocalRef releases it.
uint64_t FakeJvm::NewLocalRef(uint64_t handle) {
    std::lock_guard lock(vm_mutex);
    auto it = objects.find(handle);
    if (it != objects.end()) it->second->local_refs += 1;
    return handle;
}

// count picks which counter to lower through a pointer to member; it stops at 0, and the object
// leaves if nothing else keeps it.
void FakeJvm::DropCount(uint64_t handle, int32_t JniObject::*count) {
    Removed removed;
    {
        std::lock_guard lock(vm_mutex);
        auto it = objects.find(handle);
        if (it == objects.end()) return;
        JniObject& object = *it->second;
        if (object.*count > 0) object.*count -= 1;
        TakeOutIfUnreferencedLocked(object, removed);
    }
    FinishRemovals(std::move(removed));
}

void FakeJvm::DeleteGlobalRef(uint64_t handle) { DropCount(handle, &JniObject::global_refs); }

// Lowers the global count without testing for removal; an object left unreferenced here leaves the
// table on a later drop of some other count.
void FakeJvm::DeleteWeakGlobalRef(uint64_t handle) {
    std::lock_guard lock(vm_mutex);
    auto it = objects.find(handle);
    if (it != objects.end() && it->second->global_refs > 0) it->second->global_refs -= 1;
}

void FakeJvm::DeleteLocalRef(uint64_t handle) { DropCount(handle, &JniObject::local_refs); }

JniRefType FakeJvm::GetObjectRefType(uint64_t handle) {
    std::lock_guard lock(vm_mutex);
    auto it = objects.find(handle);
    if (it == objects.end()) return JniRefType::Invalid;
    // Any object with a global count reports Global, even when local references exist too; weak
    // references report Global as they share that count.
    return it->second->global_refs > 0 ? JniRefType::Global : JniRefType::Local;
}

// Frames are per thread; handles created or referenced while a frame is open are listed in the
// innermost one.
void FakeJvm::PushLocalFrame() { ThreadState().local_frames.emplace_back(); }

// Every local reference the frame lists is released, also of objects a global reference keeps
// (those stay, but no stale local count outlives the frame); the result gets one new local
// reference in the enclosing frame. A pending exception needs no care: its hold keeps it.
uint64_t FakeJvm::PopLocalFrame(uint64_t result) {
    JniThreadState& thread = ThreadState();
    // With no open frame the result is returned untouched.
    if (thread.local_frames.empty()) return result;
    std::vector<uint64_t> frame = std::move(thread.local_frames.back());
    thread.local_frames.pop_back();
    Removed removed;
    bool result_alive = false;
    {
        std::lock_guard lock(vm_mutex);
        // The result gets its count before the frame is released, so if it is also listed in the
        // frame it cannot reach zero: local_refs 1 becomes 2, then 1, and it stays.
        auto kept = objects.find(result);
        if (result != 0 && kept != objects.end()) {
            kept->second->local_refs += 1;
            result_alive = true;
        }
        for (uint64_t handle : frame) {
            auto it = objects.find(handle);
            // Pinned objects listed in a frame were never counted, so they are skipped.
            if (it == objects.end() || it->second->pinned) continue;
            JniObject& object = *it->second;
            if (object.local_refs > 0) object.local_refs -= 1;
            TakeOutIfUnreferencedLocked(object, removed);
        }
    }
    // The result is listed in the enclosing frame only if one exists.
    if (!thread.local_frames.empty() && result_alive) thread.local_frames.back().push_back(result);
    FinishRemovals(std::move(removed));
    return result;
}
