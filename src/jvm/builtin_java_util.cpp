// java.util: a list and a map whose entries live in host-side native data and keep their
// objects alive, and the default locale and time zone of the emulated device.
#include <string>

#include "jvm/builtin_classes.h"
#include "jvm/fake_jvm.h"
#include "jvm/java_collections.h"

namespace {

// ---- java/util/ArrayList ----

JniVal ListSize(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    // Stays 0 when the receiver names no object or carries no list.
    size_t size = 0;
    if (auto list = jvm.GetJniObject(self)) {
        list->WithNativeData<JniHandleList>([&size](JniHandleList& l) { size = l.size(); });
    }
    return JniVal::FromInt(static_cast<int32_t>(size));
}

// Appends the handle, null included; true in every case.
JniVal ListAdd(FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    auto list = jvm.GetJniObject(self);
    if (list && !args.empty()) {
        const uint64_t element = args[0].Handle();
        // The hold is taken before storing, so the element stays alive once it is in the list.
        // HoldReference is false for a null element, so null is stored without a hold.
        const bool held = jvm.HoldReference(*list, element);
        const bool added =
            list->WithNativeData<JniHandleList>([element](JniHandleList& l) { l.push_back(element); }, /*create=*/true);
        // The list could not be had, so the hold just taken is given back to keep the counts
        // balanced.
        if (!added && held) jvm.DropReference(*list, element);
    }
    return JniVal::FromInt(1);
}

// Null for an index outside the list.
JniVal ListGet(FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    auto list = jvm.GetJniObject(self);
    // Only the low 32 bits count as the index. Example: index 3 on a two-element list, or any
    // negative index, answers null.
    const int32_t index = static_cast<int32_t>(args[0].l);
    uint64_t element = 0;
    if (list && !args.empty() && index >= 0) {
        list->WithNativeData<JniHandleList>([&](JniHandleList& l) {
            if (static_cast<size_t>(index) < l.size()) element = l[static_cast<size_t>(index)];
        });
    }
    return JniVal::FromHandle(element);
}

// ---- java/util/HashMap ----

JniMapKey KeyOf(FakeJvm& jvm, uint64_t key) {
    // A null key gets a key of its own. String keys compare by text, so two String handles that
    // both hold "a" find the same entry. Any other object compares by handle identity.
    if (key == 0) return std::monostate{};
    auto object = jvm.GetJniObject(key);
    if (object && object->kind == JniObjectKind::String) return object->utf8;
    return key;
}

// Stores the value and answers the one it replaced (null when the key is new). The map keeps its
// values and identity keys alive; the map's hold on a replaced value becomes the caller's new
// local reference.
JniVal MapPut(FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    auto map = jvm.GetJniObject(self);
    if (!map || args.size() < 2) return {};
    const uint64_t key_handle = args[0].Handle();
    const JniMapKey key = KeyOf(jvm, key_handle);
    const uint64_t value = args[1].Handle();
    // Only identity keys are held. A String key is stored as its text and needs no object kept
    // alive.
    const bool key_held = std::holds_alternative<uint64_t>(key) && jvm.HoldReference(*map, key_handle);
    const bool value_held = jvm.HoldReference(*map, value);
    bool replaced = false;
    uint64_t previous = 0;
    const bool stored = map->WithNativeData<JniHandleMap>(
        [&](JniHandleMap& entries) {
            auto [it, inserted] = entries.try_emplace(key, value);
            if (!inserted) {
                replaced = true;
                previous = it->second;
                it->second = value;
            }
        },
        /*create=*/true);
    // After a replacement the entry keeps its earlier key, which the earlier put already holds, so
    // this second hold is released. It is also released when nothing was stored.
    if (key_held && (!stored || replaced)) jvm.DropReference(*map, key_handle);
    if (value_held && !stored) jvm.DropReference(*map, value);
    if (previous != 0) {
        // The local reference is made before the map's hold is dropped, so the replaced value
        // cannot be freed in between and reaches the caller alive.
        jvm.NewFrameLocalRef(previous);
        jvm.DropReference(*map, previous);
    }
    return JniVal::FromHandle(previous);
}

JniVal MapGet(FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    auto map = jvm.GetJniObject(self);
    if (!map || args.empty()) return {};
    // Uses the same key rule as MapPut, so a String key found by text matches a put made with a
    // different handle.
    const JniMapKey key = KeyOf(jvm, args[0].Handle());
    uint64_t value = 0;
    map->WithNativeData<JniHandleMap>([&](JniHandleMap& entries) {
        auto it = entries.find(key);
        if (it != entries.end()) value = it->second;
    });
    // Answers the stored handle itself, without making a new local reference for the caller.
    return JniVal::FromHandle(value);
}

JniVal MapSize(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    size_t size = 0;
    // 0 for a receiver that names no object or carries no map.
    if (auto map = jvm.GetJniObject(self)) map->WithNativeData<JniHandleMap>([&size](JniHandleMap& m) { size = m.size(); });
    return JniVal::FromInt(static_cast<int32_t>(size));
}

// ---- java/util/Locale and java/util/TimeZone: fixed answers whatever the receiver ----

JniMethodFn NewInstanceOf(std::string class_name) {
    // Each call makes a new object, so two getDefault results are never the same handle.
    return [class_name = std::move(class_name)](FakeJvm& jvm, uint64_t, const JniArgs&) {
        return JniVal::FromHandle(jvm.NewObjectInstance(class_name));
    };
}

JniMethodFn Text(std::string text) {
    return [text = std::move(text)](FakeJvm& jvm, uint64_t, const JniArgs&) { return NewStringValue(jvm, text); };
}

// The empty value, which serves as getRawOffset's zero offset.
JniVal Zero(FakeJvm&, uint64_t, const JniArgs&) { return {}; }

}  // namespace

void RegisterJavaUtilClasses(FakeJvm& jvm) {
    // The factory only builds an empty host container. It runs under the VM lock, so it must not
    // call back into the VM.
    RegisterBuiltinClass(jvm, "java/util/ArrayList", "", {{"size", ListSize}, {"add", ListAdd}, {"get", ListGet}}, {},
                         [] { return std::any(JniHandleList{}); });
    // List and Map carry no methods of their own. A virtual call through their identifiers runs
    // the receiver's implementation, such as ArrayList's size.
    RegisterBuiltinClass(jvm, "java/util/List", "java/lang/Object", {});
    RegisterBuiltinClass(jvm, "java/util/HashMap", "", {{"put", MapPut}, {"get", MapGet}, {"size", MapSize}}, {},
                         [] { return std::any(JniHandleMap{}); });
    RegisterBuiltinClass(jvm, "java/util/Map", "java/lang/Object", {});
    RegisterBuiltinClass(jvm, "java/util/Locale", "",
                         {{"getLanguage", Text("en")}, {"getCountry", Text("US")}, {"toString", Text("en_US")}},
                         {{"getDefault", NewInstanceOf("java/util/Locale")}});
    RegisterBuiltinClass(jvm, "java/util/TimeZone", "", {{"getID", Text("UTC")}, {"getRawOffset", Zero}},
                         {{"getDefault", NewInstanceOf("java/util/TimeZone")}});
}
