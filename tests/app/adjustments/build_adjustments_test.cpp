/*
 * Checks the build adjustments on a bare word buffer and on the demo game loaded through DemoGame,
 * whose Record() points a SupportedBuild at the game's exported sites. Each adjustment takes that
 * record plus the module's bias, so record offsets are relative to where the game was loaded.
 * ApplyBuildPatches rewrites code words, ApplyUsleepSkip turns on the C library's usleep skip for
 * a caller range, and TouchPerFrameByte writes one flag. ArmGuiRestore followed by repeated
 * StepGuiRestore calls waits on a GUI object before calling into it. One test patches before Start
 * so the game's initialisers already run the new code.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "app/build_adjustments.h"
#include "demo_game_harness.h"

namespace {

using tvn_test::DemoGame;
using namespace tvn_test::demo_words;

TEST(BuildAdjustments, PatchWordsPerPresetAndGuards) {
    // Sites in a plain word buffer: the record's offsets are indices from its start.
    struct Row {
        QualityPreset preset;
        uint32_t word;
    };
    // A value outside the four named presets still gets the last preset word, as the row for 7
    // shows.
    const std::vector<Row> rows = {{QualityPreset::Low, MoveImmediate(1)},
                                   {QualityPreset::Medium, MoveImmediate(2)},
                                   {QualityPreset::High, MoveImmediate(3)},
                                   {QualityPreset::Ultra, MoveImmediate(4)},
                                   {static_cast<QualityPreset>(7), MoveImmediate(4)}};
    SupportedBuild b;
    const std::array<uint32_t, 4> presets = {MoveImmediate(1), MoveImmediate(2), MoveImmediate(3), MoveImmediate(4)};
    // Each entry gives a byte offset, the word expected there, the replacement, whether the
    // replacement comes from the preset list, and that list. Offset 4 lands on image[1] because
    // the words are four bytes apart.
    b.patches = {{0, kMoveRegister, 0, true, presets},
                 {4, kCompare30, kCompare60, false, {}},
                 {8, kBranchEq, kNop, false, {}},
                 {12, kBranchEq, kNop, false, {}}};
    for (const Row& row : rows) {
        // The word at offset 12 is not kBranchEq, so that entry must leave it as it is.
        alignas(16) uint32_t image[4] = {kMoveRegister, kCompare30, kBranchEq, 0x12345678};  // last: a foreign word
        ApplyBuildPatches(b, reinterpret_cast<uint64_t>(image), row.preset);
        EXPECT_EQ(image[0], row.word) << static_cast<int>(row.preset);
        EXPECT_EQ(image[1], kCompare60);
        EXPECT_EQ(image[2], kNop);
        EXPECT_EQ(image[3], 0x12345678u);
        // A second pass finds the replacements and changes nothing.
        ApplyBuildPatches(b, reinterpret_cast<uint64_t>(image), QualityPreset::Low);
        // Low would give movz #1, yet image[0] keeps the first pass's word because it no longer
        // holds kMoveRegister.
        EXPECT_EQ(image[0], row.word);
    }
}

TEST(BuildAdjustments, PatchedCodeRunsFromTheFirstInitialiser) {
    DemoGame g;
    g.Load();
    const SupportedBuild record = g.Record();
    // Patching happens before Start, so RunInitArrays already sees movz w0, #2 at the site it
    // records.
    ApplyBuildPatches(record, g.game->bias, QualityPreset::Medium);
    g.Start();
    EXPECT_EQ(g.Global<uint32_t>("g_demo_site_word_at_init"), MoveImmediate(2));
    EXPECT_EQ(g.Call("DemoQualityLevel", 3), 22u);  // both quality moves now ignore the game's choice
    EXPECT_EQ(g.Call("DemoCompareSite", 45), 1u);   // 45 < 60
    EXPECT_EQ(g.Call("DemoBranchSite", 0), 1u);     // the branch is gone
}

TEST(BuildAdjustments, UnpatchedDemoBehavesAsBuilt) {
    DemoGame g;
    g.Load();
    g.Start();
    EXPECT_EQ(g.Global<uint32_t>("g_demo_site_word_at_init"), kMoveRegister);
    EXPECT_EQ(g.Call("DemoQualityLevel", 3), 33u);
    EXPECT_EQ(g.Call("DemoCompareSite", 45), 0u);
    EXPECT_EQ(g.Call("DemoBranchSite", 0), 2u);
}

TEST(BuildAdjustments, UsleepSkipRangeAndPerFrameByte) {
    DemoGame g;
    g.Load();
    g.Start();
    const SupportedBuild record = g.Record();
    // Enables the C library's usleep skip for callers inside the record's DemoMenuPause range.
    ApplyUsleepSkip(record, g.game->bias, g.libc);
    EXPECT_TRUE(g.libc.skip_usleep);
    auto timed = [&](const char* fn) {
        const auto start = std::chrono::steady_clock::now();
        g.Call(fn, 300000);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    EXPECT_LT(timed("DemoMenuPause"), 50.0);  // the caller lies in the range
    g.libc.skip_usleep_end = g.libc.skip_usleep_begin;  // an empty range skips nothing
    EXPECT_GE(timed("DemoMenuPause"), 300.0);

    uint8_t& flag = g.Global<uint8_t>("g_demo_frame_flag");
    // The flag reads 1 after the first call, but a later call leaves a value of 2 in place.
    TouchPerFrameByte(record, g.game->bias);
    EXPECT_EQ(flag, 1);
    flag = 2;
    TouchPerFrameByte(record, g.game->bias);
    EXPECT_EQ(flag, 2);
}

// Mirrors the demo objects so the field offsets match Record(): width at 8, saved_byte at 12,
// member at 16, block at 24 and word at 40. With alignment its size is 48.
struct GuiObject {
    uint64_t vtable;
    int32_t width;
    uint8_t saved_byte;
    uint8_t pad[3];
    uint64_t member;
    uint8_t block[16];
    int32_t word;
};

TEST(BuildAdjustments, GuiRestoreWaitsForTheWidthAtMost600Checks) {
    DemoGame g;
    g.Load();
    g.Start();
    const SupportedBuild record = g.Record();
    auto& a = g.Global<GuiObject>("g_demo_gui_object_a");
    auto& b = g.Global<GuiObject>("g_demo_gui_object_b");
    // calls[0] counts calls into the object's method, and the slots after it hold the last call's
    // object pointer and arguments.
    auto* calls = &g.Global<int64_t>("g_demo_gui_calls");
    auto reset_b = [&] {
        std::memset(b.block, 0xAB, sizeof b.block);
        b.word = 77;
    };

    // The object reports the new width on the third check.
    a.saved_byte = 5;
    GuiRestoreState state;
    // Arming reads saved_byte from the object, so clearing it afterwards shows the completing step
    // putting the saved value back.
    ArmGuiRestore(record, g.game->bias, state);
    EXPECT_TRUE(state.pending);
    EXPECT_EQ(state.saved_byte, 5);
    a.saved_byte = 0;
    reset_b();
    StepGuiRestore(record, g.game->bias, g.cpu, state, 1600, 900);
    StepGuiRestore(record, g.game->bias, g.cpu, state, 1600, 900);
    EXPECT_TRUE(state.pending);
    EXPECT_EQ(calls[0], 0);
    a.width = 1600;
    StepGuiRestore(record, g.game->bias, g.cpu, state, 1600, 900);
    EXPECT_FALSE(state.pending);
    EXPECT_EQ(a.saved_byte, 5);
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(static_cast<uint64_t>(calls[1]), reinterpret_cast<uint64_t>(&a));
    EXPECT_EQ(calls[2], 1);
    EXPECT_EQ(calls[3], 0);
    EXPECT_EQ(calls[4], 0);
    EXPECT_EQ(calls[5], 1600);
    EXPECT_EQ(calls[6], 900);
    // The completing step also zeroes the second object's block and word, which reset_b had
    // filled.
    EXPECT_EQ(b.word, 0);
    EXPECT_EQ(b.block[7], 0);

    // The width never comes: the restore completes on the 600th check (n = 599).
    ArmGuiRestore(record, g.game->bias, state);
    int checks = 0;
    while (state.pending && checks < 1000) {
        StepGuiRestore(record, g.game->bias, g.cpu, state, 1280, 720);
        ++checks;
    }
    EXPECT_EQ(checks, 600);
    EXPECT_EQ(calls[0], 2);
}

TEST(BuildAdjustments, GuiRestoreSkipsBadPointersFromGameMemory) {
    DemoGame g;
    g.Load();
    g.Start();
    const SupportedBuild record = g.Record();
    auto& pointer_a = g.Global<uint64_t>("g_demo_gui_pointer_a");
    auto& pointer_b = g.Global<uint64_t>("g_demo_gui_pointer_b");
    auto* calls = &g.Global<int64_t>("g_demo_gui_calls");
    const uint64_t good_b = pointer_b;
    // Unaligned, below the lowest guest address, null, and an unmapped page.
    void* unmapped = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unmapped, MAP_FAILED);
    munmap(unmapped, 4096);
    // The unmapped address comes from a page that was mapped and then released, so nothing lives
    // there while the loop runs.
    for (const uint64_t bad : {pointer_a + 3, uint64_t{0x1000}, uint64_t{0}, reinterpret_cast<uint64_t>(unmapped)}) {
        SCOPED_TRACE(bad);
        pointer_a = bad;
        pointer_b = bad;
        GuiRestoreState state;
        ArmGuiRestore(record, g.game->bias, state);
        // Nothing is read from a bad pointer, so saved_byte stays 0, and after 600 steps the
        // restore ends without any call.
        EXPECT_EQ(state.saved_byte, 0);
        for (int i = 0; i < 600; ++i) StepGuiRestore(record, g.game->bias, g.cpu, state, 1280, 720);
        EXPECT_FALSE(state.pending);
        EXPECT_EQ(calls[0], 0);
        EXPECT_EQ(calls[2], 0);
    }
    // 48 is sizeof(GuiObject), and the real pointer still passes the same check.
    EXPECT_TRUE(IsReadableGuestObject(good_b, 48));
}

}  // namespace
