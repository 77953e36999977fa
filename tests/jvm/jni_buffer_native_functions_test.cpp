// JNI functions for direct byte buffers and native registration, called from guest code.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "jvm_harness.h"

namespace {

using tvn_test::JvmHarness;

// Boots the jni_data fixture and checks two groups of guest-called entry points against the host
// view in h.jvm: direct byte buffers, and native method registration. Each buffer case pairs a
// handle with the address and capacity the guest must read back. The registration tests look
// recorded natives up by class, name and signature after the guest calls, including malformed
// tables and arguments that must record nothing.
struct DataHarness : JvmHarness {
    DataHarness() { Boot({"jni_data"}); }
    uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }
};

TEST(JniBufferFunctions, AddressesAndCapacities) {
    DataHarness h;
    // The buffer wraps this vector's storage, so the address read back is the vector's own data
    // pointer.
    std::vector<uint8_t> guest_memory(64, 0x5A);
    const uint64_t over_guest = h.Call("new_direct_byte_buffer", h.jvm.env, h.A(guest_memory.data()), 64);
    auto object = h.jvm.GetJniObject(over_guest);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->class_name, "java/nio/DirectByteBuffer");

    std::vector<uint8_t> owned_bytes(16, 3);
    const uint64_t owned = h.jvm.NewDirectByteBufferOwned(owned_bytes);
    // An owned buffer keeps its bytes inside the host object, so its address is that object's data
    // pointer.
    const uint64_t owned_address = reinterpret_cast<uint64_t>(h.jvm.GetJniObject(owned)->data.data());

    const struct {
        const char* name;
        uint64_t buffer;
        uint64_t address;
        uint64_t capacity;
    } cases[] = {
        {"over guest memory", over_guest, h.A(guest_memory.data()), 64},
        {"owned by the host", owned, owned_address, 16},
        {"empty owned", h.jvm.NewDirectByteBufferOwned({}), 0, 0},
        {"a string", h.jvm.NewStringUtf("no buffer"), 0, ~uint64_t{0}},
        {"a byte array", h.jvm.NewByteArray(nullptr, 4), 0, ~uint64_t{0}},
        {"unresolved", 0xDEAD, 0, ~uint64_t{0}},
        {"null", 0, 0, ~uint64_t{0}},
    };
    // Failure values differ by query. For anything that is not a direct buffer, the address is 0
    // and the capacity is all ones, which is -1 as a signed 64-bit value. An empty owned buffer
    // reports 0 for both.
    for (const auto& c : cases) {
        EXPECT_EQ(h.Call("get_direct_buffer_address", h.jvm.env, c.buffer), c.address) << c.name;
        EXPECT_EQ(h.Call("get_direct_buffer_capacity", h.jvm.env, c.buffer), c.capacity) << c.name;
    }
}

// Host mirror of the guest's registration entry: two string pointers and a function address, 8
// bytes each.
struct NativeMethod {
    const char* name;
    const char* signature;
    uint64_t function;
};
// Tables are handed to the guest as raw memory, so this layout must stay exactly three 8-byte
// words.
static_assert(sizeof(NativeMethod) == 24);

TEST(JniNativeFunctions, RegistrationIsRecorded) {
    DataHarness h;
    const uint64_t cls = h.Register("com/example/Game");
    EXPECT_EQ(h.Call("register_game_natives", h.jvm.env, cls), 0u);
    const uint64_t sum = h.Call("native_sum_address");
    EXPECT_EQ(h.jvm.FindRegisteredNative("com/example/Game", "sum", "(II)I"), sum);
    // The lookup accepts the dotted class name, and an empty signature matches the recorded one.
    EXPECT_EQ(h.jvm.FindRegisteredNative("com.example.Game", "sum", ""), sum);
    EXPECT_EQ(h.jvm.FindRegisteredNative("com/example/Game", "ping", "()V"), h.Call("native_ping_address"));
    EXPECT_EQ(h.Call("unregister_natives", h.jvm.env, cls), 0u);
    EXPECT_EQ(h.jvm.FindRegisteredNative("com/example/Game", "sum", "(II)I"), sum);  // records stay

    // Entries with a null name or a null signature are not recorded, while the valid entry is. The
    // call still returns 0.
    const NativeMethod entries[] = {{"first", "()V", 0x1111}, {"second", nullptr, 0x2222}, {nullptr, "()V", 0x3333}};
    const uint64_t other = h.Register("com/example/Other");
    EXPECT_EQ(h.Call("register_natives", h.jvm.env, other, h.A(entries), 3), 0u);
    EXPECT_EQ(h.jvm.FindRegisteredNative("com/example/Other", "first", "()V"), 0x1111u);
    EXPECT_EQ(h.jvm.FindRegisteredNative("com/example/Other", "second", ""), 0u);

    const NativeMethod lost[] = {{"lost", "()V", 0x4444}};
    // An unresolved class, a count of 0 or -1, and a null table each return 0 and record nothing.
    EXPECT_EQ(h.Call("register_natives", h.jvm.env, 0xDEAD, h.A(lost), 1), 0u);
    EXPECT_EQ(h.Call("register_natives", h.jvm.env, other, h.A(lost), 0), 0u);
    EXPECT_EQ(h.Call("register_natives", h.jvm.env, other, h.A(lost), static_cast<uint32_t>(-1)), 0u);
    EXPECT_EQ(h.Call("register_natives", h.jvm.env, other, 0, 1), 0u);
    EXPECT_EQ(h.jvm.FindRegisteredNative("com/example/Other", "lost", "()V"), 0u);
}

}  // namespace
