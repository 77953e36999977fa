// JNI field functions of every type, called from guest code through the tables, with narrow
// values arriving in registers whose upper bits are dirty.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jvm/jni_slots.h"
#include "jvm_harness.h"

namespace {

using tvn_test::JvmHarness;

struct FieldsHarness : JvmHarness {
    uint64_t cls = 0;
    uint64_t object = 0;

    FieldsHarness() {
        Boot({"jni_objects"});
        cls = Register("test/Fields");
        object = jvm.NewObjectInstance("test/Fields");
    }
    uint64_t A(const char* text) { return reinterpret_cast<uint64_t>(text); }
    uint64_t Id(bool is_static, const char* name, const char* signature) {
        return Call(is_static ? "static_field_id" : "field_id", jvm.env, cls, A(name), A(signature));
    }
    // The instance, or for static functions the class.
    uint64_t Target(bool is_static) const { return is_static ? cls : object; }
};

// An integral value set through X3 with dirty upper bits, as the guest reads it back and as
// host code finds it stored.
struct IntegralCase {
    int type;  // position in "LZBCSIJFD"
    const char* signature;
    uint64_t raw;
    int64_t expected;
};

const IntegralCase kIntegralCases[] = {
    {1, "Z", 0xFFFFFFFFFFFFFF00ull, 0},  // false with dirty upper bits stays false
    {1, "Z", 0x100, 0},
    {1, "Z", 0xABCD0001, 1},
    {2, "B", 0xABCDFF80, -128},
    {2, "B", 0x17F, 127},
    {3, "C", 0xFFFF00001234FFFFull, 0xFFFF},
    {3, "C", 0x12345, 0x2345},
    {4, "S", 0x12348000, -32768},
    {5, "I", 0xDEADBEEF80000001ull, -2147483647},
    {5, "I", 0x100000007ull, 7},
    {6, "J", 0x8000000000000001ull, static_cast<int64_t>(0x8000000000000001ull)},
};

const char* const kGetters[] = {"get_object_field", "get_boolean_field", "get_byte_field", "get_char_field",
                                "get_short_field",  "get_int_field",     "get_long_field"};

TEST(JniFieldFunctions, IntegralTypesNarrowedOnSet) {
    for (bool is_static : {false, true}) {
        FieldsHarness h;
        for (const IntegralCase& c : kIntegralCases) {
            SCOPED_TRACE(std::string(is_static ? "static " : "") + c.signature + " raw " + std::to_string(c.raw));
            const std::string name = std::string("f") + c.signature;
            const uint64_t id = h.Id(is_static, name.c_str(), c.signature);
            const int slot = (is_static ? jni_slot::kSetStaticObjectField : jni_slot::kSetObjectField) + c.type;
            h.Call("set_field_raw", h.jvm.env, slot, h.Target(is_static), id, c.raw);
            const std::string getter =
                is_static ? std::string("get_static_") + (kGetters[c.type] + 4) : kGetters[c.type];
            EXPECT_EQ(static_cast<int64_t>(h.Call(getter, h.jvm.env, h.Target(is_static), id)), c.expected);
            const JniVal stored =
                is_static ? h.jvm.GetStaticField("test/Fields", name) : h.jvm.GetInstanceField(h.object, name);
            EXPECT_EQ(stored.l, c.expected);
        }
    }
}

TEST(JniFieldFunctions, FloatingTypes) {
    for (bool is_static : {false, true}) {
        FieldsHarness h;
        SCOPED_TRACE(is_static ? "static" : "instance");
        const uint64_t target = h.Target(is_static);
        const uint64_t d = h.Id(is_static, "d", "D");
        const uint64_t f = h.Id(is_static, "f", "F");
        h.cpu.CallGuestWithFloats(h.Sym("set_double_field"), {h.jvm.env, target, d, is_static}, {2.75});
        h.cpu.CallGuestWithF32(h.Sym("set_float_field"), {h.jvm.env, target, f, is_static}, {-1.5f});

        double dv;
        float fv;
        const uint64_t d_bits = h.Call("get_double_field_bits", h.jvm.env, target, d, is_static);
        std::memcpy(&dv, &d_bits, 8);
        EXPECT_EQ(dv, 2.75);
        const uint32_t f_bits = static_cast<uint32_t>(h.Call("get_float_field_bits", h.jvm.env, target, f, is_static));
        std::memcpy(&fv, &f_bits, 4);
        EXPECT_EQ(fv, -1.5f);
        // A double read back as a float, and a float as a double, converted.
        const uint32_t cross_f = static_cast<uint32_t>(h.Call("get_float_field_bits", h.jvm.env, target, d, is_static));
        std::memcpy(&fv, &cross_f, 4);
        EXPECT_EQ(fv, 2.75f);
        const uint64_t cross_d = h.Call("get_double_field_bits", h.jvm.env, target, f, is_static);
        std::memcpy(&dv, &cross_d, 8);
        EXPECT_EQ(dv, -1.5);
        const JniVal stored =
            is_static ? h.jvm.GetStaticField("test/Fields", "d") : h.jvm.GetInstanceField(h.object, "d");
        EXPECT_EQ(stored.l, 0);
        EXPECT_EQ(stored.d, 2.75);
    }
}

TEST(JniFieldFunctions, ObjectFieldsKeepTheirObjects) {
    FieldsHarness h;
    const uint64_t name = h.Id(false, "name", "Ljava/lang/String;");
    h.Call("store_string_field", h.jvm.env, h.object, name, h.A("first"));
    const uint64_t first = h.Call("get_object_field", h.jvm.env, h.object, name);
    EXPECT_EQ(h.jvm.GetStringUtf(first), "first");  // alive although its local reference was deleted
    h.Call("store_string_field", h.jvm.env, h.object, name, h.A("second"));
    EXPECT_TRUE(h.Alive(first));  // the guest's reference from the read
    h.Call("delete_local_ref", h.jvm.env, first);
    EXPECT_FALSE(h.Alive(first));  // overwriting the field let it go
    EXPECT_EQ(h.jvm.GetStringUtf(h.Call("get_object_field", h.jvm.env, h.object, name)), "second");

    const uint64_t shared = h.Id(true, "SHARED", "Ljava/lang/String;");
    h.Call("store_static_string_field", h.jvm.env, h.cls, shared, h.A("static"));
    const uint64_t held = h.Call("get_static_object_field", h.jvm.env, h.cls, shared);
    EXPECT_EQ(h.jvm.GetStringUtf(held), "static");
    h.Call("store_static_string_field", h.jvm.env, h.cls, shared, h.A("replaced"));
    h.Call("delete_local_ref", h.jvm.env, held);
    EXPECT_FALSE(h.Alive(held));
}

TEST(JniFieldFunctions, IdentifiersAndTargets) {
    FieldsHarness h;
    // Instance access through a static identifier works on the instance field of that name.
    const uint64_t static_count = h.Id(true, "count", "I");
    h.Call("set_field_raw", h.jvm.env, jni_slot::kSetObjectField + 5, h.object, static_count, 5);
    EXPECT_EQ(h.jvm.GetInstanceField(h.object, "count").l, 5);
    EXPECT_EQ(h.jvm.GetStaticField("test/Fields", "count").l, 0);

    // A static value declared on a superclass is found from the subclass; setting it through the
    // subclass's identifier stores on the subclass only.
    JniClassDef base;
    base.name = "test/Base";
    base.static_fields["LIMIT"] = JniVal::FromInt(9);
    h.jvm.RegisterJniClass(std::move(base));
    const uint64_t derived = h.Register("test/Derived", "test/Base");
    const uint64_t limit = h.Call("static_field_id", h.jvm.env, derived, h.A("LIMIT"), h.A("I"));
    EXPECT_EQ(h.Call("get_static_int_field", h.jvm.env, derived, limit), 9u);
    h.Call("set_field_raw", h.jvm.env, jni_slot::kSetStaticObjectField + 5, derived, limit, 11);
    EXPECT_EQ(h.Call("get_static_int_field", h.jvm.env, derived, limit), 11u);
    EXPECT_EQ(h.jvm.GetStaticField("test/Base", "LIMIT").l, 9);

    // Unresolved objects and unknown identifiers read zero and write nowhere harmful.
    const uint64_t count = h.Id(false, "count", "I");
    EXPECT_EQ(h.Call("get_int_field", h.jvm.env, 0xDEAD, count), 0u);
    h.Call("set_field_raw", h.jvm.env, jni_slot::kSetObjectField + 5, 0xDEAD, count, 3);
    EXPECT_EQ(h.Call("get_static_int_field", h.jvm.env, h.cls, 0x3FFFFFFF), 0u);
    h.Call("set_field_raw", h.jvm.env, jni_slot::kSetStaticObjectField + 5, h.cls, 0x3FFFFFFF, 3);
    EXPECT_EQ(h.Call("get_int_field", h.jvm.env, h.object, count), 5u);
}

}  // namespace
