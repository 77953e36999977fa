#pragma once
// The one game build the host supports: how its library is recognised and the fixed
// adjustments the shell makes to it. The values belong to that build and are not part of
// this project, so the record ships empty: no library is recognised, nothing is adjusted.
// Everything reads it through SupportedBuildConfig(); tests put synthetic values in place.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One word the compatible-build probe expects at a virtual address of the library.
struct BuildProbeWord {
    uint64_t vaddr = 0;
    uint32_t word = 0;
};

// An instruction patch at an offset from the library's load bias. The replacement is written
// only when the expected word is found there; a quality site writes the word of the quality
// preset instead (Low, Medium, High, Ultra; higher presets take Ultra's).
struct BuildPatchSite {
    uint64_t offset = 0;
    uint32_t expected_word = 0;
    uint32_t replacement_word = 0;
    bool by_quality = false;
    std::array<uint32_t, 4> quality_words{};
};

// The interface restore after a render-size change: two slots in the library's data, each
// leading through a pointer variable to one of the game's interface objects.
struct BuildGuiRestore {
    uint64_t first_slot_offset = 0;
    uint64_t first_width_field = 0;   // 32-bit width reported by the first object
    uint64_t first_saved_byte = 0;
    uint64_t first_pointer_member = 0;  // must be non-null before the method is called
    uint32_t first_method_index = 0;
    uint64_t second_slot_offset = 0;
    uint64_t second_field16 = 0;  // 16 bytes cleared
    uint64_t second_field32 = 0;  // 32 bits cleared
    uint32_t second_method_index = 0;
};

struct SupportedBuild {
    std::string stock_sha256;  // lower-case hex SHA-256 of the stock library; empty = none
    uint64_t probe_min_size = 0;
    std::vector<BuildProbeWord> probe;  // empty = no compatible build is recognised
    std::vector<BuildPatchSite> patches;
    uint64_t usleep_skip_begin = 0;  // offsets from the load bias, end exclusive
    uint64_t usleep_skip_end = 0;
    uint64_t per_frame_byte = 0;
    BuildGuiRestore gui_restore;
};

// The record in force: the shipped (empty) one unless an override is set.
const SupportedBuild& SupportedBuildConfig();

// Replaces the record in force for this process (tests, or a build's values supplied at
// start-up before any other thread runs); ResetSupportedBuildConfig returns to the shipped one.
void SetSupportedBuildConfig(const SupportedBuild& build);
void ResetSupportedBuildConfig();
