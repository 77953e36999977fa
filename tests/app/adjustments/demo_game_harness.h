#pragma once
// The demo game loaded through the real loader and C library, with the supported-build record
// filled from the exports of its adjustment targets.
#include <gtest/gtest.h>

#include <array>

#include "app/build_adjustments.h"
#include "bionic_harness.h"

namespace tvn_test {

namespace demo_words {
inline constexpr uint32_t kMoveRegister = 0x2a0103e0;  // mov w0, w1
inline constexpr uint32_t kCompare30 = 0x7100781f;     // cmp w0, #30
inline constexpr uint32_t kCompare60 = 0x7100f01f;     // cmp w0, #60
inline constexpr uint32_t kBranchEq = 0x54000060;      // b.eq +12
inline constexpr uint32_t kNop = 0xd503201f;

inline uint32_t MoveImmediate(uint32_t imm) { return 0x52800000 | imm << 5; }  // movz w0, #imm

}  // namespace demo_words

// The demo game loaded through the real loader and C library, its adjustment targets known
// by their exports; the supported-build record is set from them for each test and reset after.
struct DemoGame : BionicHarness {
    LoadedModule* game = nullptr;

    void Load() {
        Load("c++_shared");
        Load("fmodex");
        game = Load("Torvane");
        ASSERT_NE(game, nullptr);
    }
    using GuestHarness::Load;
    void Start() {
        loader.ApplyRelocations();
        loader.RunInitArrays();
    }
    uint64_t Address(const char* name) {
        auto it = game->exports.find(name);
        EXPECT_NE(it, game->exports.end()) << name;
        return it == game->exports.end() ? 0 : it->second;
    }
    uint64_t Rel(const char* name) { return Address(name) - game->bias; }

    SupportedBuild Record() {
        using namespace demo_words;
        SupportedBuild b;
        const std::array<uint32_t, 4> presets = {MoveImmediate(1), MoveImmediate(2), MoveImmediate(3),
                                                 MoveImmediate(4)};
        b.patches = {{Rel("DemoQualitySiteA"), kMoveRegister, 0, true, presets},
                     {Rel("DemoQualitySiteB"), kMoveRegister, 0, true, presets},
                     {Rel("DemoCompareSite"), kCompare30, kCompare60, false, {}},
                     {Rel("DemoBranchSite") + 4, kBranchEq, kNop, false, {}}};
        b.usleep_skip_begin = Rel("DemoMenuPause");
        b.usleep_skip_end = Rel("DemoMenuPauseEnd");
        b.per_frame_byte = Rel("g_demo_frame_flag");
        BuildGuiRestore& r = b.gui_restore;
        r.first_slot_offset = Rel("g_demo_gui_slot_a");
        r.first_width_field = 8;
        r.first_saved_byte = 12;
        r.first_pointer_member = 16;
        r.first_method_index = 2;
        r.second_slot_offset = Rel("g_demo_gui_slot_b");
        r.second_field16 = 24;
        r.second_field32 = 40;
        r.second_method_index = 1;
        return b;
    }

    template <typename T>
    T& Global(const char* name) {
        return *reinterpret_cast<T*>(Address(name));
    }

    ~DemoGame() { ResetSupportedBuildConfig(); }
};

}  // namespace tvn_test
