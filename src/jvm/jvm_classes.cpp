// The class registry, method and field identifiers, and natives recorded for classes.
#include <cstdio>

#include "jvm/fake_jvm.h"
#include "settings/verbose.h"

namespace {

// Bound to an unimplemented <init> so that constructing an object with no constructor code
// succeeds without a warning.
JniVal NoOp(FakeJvm&, uint64_t, const JniArgs&) { return {}; }

// Answers 0, false or null for a method that no class on the chain implements.
JniMethodFn MissingMethodStub(std::string description) {
    // The description is moved into the lambda. Each call logs only when verbose logging is on,
    // and always returns the zero value.
    return [description = std::move(description)](FakeJvm&, uint64_t, const JniArgs&) {
        if (IsVerboseLogging()) std::fprintf(stderr, "[JNI STUB CALL] %s -> returning 0/null\n", description.c_str());
        return JniVal{};
    };
}

}  // namespace

uint64_t FakeJvm::RegisterJniClass(JniClassDef def) {
    // Every name is normalised before it is stored, so later lookups by dotted name or by
    // descriptor hit the same key. A missing superclass defaults to java/lang/Object. The chains
    // therefore end at Object, whose empty super_name stops each walk.
    def.name = NormalizeClassName(def.name);
    if (!def.super_name.empty()) {
        def.super_name = NormalizeClassName(def.super_name);
    } else if (def.name != "java/lang/Object") {
        def.super_name = "java/lang/Object";
    }
    const std::string name = def.name;
    std::shared_ptr<JniObject> replaced;
    uint64_t handle;
    {
        std::lock_guard lock(vm_mutex);
        // This must be checked before the assignment below, which would otherwise make every name
        // appear already present.
        const bool replacing = classes.count(name) != 0;
        classes[name] = std::move(def);
        // Cached overrides map a method id and receiver class to an implementation copied from a
        // definition. Any registration can change what a walk finds, so the whole cache is dropped
        // and rebuilt on demand.
        override_cache.clear();
        auto existing = class_handles.find(name);
        // A class keeps its handle across re-registration, so handles already given out still name
        // it.
        if (existing != class_handles.end()) {
            handle = existing->second;
            // The class object is taken here and its static references are released only after
            // vm_mutex is unlocked.
            if (replacing) replaced = objects.at(handle);
        } else {
            auto object = std::make_shared<JniObject>();
            object->kind = JniObjectKind::Class;
            object->class_name = name;
            object->global_refs = 1;
            object->pinned = true;
            // Class objects take their handles from the same counter as all other objects.
            handle = next_handle++;
            object->handle = handle;
            objects.emplace(handle, std::move(object));
            class_handles.emplace(name, handle);
        }
    }
    if (replaced) {
        // The new definition brings its own static values: the old ones no longer hold anything.
        std::unordered_map<std::string, uint64_t> old_refs;
        {
            std::lock_guard<std::mutex> lock(replaced->state_mutex);
            // Swapping under state_mutex empties static_refs before the drops, so each old target
            // is dropped exactly once.
            old_refs.swap(replaced->static_refs);
        }
        for (const auto& [field, target] : old_refs) DropReference(*replaced, target);
    }
    return handle;
}

// Returns a copy: the caller can use it after the lock is released, and changing it does not touch
// the registry.
std::optional<JniClassDef> FakeJvm::FindClassDef(const std::string& name) {
    const std::string normalized = NormalizeClassName(name);
    std::lock_guard lock(vm_mutex);
    auto it = classes.find(normalized);
    if (it == classes.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeJvm::FindSuperName(const std::string& name) {
    const std::string normalized = NormalizeClassName(name);
    std::lock_guard lock(vm_mutex);
    auto it = classes.find(normalized);
    if (it == classes.end()) return std::nullopt;
    return it->second.super_name;
}

uint64_t FakeJvm::FindClassHandle(const std::string& name) {
    const std::string normalized = NormalizeClassName(name);
    std::lock_guard lock(vm_mutex);
    auto it = class_handles.find(normalized);
    return it == class_handles.end() ? 0 : it->second;
}

// The registered classes form no cycle; the walks' step bounds only keep a bad chain finite.
const JniMethodFn* FakeJvm::FindMethodLocked(const std::string& start, const std::string& name,
                                             const std::string& signature, bool is_static, const std::string& stop) {
    // At each class the signed key is tried before the plain name, and only then does the walk
    // move up. A subclass's plain entry therefore wins over a superclass's signed one.
    const std::string signed_key = name + ":" + signature;
    std::string current = start;
    // The walk ends before reaching stop. ResolveMethodId passes an empty stop, which never equals
    // a non-empty name. The step bound allows at most classes.size() + 1 classes.
    for (size_t steps = 0; !current.empty() && current != stop && steps <= classes.size(); ++steps) {
        auto def = classes.find(current);
        if (def == classes.end()) break;
        const auto& table = is_static ? def->second.static_methods : def->second.methods;
        auto hit = table.find(signed_key);
        if (hit == table.end()) hit = table.find(name);
        if (hit != table.end()) return &hit->second;
        current = def->second.super_name;
    }
    return nullptr;
}

// The empty name ends every chain and names no class, so nothing lies below it.
bool FakeJvm::IsBelowLocked(const std::string& name, const std::string& ancestor) {
    if (ancestor.empty()) return false;
    const std::string* current = &name;
    // The walk starts at name's superclass, so a name is never below itself; IsSameOrSubclass
    // handles equality.
    for (size_t steps = 0; !current->empty() && steps <= classes.size(); ++steps) {
        auto def = classes.find(*current);
        if (def == classes.end()) return false;
        current = &def->second.super_name;
        if (*current == ancestor) return true;
    }
    return false;
}

bool FakeJvm::IsSameOrSubclass(const std::string& name, const std::string& ancestor) {
    // This comes before the empty check, so even an empty or unregistered name counts as a
    // subclass of java/lang/Object.
    if (ancestor == "java/lang/Object") return true;
    if (name.empty()) return false;
    if (name == ancestor) return true;
    std::lock_guard lock(vm_mutex);
    return IsBelowLocked(name, ancestor);
}

uint64_t FakeJvm::ResolveMethodId(uint64_t class_handle, const char* name, const char* signature, bool is_static,
                                  uint64_t caller) {
    if (!name || !signature) return 0;
    auto owner = GetJniObject(class_handle);
    if (!owner) return 0;
    const std::string& class_name = owner->class_name;
    // The static flag, class, name and signature all go into the key. Repeated resolution returns
    // the same id, and the same method name on another class or kind gets its own id.
    const std::string key = (is_static ? "S:" : "I:") + class_name + ":" + name + ":" + signature;

    std::lock_guard lock(vm_mutex);
    auto cached = method_id_cache.find(key);
    if (cached != method_id_cache.end()) return cached->second;

    MethodIdInfo info;
    info.class_name = class_name;
    info.name = name;
    info.signature = signature;
    info.is_static = is_static;
    info.param_types = ParseParamTypes(info.signature);
    info.return_type = ParseReturnType(info.signature);
    if (const JniMethodFn* found = FindMethodLocked(class_name, info.name, info.signature, is_static, {})) {
        // The implementation is copied into the id when it is resolved.
        info.impl = *found;
    } else if (info.name == "<init>") {
        info.impl = NoOp;
    } else {
        // Any other unknown method still gets an id, bound to a stub that logs on each call.
        if (IsVerboseLogging()) {
            std::fprintf(stderr, "[JNI WARN] Missing %s method: %s.%s %s (caller=0x%llx)\n",
                         is_static ? "static" : "instance", class_name.c_str(), name, signature,
                         static_cast<unsigned long long>(caller));
        }
        info.impl = MissingMethodStub(class_name + "." + info.name + info.signature);
    }
    const uint64_t id = next_method_id++;
    method_ids.emplace(id, std::move(info));
    method_id_cache.emplace(key, id);
    return id;
}

uint64_t FakeJvm::ResolveFieldId(uint64_t class_handle, const char* name, const char* signature, bool is_static,
                                 uint64_t caller) {
    if (!name || !signature) return 0;
    auto owner = GetJniObject(class_handle);
    if (!owner) return 0;
    const std::string& class_name = owner->class_name;
    const std::string key = (is_static ? "SF:" : "IF:") + class_name + ":" + name + ":" + signature;

    std::lock_guard lock(vm_mutex);
    auto cached = field_id_cache.find(key);
    if (cached != field_id_cache.end()) return cached->second;

    // A field id is issued whether or not any class declares the field; the walk only decides
    // whether to log.
    bool declared = false;
    std::string current = class_name;
    for (size_t steps = 0; !declared && !current.empty() && steps <= classes.size(); ++steps) {
        auto def = classes.find(current);
        if (def == classes.end()) break;
        const auto& fields = is_static ? def->second.static_fields : def->second.instance_fields;
        declared = fields.count(name) != 0;
        current = def->second.super_name;
    }
    if (!declared && IsVerboseLogging()) {
        std::fprintf(stderr, "[JNI INFO] Dynamic %s field lookup: %s.%s (%s) caller=0x%llx\n",
                     is_static ? "static" : "instance", class_name.c_str(), name, signature,
                     static_cast<unsigned long long>(caller));
    }
    const uint64_t id = next_field_id++;
    // The id records the class it was requested on, not the class that declares the field.
    field_ids.emplace(id, FieldIdInfo{class_name, name, signature, is_static});
    field_id_cache.emplace(key, id);
    return id;
}

const FieldIdInfo* FakeJvm::FindFieldId(uint64_t field_id) {
    std::lock_guard lock(vm_mutex);
    auto it = field_ids.find(field_id);
    // The pointer stays valid after the lock is released, because unordered_map keeps element
    // addresses stable across inserts.
    return it == field_ids.end() ? nullptr : &it->second;
}

uint64_t FakeJvm::FindRegisteredNative(const std::string& class_name, const std::string& name,
                                       const std::string& signature) {
    const std::string prefix = NormalizeClassName(class_name) + ":" + name;
    std::lock_guard lock(vm_mutex);
    // An empty signature goes straight to the plain-name entry.
    if (!signature.empty()) {
        auto it = registered_natives.find(prefix + ":" + signature);
        if (it != registered_natives.end()) return it->second;
    }
    auto it = registered_natives.find(prefix);
    return it == registered_natives.end() ? 0 : it->second;
}

void FakeJvm::RecordRegisteredNative(const std::string& class_name, const std::string& name,
                                     const std::string& signature, uint64_t address) {
    const std::string prefix = NormalizeClassName(class_name) + ":" + name;
    std::lock_guard lock(vm_mutex);
    // Both keys are written. The plain key follows the latest registration of any overload:
    // registering foo (I)V at 0x100 and then foo (J)V at 0x200 makes a lookup of foo with no
    // signature return 0x200.
    registered_natives[prefix + ":" + signature] = address;
    registered_natives[prefix] = address;
}
