// JNI array functions called from guest code through the tables: every primitive type with each
// release mode, regions, criticals and object arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jvm_harness.h"

namespace {

using tvn_test::JvmHarness;

// Drives the jni_data fixture's array entry points through Call and checks each result against the
// host's own view of the same handle in h.jvm. kTypes and Fn build the per-type fixture names, so
// one loop covers all eight primitive kinds. The two constants are the release modes that are
// passed alongside 0 to the release functions. Element and critical pointers are host addresses,
// so the tests write through them directly and read the results back through region copies.
constexpr uint32_t kJniCommit = 1;
constexpr uint32_t kJniAbort = 2;

struct ArraysHarness : JvmHarness {
    ArraysHarness() { Boot({"jni_data"}); }
    // Passes a host pointer to a guest call as a raw 64-bit argument, so the guest can write
    // through it into is_copy flags or region buffers.
    uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }
};

// size is the byte width of one element and sizes the expected data: three ints give 3 * 4 = 12
// zero bytes.
struct ElementType {
    const char* name;  // as in the fixture's function names
    const char* class_name;
    size_t size;
};

// class_name is the array descriptor the host object must report for arrays made by the matching
// new_ function.
const ElementType kTypes[] = {
    {"boolean", "[Z", 1}, {"byte", "[B", 1}, {"char", "[C", 2},  {"short", "[S", 2},
    {"int", "[I", 4},     {"long", "[J", 8}, {"float", "[F", 4}, {"double", "[D", 8},
};

// For example, Fn("get_", int, "_elements") gives "get_int_elements".
std::string Fn(const char* prefix, const ElementType& type, const char* suffix) {
    return std::string(prefix) + type.name + suffix;
}

TEST(JniArrayFunctions, NewArraysOfEveryType) {
    ArraysHarness h;
    for (const ElementType& type : kTypes) {
        SCOPED_TRACE(type.name);
        const uint64_t array = h.Call(Fn("new_", type, "_array"), h.jvm.env, 3);
        auto object = h.jvm.GetJniObject(array);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->class_name, type.class_name);
        // Fresh arrays hold zero bytes: a char array of length 3 holds 3 * 2 = 6 zeros.
        EXPECT_EQ(object->data, std::vector<uint8_t>(3 * type.size, 0));
        EXPECT_EQ(h.Call("get_array_length", h.jvm.env, array), 3u);
        // A negative length is refused instead of read as billions of elements.
        EXPECT_EQ(h.Call(Fn("new_", type, "_array"), h.jvm.env, static_cast<uint32_t>(-1)), 0u);
        // 0x80000000 has its sign bit set, so read as a signed length it is negative as well.
        EXPECT_EQ(h.Call(Fn("new_", type, "_array"), h.jvm.env, 0x80000000u), 0u);
    }
    // Refused lengths return null without leaving an exception pending.
    EXPECT_FALSE(h.jvm.HasException());
}

// Writes through the elements pointer stay in place whatever the release mode; every mode but
// JNI_COMMIT ends the pointer, which kept the array alive until then.
TEST(JniArrayFunctions, ElementsWithEachReleaseMode) {
    for (const ElementType& type : kTypes) {
        for (uint32_t mode : {0u, kJniCommit, kJniAbort}) {
            SCOPED_TRACE(std::string(type.name) + " mode " + std::to_string(mode));
            // A fresh harness for each type and mode keeps references and pins from one case out
            // of the next.
            ArraysHarness h;
            const uint64_t array = h.Call(Fn("new_", type, "_array"), h.jvm.env, 2);
            // 7 is neither 0 nor 1, so the check below proves that the call wrote the flag.
            uint8_t is_copy = 7;
            const uint64_t elements = h.Call(Fn("get_", type, "_elements"), h.jvm.env, array, h.A(&is_copy));
            ASSERT_NE(elements, 0u);
            EXPECT_EQ(is_copy, 0);
            // Only the second element is marked, so a region read can tell it apart from the
            // untouched first element.
            std::memset(reinterpret_cast<void*>(elements + type.size), 0x01, type.size);
            // Once the local reference is gone, the elements pointer is the only thing keeping the
            // array alive.
            h.jvm.DeleteLocalRef(array);
            EXPECT_TRUE(h.Alive(array));
            h.Call(Fn("release_", type, "_elements"), h.jvm.env, array, elements, mode);
            // With JNI_COMMIT the pointer stays valid, so the array survives until a second
            // release with mode 0 ends it.
            if (mode == kJniCommit) {
                ASSERT_TRUE(h.Alive(array));
                // The 0xEE fill shows whether the region copy overwrote every byte.
                std::vector<uint8_t> copy(2 * type.size, 0xEE);
                h.Call(Fn("get_", type, "_region"), h.jvm.env, array, 0, 2, h.A(copy.data()));
                std::vector<uint8_t> expected(2 * type.size, 0);
                std::memset(expected.data() + type.size, 0x01, type.size);
                EXPECT_EQ(copy, expected);
                h.Call(Fn("release_", type, "_elements"), h.jvm.env, array, elements, 0);
            }
            EXPECT_FALSE(h.Alive(array));
        }
    }
}

// The first sum is 5 + -2 + 40 = 43, and the second is three higher. The elements were therefore
// raised by the first call in every mode, JNI_ABORT included.
TEST(JniArrayFunctions, GameSumsAndBumpsAnIntArray) {
    for (uint32_t mode : {0u, kJniCommit, kJniAbort}) {
        ArraysHarness h;
        const int32_t values[] = {5, -2, 40};
        const uint64_t array = h.jvm.NewIntArray(values, 3);
        EXPECT_EQ(h.Call("sum_and_bump_ints", h.jvm.env, array, mode), 43u) << mode;
        EXPECT_EQ(h.Call("sum_and_bump_ints", h.jvm.env, array, mode), 46u) << mode;
    }
}

TEST(JniArrayFunctions, Regions) {
    ArraysHarness h;
    const int32_t values[] = {1, 2, 3};
    const uint64_t ints = h.jvm.NewIntArray(values, 3);
    const struct {
        uint32_t start;
        uint32_t count;
        std::vector<int32_t> copied;  // empty: nothing copied
    } cases[] = {{1, 2, {2, 3}}, {0, 3, {1, 2, 3}}, {2, 2, {}}, {0xFFFFFFFF, 2, {}}, {3, 0, {}}};
    // Out-of-range requests copy nothing rather than a prefix. Start 2 with count 2 ends at 4,
    // past length 3. Start 0xFFFFFFFF with count 2 is refused even though the two sum to 1 in 32
    // bits. Start 3 with count 0 is empty.
    for (const auto& c : cases) {
        // The fourth slot and the -9 sentinel expose any write past count or past the array.
        std::vector<int32_t> buffer(4, -9);
        h.Call("get_int_region", h.jvm.env, ints, c.start, c.count, h.A(buffer.data()));
        std::vector<int32_t> expected = c.copied;
        expected.resize(4, -9);
        EXPECT_EQ(buffer, expected) << c.start << "+" << c.count;
    }
    const int32_t replacement[] = {70, 80};
    h.Call("set_int_region", h.jvm.env, ints, 1, 2, h.A(replacement));
    h.Call("set_int_region", h.jvm.env, ints, 2, 2, h.A(replacement));  // out of range: nothing
    std::vector<int32_t> after(3);
    h.Call("get_int_region", h.jvm.env, ints, 0, 3, h.A(after.data()));
    // Only the in-range write landed.
    EXPECT_EQ(after, (std::vector<int32_t>{1, 70, 80}));

    // The slot's element size counts, not the array's kind.
    const uint8_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint64_t bytes = h.jvm.NewByteArray(eight, 8);
    uint8_t out[8] = {};
    // Two int-sized elements over a byte array move 2 * 4 = 8 bytes, which is the whole array.
    h.Call("get_int_region", h.jvm.env, bytes, 0, 2, h.A(out));
    EXPECT_EQ(std::memcmp(out, eight, 8), 0);
    // An unresolved array and a null buffer copy nothing either way.
    std::memset(out, 0xEE, sizeof out);
    h.Call("get_int_region", h.jvm.env, 0xDEAD, 0, 1, h.A(out));
    EXPECT_EQ(out[0], 0xEE);
    // A null buffer is ignored for both directions, as the unchanged read below shows.
    h.Call("get_int_region", h.jvm.env, ints, 0, 1, 0);
    h.Call("set_int_region", h.jvm.env, ints, 0, 1, 0);
    h.Call("get_int_region", h.jvm.env, ints, 0, 3, h.A(after.data()));
    EXPECT_EQ(after, (std::vector<int32_t>{1, 70, 80}));
}

// Zero-length arrays still yield non-null critical and elements pointers, so a caller that treats
// null as failure is not misled.
TEST(JniArrayFunctions, EmptyArraysHaveValidAddresses) {
    ArraysHarness h;
    for (const ElementType& type : kTypes) {
        SCOPED_TRACE(type.name);
        const uint64_t critical_first = h.Call(Fn("new_", type, "_array"), h.jvm.env, 0);
        uint8_t is_copy = 7;
        const uint64_t critical = h.Call("get_primitive_array_critical", h.jvm.env, critical_first, h.A(&is_copy));
        EXPECT_NE(critical, 0u);
        EXPECT_EQ(is_copy, 0);
        h.Call("release_primitive_array_critical", h.jvm.env, critical_first, critical, 0);

        const uint64_t elements_first = h.Call(Fn("new_", type, "_array"), h.jvm.env, 0);
        // The null is_copy argument is accepted.
        EXPECT_NE(h.Call(Fn("get_", type, "_elements"), h.jvm.env, elements_first, 0), 0u);
        EXPECT_EQ(h.Call("get_array_length", h.jvm.env, elements_first), 0u);
    }
    // An empty host-made array with no source data also gets a non-null critical pointer, while
    // unresolved and null handles get null.
    const uint64_t host_made = h.jvm.NewByteArray(nullptr, 0);
    EXPECT_NE(h.Call("get_primitive_array_critical", h.jvm.env, host_made, 0), 0u);
    EXPECT_EQ(h.Call("get_primitive_array_critical", h.jvm.env, 0xDEAD, 0), 0u);
    EXPECT_EQ(h.Call("get_int_elements", h.jvm.env, 0, 0), 0u);
}

// The critical call returns the elements address, and the two pins stack: releasing one, even with
// JNI_ABORT, leaves the other holding the array.
TEST(JniArrayFunctions, CriticalIsTheElementsAddress) {
    ArraysHarness h;
    const uint64_t array = h.Call("new_double_array", h.jvm.env, 4);
    const uint64_t critical = h.Call("get_primitive_array_critical", h.jvm.env, array, 0);
    EXPECT_EQ(critical, h.Call("get_double_elements", h.jvm.env, array, 0));
    h.jvm.DeleteLocalRef(array);
    h.Call("release_primitive_array_critical", h.jvm.env, array, critical, kJniAbort);
    EXPECT_TRUE(h.Alive(array));  // the elements pointer still holds it
    h.Call("release_double_elements", h.jvm.env, array, critical, 0);
    EXPECT_FALSE(h.Alive(array));
}

TEST(JniArrayFunctions, ObjectArrays) {
    ArraysHarness h;
    const uint64_t string_class = h.jvm.FindClassHandle("java/lang/String");
    const uint64_t initial = h.jvm.NewStringUtf("init");
    // Arguments are the length, the element class and the initial value; every slot starts as the
    // initial value, checked here at index 2.
    const uint64_t array = h.Call("new_object_array", h.jvm.env, 3, string_class, initial);
    auto object = h.jvm.GetJniObject(array);
    ASSERT_NE(object, nullptr);
    // The array's class name wraps the element class as [L...;.
    EXPECT_EQ(object->class_name, "[Ljava/lang/String;");
    EXPECT_EQ(h.Call("get_array_length", h.jvm.env, array), 3u);
    EXPECT_EQ(h.Call("get_object_array_element", h.jvm.env, array, 2), initial);

    const uint64_t value = h.jvm.NewStringUtf("value");
    h.Call("set_object_array_element", h.jvm.env, array, 1, value);
    // With the local reference dropped, only the array slot holds value.
    h.jvm.DeleteLocalRef(value);
    EXPECT_EQ(h.Call("get_object_array_element", h.jvm.env, array, 1), value);
    EXPECT_TRUE(h.Alive(value));                                     // the element keeps it
    h.Call("set_object_array_element", h.jvm.env, array, 3, value);  // out of range: nothing
    // An index of -1, read as unsigned, and index 3 are both at or past the length of 3, so they
    // yield null.
    EXPECT_EQ(h.Call("get_object_array_element", h.jvm.env, array, static_cast<uint32_t>(-1)), 0u);
    EXPECT_EQ(h.Call("get_object_array_element", h.jvm.env, array, 3), 0u);

    // A null class and a null initial value give an Object array with null slots.
    const uint64_t untyped = h.Call("new_object_array", h.jvm.env, 2, 0, 0);
    EXPECT_EQ(h.jvm.GetJniObject(untyped)->class_name, "[Ljava/lang/Object;");
    EXPECT_EQ(h.Call("get_object_array_element", h.jvm.env, untyped, 0), 0u);
    EXPECT_EQ(h.Call("new_object_array", h.jvm.env, static_cast<uint32_t>(-5), string_class, 0), 0u);
    // Non-array handles and null report a length of 0.
    EXPECT_EQ(h.Call("get_array_length", h.jvm.env, h.jvm.NewStringUtf("not an array")), 0u);
    EXPECT_EQ(h.Call("get_array_length", h.jvm.env, 0), 0u);
}

}  // namespace
