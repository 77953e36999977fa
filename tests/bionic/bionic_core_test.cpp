/*
 * Boots a guest runtime with only the "bionic_core" module and checks its exported data, its
 * per-thread errno, its stubs that answer zero, and its fortified memory and string routines.
 * Guest entry points are reached with Call and registered host symbols with CallHost. Each test
 * builds its own harness, so no guest state carries from one test to the next. Results come back
 * as 64-bit register values, so signed answers are cast before they are compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "bionic_harness.h"

namespace {

using tvn_test::BionicHarness;

struct CoreHarness : BionicHarness {
    // Boot runs in the constructor, so a CoreHarness can be called as soon as it exists.
    CoreHarness() { Boot({"bionic_core"}); }
};

// Host buffers are handed to guest code by their raw address, as a 64-bit register value.
uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }

TEST(BionicCore, DataSymbols) {
    CoreHarness h;
    uint64_t sf = h.Call("sf_address");
    EXPECT_EQ(sf, GuestStdStreamRecord(0));
    // The streams lie 152 bytes apart: stdout is at one record stride from __sF and stderr at two,
    // 2 * 152 = 304.
    EXPECT_EQ(h.Call("stdout_value"), sf + 152);
    EXPECT_EQ(h.Call("stderr_value"), sf + 304);
}

TEST(BionicCore, CharacterClassTable) {
    CoreHarness h;
    const struct {
        int c;
        int bits;
    } cases[] = {{'\t', 0x28}, {' ', 0x88}, {'0', 0x44}, {'A', 0x41}, {'G', 0x01}, {'a', 0x42},
                 {'_', 0x10},  {127, 0x20}, {0, 0x20},   {'f', 0x42}, {200, 0},    {255, 0}};
    // Each expected value is the whole flag byte for that character, so a stray or missing bit in
    // any entry fails; 200 and 255 show the upper half of the table is empty.
    for (const auto& c : cases) EXPECT_EQ(h.Call("ctype_entry", c.c), static_cast<uint64_t>(c.bits)) << c.c;
    // -1 arrives as an all-ones 64-bit value and must still land on a zero entry.
    EXPECT_EQ(h.Call("ctype_entry", static_cast<uint64_t>(-1)), 0u);  // EOF
    // A negative char reads zeros, not memory before the table.
    for (int c = -128; c < 0; ++c) EXPECT_EQ(h.Call("ctype_of_char", static_cast<uint64_t>(c)), 0u) << c;
    // A second library object leaves the table as it is.
    std::vector<uint8_t> before(GuestCtypeTable(), GuestCtypeTable() + 257);
    // Another runtime on the same cpu, loader and vfs must not rewrite the table; the 257 bytes
    // compared cover the 256 byte values plus one more entry.
    BionicRuntime second(h.cpu, h.loader, h.vfs);
    EXPECT_EQ(std::vector<uint8_t>(GuestCtypeTable(), GuestCtypeTable() + 257), before);
}

TEST(BionicCore, ErrnoIsPerThreadAndSticky) {
    CoreHarness h;
    uint64_t mine = h.Call("errno_address");
    // The guest's errno address is the very slot the host reads through ThreadErrnoPtr on this
    // thread.
    EXPECT_EQ(mine, A(BionicRuntime::ThreadErrnoPtr()));
    h.Call("set_errno", 34);
    // The host write of 22 replaces the guest's 34 in that shared slot, so whichever side writes
    // last wins.
    SetGuestErrno(22);
    EXPECT_EQ(h.Call("get_errno"), 22u);
    uint64_t other = 0;
    // A fresh host thread gets its own slot, starting at 0 and untouched by the writes above;
    // other is read only after join.
    std::thread([&] {
        other = h.Call("errno_address");
        EXPECT_EQ(h.Call("get_errno"), 0u);
    }).join();
    EXPECT_NE(other, mine);
}

TEST(BionicCore, KitStubsAnswerZero) {
    CoreHarness h;
    // The float 1.5f goes in a vector register with no integer arguments, and the stub still
    // returns 0.
    EXPECT_EQ(h.cpu.CallGuestWithF32(h.Sym("kit_float_times_1000"), {}, {1.5f}), 0u);
    EXPECT_EQ(h.Call("kit_call", 5, 6), 0u);
}

TEST(BionicCodeStubs, Strlen) {
    CoreHarness h;
    alignas(16) char buf[64];
    // Every start offset within a 16-byte block, paired with every length up to 19, moves the
    // terminator across word boundaries; the highest index, 15 + 19 = 34, stays inside the 64
    // bytes.
    for (size_t start = 0; start < 16; ++start) {
        for (size_t len = 0; len < 20; ++len) {
            std::memset(buf, 'x', sizeof(buf));
            buf[start + len] = 0;
            ASSERT_EQ(h.CallHost("strlen", {A(buf + start)}), len) << start << " " << len;
        }
    }
    // One byte before an 8-byte boundary, terminator at the boundary.
    std::memset(buf, 'x', sizeof(buf));
    buf[8] = 0;
    // From buf + 7 the scan must stop at the terminator on the 8-byte boundary.
    EXPECT_EQ(h.CallHost("strlen", {A(buf + 7)}), 1u);
    EXPECT_EQ(h.CallHost("__strlen_chk", {A(buf + 7), ~0ull}), 1u);
    // A bound of 2 leaves room for one character plus its terminator, so nothing aborts; the death
    // test's bound of 5 for the five letters of "hello" is one short.
    EXPECT_EQ(h.CallHost("__strlen_chk", {A(buf + 7), 2}), 1u);
}

TEST(BionicCodeStubs, Compares) {
    CoreHarness h;
    uint8_t a[16] = {}, b[16] = {};
    a[12] = 0x80;
    b[12] = 0x01;
    // The bytes differ only at index 12: 0x80 - 0x01 = 127, so they are compared as unsigned; a
    // signed compare would give -128 - 1 = -129.
    EXPECT_EQ(static_cast<int32_t>(h.CallHost("memcmp", {A(a), A(b), 16})), 127);
    EXPECT_EQ(static_cast<int32_t>(h.CallHost("memcmp", {A(b), A(a), 16})), -127);
    EXPECT_EQ(h.CallHost("memcmp", {A(a), A(b), 12}), 0u);
    EXPECT_EQ(h.CallHost("memcmp", {A(a), A(b), 0}), 0u);
    struct {
        const char* x;
        const char* y;
        uint64_t n;
    } cases[] = {{"abc", "abd", 99}, {"abc", "abc", 99}, {"ab", "abc", 99}, {"\xff", "a", 99},
                 {"abc", "abd", 2},  {"abc", "xyz", 0},  {"", "", 5}};
    // Only signs are compared, because magnitudes may differ from the host's; "\xff" against "a"
    // tests unsigned order, and limits of 2 and 0 hide the difference.
    for (const auto& c : cases) {
        auto sign = [](int v) { return (v > 0) - (v < 0); };
        EXPECT_EQ(sign(static_cast<int32_t>(h.CallHost("strcmp", {A(c.x), A(c.y)}))),
                  sign(std::strcmp(c.x, c.y)))
            << c.x << " " << c.y;
        EXPECT_EQ(sign(static_cast<int32_t>(h.CallHost("strncmp", {A(c.x), A(c.y), c.n}))),
                  sign(std::strncmp(c.x, c.y, c.n)))
            << c.x << " " << c.y << " " << c.n;
    }
}

TEST(BionicCodeStubs, CopiesAndFills) {
    CoreHarness h;
    std::vector<uint8_t> src(100), dst(100);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t n : {0, 1, 15, 16, 17, 33, 99}) {
        std::fill(dst.begin(), dst.end(), 0);
        EXPECT_EQ(h.CallHost("memcpy", {A(dst.data()), A(src.data()), n}), A(dst.data()));
        EXPECT_EQ(std::memcmp(dst.data(), src.data(), n), 0) << n;
        // dst[n] staying 0 shows that no byte past the length was written.
        EXPECT_EQ(dst[n], 0) << n;
        h.CallHost("__memcpy_chk", {A(dst.data()), A(src.data()), n, ~0ull});
        EXPECT_EQ(std::memcmp(dst.data(), src.data(), n), 0) << n;
    }
    std::fill(dst.begin(), dst.end(), 0);
    // Only the low byte of 0x1FF is stored, and the neighbours dst[0] and dst[38] stay zero.
    EXPECT_EQ(h.CallHost("memset", {A(dst.data() + 1), 0x1FF, 37}), A(dst.data() + 1));
    EXPECT_EQ(dst[0], 0);
    for (int i = 1; i <= 37; ++i) EXPECT_EQ(dst[i], 0xFF);
    EXPECT_EQ(dst[38], 0);
    h.CallHost("__memset_chk", {A(dst.data()), 7, 10, 10});
    EXPECT_EQ(dst[9], 7);
}

TEST(BionicCodeStubs, MemmoveOverlaps) {
    CoreHarness h;
    // Negative shifts move the block down and positive ones up; 17 still shares three bytes with
    // the source, and indices run from 3 to 57.
    for (int shift : {-3, 3, -17, 17, 0}) {
        std::vector<uint8_t> buf(64), expect;
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i);
        expect = buf;
        std::memmove(expect.data() + 20 + shift, expect.data() + 20, 20);
        h.CallHost("memmove", {A(buf.data() + 20 + shift), A(buf.data() + 20), 20});
        EXPECT_EQ(buf, expect) << shift;
        h.CallHost("__memmove_chk", {A(buf.data() + 20 + shift), A(buf.data() + 20), 20, 20});
    }
}

using BionicCodeStubsDeathTest = testing::Test;

TEST_F(BionicCodeStubsDeathTest, FortifiedOverflowsAbort) {
    static char buf[32] = "hello";
    struct Case {
        const char* name;
        std::vector<uint64_t> args;
    };
    const Case cases[] = {
        {"__memcpy_chk", {A(buf), A(buf + 16), 9, 8}},
        {"__memmove_chk", {A(buf), A(buf + 1), 9, 8}},
        {"__memset_chk", {A(buf), 0, 33, 32}},
        {"__strlen_chk", {A(buf), 5}},
    };
    for (const auto& c : cases) {
        EXPECT_DEATH(
            {
                CoreHarness h;
                h.cpu.CallGuestRaw(h.loader.FindHostSymbol(c.name), c.args, {});
            },
            std::string("\\[FORTIFY\\] ") + c.name + ": buffer overflow detected LR=0x[0-9a-f]{16}")
            << c.name;
    }
}

}  // namespace
