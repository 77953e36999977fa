// Font and GlyphVector reached from AArch64 guest code through the real JNI tables, with the
// argument kinds the game uses (variadic floats and booleans, int and object fields).
#include <gtest/gtest.h>

#include "font_harness.h"

using namespace tvn_test;

namespace {

// Boots the guest code of "text_classes" on top of the font harness.
struct GuestTextClasses : FontHarness {
    GuestTextClasses() { Boot({"text_classes"}); }
    uint64_t A(const volatile void* p) { return reinterpret_cast<uint64_t>(p); }
    // out starts at -1, so a guest function that never writes shows up as -1. It is volatile
    // because the guest writes it behind the compiler's back. With a name, the guest function
    // takes it as a second argument; without one, only the object and the output pointer are
    // passed.
    float GuestFloat(const char* function, uint64_t object, const char* name = nullptr) {
        volatile float out = -1;
        if (name) {
            Call(function, jvm.env, object, A(name), A(&out));
        } else {
            Call(function, jvm.env, object, A(&out));
        }
        return out;
    }
};

TEST(GuestTextClasses, FontAndGlyphVectorThroughJni) {
    GuestTextClasses h;
    volatile int32_t ok = -1;
    const uint64_t font =
        h.cpu.CallGuestWithF32(h.Sym("new_font"), {h.jvm.env, h.A(kGameFont), 0, h.A(&ok)}, {125.0f, 1.0f});
    ASSERT_NE(font, 0u);
    EXPECT_EQ(ok, 1);
    EXPECT_FLOAT_EQ(h.GuestFloat("get_size", font), 125);
    EXPECT_FLOAT_EQ(h.FontCall(font, "getWidthScale").f, 1);
    const char* const names[] = {"ascent", "descent", "height", "leading"};
    const float want[] = {100, 25, 125, 11.25f};
    for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(h.GuestFloat("float_field", font, names[i]), want[i]) << names[i];
    // load_bitmap answers the bitmap's byte count, 65 * 90 = 5850 for H, which agrees with
    // bmpWidth 65. A space has no ink and answers -1.
    EXPECT_EQ(static_cast<int32_t>(h.cpu.CallGuestWithF32(h.Sym("load_bitmap"), {h.jvm.env, font, 'H'}, {0.0f, 0.0f})),
              65 * 90);
    EXPECT_EQ(static_cast<int32_t>(h.Call("int_field", h.jvm.env, font, h.A("bmpWidth"))), 65);
    EXPECT_EQ(static_cast<int32_t>(h.Call("int_field", h.jvm.env, font, h.A("bmpTop"))), 89);
    EXPECT_EQ(static_cast<int32_t>(h.cpu.CallGuestWithF32(h.Sym("load_bitmap"), {h.jvm.env, font, ' '}, {0.0f, 0.0f})),
              -1);

    // With wrap 300, "HHH III" splits in two, since "HHH " is 256.25 wide but the whole text is
    // 331.25. That gives boundsW 257, the ceiling of the wider line, and boundsH 250, two lines of
    // 125.
    const uint64_t vector = h.cpu.CallGuestWithF32(h.Sym("new_paragraph"), {h.jvm.env, font, h.A("HHH III"), 6, 0},
                                                   {300.0f, 0.0f});
    ASSERT_NE(vector, 0u);
    EXPECT_EQ(static_cast<int32_t>(h.Call("int_field", h.jvm.env, vector, h.A("numLines"))), 2);
    EXPECT_EQ(static_cast<int32_t>(h.Call("int_field", h.jvm.env, vector, h.A("texId"))), -1);
    EXPECT_FLOAT_EQ(h.GuestFloat("float_field", vector, "boundsW"), 257);
    EXPECT_FLOAT_EQ(h.GuestFloat("float_field", vector, "boundsH"), 250);
}

}  // namespace
