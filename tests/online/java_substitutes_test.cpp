// The plain Java and Android classes of the online kits as the VM dispatches them: File,
// ClassLoader, the header Map with its Set, List and Iterator, Uri, Intent and Context.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "online/java_substitutes.h"
#include "online_harness.h"

namespace {

using tvn_test::OnlineHarness;

// Adds a case-mixed header map and an iterator drain to the online harness.
struct SubstitutesHarness : OnlineHarness {
    // A header map: two names that differ only in case, and a third.
    uint64_t NewMap() {
        // Entry order matters: lookup ignores case and the first match wins, so "Set-Cookie" with
        // its three values shadows "SET-COOKIE", while keySet still lists both names.
        auto state = std::make_shared<JavaHeaderMapState>();
        state->entries = {{"Set-Cookie", {"a=1", "b=2", "c=3"}}, {"SET-COOKIE", {"late"}}, {"X-One", {"1"}}};
        return NewHeaderMapObject(jvm, state);
    }
    // Goes through CallInstance, so every method resolves with Invoke's default "()V" signature
    // whatever arguments are passed.
    JniVal Map(uint64_t map, const std::string& method, const JniArgs& args = {}) {
        return CallInstance(map, "java/util/Map", method, args);
    }
    // The texts an iterator answers until hasNext is false, and what next answers after that.
    std::vector<std::string> Drain(uint64_t iterator) {
        std::vector<std::string> texts;
        // hasNext answers 1 for true; the cap of 10 keeps an iterator that never ends from hanging
        // the test.
        while (CallInstance(iterator, "java/util/Iterator", "hasNext").l == 1 && texts.size() < 10) {
            texts.push_back(Text(CallInstance(iterator, "java/util/Iterator", "next")));
        }
        // An exhausted iterator must keep answering null from next and false from hasNext instead
        // of starting over.
        EXPECT_EQ(CallInstance(iterator, "java/util/Iterator", "next").l, 0);
        EXPECT_EQ(CallInstance(iterator, "java/util/Iterator", "hasNext").l, 0);
        return texts;
    }
};

using Texts = std::vector<std::string>;

// getPath and getAbsolutePath hand back the very string handle given to the constructor, not an
// equal copy.
TEST(JavaSubstitutes, FileKeepsItsPathStringAndExists) {
    SubstitutesHarness h;
    const JniVal path = h.Str("/tmp/some file");
    const uint64_t file = h.jvm.NewObjectInstance("java/io/File");
    // The constructor is run explicitly with its real signature; the bare object below never gets
    // <init> and falls back to "/storage/tvn", which reports that it exists.
    h.Invoke("java/io/File", "<init>", false, file, {path}, "(Ljava/lang/String;)V");
    EXPECT_EQ(h.CallInstance(file, "java/io/File", "getPath").Handle(), path.Handle());
    EXPECT_EQ(h.CallInstance(file, "java/io/File", "getAbsolutePath").Handle(), path.Handle());
    const uint64_t bare = h.jvm.NewObjectInstance("java/io/File");
    EXPECT_EQ(h.Text(h.CallInstance(bare, "java/io/File", "getPath")), "/storage/tvn");
    EXPECT_EQ(h.CallInstance(bare, "java/io/File", "exists").l, 1);
}

TEST(JavaSubstitutes, ClassLoaderFindsOrMakesClassesQuietly) {
    SubstitutesHarness h;
    // Verbose logging is on and stderr captured, so the last check proves loadClass prints nothing
    // even when verbose.
    tvn_test::VerboseScope verbose(true);
    const uint64_t loader = h.jvm.NewObjectInstance("java/lang/ClassLoader");
    testing::internal::CaptureStderr();
    // A dotted name resolves to the same handle FindClassHandle gives for its slashed form.
    const JniVal dotted = h.Str("com.brackenfold.cirraneapi.Logging");
    EXPECT_EQ(h.CallInstance(loader, "java/lang/ClassLoader", "loadClass", {dotted}).Handle(),
              h.jvm.FindClassHandle("com/brackenfold/cirraneapi/Logging"));
    // An unknown name gets a class made on demand; asking again, dotted or slashed, returns that
    // same handle instead of a second class.
    const uint64_t made = h.CallInstance(loader, "java/lang/ClassLoader", "loadClass", {h.Str("x.y.Unknown")}).Handle();
    EXPECT_NE(made, 0u);
    EXPECT_EQ(h.jvm.FindClassHandle("x/y/Unknown"), made);
    EXPECT_EQ(h.CallInstance(loader, "java/lang/ClassLoader", "loadClass", {h.Str("x/y/Unknown")}).Handle(), made);
    // An empty name or no argument at all answers null.
    EXPECT_EQ(h.CallInstance(loader, "java/lang/ClassLoader", "loadClass", {h.Str("")}).l, 0);
    EXPECT_EQ(h.CallInstance(loader, "java/lang/ClassLoader", "loadClass", {}).l, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(JavaSubstitutes, MapLooksNamesUpWithoutCaseAndTheFirstEntryWins) {
    SubstitutesHarness h;
    const uint64_t map = h.NewMap();
    // size counts entries, so both casings of the cookie name count: 3.
    EXPECT_EQ(h.Map(map, "size").l, 3);
    // Every casing finds the first entry's three values, with "b=2" at index 1, never "late".
    for (const char* key : {"set-cookie", "SET-COOKIE", "Set-Cookie"}) {
        const uint64_t list = h.Map(map, "get", {h.Str(key)}).Handle();
        EXPECT_EQ(h.CallInstance(list, "java/util/List", "size").l, 3) << key;
        EXPECT_EQ(h.Text(h.CallInstance(list, "java/util/List", "get", {JniVal::FromInt(1)})), "b=2") << key;
    }
    // A missing name or a missing argument answers null.
    EXPECT_EQ(h.Map(map, "get", {h.Str("missing")}).l, 0);
    EXPECT_EQ(h.Map(map, "get", {}).l, 0);
    const uint64_t names = h.Map(map, "keySet").Handle();
    EXPECT_EQ(h.CallInstance(names, "java/util/Set", "size").l, 3);
    // Names come back in entry order with their original case.
    EXPECT_EQ(h.Drain(h.CallInstance(names, "java/util/Set", "iterator").Handle()),
              (Texts{"Set-Cookie", "SET-COOKIE", "X-One"}));
    // Without header state (a plain object) the map is empty.
    const uint64_t plain = h.jvm.NewObjectInstance("java/util/Map");
    // A plain Map has an empty but usable keySet, whose size can be asked, and get finds nothing.
    EXPECT_EQ(h.Map(plain, "size").l, 0);
    EXPECT_EQ(h.CallInstance(h.Map(plain, "keySet").Handle(), "java/util/Set", "size").l, 0);
    EXPECT_EQ(h.Map(plain, "get", {h.Str("set-cookie")}).l, 0);
}

TEST(JavaSubstitutes, ListIndexesAndIteratorsAdvanceIndependently) {
    SubstitutesHarness h;
    const uint64_t list = h.Map(h.NewMap(), "get", {h.Str("set-cookie")}).Handle();
    // Index -1, index 3 (one past the last of three) and no index all answer null.
    for (const JniArgs& args : {JniArgs{JniVal::FromInt(-1)}, JniArgs{JniVal::FromInt(3)}, JniArgs{}}) {
        EXPECT_EQ(h.CallInstance(list, "java/util/List", "get", args).l, 0);
    }
    // Two iterators of one list keep separate cursors: advancing the first leaves the second at
    // the start.
    const uint64_t first = h.CallInstance(list, "java/util/List", "iterator").Handle();
    const uint64_t second = h.CallInstance(list, "java/util/List", "iterator").Handle();
    EXPECT_EQ(h.Text(h.CallInstance(first, "java/util/Iterator", "next")), "a=1");
    EXPECT_EQ(h.Drain(second), (Texts{"a=1", "b=2", "c=3"}));
    EXPECT_EQ(h.Drain(first), (Texts{"b=2", "c=3"}));
}

TEST(JavaSubstitutes, IteratorsSnapshotTheBuiltInListTheyAreMadeFrom) {
    SubstitutesHarness h;
    const uint64_t list = h.jvm.NewObjectInstance("java/util/ArrayList");
    // Elements are added through ArrayList while iterator and size go through List; the same
    // object answers to both class names.
    auto add = [&](const char* text) { h.CallInstance(list, "java/util/ArrayList", "add", {h.Str(text)}); };
    add("one");
    add("two");
    const uint64_t iterator = h.CallInstance(list, "java/util/List", "iterator").Handle();
    // Added after the iterator was made: size sees three, the iterator still only its two.
    add("three");
    EXPECT_EQ(h.CallInstance(list, "java/util/List", "size").l, 3);
    EXPECT_EQ(h.Drain(iterator), (Texts{"one", "two"}));
}

TEST(JavaSubstitutes, CollectionsKeepTheirStringsAlive) {
    SubstitutesHarness h;
    const uint64_t map = h.NewMap();
    // Everything made between push and pop is a local reference that PopLocalFrame releases.
    h.jvm.PushLocalFrame();
    const uint64_t list = h.Map(map, "get", {h.Str("x-one")}).Handle();
    const uint64_t value = h.CallInstance(list, "java/util/List", "get", {JniVal::FromInt(0)}).Handle();
    const uint64_t iterator = h.CallInstance(list, "java/util/List", "iterator").Handle();
    // Only the iterator is made global, so it alone survives the pop, and the value string lives
    // because the iterator holds the list's elements.
    h.jvm.NewGlobalRef(iterator);
    h.jvm.PopLocalFrame(0);
    EXPECT_FALSE(h.jvm.GetJniObject(list)) << "the list itself was only a local reference";
    ASSERT_TRUE(h.jvm.GetJniObject(value)) << "the iterator keeps the list's elements";
    EXPECT_EQ(h.Drain(iterator), Texts{"1"});
}

TEST(JavaSubstitutes, UriAndIntentCarryTheAddress) {
    SubstitutesHarness h;
    const JniVal text = h.Str("https://example.org/");
    const uint64_t uri = h.CallStatic("android/net/Uri", "parse", {text}).Handle();
    EXPECT_EQ(h.CallInstance(uri, "android/net/Uri", "toString").Handle(), text.Handle());
    // parse without an argument still gives a Uri whose toString is a real, empty string rather
    // than null.
    const uint64_t empty = h.CallStatic("android/net/Uri", "parse").Handle();
    const JniVal shown = h.CallInstance(empty, "android/net/Uri", "toString");
    EXPECT_NE(shown.l, 0);
    EXPECT_EQ(h.Text(shown), "");

    const uint64_t intent = h.jvm.NewObjectInstance("android/content/Intent");
    // setData returns the intent for chaining; with no argument data_uri stays null, and with a
    // Uri it holds that handle.
    EXPECT_EQ(h.CallInstance(intent, "android/content/Intent", "setData").Handle(), intent);
    EXPECT_EQ(h.jvm.GetInstanceField(intent, "data_uri").l, 0);
    EXPECT_EQ(h.CallInstance(intent, "android/content/Intent", "setData", {JniVal::FromHandle(uri)}).Handle(), intent);
    EXPECT_EQ(h.jvm.GetInstanceField(intent, "data_uri").Handle(), uri);
    EXPECT_EQ(h.CallInstance(intent, "android/content/Intent", "setAction", {h.Str("VIEW")}).Handle(), intent);
    // setAction chains the same way; no extra is ever found, so "k" answers null.
    EXPECT_EQ(h.CallInstance(intent, "android/content/Intent", "getStringExtra", {h.Str("k")}).l, 0);
}

TEST(JavaSubstitutes, TheActivityAnswersAsAContext) {
    SubstitutesHarness h;
    const uint64_t activity = h.runtime.activity_object;
    auto context = [&](const char* method) { return h.CallInstance(activity, "android/content/Context", method); };
    EXPECT_EQ(h.Text(context("getPackageName")), "dar.iz.oruvo.re_ziv");
    // The application context is the activity itself, and the assets are the runtime's asset
    // manager object.
    EXPECT_EQ(context("getApplicationContext").Handle(), activity);
    EXPECT_EQ(context("getAssets").Handle(), h.runtime.asset_manager_object);
    // Both directories are new File objects with the same path a bare File reports.
    for (const char* method : {"getFilesDir", "getExternalFilesDir"}) {
        const uint64_t file = context(method).Handle();
        EXPECT_EQ(h.jvm.GetJniObject(file)->class_name, "java/io/File");
        EXPECT_EQ(h.Text(h.CallInstance(file, "java/io/File", "getPath")), "/storage/tvn");
    }
    EXPECT_EQ(h.jvm.GetJniObject(context("getClassLoader").Handle())->class_name, "java/lang/ClassLoader");
    // Each call makes a fresh ClassLoader, so only the class name is checked, never identity.
    EXPECT_NE(context("getClassLoader").Handle(), context("getClassLoader").Handle());
}

}  // namespace
