#pragma once
// Which build of the game library was loaded, and the fixed adjustments a supported build
// gets: instruction patches before relocation, the usleep skip range, a byte set every frame
// and the interface restore after a render-size change. The values come from the
// supported-build record; an unrecognised build gets none of it.

#include <cstdint>
#include <filesystem>

#include "gamedata/supported_build.h"
#include "settings/modes.h"

class BionicRuntime;
class CpuRuntime;
struct LoadedModule;

enum class GameBuildKind { Unknown, Stock, Compatible };

// "stock-14.0.1", "patched-14.0.1" or "unknown".
const char* GameBuildLabel(GameBuildKind kind);
inline bool IsRecognised(GameBuildKind kind) { return kind != GameBuildKind::Unknown; }

// Stock by the file's digest, compatible by the record's probe, else unknown.
GameBuildKind IdentifyGameBuild(const LoadedModule& game, const std::filesystem::path& library_path);

// Writes each site's replacement (its preset's word for a quality site) only where the
// expected word is found. Call before relocation, before any of the library's code runs.
void ApplyBuildPatches(const SupportedBuild& build, uint64_t bias, QualityPreset preset);

// The range of the game's code whose usleep calls return at once.
void ApplyUsleepSkip(const SupportedBuild& build, uint64_t bias, BionicRuntime& bionic);

// Sets the per-frame byte to 1 when it reads 0.
void TouchPerFrameByte(const SupportedBuild& build, uint64_t bias);

struct GuiRestoreState {
    bool pending = false;
    int32_t frames_waited = 0;
    uint8_t saved_byte = 0;
};

// The checks the restore applies to every address read from game memory: non-null, aligned
// to `alignment`, and `size` bytes of mapped memory.
bool IsReadableGuestObject(uint64_t address, uint64_t size, uint64_t alignment = 8);

// After a render-size change: remembers the first object's saved byte and starts waiting.
void ArmGuiRestore(const SupportedBuild& build, uint64_t bias, GuiRestoreState& state);

// Once per frame after the render call while pending: waits (at most 600 checks) until the
// first object reports the render width, then restores its byte and calls the two objects'
// methods. Pointers that fail IsReadableGuestObject are skipped, never followed.
void StepGuiRestore(const SupportedBuild& build, uint64_t bias, CpuRuntime& cpu, GuiRestoreState& state,
                    int32_t render_width, int32_t render_height);
