// The built-in Java classes: called by guest code as the game calls them, and their edge cases
// through the VM's own call path.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "jvm_harness.h"

namespace {

using tvn_test::JvmHarness;

// Every test builds its own harness, so class registrations, handles and pending exceptions never
// carry over from one test to the next. The constructor boots with the jni_builtins list before
// any helper is run through Call.
struct BuiltinsHarness : JvmHarness {
    BuiltinsHarness() { Boot({"jni_builtins"}); }
    // Turns a host pointer into the 64-bit integer form that Call passes as an argument. Names,
    // signatures and output buffers reach the helpers this way, so whatever they point at must
    // outlive the call.
    uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }

    // Calls a method of a built-in class as dispatch would, bound on `class_name`.
    JniVal Invoke(const char* class_name, const char* name, const char* signature, uint64_t receiver, JniArgs args = {},
                  bool is_static = false) {
        // The call mode is always Virtual, whatever is_static says, and is_static only affects
        // resolution. A virtual call on an instance can therefore run an override in the
        // receiver's class rather than the implementation bound on class_name. Static calls and
        // calls on null pass 0 as the receiver.
        const uint64_t id = jvm.ResolveMethodId(jvm.FindClassHandle(class_name), name, signature, is_static, 0);
        return jvm.InvokeMethod(receiver, id, args, JniCallMode::Virtual);
    }
    // Reads a returned string handle back as UTF-8 text.
    std::string Text(JniVal value) { return jvm.GetStringUtf(value.Handle()); }
    std::string StaticString(const char* class_name, const char* field) {
        // The zero fill means a helper that writes nothing yields an empty string. Passing sizeof
        // out lets the helper bound its write, and the result is read up to the first zero byte.
        char out[128] = {};
        Call("static_string_field", jvm.env, A(class_name), A(field), A(out), sizeof out);
        return out;
    }
    std::string CallString(uint64_t object, const char* name) {
        char out[128] = {};
        Call("call_string", jvm.env, object, A(name), A(out), sizeof out);
        return out;
    }
    // Creates the string through the named helper rather than through jvm, so it comes from the
    // same path guest code uses.
    uint64_t NewUtf(const char* text) { return Call("new_string_utf", jvm.env, A(text)); }
};

// The handles must rise strictly in the listed order, which checks both that each class is present
// and the order it was registered in.
TEST(BuiltinClasses, RegisteredInOrderWithTheirSuperclasses) {
    BuiltinsHarness h;
    const struct {
        const char* name;
        const char* super_name;
    } classes[] = {
        {"java/lang/Object", ""},
        {"java/lang/Class", "java/lang/Object"},
        {"java/lang/String", "java/lang/Object"},
        {"java/lang/Throwable", "java/lang/Object"},
        {"java/lang/Exception", "java/lang/Throwable"},
        {"java/lang/RuntimeException", "java/lang/Exception"},
        {"java/lang/NoClassDefFoundError", "java/lang/Throwable"},
        {"java/lang/OutOfMemoryError", "java/lang/Throwable"},
        {"java/lang/Integer", "java/lang/Object"},
        {"java/lang/Boolean", "java/lang/Object"},
        {"java/lang/Long", "java/lang/Object"},
        {"java/lang/Float", "java/lang/Object"},
        {"java/lang/Double", "java/lang/Object"},
        {"java/nio/ByteBuffer", "java/lang/Object"},
        {"java/nio/DirectByteBuffer", "java/nio/ByteBuffer"},
        {"java/util/ArrayList", "java/lang/Object"},
        {"java/util/List", "java/lang/Object"},
        {"java/util/HashMap", "java/lang/Object"},
        {"java/util/Map", "java/lang/Object"},
        {"java/util/Locale", "java/lang/Object"},
        {"java/util/TimeZone", "java/lang/Object"},
        {"android/os/Build", "java/lang/Object"},
        {"android/os/Build$VERSION", "java/lang/Object"},
    };
    // Starting from 0 means a missing class, whose handle is 0, fails the first comparison.
    uint64_t previous = 0;
    for (const auto& c : classes) {
        const uint64_t handle = h.jvm.FindClassHandle(c.name);
        EXPECT_GT(handle, previous) << c.name;
        previous = handle;
        // FindSuperName answers an optional. java/lang/Object must give an empty string rather
        // than nullopt, and every other class gives the name of its superclass.
        EXPECT_EQ(h.jvm.FindSuperName(c.name), std::optional<std::string>(c.super_name)) << c.name;
    }
}

// Each field is read through the static_string_field helper, by both the slash form and the dotted
// form of the class name.
TEST(BuiltinClasses, BuildDescribesTheEmulatedDevice) {
    BuiltinsHarness h;
    const struct {
        const char* field;
        const char* value;
    } fields[] = {
        {"MODEL", "SM-S918B"},
        {"DEVICE", "dm3q"},
        {"MANUFACTURER", "samsung"},
        {"BRAND", "samsung"},
        {"PRODUCT", "dm3qxxx"},
        {"HARDWARE", "qcom"},
        {"BOARD", "kalama"},
        {"FINGERPRINT", "samsung/dm3qxxx/dm3q:13/TP1A.220624.014/S918BXXU1AWC8:user/release-keys"},
    };
    for (const auto& f : fields) {
        EXPECT_EQ(h.StaticString("android/os/Build", f.field), f.value) << f.field;
        // The dotted name must reach the same class as the slash form. Reading the field a second
        // time checks that the first read neither consumed nor released the value.
        EXPECT_EQ(h.StaticString("android.os.Build", f.field), f.value) << f.field;  // read twice: still there
    }
    // sdk_int answers 31, while VERSION.RELEASE reads "12" on two reads in a row.
    EXPECT_EQ(h.Call("sdk_int", h.jvm.env), 31u);
    EXPECT_EQ(h.StaticString("android/os/Build$VERSION", "RELEASE"), "12");
    EXPECT_EQ(h.StaticString("android/os/Build$VERSION", "RELEASE"), "12");
    // The whole fingerprint, as Java's String.length sees it.
    const uint64_t fingerprint = h.jvm.GetStaticField("android/os/Build", "FINGERPRINT").Handle();
    // String.length counts UTF-16 units. This text is all ASCII, so the count equals its byte
    // count: 7+1+7+1+4+1+2+1+15+1+13+1+4+1+12 = 71. The int result comes back in the .l member.
    EXPECT_EQ(h.Invoke("java/lang/String", "length", "()I", fingerprint).l, 71);
}

// String.equals is checked against equal text in a separate handle, the same handle, different
// text, null, a non-string object and a handle that names nothing.
TEST(BuiltinClasses, StringMethods) {
    BuiltinsHarness h;
    const uint64_t twelve = h.NewUtf("12");
    const uint64_t empty = h.NewUtf("");
    // This is a single 4-byte UTF-8 sequence. It encodes a code point outside the 16-bit range, so
    // length counts it as two UTF-16 units.
    const uint64_t astral = h.NewUtf("\xF0\x9F\x98\x80");
    const uint64_t map = h.jvm.NewObjectInstance("java/util/HashMap");
    const char* equals = "(Ljava/lang/Object;)Z";
    const struct {
        uint64_t a;
        uint64_t b;
        uint64_t equal;
    } cases[] = {
        {twelve, h.NewUtf("12"), 1},
        {twelve, twelve, 1},
        {twelve, h.NewUtf("13"), 0},
        {empty, h.NewUtf(""), 1},
        {empty, 0, 0},  // null is not an empty string
        {empty, map, 0},
        {twelve, 0xDEAD, 0},
    };
    // The expected value is 1 or 0, compared against the raw boolean the helper returns.
    for (const auto& c : cases) {
        EXPECT_EQ(h.Call("call_boolean", h.jvm.env, c.a, h.A("equals"), h.A(equals), c.b), c.equal)
            << c.a << " " << c.b;
    }
    EXPECT_EQ(h.Call("call_int", h.jvm.env, astral, h.A("length"), h.A("()I"), 0), 2u);
    // The text is five bytes, and its last two form one 2-byte sequence, so length counts 4 units.
    EXPECT_EQ(h.Call("call_int", h.jvm.env, h.NewUtf("caf\xC3\xA9"), h.A("length"), h.A("()I"), 0), 4u);
    // String.toString answers its receiver handle itself, not a copy.
    EXPECT_EQ(h.Call("call_object", h.jvm.env, twelve, h.A("toString"), h.A("()Ljava/lang/String;"), 0, 0), twelve);

    char bytes[16] = {};
    // string_bytes answers the byte count: two 2-byte sequences plus two ASCII letters give 6. The
    // check reads exactly 6 bytes and does not rely on a terminator.
    EXPECT_EQ(h.Call("string_bytes", h.jvm.env, h.NewUtf("d\xC3\xA9j\xC3\xA0"), h.A(bytes), sizeof bytes), 6u);
    EXPECT_EQ(std::string(bytes, 6), "d\xC3\xA9j\xC3\xA0");
    // getBytes on a null receiver still answers a non-null handle. The next line confirms that
    // this handle is an array with no data.
    EXPECT_EQ(h.Invoke("java/lang/String", "getBytes", "()[B", 0).l != 0, true);  // empty array for null
    EXPECT_EQ(h.jvm.GetJniObject(h.Invoke("java/lang/String", "getBytes", "()[B", 0).Handle())->data.size(), 0u);
}

TEST(BuiltinClasses, ObjectClassAndThrowable) {
    BuiltinsHarness h;
    const uint64_t map = h.jvm.NewObjectInstance("java/util/HashMap");
    // Object.toString on an instance answers the slash-form class name.
    EXPECT_EQ(h.CallString(map, "toString"), "java/util/HashMap");
    // A handle that names no object prints as "null".
    EXPECT_EQ(h.Text(h.Invoke("java/lang/Object", "toString", "()Ljava/lang/String;", 0xDEAD)), "null");
    // The two receivers differ only in bit 31. Both answer 0x10000005-style values with bit 31
    // clear, so the hash of the second is not its raw handle.
    EXPECT_EQ(h.Invoke("java/lang/Object", "hashCode", "()I", 0x10000001).l, 0x10000001);
    EXPECT_EQ(h.Invoke("java/lang/Object", "hashCode", "()I", 0x90000005).l, 0x10000005);
    // With no argument, equals compares against an absent value and answers 0. Passing the map
    // itself answers 1.
    EXPECT_EQ(h.Invoke("java/lang/Object", "equals", "(Ljava/lang/Object;)Z", map).l, 0);
    EXPECT_EQ(h.Invoke("java/lang/Object", "equals", "(Ljava/lang/Object;)Z", map, {JniVal::FromHandle(map)}).l, 1);

    // getClass answers the handle that FindClassHandle gives for the class, so a class object and
    // the class handle are one value.
    const uint64_t get_class = h.Call("call_object", h.jvm.env, map, h.A("getClass"), h.A("()Ljava/lang/Class;"), 0, 0);
    EXPECT_EQ(get_class, h.jvm.FindClassHandle("java/util/HashMap"));
    // getName gives the dotted form. getSimpleName drops the package but, as the nested VERSION
    // class shows below, keeps the $ and the outer class name.
    EXPECT_EQ(h.CallString(get_class, "getName"), "java.util.HashMap");
    EXPECT_EQ(h.CallString(get_class, "getSimpleName"), "HashMap");
    const uint64_t version = h.jvm.FindClassHandle("android/os/Build$VERSION");
    EXPECT_EQ(h.CallString(version, "getName"), "android.os.Build$VERSION");
    EXPECT_EQ(h.CallString(version, "getSimpleName"), "Build$VERSION");
    // The class of a class object is java/lang/Class.
    EXPECT_EQ(h.Invoke("java/lang/Object", "getClass", "()Ljava/lang/Class;", version).Handle(),
              h.jvm.FindClassHandle("java/lang/Class"));
    // An instance of a class that was never registered has no class object, so getClass answers 0.
    EXPECT_EQ(h.Invoke("java/lang/Object", "getClass", "()Ljava/lang/Class;", h.jvm.NewObjectInstance("no/Class")).l,
              0);

    h.jvm.ThrowException("java/lang/RuntimeException", "it broke");
    // ClearException lets the pending exception go. The extra local reference keeps the object
    // alive so its methods can still be called afterwards.
    const uint64_t thrown = h.jvm.NewLocalRef(h.jvm.PendingException());  // outlives the clear
    h.jvm.ClearException();
    EXPECT_EQ(h.CallString(thrown, "getMessage"), "it broke");
    // With a message, toString answers the message alone, with no class name in front.
    EXPECT_EQ(h.CallString(thrown, "toString"), "it broke");
    const uint64_t bare = h.jvm.NewObjectInstance("java/lang/Exception");
    // An exception made without a message answers "exception" from getMessage but an empty string
    // from toString.
    EXPECT_EQ(h.CallString(bare, "getMessage"), "exception");
    EXPECT_EQ(h.CallString(bare, "toString"), "");
}

TEST(BuiltinClasses, Boxes) {
    BuiltinsHarness h;
    // integer_round_trip boxes an int and reads it back.
    EXPECT_EQ(h.Call("integer_round_trip", h.jvm.env, 7), 7u);
    // The result is compared as an unsigned 32-bit pattern, so -40 must come back zero-extended,
    // with no sign bits above bit 31.
    EXPECT_EQ(h.Call("integer_round_trip", h.jvm.env, static_cast<uint32_t>(-40)), static_cast<uint32_t>(-40));
    // Only the low byte of the boolean counts. 0x101 has 0x01 there and gives 1; 0xFF00 has 0x00
    // there and gives 0.
    EXPECT_EQ(h.Call("boolean_round_trip", h.jvm.env, 0x101), 1u);
    EXPECT_EQ(h.Call("boolean_round_trip", h.jvm.env, 0xFF00), 0u);  // only the low byte counts
    // The double is passed to the guest in a floating-point register. The answer comes back as raw
    // 64 bits, and memcpy reinterprets them as a double without breaking aliasing rules.
    const uint64_t bits = h.cpu.CallGuestWithFloats(h.Sym("double_round_trip_bits"), {h.jvm.env}, {-6.25});
    double d;
    std::memcpy(&d, &bits, 8);
    EXPECT_EQ(d, -6.25);

    // A box made without a value holds zero; the value is kept whole.
    const uint64_t empty = h.Invoke("java/lang/Long", "valueOf", "(J)Ljava/lang/Long;", 0, {}, true).Handle();
    EXPECT_EQ(h.Invoke("java/lang/Long", "longValue", "()J", empty).l, 0);
    // JniVal keeps separate l, d and f members. Giving each a different value (5, 2.5, 1.5f) and
    // getting all three back shows that the box stores the whole value instead of converting it to
    // a float.
    const JniVal whole{5, 2.5, 1.5f};
    const uint64_t f = h.Invoke("java/lang/Float", "valueOf", "(F)Ljava/lang/Float;", 0, {whole}, true).Handle();
    const JniVal back = h.Invoke("java/lang/Float", "floatValue", "()F", f);
    EXPECT_EQ(back.l, 5);
    EXPECT_EQ(back.d, 2.5);
    EXPECT_EQ(back.f, 1.5f);
}

TEST(BuiltinClasses, ArrayList) {
    BuiltinsHarness h;
    // list_of_strings(3) fills the list with the strings "0", "1" and "2", as the loop below
    // checks.
    const uint64_t list = h.Call("list_of_strings", h.jvm.env, 3);
    EXPECT_EQ(h.Call("collection_size", h.jvm.env, list), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint64_t element = h.Call("list_get", h.jvm.env, list, i);
        EXPECT_EQ(h.jvm.GetStringUtf(element), std::string(1, static_cast<char>('0' + i)));  // kept alive by the list
    }
    // An index of -1 reaches the helper as 0xFFFFFFFF and answers null. So does index 3, which
    // equals the size.
    EXPECT_EQ(h.Call("list_get", h.jvm.env, list, static_cast<uint32_t>(-1)), 0u);
    EXPECT_EQ(h.Call("list_get", h.jvm.env, list, 3), 0u);
    // Adding null answers true and grows the list. The new last element then reads back as null.
    EXPECT_EQ(h.Call("list_add", h.jvm.env, list, 0), 1u);  // null is appended too
    EXPECT_EQ(h.Call("collection_size", h.jvm.env, list), 4u);
    EXPECT_EQ(h.Call("list_get", h.jvm.env, list, 3), 0u);

    // Releasing the list releases its elements, once the guest's own references (one per get)
    // are gone.
    const uint64_t first = h.Call("list_get", h.jvm.env, list, 0);
    h.jvm.DeleteLocalRef(list);
    EXPECT_TRUE(h.Alive(first));
    // Two deletes are needed: one for the reference from the loop's get at index 0, and one for
    // the get just above. Only after both is the element gone.
    h.jvm.DeleteLocalRef(first);
    h.jvm.DeleteLocalRef(first);
    EXPECT_FALSE(h.Alive(first));
    // A receiver handle that names no object answers size 0.
    EXPECT_EQ(h.Invoke("java/util/ArrayList", "size", "()I", 0xDEAD).l, 0);
    // A receiver holding other native data is left alone.
    const uint64_t map = h.jvm.NewObjectInstance("java/util/HashMap");
    // add answers 1 on a HashMap receiver, yet the map's size stays 0. The list's add left the
    // map's own storage untouched.
    EXPECT_EQ(h.Invoke("java/util/ArrayList", "add", "(Ljava/lang/Object;)Z", map, {JniVal::FromHandle(map)}).l, 1);
    EXPECT_EQ(h.Invoke("java/util/HashMap", "size", "()I", map).l, 0);
}

TEST(BuiltinClasses, HashMapKeys) {
    BuiltinsHarness h;
    // new_default makes the map from its class name alone.
    const uint64_t map = h.Call("new_default", h.jvm.env, h.A("java/util/HashMap"));
    const uint64_t a = h.NewUtf("a");
    const uint64_t b = h.NewUtf("b");
    const uint64_t c = h.NewUtf("c");
    const uint64_t one =
        h.Invoke("java/lang/Integer", "valueOf", "(I)Ljava/lang/Integer;", 0, {JniVal::FromInt(1)}, true).Handle();
    const uint64_t two =
        h.Invoke("java/lang/Integer", "valueOf", "(I)Ljava/lang/Integer;", 0, {JniVal::FromInt(2)}, true).Handle();

    // String keys by text.
    EXPECT_EQ(h.Call("map_put", h.jvm.env, map, h.NewUtf("key"), a), 0u);
    // A second put under equal text in a different handle finds the same entry and answers the
    // value it replaced, a.
    EXPECT_EQ(h.Call("map_put", h.jvm.env, map, h.NewUtf("key"), b), a);
    EXPECT_EQ(h.Call("map_get", h.jvm.env, map, h.NewUtf("key")), b);
    // Other objects by identity, each its own entry.
    EXPECT_EQ(h.Call("map_put", h.jvm.env, map, one, a), 0u);
    EXPECT_EQ(h.Call("map_put", h.jvm.env, map, two, c), 0u);
    EXPECT_EQ(h.Call("map_get", h.jvm.env, map, one), a);
    EXPECT_EQ(h.Call("map_get", h.jvm.env, map, two), c);
    // Null has an entry of its own, apart from the empty string.
    EXPECT_EQ(h.Call("map_put", h.jvm.env, map, 0, c), 0u);
    EXPECT_EQ(h.Call("map_get", h.jvm.env, map, h.NewUtf("")), 0u);
    EXPECT_EQ(h.Call("map_get", h.jvm.env, map, 0), c);
    // There are four entries: "key", one, two and null.
    EXPECT_EQ(h.Call("collection_size", h.jvm.env, map), 4u);
    EXPECT_EQ(h.Call("map_get", h.jvm.env, map, h.NewUtf("absent")), 0u);

    // Values and identity keys live as long as their entries. (Each get gave the guest a local
    // reference of its own, dropped here with the creator's.)
    for (int i = 0; i < 3; ++i) h.jvm.DeleteLocalRef(c);
    h.jvm.DeleteLocalRef(one);
    EXPECT_TRUE(h.Alive(c));
    EXPECT_TRUE(h.Alive(one));
    // Releasing the map releases its values and identity keys with it.
    h.jvm.DeleteLocalRef(map);
    EXPECT_FALSE(h.Alive(c));
    EXPECT_FALSE(h.Alive(one));
    // put on a receiver handle that names no object answers null.
    EXPECT_EQ(h.Invoke("java/util/HashMap", "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;", 0xDEAD,
                       {JniVal::FromHandle(a), JniVal::FromHandle(b)})
                  .l,
              0);
}

TEST(BuiltinClasses, LocaleTimeZoneAndBuffers) {
    BuiltinsHarness h;
    // Locale.getDefault reports language "en" and country "US", and toString joins them with an
    // underscore.
    const uint64_t locale = h.Call("call_static_object", h.jvm.env, h.A("java/util/Locale"), h.A("getDefault"),
                                   h.A("()Ljava/util/Locale;"), 0);
    EXPECT_EQ(h.CallString(locale, "getLanguage"), "en");
    EXPECT_EQ(h.CallString(locale, "getCountry"), "US");
    EXPECT_EQ(h.CallString(locale, "toString"), "en_US");
    const uint64_t zone = h.Call("call_static_object", h.jvm.env, h.A("java/util/TimeZone"), h.A("getDefault"),
                                 h.A("()Ljava/util/TimeZone;"), 0);
    // TimeZone.getDefault reports the UTC zone with a zero raw offset.
    EXPECT_EQ(h.CallString(zone, "getID"), "UTC");
    EXPECT_EQ(h.Call("call_int", h.jvm.env, zone, h.A("getRawOffset"), h.A("()I"), 0), 0u);
    // Each getDefault answers a new handle, so two calls never give the same value.
    EXPECT_NE(zone, h.Call("call_static_object", h.jvm.env, h.A("java/util/TimeZone"), h.A("getDefault"),
                           h.A("()Ljava/util/TimeZone;"), 0));

    // A 16-byte direct buffer starts zero-filled, with both capacity and limit at 16.
    const uint64_t buffer = h.Call("allocate_direct", h.jvm.env, 16);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(h.Call("direct_buffer_address", h.jvm.env, buffer));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(h.Call("call_int", h.jvm.env, buffer, h.A("capacity"), h.A("()I"), 0), 16u);
    EXPECT_EQ(h.Call("call_int", h.jvm.env, buffer, h.A("limit"), h.A("()I"), 0), 16u);
    // order answers the buffer itself, so calls can be chained on it.
    EXPECT_EQ(h.Call("call_object", h.jvm.env, buffer, h.A("order"), h.A("(Ljava/nio/ByteOrder;)Ljava/nio/ByteBuffer;"),
                     0, 0),
              buffer);
    // Both sizes give a capacity of 0. The second reaches the helper as 0xFFFFFFF8, which is -8 as
    // a signed int.
    for (uint32_t size : {0u, static_cast<uint32_t>(-8)}) {
        EXPECT_EQ(
            h.Call("call_int", h.jvm.env, h.Call("allocate_direct", h.jvm.env, size), h.A("capacity"), h.A("()I"), 0),
            0u);
    }
    // allocateDirect called with no argument makes a buffer of capacity 0.
    const uint64_t no_argument =
        h.Invoke("java/nio/ByteBuffer", "allocateDirect", "()Ljava/nio/ByteBuffer;", 0, {}, true).Handle();
    EXPECT_EQ(h.jvm.GetJniObject(no_argument)->capacity, 0u);
}

// Every object handed to the guest is a new local reference: the guest's usual DeleteLocalRef of
// an answer releases that reference only, never the copy its holder keeps.
TEST(ReturnedObjects, TheGuestsDeleteLeavesTheHoldersCopy) {
    // One row per path by which an object is handed back to the guest. make builds the object and
    // whatever holds it, hand_out answers it again, and release drops the holder.
    struct Case {
        const char* name;
        // Makes the object and its holder; answers the object.
        std::function<uint64_t(BuiltinsHarness&)> make;
        // Hands the object to the guest again by the path under test; answers what it got.
        std::function<uint64_t(BuiltinsHarness&, uint64_t object)> hand_out;
        // Lets the holder go; the object must then be gone.
        std::function<void(BuiltinsHarness&, uint64_t object)> release;
        // When this is false, the loop deletes the creator's reference right after make, so only
        // the holder keeps the object alive.
        bool creator_holds = false;  // the holder is the creating reference itself
        // When this is false, the guest's delete must free the object, and release is never
        // called.
        bool alive_after_guest_delete = true;
    };
    // The lambdas capture nothing, so the holder handle is shared between make, hand_out and
    // release through this static. Each case overwrites it.
    static uint64_t s_holder = 0;
    const Case cases[] = {
        {"String.toString answers its receiver", [](BuiltinsHarness& h) { return h.NewUtf("text"); },
         [](BuiltinsHarness& h, uint64_t o) {
             // For receiver cases, release deletes the creating reference, which is the holder
             // itself.
             return h.Call("call_object", h.jvm.env, o, h.A("toString"), h.A("()Ljava/lang/String;"), 0, 0);
         },
         [](BuiltinsHarness& h, uint64_t o) { h.Call("delete_local", h.jvm.env, o); }, true},
        {"ByteBuffer.order answers its receiver", [](BuiltinsHarness& h) { return h.Call("allocate_direct", h.jvm.env, 8); },
         [](BuiltinsHarness& h, uint64_t o) {
             return h.Call("call_object", h.jvm.env, o, h.A("order"), h.A("(Ljava/nio/ByteOrder;)Ljava/nio/ByteBuffer;"),
                           0, 0);
         },
         [](BuiltinsHarness& h, uint64_t o) { h.Call("delete_local", h.jvm.env, o); }, true},
        {"ArrayList.get answers an element",
         [](BuiltinsHarness& h) {
             // A list with one string. The get answers the element with a local reference of its
             // own, which the loop deletes because creator_holds is false.
             s_holder = h.Call("list_of_strings", h.jvm.env, 1);
             return h.Call("list_get", h.jvm.env, s_holder, 0);
         },
         [](BuiltinsHarness& h, uint64_t) { return h.Call("list_get", h.jvm.env, s_holder, 0); },
         [](BuiltinsHarness& h, uint64_t) { h.Call("delete_local", h.jvm.env, s_holder); }},
        {"an object field",
         [](BuiltinsHarness& h) {
             // An unregistered class still takes an instance field. release clears the field by
             // storing an empty JniVal.
             s_holder = h.jvm.NewObjectInstance("test/Holder");
             const uint64_t o = h.NewUtf("field");
             h.jvm.SetInstanceField(s_holder, "name", JniVal::FromHandle(o));
             return o;
         },
         [](BuiltinsHarness& h, uint64_t) {
             return h.Call("object_field", h.jvm.env, s_holder, h.A("name"), h.A("Ljava/lang/String;"));
         },
         [](BuiltinsHarness& h, uint64_t) { h.jvm.SetInstanceField(s_holder, "name", JniVal{}); }},
        {"an object array element",
         [](BuiltinsHarness& h) {
             const uint64_t o = h.NewUtf("element");
             // The array is filled with o, so element 1 refers to it.
             s_holder = h.jvm.NewObjectArray(2, "java/lang/String", o);
             return o;
         },
         [](BuiltinsHarness& h, uint64_t) { return h.Call("array_element", h.jvm.env, s_holder, 1); },
         [](BuiltinsHarness& h, uint64_t) { h.jvm.DeleteLocalRef(s_holder); }},
        {"ExceptionOccurred answers the pending exception",
         [](BuiltinsHarness& h) {
             const uint64_t o = h.jvm.NewObjectInstance("java/lang/RuntimeException");
             // The pending exception takes over the fresh local reference. Clearing the exception
             // then drops the last holder.
             h.Call("throw_and_forget", h.jvm.env, h.jvm.NewLocalRef(o));
             return o;
         },
         [](BuiltinsHarness& h, uint64_t) { return h.Call("exception_occurred", h.jvm.env); },
         [](BuiltinsHarness& h, uint64_t) { h.Call("exception_clear", h.jvm.env); }},
        // The map lets the replaced value go: the guest's reference is then the only one.
        {"HashMap.put answers the value it replaced",
         [](BuiltinsHarness& h) {
             // The map's replaced value is handed out by the second put. alive_after_guest_delete
             // is false, so the empty release never runs.
             s_holder = h.Call("new_default", h.jvm.env, h.A("java/util/HashMap"));
             const uint64_t o = h.NewUtf("first");
             h.Call("map_put", h.jvm.env, s_holder, h.NewUtf("key"), o);
             return o;
         },
         [](BuiltinsHarness& h, uint64_t) {
             return h.Call("map_put", h.jvm.env, s_holder, h.NewUtf("key"), h.NewUtf("second"));
         },
         [](BuiltinsHarness&, uint64_t) {}, false, false},
    };
    for (const Case& c : cases) {
        BuiltinsHarness h;
        // Each case runs inside its own local frame, which PopLocalFrame(0) drops at the end.
        h.jvm.PushLocalFrame();
        const uint64_t object = c.make(h);
        if (!c.creator_holds) h.jvm.DeleteLocalRef(object);  // only the holder keeps it now
        ASSERT_TRUE(h.Alive(object)) << c.name;
        const uint64_t answer = c.hand_out(h, object);
        // The guest must get the same handle value as the object, not a different handle to it.
        EXPECT_EQ(answer, object) << c.name;
        // The guest's usual delete of an answer, made through the same helper guest code uses.
        h.Call("delete_local", h.jvm.env, answer);
        EXPECT_EQ(h.Alive(object), c.alive_after_guest_delete) << c.name;
        if (c.alive_after_guest_delete) {
            c.release(h, object);
            EXPECT_FALSE(h.Alive(object)) << c.name << ": the holder's release";
        }
        h.jvm.PopLocalFrame(0);
    }
}

// An identifier resolved on an interface runs the receiver's own implementation, which knows its
// native data; the interface's runs only where the receiver's class has none.
TEST(ReturnedObjects, InterfaceIdentifiersRunTheReceiversMethods) {
    // The List and Map stubs answer fixed numbers. A 99, 98 or 0 in the results would mean the
    // interface's method ran instead of the receiver's.
    BuiltinsHarness h;
    // Stand-ins for another subsystem's List and Map, whose methods expect their own storage.
    h.Register("java/util/List", "",
               {{"size", tvn_test::Answer(99)}, {"isEmpty", tvn_test::Answer(7)}, {"toString", tvn_test::Answer(0)}});
    h.Register("java/util/Map", "", {{"size", tvn_test::Answer(98)}});
    const uint64_t list = h.Call("list_of_strings", h.jvm.env, 3);
    const uint64_t map = h.Call("new_default", h.jvm.env, h.A("java/util/HashMap"));
    h.Call("map_put", h.jvm.env, map, h.NewUtf("k"), h.NewUtf("v"));
    // Through the List identifier, size on an ArrayList still answers its real count of 3. The map
    // likewise answers 1 entry.
    EXPECT_EQ(h.Call("call_int_as", h.jvm.env, h.A("java/util/List"), list, h.A("size"), h.A("()I"), 0), 3u);
    EXPECT_EQ(h.Call("call_int_as", h.jvm.env, h.A("java/util/Map"), map, h.A("size"), h.A("()I"), 0), 1u);
    EXPECT_EQ(h.Text(JniVal::FromHandle(h.Call("call_object_as", h.jvm.env, h.A("java/util/List"), list, h.A("get"),
                                               h.A("(I)Ljava/lang/Object;"), 2))),
              "2");
    // The stub's 7 comes back here, so isEmpty has no implementation along the ArrayList's own
    // chain and the interface's runs.
    EXPECT_EQ(h.Call("call_int_as", h.jvm.env, h.A("java/util/List"), list, h.A("isEmpty"), h.A("()Z"), 0), 7u);
    // The receiver's chain up to java/lang/Object comes first: the interface is not on it.
    const uint64_t text = h.Call("call_object_as", h.jvm.env, h.A("java/util/List"), list, h.A("toString"),
                                 h.A("()Ljava/lang/String;"), 0);
    // toString is found on java/lang/Object along the receiver's chain before the interface is
    // tried. It answers the class name instead of the stub's 0.
    EXPECT_EQ(h.Text(JniVal::FromHandle(text)), "java/util/ArrayList");
}

// Sizes past the cap answer null with OutOfMemoryError pending instead of zero-filling gigabytes.
TEST(ReturnedObjects, OversizedArraysAndBuffersRaiseOutOfMemoryError) {
    BuiltinsHarness h;
    const struct {
        const char* function;
        uint64_t size;
        bool made;
    } cases[] = {
        {"new_int_array", 16, true},
        {"new_int_array", FakeJvm::kMaxArrayBytes / 4, true},
        {"new_int_array", FakeJvm::kMaxArrayBytes / 4 + 1, false},
        {"new_int_array", 0x7fffffff, false},
        {"new_object_array", 0x7fffffff, false},
        {"allocate_direct", 0x7fffffff, false},
        {"allocate_direct", FakeJvm::kMaxArrayBytes, true},
    };
    for (const auto& c : cases) {
        // The handle count is taken before each call to check that a refused allocation leaves
        // nothing behind once the error is cleared.
        const size_t live = h.jvm.LiveHandleCount();
        const uint64_t made = h.Call(c.function, h.jvm.env, c.size);
        EXPECT_EQ(made != 0, c.made) << c.function << " " << c.size;
        EXPECT_EQ(h.Call("exception_check", h.jvm.env), c.made ? 0u : 1u) << c.function << " " << c.size;
        if (!c.made) {
            const uint64_t error = h.Call("exception_occurred", h.jvm.env);
            EXPECT_EQ(h.jvm.GetJniObject(error)->class_name, "java/lang/OutOfMemoryError");
            // Both the guest's reference to the error and the pending exception must go before the
            // count returns to its earlier value.
            h.Call("delete_local", h.jvm.env, error);
            h.Call("exception_clear", h.jvm.env);
            EXPECT_EQ(h.jvm.LiveHandleCount(), live) << "the error and its message go with the clear";
        }
        h.Call("delete_local", h.jvm.env, made);
    }
    // The byte-array cap also applies to calls made straight on jvm, and a refusal leaves an
    // exception pending there too.
    EXPECT_EQ(h.jvm.NewByteArray(nullptr, FakeJvm::kMaxArrayBytes + 1), 0u);
    EXPECT_TRUE(h.jvm.HasException());
    h.jvm.ClearException();
    // An owned buffer of 1 << 40 bytes is refused. The same size over borrowed memory is accepted,
    // because nothing is allocated for it.
    EXPECT_EQ(h.jvm.NewDirectByteBuffer(nullptr, uint64_t{1} << 40, true), 0u);
    EXPECT_TRUE(h.jvm.HasException());
    h.jvm.ClearException();
    int borrowed = 0;
    EXPECT_NE(h.jvm.NewDirectByteBuffer(&borrowed, uint64_t{1} << 40, false), 0u);  // borrowed memory: no cap
    EXPECT_FALSE(h.jvm.HasException());
}

}  // namespace
