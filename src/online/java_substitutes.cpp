// The plain Java and Android classes the online kits use: File, ClassLoader, the collections
// (Iterator, Set, List, Map), Uri, Intent, Context and the activity classes above the game's.
#include "online/java_substitutes.h"

#include <any>
#include <string>
#include <utility>

#include "java_classes/class_helpers.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"
#include "jvm/java_collections.h"
#include "online/online_families.h"
#include "online/online_text.h"

namespace {

// The directory every path query falls back to: a File constructed without a path answers it, and
// each files-directory query on a Context answers a new File holding it.
constexpr const char* kStorageRoot = "/storage/tvn";

// Answers the object it was called on without creating anything, so getApplicationContext gives
// back the same context and setAction lets calls chain.
JniVal This(FakeJvm&, uint64_t self, const JniArgs&) { return JniVal::FromHandle(self); }

// A field holding a handle: that handle, or what `fallback` makes when it is null.
template <typename Fallback>
JniVal FieldOr(FakeJvm& jvm, uint64_t self, const char* field, Fallback fallback) {
    // A held handle of 0 counts as null; the fallback's new object is answered but not stored, so
    // each such call makes another one.
    const uint64_t held = jvm.GetInstanceField(self, field).Handle();
    return JniVal::FromHandle(held != 0 ? held : fallback());
}

// Stores the first argument, whole, in the field; without an argument nothing changes.
void StoreFirstArgument(FakeJvm& jvm, uint64_t object, const char* field, const JniArgs& args) {
    // The argument goes in as given, whatever its kind; arguments after the first are ignored.
    if (!args.empty()) jvm.SetInstanceField(object, field, args[0]);
}

// An object of a class whose native data is a handle list; the object keeps the elements alive.
uint64_t NewHandleCollection(FakeJvm& jvm, const std::string& class_name, const std::vector<uint64_t>& items) {
    const uint64_t handle = jvm.NewObjectInstance(class_name, JniHandleList(items));
    // When the new object cannot be looked up, its handle is still answered but no element is
    // held.
    if (auto object = jvm.GetJniObject(handle)) {
        for (uint64_t item : items) jvm.HoldReference(*object, item);
    }
    return handle;
}

std::vector<uint64_t> NewStrings(FakeJvm& jvm, const std::vector<std::string>& texts) {
    std::vector<uint64_t> handles;
    handles.reserve(texts.size());
    // Every call makes fresh string objects, so two keySet calls answer different handles for the
    // same names.
    for (const std::string& text : texts) handles.push_back(jvm.NewStringUtf(text));
    return handles;
}

// ---- java/io/File ----

JniVal FileInit(FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    StoreFirstArgument(jvm, self, "path", args);
    return {};
}

JniVal FilePath(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    // A File whose path field is null answers a new string holding the storage root.
    return FieldOr(jvm, self, "path", [&jvm] { return jvm.NewStringUtf(kStorageRoot); });
}

uint64_t NewStorageFile(FakeJvm& jvm) {
    const uint64_t file = jvm.NewObjectInstance("java/io/File");
    jvm.SetInstanceField(file, "path", JniVal::FromHandle(jvm.NewStringUtf(kStorageRoot)));
    return file;
}

// ---- java/lang/ClassLoader ----

// A class found by name, or a new empty one for a name nobody defined; null for no name.
JniVal LoadClass(FakeJvm& jvm, uint64_t, const JniArgs& args) {
    // An absent or empty name answers null rather than registering a nameless class.
    const std::string name = ArgText(jvm, args, 0);
    if (name.empty()) return {};
    uint64_t found = jvm.FindClassHandle(name);
    // The class registered for an unknown name has no parent and no methods, so later calls on it
    // find nothing.
    if (found == 0) found = jvm.RegisterJniClass(MakeClassDef(name, "", {}, {}));
    return JniVal::FromHandle(found);
}

// ---- java/util/Iterator, Set, List ----

JniVal IteratorHasNext(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    auto object = jvm.GetJniObject(self);
    bool more = false;
    if (object) {
        object->WithNativeData<std::shared_ptr<JavaIterState>>([&more](std::shared_ptr<JavaIterState>& state) {
            // False when the iterator has no state or its position has reached the end of its
            // items.
            more = state && state->pos < state->items.size();
        });
    }
    return BoolAnswer(more);
}

JniVal IteratorNext(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    auto object = jvm.GetJniObject(self);
    uint64_t item = 0;
    if (object) {
        object->WithNativeData<std::shared_ptr<JavaIterState>>([&item](std::shared_ptr<JavaIterState>& state) {
            // The position moves only while an item remains; past the end, next answers a null
            // handle and the position stays put.
            if (state && state->pos < state->items.size()) item = state->items[state->pos++];
        });
    }
    return JniVal::FromHandle(item);
}

std::vector<uint64_t> HandleListOf(FakeJvm& jvm, uint64_t self) {
    auto object = jvm.GetJniObject(self);
    // An object that cannot be found reads as an empty list, so size answers 0 and get answers
    // null.
    return object ? object->NativeDataCopy<JniHandleList>() : JniHandleList{};
}

// Iterates over a snapshot: later changes of the collection do not reach the iterator.
JniVal CollectionIterator(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    auto state = std::make_shared<JavaIterState>();
    // The iterator keeps its own list of handles and a reference on each, so its elements stay
    // usable after the collection is gone.
    state->items = HandleListOf(jvm, self);
    const uint64_t iterator = jvm.NewObjectInstance("java/util/Iterator", state);
    if (auto object = jvm.GetJniObject(iterator)) {
        for (uint64_t item : state->items) jvm.HoldReference(*object, item);
    }
    return JniVal::FromHandle(iterator);
}

JniVal CollectionSize(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    return IntAnswer(static_cast<int32_t>(HandleListOf(jvm, self).size()));
}

JniVal ListGet(FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    if (args.empty()) return {};
    const int32_t index = ArgInt(args, 0);
    const std::vector<uint64_t> items = HandleListOf(jvm, self);
    // A negative or too large index answers null: get(3) on a three-item list fails the check 3 >=
    // 3.
    if (index < 0 || static_cast<size_t>(index) >= items.size()) return {};
    return JniVal::FromHandle(items[static_cast<size_t>(index)]);
}

// ---- java/util/Map over response headers ----

std::shared_ptr<const JavaHeaderMapState> HeaderMapState(FakeJvm& jvm, uint64_t self) {
    auto object = jvm.GetJniObject(self);
    // Several Map objects may share one header state; the methods below only read it.
    return object ? object->NativeDataCopy<std::shared_ptr<const JavaHeaderMapState>>() : nullptr;
}

JniVal MapKeySet(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    std::vector<std::string> names;
    if (auto state = HeaderMapState(jvm, self)) {
        // Names keep the spelling and order in which ParseRawHttpHeaders first met them, e.g.
        // "Set-Cookie" for lines spelled "set-cookie" later.
        for (const auto& entry : state->entries) names.push_back(entry.first);
    }
    return JniVal::FromHandle(NewHandleCollection(jvm, "java/util/Set", NewStrings(jvm, names)));
}

// Header names compare without case; the first entry that matches answers.
JniVal MapGet(FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    auto state = HeaderMapState(jvm, self);
    if (args.empty() || !state) return {};
    // Both sides are lowered, so get("CONTENT-TYPE") finds an entry stored as "Content-Type" and
    // answers all its values in arrival order.
    const std::string key = LowerAscii(ArgText(jvm, args, 0));
    for (const auto& entry : state->entries) {
        if (LowerAscii(entry.first) == key) {
            return JniVal::FromHandle(NewHandleCollection(jvm, "java/util/List", NewStrings(jvm, entry.second)));
        }
    }
    return {};
}

JniVal MapSize(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    auto state = HeaderMapState(jvm, self);
    // Counts names, not values: two Set-Cookie lines make one entry and add 1.
    return IntAnswer(state ? static_cast<int32_t>(state->entries.size()) : 0);
}

// ---- android/net/Uri, android/content/Intent ----

JniVal UriParse(FakeJvm& jvm, uint64_t, const JniArgs& args) {
    const uint64_t uri = jvm.NewObjectInstance("android/net/Uri");
    // The text is kept unparsed; toString answers the same handle.
    StoreFirstArgument(jvm, uri, "uri", args);
    return JniVal::FromHandle(uri);
}

JniVal UriToString(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    // A Uri holding no text answers a new empty string.
    return FieldOr(jvm, self, "uri", [&jvm] { return jvm.NewStringUtf(""); });
}

JniVal IntentSetData(FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    // Answers the intent itself so calls can chain; the stored data is only ever answered by
    // reading the field.
    StoreFirstArgument(jvm, self, "data_uri", args);
    return JniVal::FromHandle(self);
}

// ---- android/content/Context ----

JniMethodTable ContextMethods(VarnholtRuntime& runtime) {
    JniMethodTable t;
    t["getPackageName"] = StringMethod("dar.iz.oruvo.re_ziv");
    t["getApplicationContext"] = This;
    // Each call makes a new File at the storage root; getExternalFilesDir answers the same
    // directory, whatever type it is asked for.
    t["getFilesDir"] = [](FakeJvm& jvm, uint64_t, const JniArgs&) { return JniVal::FromHandle(NewStorageFile(jvm)); };
    t["getExternalFilesDir"] = t["getFilesDir"];
    // The runtime is held by reference, so it must outlive the registered class, and the asset
    // manager object is read when the method runs, not when the table is built.
    t["getAssets"] = [&runtime](FakeJvm&, uint64_t, const JniArgs&) {
        return JniVal::FromHandle(runtime.asset_manager_object);
    };
    t["getClassLoader"] = [](FakeJvm& jvm, uint64_t, const JniArgs&) {
        // Each call makes a new loader; loadClass uses no state of its own.
        return JniVal::FromHandle(jvm.NewObjectInstance("java/lang/ClassLoader"));
    };
    return t;
}

}  // namespace

uint64_t NewHeaderMapObject(FakeJvm& jvm, std::shared_ptr<const JavaHeaderMapState> headers) {
    // The map object's native data is the given state, which MapKeySet, MapGet and MapSize read.
    return jvm.NewObjectInstance("java/util/Map", std::move(headers));
}

void RegisterJavaSubstitutes(OnlineContext& context) {
    FakeJvm& jvm = context.jvm;
    // Only the String constructor is registered, and getPath answers what getAbsolutePath does.
    JniMethodTable file = {{"<init>:(Ljava/lang/String;)V", FileInit}, {"getAbsolutePath", FilePath}};
    file["getPath"] = file["getAbsolutePath"];
    // Every File reports that it exists, whatever its path.
    file["exists"] = ConstantMethod(BoolAnswer(true));
    jvm.RegisterJniClass(MakeClassDef("java/io/File", "", {}, std::move(file)));
    jvm.RegisterJniClass(MakeClassDef("java/lang/ClassLoader", "", {}, {{"loadClass", LoadClass}}));
    jvm.RegisterJniClass(
        MakeClassDef("java/util/Iterator", "", {}, {{"hasNext", IteratorHasNext}, {"next", IteratorNext}}));
    jvm.RegisterJniClass(
        MakeClassDef("java/util/Set", "", {}, {{"iterator", CollectionIterator}, {"size", CollectionSize}}));
    jvm.RegisterJniClass(MakeClassDef("java/util/List", "", {},
                                      {{"size", CollectionSize}, {"get", ListGet}, {"iterator", CollectionIterator}}));
    jvm.RegisterJniClass(
        MakeClassDef("java/util/Map", "", {}, {{"keySet", MapKeySet}, {"get", MapGet}, {"size", MapSize}}));
    jvm.RegisterJniClass(MakeClassDef("android/net/Uri", "", {{"parse", UriParse}}, {{"toString", UriToString}}));
    // getStringExtra answers null for every name, and setAction answers the intent unchanged.
    jvm.RegisterJniClass(MakeClassDef("android/content/Intent", "", {},
                                      {{"setData", IntentSetData},
                                       {"setAction", This},
                                       {"getStringExtra", ConstantMethod(JniVal{})}}));
    jvm.RegisterJniClass(MakeClassDef("android/content/Context", "", {}, ContextMethods(context.runtime)));
    // Activity is declared with Context as its parent, and the game's activity class below with
    // Activity as its parent.
    jvm.RegisterJniClass(MakeClassDef("android/app/Activity", "android/content/Context", {}, {}));
    jvm.RegisterJniClass(MakeClassDef("android/content/res/AssetManager", "", {}, {}));
    jvm.RegisterJniClass(MakeClassDef("com/brackenfold/cirraneapi/CQ_Activity", "android/app/Activity", {}, {}));
}
