/*
 * Exercises the fake JVM's object store: how handles are issued, what each kind of object holds
 * when made, how instance fields, static fields and native data are read and written, and how live
 * handles are counted and logged. Each test builds a fresh JvmHarness and works through its jvm
 * member, turning handles back into objects with GetJniObject, which answers nullptr for zero or
 * for a released handle. The tests also fix the byte layout of the page that carries the JNI
 * tables and the zero-value rules of JniVal and JniArgs. The last test checks that a native-data
 * factory calling back into the VM ends the process with a report.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "jvm_harness.h"
#include "settings/verbose.h"

namespace {

using tvn_test::JvmHarness;

// The invoke table sits 2048 bytes into the page, env at 2240 and vm at 2256. The first word at
// env points back at the page start and the first word at vm points at the invoke table, since a
// JNIEnv or JavaVM pointer leads to its function table.
TEST(JvmObjects, TablePageLayout) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    EXPECT_EQ(jvm.invoke_table, jvm.jni_page + 2048);
    EXPECT_EQ(jvm.env, jvm.jni_page + 2240);
    EXPECT_EQ(jvm.vm, jvm.jni_page + 2256);
    EXPECT_EQ(*reinterpret_cast<uint64_t*>(jvm.env), jvm.jni_page);
    EXPECT_EQ(*reinterpret_cast<uint64_t*>(jvm.vm), jvm.invoke_table);
    // Bytes no slot or record uses stay zero.
    const uint8_t* page = reinterpret_cast<const uint8_t*>(jvm.jni_page);
    // The gaps checked are: the bytes after the first 236 eight-byte slots up to the invoke table,
    // the invoke table past its first 64 bytes, the word between env's record and vm's, and
    // everything after vm's 8-byte record up to the 4096-byte page end.
    for (size_t i = 236 * 8; i < 2048; ++i) ASSERT_EQ(page[i], 0) << i;
    for (size_t i = 2048 + 64; i < 2240; ++i) ASSERT_EQ(page[i], 0) << i;
    EXPECT_EQ(*reinterpret_cast<const uint64_t*>(page + 2248), 0u);
    for (size_t i = 2264; i < 4096; ++i) ASSERT_EQ(page[i], 0) << i;
}

// Handles come from one counter shared by every kind: the first class lookup gets kFirstHandle,
// and each later instance, string, class, array or buffer takes the next value.
TEST(JvmObjects, HandlesCountUpAcrossKindsAndAreNeverReused) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    EXPECT_EQ(jvm.FindClassHandle("java/lang/Object"), FakeJvm::kFirstHandle);
    const uint64_t first = jvm.NewObjectInstance("a/B");
    EXPECT_GT(first, FakeJvm::kFirstHandle);
    std::vector<uint64_t> made = {first,
                                  jvm.NewStringUtf("x"),
                                  h.Register("a/Klass"),
                                  jvm.NewByteArray(nullptr, 1),
                                  jvm.NewObjectArray(1, "a/B", 0),
                                  jvm.NewDirectByteBufferOwned({1, 2})};
    // The six objects of different kinds get first, first+1 and so on up to first+5.
    for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(made[i], first + i);
    jvm.DeleteLocalRef(made.back());
    EXPECT_FALSE(h.Alive(made.back()));
    // Deleting the last object does not give its value back: the next string gets first+6, so a
    // stale handle never reaches a new object.
    EXPECT_EQ(jvm.NewStringUtf("y"), first + made.size());
    EXPECT_EQ(jvm.GetJniObject(0), nullptr);
    EXPECT_EQ(jvm.GetJniObject(made.back()), nullptr);
}

// Four threads each make 500 strings. The 2000 handles must be distinct and fill exactly the range
// that starts at next_handle as it was before the threads ran, so no increment was lost or
// repeated under contention.
TEST(JvmObjects, HandlesFromSeveralThreadsAreDistinct) {
    JvmHarness h;
    const uint64_t before = h.jvm.next_handle;
    std::vector<std::vector<uint64_t>> made(4);
    std::vector<std::thread> threads;
    for (auto& list : made) {
        threads.emplace_back([&h, &list] {
            for (int i = 0; i < 500; ++i) list.push_back(h.jvm.NewStringUtf("t"));
        });
    }
    for (auto& t : threads) t.join();
    std::set<uint64_t> all;
    for (const auto& list : made) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 2000u);
    EXPECT_EQ(*all.begin(), before);
    EXPECT_EQ(*all.rbegin(), before + 1999);
}

TEST(JvmObjects, KindsAndClassNames) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    const struct {
        JniObjectKind kind;
        const char* class_name;
        size_t element_size;
    } arrays[] = {
        {JniObjectKind::BooleanArray, "[Z", 1}, {JniObjectKind::ByteArray, "[B", 1},
        {JniObjectKind::CharArray, "[C", 2},    {JniObjectKind::ShortArray, "[S", 2},
        {JniObjectKind::IntArray, "[I", 4},     {JniObjectKind::LongArray, "[J", 8},
        {JniObjectKind::FloatArray, "[F", 4},   {JniObjectKind::DoubleArray, "[D", 8},
    };
    // With a nullptr source, each primitive array gets its descriptor as class name and count
    // times element size zeroed bytes; three longs, for example, give 24 bytes. A new object
    // starts with one local reference and no global one.
    for (const auto& a : arrays) {
        auto object = jvm.GetJniObject(jvm.NewPrimitiveArray(a.kind, nullptr, 3));
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->kind, a.kind);
        EXPECT_EQ(object->class_name, a.class_name);
        EXPECT_EQ(object->data, std::vector<uint8_t>(3 * a.element_size, 0));
        EXPECT_EQ(object->local_refs, 1);
        EXPECT_EQ(object->global_refs, 0);
    }
    // A non-array kind yields handle 0, and so does a length whose byte size, 8 times SIZE_MAX /
    // 4, is larger than SIZE_MAX.
    EXPECT_EQ(jvm.NewPrimitiveArray(JniObjectKind::String, nullptr, 3), 0u);
    EXPECT_EQ(jvm.NewPrimitiveArray(JniObjectKind::LongArray, nullptr, SIZE_MAX / 4), 0u);

    // A dotted class name is stored in slash form. A class from FindClassHandle is pinned and
    // already carries one global reference.
    auto instance = jvm.GetJniObject(jvm.NewObjectInstance("com.example.Foo"));
    EXPECT_EQ(instance->kind, JniObjectKind::Instance);
    EXPECT_EQ(instance->class_name, "com/example/Foo");
    auto klass = jvm.GetJniObject(jvm.FindClassHandle("java/lang/Object"));
    EXPECT_EQ(klass->kind, JniObjectKind::Class);
    EXPECT_EQ(klass->class_name, "java/lang/Object");
    EXPECT_EQ(klass->global_refs, 1);
    EXPECT_TRUE(klass->pinned);
    EXPECT_EQ(jvm.GetJniObject(jvm.NewStringUtf("s"))->class_name, "java/lang/String");
}

TEST(JvmObjects, Strings) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    // A string keeps the exact UTF-8 bytes it was made from, even an overlong sequence, while its
    // UTF-16 copy holds the replacement character. GetStringUtf returns the kept bytes, and an
    // empty string for a non-string or for handle 0.
    auto s = jvm.GetJniObject(jvm.NewStringUtf(std::string("\xC0\x80", 2)));
    EXPECT_EQ(s->utf8, std::string("\xC0\x80", 2));  // kept byte for byte
    EXPECT_EQ(s->utf16, u"\uFFFD");
    EXPECT_EQ(jvm.GetStringUtf(s->handle), std::string("\xC0\x80", 2));
    EXPECT_EQ(jvm.GetStringUtf(jvm.NewObjectInstance("a/B")), "");
    EXPECT_EQ(jvm.GetStringUtf(0), "");
    auto empty = jvm.GetJniObject(jvm.NewStringUtf(""));
    EXPECT_EQ(empty->utf16.c_str()[0], 0);
}

TEST(JvmObjects, ArraysAndBuffers) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    // Arrays copy their source: a nullptr source gives zeroed elements, and two ints give 8 raw
    // bytes equal to the input.
    EXPECT_EQ(jvm.GetJniObject(jvm.NewByteArray(nullptr, 4))->data, std::vector<uint8_t>(4, 0));
    const int32_t ints[] = {1, -2};
    EXPECT_EQ(jvm.GetJniObject(jvm.NewIntArray(ints, 2))->data.size(), 8u);
    EXPECT_EQ(std::memcmp(jvm.GetJniObject(jvm.NewIntArray(ints, 2))->data.data(), ints, 8), 0);
    const float floats[] = {1.5f};
    EXPECT_EQ(jvm.GetJniObject(jvm.NewFloatArray(floats, 1))->class_name, "[F");

    // An object array records its element class and a descriptor-form class name; a new array of
    // three with fill value 0 holds three zero handles.
    auto strings = jvm.GetJniObject(jvm.NewObjectArray(3, "java/lang/String", 0));
    EXPECT_EQ(strings->class_name, "[Ljava/lang/String;");
    EXPECT_EQ(strings->element_class, "java/lang/String");
    EXPECT_EQ(strings->ElementsCopy(), std::vector<uint64_t>(3, 0));
    EXPECT_EQ(jvm.GetArrayElement(strings->handle, 2), 0u);
    // Index 3 is one past the end: reading it answers 0, and writing it fails instead of growing
    // the array.
    EXPECT_EQ(jvm.GetArrayElement(strings->handle, 3), 0u);
    EXPECT_FALSE(jvm.SetArrayElement(strings->handle, 3, strings->handle));

    uint8_t memory[16] = {7};
    // A buffer made without copying keeps the caller's address and no data of its own. A copying
    // one takes the bytes into data and keeps no address, and a nullptr source then gives zeroed
    // bytes.
    auto borrowed = jvm.GetJniObject(jvm.NewDirectByteBuffer(memory, 16, false));
    EXPECT_EQ(borrowed->external_address, memory);
    EXPECT_EQ(borrowed->capacity, 16u);
    EXPECT_TRUE(borrowed->data.empty());
    auto copied = jvm.GetJniObject(jvm.NewDirectByteBuffer(memory, 16, true));
    EXPECT_EQ(copied->external_address, nullptr);
    EXPECT_EQ(copied->data.size(), 16u);
    EXPECT_EQ(copied->data[0], 7);
    EXPECT_EQ(jvm.GetJniObject(jvm.NewDirectByteBuffer(nullptr, 4, true))->data, std::vector<uint8_t>(4, 0));
    // An owned buffer made from an empty vector has capacity 0 and still gets the DirectByteBuffer
    // class name.
    auto owned = jvm.GetJniObject(jvm.NewDirectByteBufferOwned({}));
    EXPECT_EQ(owned->capacity, 0u);
    EXPECT_EQ(owned->class_name, "java/nio/DirectByteBuffer");
}

TEST(JvmObjects, InstanceFields) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    const uint64_t o = jvm.NewObjectInstance("a/B");
    // A field never set reads as the zero value.
    EXPECT_EQ(jvm.GetInstanceField(o, "never").l, 0);
    jvm.SetInstanceField(o, "count", JniVal::FromInt(5));
    EXPECT_EQ(jvm.GetInstanceField(o, "count").l, 5);
    jvm.SetInstanceField(o, "ratio", JniVal::FromDouble(0.5));
    // A value stored with FromDouble reads back through f as well, because JniVal fills both
    // widths.
    EXPECT_EQ(jvm.GetInstanceField(o, "ratio").f, 0.5f);
    // A write to handle 0 is dropped, and a read from it answers zero.
    jvm.SetInstanceField(0, "count", JniVal::FromInt(1));  // ignored
    EXPECT_EQ(jvm.GetInstanceField(0, "count").l, 0);
}

TEST(JvmObjects, NewInstanceTakesDefaultsAndFactoryData) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    int made = 0;
    JniClassDef def;
    def.name = "game.Record";
    def.instance_fields["level"] = JniVal::FromInt(3);
    def.factory = [&made] {
        ++made;
        return std::any(std::make_shared<int>(42));
    };
    jvm.RegisterJniClass(std::move(def));

    // The registered defaults and factory apply to each new instance: level starts at 3 and the
    // factory's shared_ptr becomes the native data.
    auto fresh = jvm.GetJniObject(jvm.NewObjectInstance("game/Record"));
    EXPECT_EQ(fresh->GetField("level").l, 3);
    EXPECT_EQ(*fresh->NativeDataCopy<std::shared_ptr<int>>(), 42);
    // Native data given to NewObjectInstance takes the place of the factory, so the factory ran
    // once across the two instances. The Lgame/Record; form still finds the class.
    auto given = jvm.GetJniObject(jvm.NewObjectInstance("Lgame/Record;", std::string("mine")));
    EXPECT_EQ(given->NativeDataCopy<std::string>(), "mine");
    EXPECT_EQ(made, 1);
    EXPECT_EQ(given->NativeDataCopy<std::shared_ptr<int>>(), nullptr);  // other type: empty answer
    // An instance of a class with no registration has no fields and no native data.
    auto unknown = jvm.GetJniObject(jvm.NewObjectInstance("nobody/Defines"));
    EXPECT_TRUE(unknown->FieldsCopy().empty());
    EXPECT_FALSE(unknown->HasNativeData());
}

TEST(JvmObjects, NativeDataAccessUnderTheObjectLock) {
    JvmHarness h;
    // Four threads each push 1000 values into one vector kept as native data and set their own
    // field 1000 times. All 4000 pushes arriving shows that WithNativeData runs its callback under
    // the object's lock. The true argument lets the first call create the missing vector, which
    // the later call then finds.
    auto list = h.jvm.GetJniObject(h.jvm.NewObjectInstance("a/List"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&list, &h, t] {
            for (int i = 0; i < 1000; ++i) {
                list->WithNativeData<std::vector<int>>([&](std::vector<int>& v) { v.push_back(i); }, true);
                h.jvm.SetInstanceField(list->handle, "f" + std::to_string(t), JniVal::FromInt(i));
            }
        });
    }
    for (auto& t : threads) t.join();
    size_t size = 0;
    EXPECT_TRUE(list->WithNativeData<std::vector<int>>([&](std::vector<int>& v) { size = v.size(); }));
    EXPECT_EQ(size, 4000u);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(list->GetField("f" + std::to_string(t)).l, 999);
    EXPECT_FALSE(list->WithNativeData<std::string>([](std::string&) {}));  // another type: not called
}

// A static field read walks from a class to its parent, so a/Sub, registered with a.Base as
// parent, sees Base's LIMIT of 10.
TEST(JvmObjects, StaticFieldsWalkUpButAreSetOnOneClass) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    JniClassDef base;
    base.name = "a/Base";
    base.static_fields["LIMIT"] = JniVal::FromInt(10);
    jvm.RegisterJniClass(std::move(base));
    h.Register("a/Sub", "a.Base");

    EXPECT_EQ(jvm.GetStaticField("a/Sub", "LIMIT").l, 10);
    // A set through Sub lands on Sub alone: Sub then reads 20 while Base keeps 10.
    jvm.SetStaticField("a.Sub", "LIMIT", JniVal::FromInt(20));
    EXPECT_EQ(jvm.GetStaticField("a/Sub", "LIMIT").l, 20);
    EXPECT_EQ(jvm.GetStaticField("a/Base", "LIMIT").l, 10);
    // A set on an unregistered class is dropped, and a missing field reads as zero.
    jvm.SetStaticField("a/Unregistered", "LIMIT", JniVal::FromInt(1));
    EXPECT_EQ(jvm.GetStaticField("a/Unregistered", "LIMIT").l, 0);
    EXPECT_EQ(jvm.GetStaticField("a/Sub", "MISSING").l, 0);
}

TEST(JvmObjects, LiveHandleCountIsLogged) {
    JvmHarness h;
    const size_t before = h.jvm.LiveHandleCount();
    h.jvm.NewStringUtf("a");
    h.jvm.NewStringUtf("b");
    EXPECT_EQ(h.jvm.LiveHandleCount(), before + 2);

    testing::internal::CaptureStderr();
    // With verbose logging off, LogLiveHandles prints nothing.
    h.jvm.LogLiveHandles("quiet");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    SetVerboseLogging(true);
    testing::internal::CaptureStderr();
    // Each line gives the label and the live count, and the second line adds the change since the
    // first, +1 after one more string.
    h.jvm.LogLiveHandles("frame 1");
    h.jvm.NewStringUtf("c");
    h.jvm.LogLiveHandles("frame 2");
    const std::string out = testing::internal::GetCapturedStderr();
    // Verbose logging is a global switch, so it is turned off again for the tests that follow.
    SetVerboseLogging(false);
    EXPECT_NE(out.find("[JNI INFO] frame 1: " + std::to_string(before + 2) + " live handles"), std::string::npos) << out;
    EXPECT_NE(out.find("[JNI INFO] frame 2: " + std::to_string(before + 3) + " live handles (+1)"), std::string::npos)
        << out;
}

TEST(JvmValues, ZeroValueAndArgumentAccess) {
    // A default JniVal is zero in every member, and FromDouble and FromFloat each fill both
    // widths.
    const JniVal zero{};
    EXPECT_EQ(zero.l, 0);
    EXPECT_EQ(zero.d, 0.0);
    EXPECT_EQ(zero.f, 0.0f);
    EXPECT_EQ(JniVal::FromDouble(1.25).f, 1.25f);
    EXPECT_EQ(JniVal::FromFloat(2.5f).d, 2.5);
    const JniArgs args{JniVal::FromInt(7), JniVal::FromInt(8)};
    // Indexing JniArgs past its size answers the zero value instead of reading outside the list;
    // the volatile count keeps the compiler from seeing the index as constant.
    volatile size_t past_end = 2;  // as a caller's count, unknown to the compiler
    EXPECT_EQ(args[1].l, 8);
    EXPECT_EQ(args[past_end].l, 0);  // the zero value
    EXPECT_EQ(args[past_end + 98].d, 0.0);
}

using JvmObjectsDeathTest = testing::Test;

// A factory runs under the VM lock: one that calls the VM would deadlock, and is stopped instead.
TEST_F(JvmObjectsDeathTest, AFactoryCallingTheVmIsReported) {
    // The factory calls NewStringUtf while NewObjectInstance already holds the VM lock on the same
    // thread. The process must end with the quoted report instead of hanging.
    EXPECT_DEATH(
        {
            JvmHarness h;
            JniClassDef def;
            def.name = "game/Reentrant";
            FakeJvm* jvm = &h.jvm;
            def.factory = [jvm] { return std::any(jvm->NewStringUtf("inside the factory")); };
            h.jvm.RegisterJniClass(std::move(def));
            h.jvm.NewObjectInstance("game/Reentrant");
        },
        "\\[JNI FATAL\\] The VM lock was taken again by the thread holding it \\(a native-data factory must not "
        "call the VM\\)");
}

}  // namespace
